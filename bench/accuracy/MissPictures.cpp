#include "MissPictures.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Annotate.h"
#include "Scoring.h"

namespace kavrix_bench {

namespace {

const cv::Scalar truthColour(0, 200, 0);     // BGR green
const cv::Scalar firstColour(0, 0, 255);     // red
const cv::Scalar otherColour(0, 150, 255);   // orange
constexpr int overviewWidth = 360;
constexpr int areaHeight = 140;

cv::Rect rectOf(const Box& b) { return {b.x, b.y, b.width, b.height}; }

// The box of a plate of the result; empty when it has none.
cv::Rect plateRect(const nlohmann::ordered_json& plate) {
    Box box;
    return plateBox(plate, box) ? rectOf(box) : cv::Rect();
}

// Draws the result's boxes and the annotated plate on `picture`, which shows
// the photo's area `area` at `scale`. Vehicles and persons go first and the
// first plate last, so each stays on top of what it is read against.
void drawBoxes(cv::Mat& picture, const cv::Rect& area, double scale, const nlohmann::ordered_json& plates,
               const nlohmann::json& sightings, const Box& truth) {
    kavrix_read::drawVehiclesAndPersons(picture, sightings, area.tl(), scale);
    const int line = std::max(1, picture.cols / 300);
    auto draw = [&](const cv::Rect& r, const cv::Scalar& colour) {
        if (r.area() <= 0) return;
        const cv::Point from((r.x - area.x) * scale, (r.y - area.y) * scale);
        const cv::Point to((r.x + r.width - area.x) * scale, (r.y + r.height - area.y) * scale);
        cv::rectangle(picture, from, to, colour, line);
    };
    draw(rectOf(truth), truthColour);
    if (!plates.is_array()) return;
    for (size_t i = plates.size(); i-- > 1;) draw(plateRect(plates[i]), otherColour);
    if (!plates.empty()) draw(plateRect(plates[0]), firstColour);
}

std::string jpegUri(const cv::Mat& picture) {
    std::vector<unsigned char> bytes;
    if (picture.empty() || !cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 85})) return {};
    return "data:image/jpeg;base64," + base64(bytes);
}

// `box` with a margin around it, inside the photo; a plate needs some of its
// surroundings to show whether it was cut, tilted or covered.
cv::Rect withMargin(const cv::Rect& box, const cv::Size& photo) {
    const int dx = std::max(8, box.width * 35 / 100);
    const int dy = std::max(8, box.height * 60 / 100);
    return cv::Rect(box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy) & cv::Rect({0, 0}, photo);
}

std::string area(const cv::Mat& photo, const cv::Rect& box, const nlohmann::ordered_json& plates,
                 const nlohmann::json& sightings, const Box& truth) {
    const cv::Rect cut = withMargin(box, photo.size());
    if (cut.area() <= 0) return {};
    // Small plates are enlarged (up to 6x) so their characters can be told
    // apart; large ones shrink to the same height.
    const double scale = std::clamp(double(areaHeight) / cut.height, 0.25, 6.0);
    cv::Mat picture;
    cv::resize(photo(cut), picture, {}, scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    drawBoxes(picture, cut, scale, plates, sightings, truth);
    return jpegUri(picture);
}

}  // namespace

std::string base64(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned value = bytes[i] << 16;
        if (n > 1) value |= bytes[i + 1] << 8;
        if (n > 2) value |= bytes[i + 2];
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(value >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

MissPictures missPictures(const LabelledImage& photo, const nlohmann::ordered_json& plates,
                          const nlohmann::json& sightings) {
    const std::string bytes = imageBytes(photo);
    const cv::Mat image = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    if (image.empty()) return {};
    MissPictures pictures;
    const double scale = std::min(1.0, double(overviewWidth) / image.cols);
    cv::Mat overview;
    cv::resize(image, overview, {}, scale, scale, cv::INTER_AREA);
    drawBoxes(overview, cv::Rect({0, 0}, image.size()), scale, plates, sightings, photo.box);
    pictures.overview = jpegUri(overview);
    pictures.truthArea = area(image, rectOf(photo.box), plates, sightings, photo.box);
    if (plates.is_array() && !plates.empty() && !locates(plates[0], photo.box)) {
        pictures.firstPlateArea = area(image, plateRect(plates[0]), plates, sightings, photo.box);
    }
    return pictures;
}

}  // namespace kavrix_bench
