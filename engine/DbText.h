// The DB text detector's pre- and post-processing, shared by every runtime
// that runs its network: the image scaled and normalised into the network
// input, and the probability map turned into text regions (threshold, each
// connected region's rotated rectangle, grown back to the text's extent).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "PlanarInput.h"
#include "TextDetector.h"

namespace kavrix {

struct DetectorOptions {
    // The network input. Every image is scaled to fit it and padded: OpenCV
    // 4.6 computes a network's layer shapes once, and a later input of
    // another size silently yields an empty probability map.
    cv::Size inputSize{960, 544};
    float binaryThreshold = 0.3f;
    float boxThreshold = 0.5f;
    float unclipRatio = 1.6f;
};

// Fills `in.blob` (of `inputSize`) with the image scaled to fit, at the top
// left, normalised as the network was trained, and returns it. `scaled` gets
// the size the image covers (the rest is padding). The padding stays even
// for a runtime that could run a smaller input: measured on the torch
// runtime, running a square or 4:3 photo only up to the next multiple of 32
// saved about a fifth of such a photo's CPU but lost small plates (4 of the
// 216 dev photos read first).
const cv::Mat& dbInput(const cv::Mat& bgr, const cv::Size& inputSize, PlanarInput& in, cv::Size& scaled);

// The channels-last form of the same input, for a runtime that runs that
// layout (Network::takesChannelsLast), in two steps so that a strip of the
// input can be made alone. dbScaled makes `in.scaled` as dbInput does and
// returns the size it covers; dbChannelsLastInput writes its columns from
// `firstColumn` into `input` (H x W CV_32FC3), normalised: value for value
// the planar blob's, padding 0 included.
cv::Size dbScaled(const cv::Mat& bgr, const cv::Size& inputSize, PlanarInput& in);
void dbChannelsLastInput(const cv::Mat& scaled, int firstColumn, cv::Mat& input);

// Whether a network output is a 1x1xHxW probability map of the input size;
// when not, a reason in `why`.
bool dbOutputFits(const cv::Mat& output, const cv::Size& inputSize, std::string& why);

// Text regions in image pixels from a network output (1x1xHxW), of which
// the image covers `scaled`; highest score first.
std::vector<TextRegion> dbRegions(const cv::Mat& output, const cv::Size& scaled, const cv::Size& image,
                                  const DetectorOptions& options);

}  // namespace kavrix
