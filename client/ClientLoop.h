// The load loop of KavrixClient: posts "image2.jpg" from the working directory
// to the server's /ImageInference without pause and prints every outcome.
#pragma once

namespace kavrix {

// Never returns. Output per request, each line flushed as it ends so a reader
// of a pipe sees every reply at once:
//   a reply (any status): status, first Content-Type value (or empty), body
//   no reply:             "error code: <text> (<number>)"
[[noreturn]] void runClient(int port);

}  // namespace kavrix
