// A read's per-column probabilities folded onto the plate alphabet, and the
// probability such a read gives any plate text. Two readers that disagree on
// a line can then each be asked how likely the other's text is, not only
// whether it made their own short list.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kavrix {

// Column 0 is the blank; columns 1-36 are 0-9 and A-Z.
constexpr int plateColumnCount = 37;

// For each class of a recognizer (class 0 the blank, class i the symbol
// symbols[i - 1]) the plate column it folds onto: a plate character's own,
// or the blank for every other symbol (separators, punctuation, other
// scripts), which a plate text leaves out just as it leaves out the blank.
std::vector<int> plateColumnOfClass(const std::vector<std::string>& symbols, int classes);

// `probs` (one row per time step, one column per class, CV_32F) folded into
// plateColumnCount columns by `columnOfClass`.
cv::Mat foldToPlateColumns(const cv::Mat& probs, const std::vector<int>& columnOfClass);

// A folded read in which each character column also takes `factor` times
// the probability of a look-alike the templates would read as it (0 for O,
// O for 0, 8 for B, ...), as plateCandidates does; the blank is unchanged.
cv::Mat withLookAlikes(const cv::Mat& plateColumns, float factor);

// The natural log of the CTC probability of `text` (A-Z, 0-9) under a folded
// read: the sum over every alignment of the text to the columns. Each
// probability is floored at a small epsilon, so an impossible text gets a
// very low but finite score; an empty read gives every text that score.
double plateTextLogProb(const cv::Mat& plateColumns, const std::string& text);

}  // namespace kavrix
