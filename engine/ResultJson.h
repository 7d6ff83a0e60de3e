// The result text handed to the caller:
//   {"width":W,"height":H,"plates":[{"text":"ABC123","confidence":0.93,
//     "box":{"x":10,"y":20,"width":120,"height":30},"template":"us"}, ...]}
// With `expanded` each plate also carries "chars":[{"char":"A","confidence":
// 0.99},...] and "candidates":[{"text":"ABC123","confidence":0.93},...].
#pragma once

#include <string>

#include "PlateResult.h"

namespace kavrix {

// One line of JSON, no spaces; confidences rounded to 4 decimals.
std::string resultJson(const ImageResult& result, bool expanded);

}  // namespace kavrix
