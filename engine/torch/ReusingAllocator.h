// libtorch's CPU allocator for the torch runtime plug-in: keeps freed tensor
// buffers and hands each out again for a request it holds with at most half
// to spare.
//
// Without it every network call allocates its activations afresh (tens of MB
// for the full detector pass) and glibc returns them to the kernel on free,
// so each call pays page faults for all of them: measured, as much system
// time as compute. The engine's networks run at fixed input sizes, so the
// same sizes come back every call and the cache stays near the largest
// call's peak (the full detector pass).
#pragma once

namespace kavrix {

// Makes the reusing allocator libtorch's CPU allocator, process-wide. Safe
// to call more than once; buffers allocated before keep their own deleter.
void useReusingAllocator();

}  // namespace kavrix
