// The engine settings a server config file gives: the server hands these
// keys to KavrixSettings, so a benchmark run with the same file measures what
// a server started with it reads. Templates are not taken from the file; the
// benchmark chooses them per region.
#pragma once

#include <string>

#include "Kavrix.h"

namespace kavrix_bench {

// Overwrites in `settings` the keys the file has (detectConfThresh,
// minPlateHeight, minPlateWidth, minSymbolsPlate, maxSymbolsPlate); a key the
// file lacks keeps its value. Returns false
// with a reason when the file cannot be read, is not a JSON object, or has a
// key of the wrong type.
bool readServerSettings(const std::string& path, KavrixSetting& settings, std::string& why);

}  // namespace kavrix_bench
