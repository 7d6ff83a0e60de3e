#include "PlateFocus.h"

#include <algorithm>
#include <cmath>

namespace kavrix {
namespace {

// The plate's own width again on each side half: room for a box the
// detector drew a little off, and for the text detector to see the plate's
// edge as an edge.
constexpr double windowPerPlateWidth = 2.0;
// A plate as high as a quarter of its width (a US plate's is half) still
// gets a window twice its height above and below.
constexpr double windowPerPlateHeight = 4.0;
constexpr int minWindowWidth = 64;

// [begin, begin + length) moved inside [0, limit), cut to it when longer.
std::pair<int, int> inside(double begin, int length, int limit) {
    length = std::min(length, limit);
    const int b = std::clamp(int(std::lround(begin)), 0, limit - length);
    return {b, length};
}

}  // namespace

cv::Rect focusWindow(const ObjectSighting& plate, const cv::Size& photo) {
    const double width = std::max({windowPerPlateWidth * plate.width, windowPerPlateHeight * plate.height,
                                   double(minWindowWidth)});
    const double cx = plate.x + plate.width / 2.0, cy = plate.y + plate.height / 2.0;
    const auto [x, w] = inside(cx - width / 2, int(std::lround(width)), photo.width);
    const auto [y, h] = inside(cy - width / 4, int(std::lround(width / 2)), photo.height);
    return {x, y, w, h};
}

FocusDetector::FocusDetector(std::unique_ptr<TextDetector> windows, std::size_t maxPlates)
    : windows_(std::move(windows)), maxPlates_(maxPlates) {}

std::vector<TextRegion> FocusDetector::detect(const cv::Mat& bgr) {
    std::vector<TextRegion> found;
    const std::size_t n = std::min(plates_.size(), maxPlates_);
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Rect window = focusWindow(plates_[i], bgr.size());
        if (window.area() == 0) continue;
        for (TextRegion r : windows_->detect(bgr(window))) {
            r.box.center += cv::Point2f(float(window.x), float(window.y));
            found.push_back(r);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const TextRegion& a, const TextRegion& b) {
        return a.score > b.score;
    });
    return found;
}

}  // namespace kavrix
