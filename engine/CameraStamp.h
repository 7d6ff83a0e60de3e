// Camera date and time stamps burnt into the picture ("2014-06-17 08:42:14")
// are lines of digits that fit plate layouts well once their separators are
// dropped, and they are often read more surely than the plate. No plate
// carries a clock, so a line that reads as one is not a plate.
#pragma once

#include <vector>

#include "LineReader.h"

namespace kavrix {

// Whether the most probable reading of a line is a time or a date: nothing
// but digits, separators and spaces, with a clock ("08:42", two digits each
// side of a colon) or digit groups joined by two or more dashes, slashes or
// dots where a group has four digits (a year) or the middle group two (a
// month). Plates with dashes between digit groups ("12-345-67") have no such
// group, and a plate with letters is never a stamp.
bool isCameraStamp(const std::vector<CharSlot>& reading);

}  // namespace kavrix
