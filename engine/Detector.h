// Finds text regions with PP-OCRv4's DB text detector, run by the configured
// runtime (Network.h); DbText.h holds the pre- and post-processing.
//
// Not thread-safe; owned by one Engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DbText.h"
#include "EngineConfig.h"
#include "Network.h"
#include "PlanarInput.h"
#include "TextDetector.h"

namespace kavrix {

// Columns of the network input one strip runs, and the columns of the
// probability map it gives: those nearer its middle than any other strip's.
struct Strip {
    int begin = 0, end = 0;
    int ownBegin = 0, ownEnd = 0;
};

// `count` strips of one width (a multiple of 32) across an input `width`
// columns wide (a multiple of 32), neighbours overlapping by at least
// `stripOverlap` columns, so each sees half that of its neighbour's text
// beyond its own.
constexpr int stripOverlap = 128;
std::vector<Strip> stripsAcross(int width, int count);

class Detector : public TextDetector {
public:
    // A large input may be run in `strips` vertical strips, one after the
    // other: the output is the same probability map but for the seams, and
    // the network's working memory, which grows with its input, is that of
    // one strip.
    // The network may be shared with the detectors of other passes when its
    // runtime takes any input size (see detectorNetwork), and so may the
    // memory the input is made in (null: its own), when the passes run one
    // after another.
    Detector(std::shared_ptr<Network> network, DetectorOptions options, int strips = 1,
             std::shared_ptr<PlanarInput> input = nullptr);

    std::vector<TextRegion> detect(const cv::Mat& bgr) override;
    cv::Size inputSize() const override { return options_.inputSize; }

    // Fails when the output is not a probability map of the input size
    // (another kind of network, or a size it cannot take).
    bool warmUp(std::string& why) override;

private:
    // Scales the image into the network input and runs it. `scaled` gets the
    // size the image covers in the input (the rest is padding).
    cv::Mat runNetwork(const cv::Mat& bgr, cv::Size& scaled);
    // Runs the input strip by strip, `runStrip` giving a strip's output, and
    // puts the map together; strips over padding only are skipped. One strip
    // is its output as it is.
    cv::Mat runStrips(int coveredColumns, const std::function<cv::Mat(const Strip&)>& runStrip);

    std::shared_ptr<Network> net_;
    DetectorOptions options_;
    std::vector<Strip> strips_;
    std::shared_ptr<PlanarInput> input_;  // the network input, made in the same memory for every photo
};

// The detector network every pass of an engine can share, loaded once, or
// null when each pass needs its own. The torch runtime takes any input size
// and is shared (each pass's copy would hold the same weights, about 10 MB
// for three passes); OpenCV 4.6 fixes a network's layer shapes at its first
// input, so there each pass loads its own. Throws as loadNetwork does.
std::shared_ptr<Network> detectorNetwork(const EngineConfig& c);

// The config's detector at a `width` x `height` input, run in as many strips
// as keep each within the full pass's input area; null when either side is 0
// (a pass turned off). It runs `shared` when given, else a network loaded
// for it, and makes its input in `input` when given (see Detector). Throws
// when the model cannot be loaded (loadNetwork).
std::unique_ptr<Detector> configuredDetector(const EngineConfig& c, int width, int height,
                                             const std::shared_ptr<Network>& shared = nullptr,
                                             const std::shared_ptr<PlanarInput>& input = nullptr);

}  // namespace kavrix
