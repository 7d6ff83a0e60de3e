// Reads one image's bytes, from a named file or from standard input, without
// letting the input decide how long KavrixRead waits or how much it holds:
// only regular files are opened, and nothing over the engine's upload limit
// is kept.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace kavrix_read {

// The largest upload the engine takes, whatever its pixel limit is set to:
// its decoder takes the length as an int, so kvxAddImage refuses anything
// longer. A longer input cannot be an image the engine reads, so it is
// refused without being read whole. The pixel limit gives no tighter bound:
// a netpbm text file may pad its numbers with any amount of white space, and
// a PNG may carry chunks of any size besides its pixels.
constexpr std::size_t maxImageBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());

// Reads the file at `path` whole. A path that is not a regular file (a named
// pipe, a device, a socket) is refused before it is opened: opening a named
// pipe for reading blocks until a writer comes, and reading a device may never
// end. A file whose size says it is over maxImageBytes is refused unread; one
// that grows while it is read (or says 0 and has content, as /proc files do)
// is read up to that limit and refused past it. Returns false with a one-line
// reason; never throws for anything the file does.
bool readFileBytes(const std::string& path, std::string& bytes, std::string& why);

// Reads `fd` (standard input) to its end, with the same limit.
bool readStreamBytes(int fd, std::string& bytes, std::string& why);

}  // namespace kavrix_read
