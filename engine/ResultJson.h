// The result text handed to the caller:
//   {"width":W,"height":H,"plates":[{"text":"ABC123","confidence":0.93,
//     "box":{"x":10,"y":20,"width":120,"height":30},"template":"us","vehicle":0}, ...],
//    "vehicles":[{"type":"car","confidence":0.91,"box":{...}}, ...],
//    "persons":[{"confidence":0.55,"box":{...}}, ...]}
// A plate's "vehicle" indexes "vehicles"; it is absent when no vehicle holds
// the plate.
// With `expanded` each plate also carries "chars":[{"char":"A","confidence":
// 0.99},...] and "candidates":[{"text":"ABC123","confidence":0.93},...].
// A result cut to fit the caller's buffer ends with "truncated":true.
#pragma once

#include <cstddef>
#include <string>

#include "PlateResult.h"

namespace kavrix {

// One line of JSON, no spaces; confidences rounded to 4 decimals.
std::string resultJson(const ImageResult& result, bool expanded, bool truncated = false);

// The result in at most `maxBytes` bytes. When the whole result is longer, it
// gives up detail least worth keeping first: the candidates, then the
// per-character entries (each from the lowest-ranked plate up), then the
// persons and then the vehicles (lowest-ranked first; a plate whose vehicle
// is dropped loses its "vehicle"), then the lowest-ranked plates, and marks
// the text truncated. Empty when not even
// the image size with empty lists fits.
std::string fittedResultJson(const ImageResult& result, bool expanded, std::size_t maxBytes);

}  // namespace kavrix
