#include "DbText.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace kavrix {
namespace {

// Mean probability inside the region's contour.
float regionScore(const cv::Mat& prob, const std::vector<cv::Point>& contour) {
    cv::Rect r = cv::boundingRect(contour) & cv::Rect(0, 0, prob.cols, prob.rows);
    if (r.empty()) return 0;
    cv::Mat mask = cv::Mat::zeros(r.size(), CV_8UC1);
    std::vector<std::vector<cv::Point>> shifted{contour};
    for (cv::Point& p : shifted[0]) p -= r.tl();
    cv::fillPoly(mask, shifted, cv::Scalar(1));
    return static_cast<float>(cv::mean(prob(r), mask)[0]);
}

// DB shrinks text regions during training; the found region is grown by
// area * ratio / perimeter on every side to cover the text again.
cv::RotatedRect unclip(const cv::RotatedRect& box, float ratio) {
    float w = box.size.width, h = box.size.height;
    float d = w * h * ratio / (2 * (w + h));
    return cv::RotatedRect(box.center, cv::Size2f(w + 2 * d, h + 2 * d), box.angle);
}

// PaddleOCR's detector was trained on ImageNet-normalised BGR input, from
// photos scaled by pixel area; the padding stays 0 after normalisation, the
// mean colour.
constexpr int scaling = cv::INTER_AREA;
constexpr double unit = 1.0 / 255;
constexpr double mean[] = {0.485, 0.456, 0.406}, deviation[] = {0.229, 0.224, 0.225};

// Makes the rectangle's width run along the text line (the longer side).
cv::RotatedRect alongText(cv::RotatedRect box) {
    if (box.size.height > box.size.width) {
        std::swap(box.size.width, box.size.height);
        box.angle += box.angle < 0 ? 90.f : -90.f;
    }
    return box;
}

}  // namespace

const cv::Mat& dbInput(const cv::Mat& bgr, const cv::Size& inputSize, PlanarInput& in, cv::Size& scaled) {
    const cv::Rect covered = planarInput(bgr, inputSize, scaling, unit, in);
    scaled = covered.size();
    for (int c = 0; c < 3; ++c) {
        cv::Mat roi = cv::Mat(inputSize, CV_32F, in.blob.ptr<float>(0, c))(covered);
        cv::subtract(roi, cv::Scalar(mean[c]), roi);
        cv::divide(roi, cv::Scalar(deviation[c]), roi);
    }
    return in.blob;
}

cv::Size dbScaled(const cv::Mat& bgr, const cv::Size& inputSize, PlanarInput& in) {
    return scaledInput(bgr, inputSize, scaling, in).size();
}

void dbChannelsLastInput(const cv::Mat& scaled, int firstColumn, cv::Mat& input) {
    const int w = std::clamp(scaled.cols - firstColumn, 0, input.cols), h = std::min(scaled.rows, input.rows);
    input(cv::Rect(w, 0, input.cols - w, input.rows)).setTo(0);
    input(cv::Rect(0, h, w, input.rows - h)).setTo(0);
    if (w == 0 || h == 0) return;
    // The same steps as the planar blob's, on three channels at once.
    cv::Mat roi = input(cv::Rect(0, 0, w, h));
    scaled(cv::Rect(firstColumn, 0, w, h)).convertTo(roi, CV_32F, unit);
    cv::subtract(roi, cv::Scalar(mean[0], mean[1], mean[2]), roi);
    cv::divide(roi, cv::Scalar(deviation[0], deviation[1], deviation[2]), roi);
}

bool dbOutputFits(const cv::Mat& out, const cv::Size& in, std::string& why) {
    if (out.dims == 4 && out.size[0] == 1 && out.size[1] == 1 && out.size[2] == in.height &&
        out.size[3] == in.width) {
        return true;
    }
    why = "the detector's output is not a " + std::to_string(in.width) + "x" + std::to_string(in.height) +
          " probability map: not a text detector, or a size it cannot take";
    return false;
}

std::vector<TextRegion> dbRegions(const cv::Mat& out, const cv::Size& scaled, const cv::Size& image,
                                  const DetectorOptions& options) {
    const int inW = scaled.width, inH = scaled.height;
    cv::Mat prob = cv::Mat(out.size[2], out.size[3], CV_32F, const_cast<float*>(out.ptr<float>()))(
        cv::Rect(0, 0, inW, inH));

    cv::Mat bitmap = prob > options.binaryThreshold;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    double sx = double(image.width) / inW, sy = double(image.height) / inH;
    std::vector<TextRegion> regions;
    for (const auto& contour : contours) {
        cv::RotatedRect box = cv::minAreaRect(contour);
        if (std::min(box.size.width, box.size.height) < 3) continue;
        float score = regionScore(prob, contour);
        if (score < options.boxThreshold) continue;
        box = alongText(unclip(box, options.unclipRatio));
        // Back to image pixels; the small rotation of plates makes scaling
        // the rectangle's sides by the axis factors accurate enough.
        double rad = box.angle * CV_PI / 180;
        double c = std::cos(rad), s = std::sin(rad);
        box.center = cv::Point2f(box.center.x * sx, box.center.y * sy);
        box.size = cv::Size2f(box.size.width * std::hypot(c * sx, s * sy),
                              box.size.height * std::hypot(s * sx, c * sy));
        regions.push_back({box, score});
    }
    std::sort(regions.begin(), regions.end(),
              [](const TextRegion& a, const TextRegion& b) { return a.score > b.score; });
    return regions;
}

}  // namespace kavrix
