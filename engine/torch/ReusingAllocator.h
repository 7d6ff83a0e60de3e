// libtorch's CPU allocator for the torch runtime plug-in: carves tensor
// buffers out of one reserved span, lowest free range first, and keeps the
// pages of ranges given back for the next call.
//
// Without it every network call allocates its activations afresh (tens of MB
// for the full detector pass) and glibc returns them to the kernel on free,
// so each call pays page faults for all of them: measured, as much system
// time as compute. A cache of freed buffers by size avoids that too, but
// the quick and the full detector pass, the fine pass's strips, the object
// detector and the recognizers each want buffers of other sizes, so it
// grows to the sum of them all (about 60 MB more than the busiest call
// needs). Ranges of one span, merged when given back, serve every call from
// the same memory: it stays at the busiest call's live buffers.
#pragma once

namespace kavrix {

// Makes the reusing allocator libtorch's CPU allocator, process-wide. Safe
// to call more than once; buffers allocated before keep their own deleter.
void useReusingAllocator();

}  // namespace kavrix
