// A network input made from a photo: the photo scaled to fit the input, at
// its top left, each colour channel in its own plane of a 1x3xHxW float
// blob, the rest of every plane 0. The vehicle and person detector reads its
// input so, and the text detector on a runtime that takes planar blobs only
// (OpenCV); on the torch runtime the text detector makes its input from the
// scaled photo alone, channels-last (DbText.h).
#pragma once

#include <opencv2/core.hpp>

namespace kavrix {

// The input and the memory it is made in, kept by a network's owner from one
// photo to the next. The blob is several MB (6.3 at 960x544); made afresh for
// each photo, it comes from fresh pages (the server hands every buffer over
// 1 MB back to the system when freed), and their page faults cost several ms
// per photo on a virtual machine.
//
// The three views are made in memory that only grows, so one PlanarInput can
// serve inputs of several sizes in turn without giving its pages back: the
// detector passes of an engine, which run one after another, share one and
// keep the largest pass's input (11 MB at 1280x736) instead of one per pass.
struct PlanarInput {
    cv::Mat scaled;   // the image scaled to fit the input, 8-bit BGR (all a channels-last input needs)
    cv::Mat channel;  // one channel of it
    cv::Mat blob;     // 1x3xHxW float: what the network reads
    cv::Mat scaledMemory, channelMemory, blobMemory;  // what the views above are made in
};

// Makes `in.scaled`: `bgr` scaled by `interpolation` to fit `inputSize`,
// and returns the part of the input it covers: at least one pixel each way,
// from the top left.
cv::Rect scaledInput(const cv::Mat& bgr, const cv::Size& inputSize, int interpolation, PlanarInput& in);

// Fills `in.blob` (of `inputSize`) with `bgr` scaled to fit, by
// `interpolation`, each value times `unit`, and returns the part of the input
// the photo covers, as scaledInput().
cv::Rect planarInput(const cv::Mat& bgr, const cv::Size& inputSize, int interpolation, double unit,
                     PlanarInput& in);

}  // namespace kavrix
