/*
 * Turns whole photos into ones whose border runs through the plate. For each image cutAtEdges
 * decodes the bytes, checks the box, has keptArea work out the rectangle to keep for the side
 * edgeFor picks, and stores the crop as PNG bytes, which imageBytes then prefers to the file on
 * disk.
 */
#include "EdgeCut.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kavrix_bench {

Edge edgeFor(size_t index) { return static_cast<Edge>(index % 4); }

namespace {

// The part of the photo kept for one image, in photo pixels.
cv::Rect keptArea(const cv::Rect& plate, const cv::Size& photo, Edge edge, double fraction) {
    // Seven plate sizes are three on either side plus the plate itself. A 100 px wide plate at x
    // 50 spans -250 to 450, which the next line clips to 0 to 450.
    cv::Rect around(plate.x - 3 * plate.width, plate.y - 3 * plate.height, 7 * plate.width, 7 * plate.height);
    around &= cv::Rect({0, 0}, photo);
    int left = around.x, top = around.y, right = around.br().x, bottom = around.br().y;
    const int inX = static_cast<int>(fraction * plate.width), inY = static_cast<int>(fraction * plate.height);
    switch (edge) {
        case Edge::kLeft: left = plate.x + inX; break;
        case Edge::kRight: right = plate.br().x - inX; break;
        case Edge::kTop: top = plate.y + inY; break;
        case Edge::kBottom: bottom = plate.br().y - inY; break;
    }
    return cv::Rect(cv::Point(left, top), cv::Point(right, bottom));
}

}  // namespace

bool cutAtEdges(std::vector<LabelledImage>& images, double fraction, std::string& why) {
    for (size_t i = 0; i < images.size(); ++i) {
        LabelledImage& image = images[i];
        const std::string bytes = imageBytes(image);
        const cv::Mat photo = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
        const cv::Rect plate(image.box.x, image.box.y, image.box.width, image.box.height);
        // The intersection equals the plate only when the photo contains it entirely; otherwise
        // the crop below could reach outside the image.
        if (photo.empty() || plate.empty() || (plate & cv::Rect({0, 0}, photo.size())) != plate) {
            why = image.image.string() + ": cannot be decoded, or its plate box is not inside it";
            return false;
        }
        const cv::Rect kept = keptArea(plate, photo.size(), edgeFor(i), fraction);
        std::vector<uchar> png;
        cv::imencode(".png", photo(kept), png);
        image.bytes.assign(png.begin(), png.end());
        // Intersecting first drops the part cut away; subtracting the corner then moves the box
        // into the crop's coordinates.
        const cv::Rect box = (plate & kept) - kept.tl();
        image.box = {box.x, box.y, box.width, box.height};
    }
    return true;
}

}  // namespace kavrix_bench
