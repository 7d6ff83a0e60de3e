// Finds text regions with OpenCV's dnn module: PP-OCRv4's DB text detector, followed by
// the usual DB post-processing (threshold the probability map, take each
// connected region's rotated rectangle, grow it back to the text's extent).
//
// Not thread-safe; owned by one Engine.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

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

class Detector : public TextDetector {
public:
    // Throws cv::Exception when the model cannot be loaded.
    Detector(const std::string& modelPath, DetectorOptions options);

    std::vector<TextRegion> detect(const cv::Mat& bgr) override;

    // Fails when the output is not a probability map of the input size
    // (another kind of network, or a size it cannot take).
    bool warmUp(std::string& why) override;

private:
    // Scales the image into the network input and runs it. `scaled` gets the
    // size the image covers in the input (the rest is padding).
    cv::Mat runNetwork(const cv::Mat& bgr, cv::Size& scaled);

    cv::dnn::Net net_;
    DetectorOptions options_;
};

}  // namespace kavrix
