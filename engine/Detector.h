// Finds text regions with PP-OCRv4's DB text detector, run by the configured
// runtime (Network.h); DbText.h holds the pre- and post-processing.
//
// Not thread-safe; owned by one Engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DbText.h"
#include "EngineConfig.h"
#include "Network.h"
#include "TextDetector.h"

namespace kavrix {

class Detector : public TextDetector {
public:
    Detector(std::unique_ptr<Network> network, DetectorOptions options);

    std::vector<TextRegion> detect(const cv::Mat& bgr) override;

    // Fails when the output is not a probability map of the input size
    // (another kind of network, or a size it cannot take).
    bool warmUp(std::string& why) override;

private:
    // Scales the image into the network input and runs it. `scaled` gets the
    // size the image covers in the input (the rest is padding).
    cv::Mat runNetwork(const cv::Mat& bgr, cv::Size& scaled);

    std::unique_ptr<Network> net_;
    DetectorOptions options_;
};

// The config's detector at a `width` x `height` input; null when either is 0
// (a pass turned off). Throws when the model cannot be loaded (loadNetwork).
std::unique_ptr<Detector> configuredDetector(const EngineConfig& c, int width, int height);

}  // namespace kavrix
