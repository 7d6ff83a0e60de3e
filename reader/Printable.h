// How a file name, path or reason is written into a line of KavrixRead's
// text output or error stream, so that a name cannot break the one-line-per-
// result form or send a terminal its own control sequences.
#pragma once

#include <string>

namespace kavrix_read {

// `text` with every control character and every byte that is not part of
// valid UTF-8 written as an escape: newline, tab and carriage return as \n,
// \t and \r, a backslash as \\ (so an escape is never ambiguous), any other
// such byte as \xNN in lower-case hex (a C1 control, U+0080 to U+009F, as
// the two bytes of its UTF-8 form). Printable ASCII and UTF-8 stay as they are.
std::string printable(const std::string& text);

}  // namespace kavrix_read
