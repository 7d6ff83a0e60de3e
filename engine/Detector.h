// Finds text regions with PP-OCRv4's DB text detector run by OpenCV's dnn
// module (DbText.h holds the pre- and post-processing).
//
// Not thread-safe; owned by one Engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "DbText.h"
#include "EngineConfig.h"
#include "TextDetector.h"

namespace kavrix {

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

// The config's detector at a `width` x `height` input; null when either is 0
// (a pass turned off). Throws cv::Exception when the model cannot be loaded.
std::unique_ptr<Detector> configuredDetector(const EngineConfig& c, int width, int height);

}  // namespace kavrix
