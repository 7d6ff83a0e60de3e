// Greedy CTC decoding that keeps, for every character, its runner-up
// classes with their probabilities, so later stages can choose among them
// (a plate layout may want the letter where the best class is a digit).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "LineReader.h"

namespace kavrix {

// `probs` holds one row per time step and one column per class (CV_32F),
// class 0 the blank and class i the symbol symbols[i - 1]; classes past the
// symbols are ignored. Each run of one class gives one character, with the
// options of the run's most confident step: up to `options` symbols, most
// probable first.
std::vector<CharSlot> ctcDecode(const cv::Mat& probs, const std::vector<std::string>& symbols, int options);

}  // namespace kavrix
