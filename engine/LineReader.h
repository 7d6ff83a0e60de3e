// The seam between the plate pipeline and a text recognition network: what
// the pipeline asks of a line reader, whatever runs it. Recognizer.h holds
// the OpenCV dnn implementation; the pipeline's tests use stand-ins.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kavrix {

struct CharOption {
    std::string symbol;  // UTF-8
    float prob = 0;
};

// One decoded character: its options, most probable first.
struct CharSlot {
    std::vector<CharOption> options;
};

class LineReader {
public:
    virtual ~LineReader() = default;

    // Reads the text inside `box` (width along the line) of a BGR image,
    // widened `stretch` times: a stretch above 1 widens narrow characters,
    // such as the condensed fonts of many plates.
    virtual std::vector<CharSlot> read(const cv::Mat& bgr, const cv::RotatedRect& box, float stretch) = 0;

    // Reads one row of a two-row plate: a short line, often of three or four
    // characters, whose characters must keep their proportions. A reader that
    // pads short lines instead of squeezing them reads it as any line.
    virtual std::vector<CharSlot> readRow(const cv::Mat& bgr, const cv::RotatedRect& box) {
        return read(bgr, box, 1.f);
    }

    // Whether a widened read shows the network anything new. A reader that
    // squeezes every cut to one input size sees the same picture however
    // wide the cut, so the cascade does not read its lines a second time.
    virtual bool widens() const { return true; }

    // Runs every network once. False, with the reason in `why`, when one
    // cannot run or does not fit its dictionary.
    virtual bool warmUp(std::string& why) = 0;
};

}  // namespace kavrix
