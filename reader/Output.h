// What KavrixRead prints per image: the plain text lines or one JSON line.
#pragma once

#include <string>

#include "EngineRun.h"

namespace kavrix_read {

// A short meaning of an engine code, as engine/README.md lists them.
std::string codeMeaning(int code);

// "<name>: <PLATE> <confidence> [x,y,w,h]" per plate, best first, or
// "<name>: no plate", or "<name>: error <code> <meaning>"; each line ends in
// a newline, and the name is written printable() so that it stays on its
// line. A result that is not an object with a "plates" array prints
// "<name>: error unreadable result <text>" and sets `failed`.
std::string textLines(const std::string& name, const Reading& r, bool& failed);

// {"file":F,"status":S,"result":R,"ms":T} and a newline. R is the engine's
// result text as it came when it is one line of JSON, else that text as a
// JSON string; it is left out when the engine gave none.
std::string jsonLine(const std::string& name, const Reading& r);

// For an image that never reached the engine (it could not be read):
// "<name>: error <why>", both printable(), or {"file":F,"error":W}.
std::string unreadLine(const std::string& name, const std::string& why, bool json);

}  // namespace kavrix_read
