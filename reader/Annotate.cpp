#include "Annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kavrix_read {

namespace {

using nlohmann::json;

const cv::Scalar bestColour(60, 200, 0);     // green (BGR)
const cv::Scalar otherColour(0, 150, 255);   // orange
const cv::Scalar labelText(0, 0, 0);         // black reads on both

// Lines and letters grow with the picture so a label stays readable on a
// 4K frame and does not swamp a small crop.
struct Pen {
    int thickness;
    double fontScale;
    int fontThickness;
};

Pen penFor(const cv::Mat& image) {
    const double side = std::min(image.cols, image.rows);
    return {std::max(2, static_cast<int>(std::lround(side / 300))), std::max(0.5, side / 900),
            std::max(1, static_cast<int>(std::lround(side / 500)))};
}

double numberOr(const json& object, const char* key, double fallback) {
    return object.is_object() && object.contains(key) && object[key].is_number() ? object[key].get<double>()
                                                                                 : fallback;
}

// The label sits above the box, or inside its top when the box touches the
// image's top edge, and is shifted left to stay inside the image.
void drawPlate(cv::Mat& image, const json& plate, const cv::Scalar& colour, const Pen& pen) {
    const json box = plate.is_object() && plate.contains("box") ? plate["box"] : json();
    const cv::Rect rect(static_cast<int>(numberOr(box, "x", 0)), static_cast<int>(numberOr(box, "y", 0)),
                        static_cast<int>(numberOr(box, "width", 0)), static_cast<int>(numberOr(box, "height", 0)));
    cv::rectangle(image, rect, colour, pen.thickness);

    const std::string text = plate.is_object() && plate.contains("text") && plate["text"].is_string()
                                 ? plate["text"].get<std::string>()
                                 : "?";
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, " %.2f", numberOr(plate, "confidence", 0));
    const std::string label = text + confidence;
    int baseline = 0;
    const cv::Size size = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, pen.fontScale, pen.fontThickness, &baseline);
    const int pad = pen.thickness + 2;
    const int height = size.height + baseline + 2 * pad;
    const int width = size.width + 2 * pad;
    int top = rect.y - height;
    if (top < 0) top = std::max(0, rect.y);
    const int left = std::max(0, std::min(rect.x, image.cols - width));
    cv::rectangle(image, cv::Rect(left, top, width, height), colour, cv::FILLED);
    cv::putText(image, label, cv::Point(left + pad, top + pad + size.height), cv::FONT_HERSHEY_SIMPLEX, pen.fontScale,
                labelText, pen.fontThickness, cv::LINE_AA);
}

}  // namespace

std::string annotationPath(const std::string& dir, const std::string& inputName, bool standardInput) {
    const std::string stem = standardInput ? "stdin" : std::filesystem::path(inputName).stem().string();
    return (std::filesystem::path(dir) / (stem + ".png")).string();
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
