#include "Detector.h"

namespace kavrix {

Detector::Detector(std::unique_ptr<Network> network, DetectorOptions options)
    : net_(std::move(network)), options_(options) {}

cv::Mat Detector::runNetwork(const cv::Mat& bgr, cv::Size& scaled) {
    return net_->forward(dbInput(bgr, options_.inputSize, scaled));
}

bool Detector::warmUp(std::string& why) {
    cv::Size scaled;
    return dbOutputFits(runNetwork(cv::Mat(options_.inputSize, CV_8UC3, cv::Scalar::all(0)), scaled),
                        options_.inputSize, why);
}

std::vector<TextRegion> Detector::detect(const cv::Mat& bgr) {
    cv::Size scaled;
    const cv::Mat out = runNetwork(bgr, scaled);
    return dbRegions(out, scaled, bgr.size(), options_);
}

std::unique_ptr<Detector> configuredDetector(const EngineConfig& c, int width, int height) {
    if (width == 0 || height == 0) return nullptr;
    DetectorOptions options{cv::Size(width, height), c.binaryThreshold, c.boxThreshold, c.unclipRatio};
    return std::make_unique<Detector>(loadNetwork(c.runtime, c.detectorModel, c.threads), options);
}

}  // namespace kavrix
