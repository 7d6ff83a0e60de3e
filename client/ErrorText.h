// Console names of the HTTP library's transport errors.
//
// The client's error line ("error code: <text> (<number>)") is read by people
// and scripts that know the wording of newer library releases. Debian's build
// prints short enumerator names instead ("Connection", "Read"), so the client
// carries its own table. The numbers stay the library's own enum values.
// Thread-safe: pure function.
#pragma once

#include <httplib.h>

#include <string>

namespace kavrix {

// The text for err; "Invalid" for a value outside the library's enum.
std::string errorText(httplib::Error err);

}  // namespace kavrix
