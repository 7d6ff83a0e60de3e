// The seam between the plate pipeline and a text detection network: what the
// pipeline asks of a detector, whatever runs it. Detector.h holds the OpenCV
// dnn implementation; the pipeline's tests use stand-ins.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kavrix {

struct TextRegion {
    cv::RotatedRect box;  // in image pixels, width along the text line
    float score = 0;      // mean text probability inside the region
};

class TextDetector {
public:
    virtual ~TextDetector() = default;

    // Regions found in a BGR image, highest score first.
    virtual std::vector<TextRegion> detect(const cv::Mat& bgr) = 0;

    // The input every image is scaled to fit: a detector sees text at the
    // scale that fits the image into it.
    virtual cv::Size inputSize() const = 0;

    // Runs the network once at the size it will be used with. False, with
    // the reason in `why`, when it cannot run or gives the wrong kind of
    // output, so a model that does not fit fails at start-up.
    virtual bool warmUp(std::string& why) = 0;
};

}  // namespace kavrix
