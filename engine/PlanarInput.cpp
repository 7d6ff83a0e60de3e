/*
 * Scales a photo by one factor for both sides, then writes its channels as separate float planes
 * into a blob that is reused between calls.
 */
#include "PlanarInput.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace kavrix {

cv::Rect planarInput(const cv::Mat& bgr, const cv::Size& inputSize, int interpolation, double unit,
                     PlanarInput& in) {
    // The smaller ratio keeps the aspect: 1920x1080 into 960x544 scales by 0.5 to 960x540, leaving
    // four zero rows below.
    const double scale = std::min(double(inputSize.width) / bgr.cols, double(inputSize.height) / bgr.rows);
    const int w = std::max(1, static_cast<int>(std::lround(bgr.cols * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(bgr.rows * scale)));
    cv::resize(bgr, in.scaled, cv::Size(w, h), 0, 0, interpolation);

    // Each channel goes straight into its plane of the blob.
    const int blobSize[] = {1, 3, inputSize.height, inputSize.width};
    in.blob.create(4, blobSize, CV_32F);
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(inputSize, CV_32F, in.blob.ptr<float>(0, c));
        // A reused blob still holds the previous photo, so the strips right of and below this one
        // must be cleared.
        plane(cv::Rect(w, 0, inputSize.width - w, inputSize.height)).setTo(0);
        plane(cv::Rect(0, h, w, inputSize.height - h)).setTo(0);
        cv::Mat roi = plane(cv::Rect(0, 0, w, h));
        cv::extractChannel(in.scaled, in.channel, c);
        // The roi already has the right size and type, so convertTo writes into the blob instead
        // of allocating.
        in.channel.convertTo(roi, CV_32F, unit);
    }
    return cv::Rect(0, 0, w, h);
}

}  // namespace kavrix
