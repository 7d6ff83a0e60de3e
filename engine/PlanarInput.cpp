#include "PlanarInput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>

#include <opencv2/imgproc.hpp>

namespace kavrix {
namespace {

// A `type` Mat of `sizes` made in `memory`, which grows to hold it when it
// is too small. Functions that create their output keep a view of the right
// size and type as it is, so they write into `memory`.
cv::Mat viewIn(cv::Mat& memory, std::initializer_list<int> sizes, int type) {
    std::size_t bytes = CV_ELEM_SIZE(type);
    for (int s : sizes) bytes *= static_cast<std::size_t>(s);
    if (memory.total() < bytes) memory.create(1, static_cast<int>(bytes), CV_8U);
    return cv::Mat(static_cast<int>(sizes.size()), sizes.begin(), type, memory.data);
}

}  // namespace

cv::Rect scaledInput(const cv::Mat& bgr, const cv::Size& inputSize, int interpolation, PlanarInput& in) {
    const double scale = std::min(double(inputSize.width) / bgr.cols, double(inputSize.height) / bgr.rows);
    const int w = std::max(1, static_cast<int>(std::lround(bgr.cols * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(bgr.rows * scale)));
    in.scaled = viewIn(in.scaledMemory, {h, w}, CV_8UC3);
    cv::resize(bgr, in.scaled, cv::Size(w, h), 0, 0, interpolation);
    return cv::Rect(0, 0, w, h);
}

cv::Rect planarInput(const cv::Mat& bgr, const cv::Size& inputSize, int interpolation, double unit,
                     PlanarInput& in) {
    const cv::Rect covered = scaledInput(bgr, inputSize, interpolation, in);
    const int w = covered.width, h = covered.height;

    // Each channel goes straight into its plane of the blob.
    in.blob = viewIn(in.blobMemory, {1, 3, inputSize.height, inputSize.width}, CV_32F);
    in.channel = viewIn(in.channelMemory, {h, w}, CV_8U);
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(inputSize, CV_32F, in.blob.ptr<float>(0, c));
        plane(cv::Rect(w, 0, inputSize.width - w, inputSize.height)).setTo(0);
        plane(cv::Rect(0, h, w, inputSize.height - h)).setTo(0);
        cv::Mat roi = plane(cv::Rect(0, 0, w, h));
        cv::extractChannel(in.scaled, in.channel, c);
        in.channel.convertTo(roi, CV_32F, unit);
    }
    return covered;
}

}  // namespace kavrix
