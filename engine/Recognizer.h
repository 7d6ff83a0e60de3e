// Reads one text line: PP-OCRv4's CTC text recognizer (Network.h). The
// line is cut out of the image along its rotated box (which straightens tilted
// plates), scaled to the network's 48-pixel height and read with a greedy CTC
// decode that keeps, for every character, the runner-up classes with their
// probabilities so later stages can choose among them.
//
// Not thread-safe; owned by one Engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "LineReader.h"
#include "Network.h"

namespace kavrix {

class Recognizer : public LineReader {
public:
    // Throws std::runtime_error when the dictionary cannot be read.
    // `inputWidth` is the width the network's input is fixed to (its height
    // is always 48); lines are scaled to the height and padded to that width.
    Recognizer(std::unique_ptr<Network> network, const std::string& dictionaryPath, int inputWidth);

    // Adds a conversion of the same model fixed to a narrower input. The
    // network's cost grows with its input width, so a line that fits a
    // narrower input unsqueezed is read by the narrowest such network.
    void addNarrowModel(std::unique_ptr<Network> network, int inputWidth);

    // Symbols as in the dictionary; the line is cut out with cutLine.
    std::vector<CharSlot> read(const cv::Mat& bgr, const cv::RotatedRect& box, float stretch) override;

    // Reads an already cut-out line image (any size; scaled to the input).
    std::vector<CharSlot> readLine(const cv::Mat& line);

    // Fails on an input width the model does not take, or an output without
    // one class per dictionary symbol plus the blank (another kind of
    // network, or the wrong dictionary).
    bool warmUp(std::string& why) override;

private:
    struct SizedNetwork {
        int inputWidth;
        std::unique_ptr<Network> net;
    };
    // The narrowest network that takes a line of this width unsqueezed, or
    // the widest one.
    SizedNetwork& networkFor(int lineWidth);

    std::vector<SizedNetwork> networks_;  // narrowest input first
    std::vector<std::string> symbols_;  // class i + 1 is symbols_[i]; class 0 is blank
};

// Cuts the rotated box out of the image into an upright patch of the given
// height, keeping the box's aspect ratio (width at most maxWidth).
// The line inside `box`, straightened and scaled to `height`; its width
// keeps the box's proportions times `stretch` (at most `maxWidth`). A stretch
// above 1 widens narrow characters, such as the condensed fonts of many
// plates, toward the proportions of the print the recognizer learnt.
cv::Mat cutLine(const cv::Mat& bgr, const cv::RotatedRect& box, int height, int maxWidth,
                float stretch = 1.f);

// The unit vector along a line's width in the direction it is read: left to
// right, whichever way round the box was found.
cv::Point2f readingDirection(const cv::RotatedRect& box);

}  // namespace kavrix
