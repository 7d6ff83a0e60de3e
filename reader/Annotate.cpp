#include "Annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kavrix_read {

namespace {

using nlohmann::json;

const cv::Scalar bestColour(60, 200, 0);      // green (BGR)
const cv::Scalar otherColour(0, 150, 255);    // orange
const cv::Scalar vehicleColour(255, 160, 0);  // blue
const cv::Scalar personColour(255, 0, 255);   // magenta
const cv::Scalar labelText(0, 0, 0);          // black reads on all four
const int font = cv::FONT_HERSHEY_SIMPLEX;

// Coordinates are held within this many pixels of the image: an engine may
// send numbers no int holds, and converting those would be undefined.
constexpr double farOff = 1 << 20;
// A vehicle's type is the engine's text; a long one would hide the picture.
constexpr size_t longestType = 16;

// Lines and letters grow with the picture so a label stays readable on a
// 4K frame and does not swamp a small crop. Vehicles and persons get thinner
// lines and smaller letters than plates: they are the background the plates
// are read against.
struct Pen {
    int thickness;
    double fontScale;
    int fontThickness;
    int thin;
    double smallFontScale;
};

Pen penFor(const cv::Mat& image) {
    const double side = std::min(image.cols, image.rows);
    return {std::max(2, static_cast<int>(std::lround(side / 300))), std::max(0.5, side / 900),
            std::max(1, static_cast<int>(std::lround(side / 500))),
            std::max(1, static_cast<int>(std::lround(side / 720))), std::max(0.4, side / 1200)};
}

double numberOr(const json& object, const char* key, double fallback) {
    return object.is_object() && object.contains(key) && object[key].is_number() ? object[key].get<double>()
                                                                                 : fallback;
}

int pixel(double value) { return static_cast<int>(std::lround(std::clamp(value, -farOff, farOff))); }

std::string withConfidence(const std::string& text, double confidence) {
    char number[16];
    std::snprintf(number, sizeof number, " %.2f", confidence);
    return text + number;
}

// A filled label above `box`, or inside its top when there is no room above,
// shifted left to stay inside the image.
void drawLabel(cv::Mat& image, const cv::Rect& box, const std::string& text, const cv::Scalar& colour,
               double fontScale, int fontThickness, int pad) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, font, fontScale, fontThickness, &baseline);
    const int height = size.height + baseline + 2 * pad;
    const int width = size.width + 2 * pad;
    int top = box.y - height;
    if (top < 0) top = std::max(0, box.y);
    const int left = std::max(0, std::min(box.x, image.cols - width));
    cv::rectangle(image, cv::Rect(left, top, width, height), colour, cv::FILLED);
    cv::putText(image, text, cv::Point(left + pad, top + pad + size.height), font, fontScale, labelText,
                fontThickness, cv::LINE_AA);
}

// A plate without a usable box still gets its label, at the top left, so a
// reading is never lost from the picture.
void drawPlate(cv::Mat& image, const json& plate, const cv::Scalar& colour, const Pen& pen) {
    const json box = plate.is_object() && plate.contains("box") ? plate["box"] : json();
    const cv::Rect rect(pixel(numberOr(box, "x", 0)), pixel(numberOr(box, "y", 0)), pixel(numberOr(box, "width", 0)),
                        pixel(numberOr(box, "height", 0)));
    cv::rectangle(image, rect, colour, pen.thickness);
    const std::string text = plate.is_object() && plate.contains("text") && plate["text"].is_string()
                                 ? plate["text"].get<std::string>()
                                 : "?";
    drawLabel(image, rect, withConfidence(text, numberOr(plate, "confidence", 0)), colour, pen.fontScale,
              pen.fontThickness, pen.thickness + 2);
}

// The box of a vehicle or person in the photo; false unless it has four
// numbers and a positive size.
bool sightingBox(const json& entry, cv::Rect2d& box) {
    if (!entry.is_object() || !entry.contains("box") || !entry["box"].is_object()) return false;
    const json& b = entry["box"];
    for (const char* key : {"x", "y", "width", "height"}) {
        if (!b.contains(key) || !b[key].is_number()) return false;
    }
    const auto at = [&b](const char* key) { return std::clamp(b[key].get<double>(), -farOff, farOff); };
    box = cv::Rect2d(at("x"), at("y"), at("width"), at("height"));
    return box.width > 0 && box.height > 0;
}

// "car 0.91"; `kind` names what a list holds when its entries carry no type.
std::string sightingLabel(const json& entry, const char* kind, bool typed) {
    std::string label = kind;
    if (typed && entry.contains("type") && entry["type"].is_string()) {
        label = entry["type"].get<std::string>().substr(0, longestType);
    }
    if (entry.contains("confidence") && entry["confidence"].is_number()) {
        label = withConfidence(label, entry["confidence"].get<double>());
    }
    return label;
}

void drawSightings(cv::Mat& picture, const json& result, const char* list, const char* kind, bool typed,
                   const cv::Scalar& colour, cv::Point origin, double scale) {
    if (!result.is_object() || !result.contains(list) || !result[list].is_array()) return;
    const json& sightings = result[list];
    const Pen pen = penFor(picture);
    const auto at = [scale](double photo, int from) { return pixel((photo - from) * scale); };
    for (size_t i = sightings.size(); i-- > 0;) {
        cv::Rect2d box;
        if (!sightingBox(sightings[i], box)) continue;
        const int x = at(box.x, origin.x);
        const int y = at(box.y, origin.y);
        const cv::Rect rect(x, y, std::max(1, at(box.x + box.width, origin.x) - x),
                            std::max(1, at(box.y + box.height, origin.y) - y));
        cv::rectangle(picture, rect, colour, pen.thin);
        const bool topInPicture = rect.y >= 0 && rect.y < picture.rows && rect.x < picture.cols && rect.br().x > 0;
        if (topInPicture) {
            drawLabel(picture, rect, sightingLabel(sightings[i], kind, typed), colour, pen.smallFontScale, pen.thin,
                      pen.thin + 1);
        }
    }
}

}  // namespace

std::string annotationPath(const std::string& dir, const std::string& inputName, bool standardInput) {
    const std::string stem = standardInput ? "stdin" : std::filesystem::path(inputName).stem().string();
    return (std::filesystem::path(dir) / (stem + ".png")).string();
}

void drawVehiclesAndPersons(cv::Mat& picture, const json& result, cv::Point origin, double scale) {
    drawSightings(picture, result, "vehicles", "vehicle", true, vehicleColour, origin, scale);
    drawSightings(picture, result, "persons", "person", false, personColour, origin, scale);
}

bool writeAnnotated(const std::string& bytes, const std::string& resultJson, const std::string& path,
                    std::string& why) {
    // OpenCV sizes a matrix in int; the engine refuses such a file anyway.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        why = "cannot decode the image to draw on it";
        return false;
    }
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    cv::Mat image;
    try {
        image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
    }
    if (image.empty()) {
        why = "cannot decode the image to draw on it";
        return false;
    }
    const json result = json::parse(resultJson, nullptr, false);
    drawVehiclesAndPersons(image, result);
    if (result.is_object() && result.contains("plates") && result["plates"].is_array()) {
        const json& plates = result["plates"];
        const Pen pen = penFor(image);
        for (size_t i = plates.size(); i-- > 0;) drawPlate(image, plates[i], i == 0 ? bestColour : otherColour, pen);
    }
    bool written = false;
    try {
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
    }
    if (!written) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace kavrix_read
