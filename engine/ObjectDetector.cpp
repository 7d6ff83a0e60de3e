#include "ObjectDetector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace kavrix {
namespace {

constexpr int strides[] = {8, 16, 32};
constexpr int classColumns = 7;  // person, bicycle, car, motorcycle, bus, train, truck
constexpr int bins = 11;         // per box side: distances 0..10 strides
constexpr int cocoRowWidth = classColumns + 4 * bins;
// A network with the plate head has, after those, the plate's score and its
// box logits, decoded as the others' are.
constexpr int plateScoreColumn = cocoRowWidth;
constexpr int plateRowWidth = cocoRowWidth + 1 + 4 * bins;
constexpr int personColumn = 0;
// The vehicle classes named in results. A train counts toward the vehicle
// score (a tram or a lorry seen side on is often called one) but is reported
// as the best of these.
constexpr struct {
    int column;
    const char* type;
} namedVehicles[] = {{1, "bicycle"}, {2, "car"}, {3, "motorcycle"}, {4, "bus"}, {6, "truck"}};
constexpr int trainColumn = 5;
// Boxes of one kind overlapping more than this are one object.
constexpr float sameObjectIoU = 0.5f;
// A crowd of more gives the caller nothing more to act on, and bounds the
// cost of suppressing overlaps when a threshold is set near 0.
constexpr std::size_t maxSightings = 64;
// Most of a plate's box must lie inside a vehicle's for the plate to be its.
constexpr double plateInsideShare = 0.8;

int roundUp32(int v) { return (v + 31) / 32 * 32; }

struct Found {
    float score;
    const char* type;
    float x1, y1, x2, y2;  // in input pixels
};

// The expected distance of one box side, in strides: the network gives a
// distribution over 0..10 rather than one number.
float sideDistance(const float* logits) {
    const float top = *std::max_element(logits, logits + bins);
    float sum = 0, weighted = 0;
    for (int k = 0; k < bins; ++k) {
        const float e = std::exp(logits[k] - top);
        sum += e;
        weighted += e * float(k);
    }
    return weighted / sum;
}

// The box whose side logits start at `reg`, around the cell's centre.
Found boxAt(const float* reg, int cellX, int cellY, int stride, float score, const char* type) {
    const float cx = (float(cellX) + 0.5f) * float(stride), cy = (float(cellY) + 0.5f) * float(stride);
    return {score,
            type,
            cx - sideDistance(reg) * float(stride),
            cy - sideDistance(reg + bins) * float(stride),
            cx + sideDistance(reg + 2 * bins) * float(stride),
            cy + sideDistance(reg + 3 * bins) * float(stride)};
}

const char* vehicleType(const float* row) {
    const auto* best = &namedVehicles[0];
    for (const auto& v : namedVehicles) {
        if (row[v.column] > row[best->column]) best = &v;
    }
    return best->type;
}

float vehicleScore(const float* row) {
    float best = row[trainColumn];
    for (const auto& v : namedVehicles) best = std::max(best, row[v.column]);
    return best;
}

float iou(const Found& a, const Found& b) {
    const float w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
    const float h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
    if (w <= 0 || h <= 0) return 0;
    const float inter = w * h;
    return inter / ((a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter);
}

// Best first; a box overlapping a better one of its kind is the same object.
std::vector<Found> suppressed(std::vector<Found> found) {
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
    std::vector<Found> kept;
    for (const Found& f : found) {
        if (kept.size() == maxSightings) break;
        if (std::none_of(kept.begin(), kept.end(), [&](const Found& k) { return iou(f, k) > sameObjectIoU; })) {
            kept.push_back(f);
        }
    }
    return kept;
}

// Back to photo pixels, clipped to the photo; a box left without area is
// dropped.
std::vector<ObjectSighting> inPhoto(const std::vector<Found>& found, double scale, const cv::Size& photo) {
    std::vector<ObjectSighting> out;
    for (const Found& f : found) {
        const auto clip = [](double v, int hi) { return int(std::lround(std::clamp(v, 0.0, double(hi)))); };
        const int x1 = clip(f.x1 / scale, photo.width), y1 = clip(f.y1 / scale, photo.height);
        const int x2 = clip(f.x2 / scale, photo.width), y2 = clip(f.y2 / scale, photo.height);
        if (x2 <= x1 || y2 <= y1) continue;
        out.push_back({f.type, f.score, x1, y1, x2 - x1, y2 - y1});
    }
    return out;
}

int expectedRows(const cv::Size& input) {
    int rows = 0;
    for (int s : strides) rows += (input.width / s) * (input.height / s);
    return rows;
}

}  // namespace

ObjectDetector::ObjectDetector(std::unique_ptr<Network> network, int width, int height)
    : network_(std::move(network)), box_(width, height) {}

cv::Size ObjectDetector::inputSize(const cv::Size& photo) const {
    const double scale = std::min(double(box_.width) / photo.width, double(box_.height) / photo.height);
    // A photo a few pixels thin still covers one row or column of the input.
    const auto side = [scale](int pixels) { return roundUp32(std::max(1, int(std::lround(pixels * scale)))); };
    return {side(photo.width), side(photo.height)};
}

std::vector<ObjectSighting> ObjectDetector::find(const cv::Mat& bgr, const ObjectThresholds& thresholds,
                                                 ImageResult& result) {
    result.vehicles.clear();
    result.persons.clear();
    const bool vehicles = thresholds.vehicle <= 1, persons = thresholds.person <= 1;
    const bool plates = thresholds.plate <= 1 && plateHead_;
    if ((!vehicles && !persons && !plates) || bgr.empty()) return {};

    const cv::Size input = inputSize(bgr.size());
    const double scale = std::min(double(input.width) / bgr.cols, double(input.height) / bgr.rows);
    // Padded with zeros: black before the network's normalisation, as in
    // training.
    planarInput(bgr, input, cv::INTER_LINEAR, 1.0, input_);
    const cv::Mat out = network_->forward(input_.blob);
    const int width = rowWidthOf(out, input);

    std::vector<Found> foundVehicles, foundPersons, foundPlates;
    const float* row = out.ptr<float>();
    for (int s : strides) {
        for (int y = 0; y < input.height / s; ++y) {
            for (int x = 0; x < input.width / s; ++x, row += width) {
                if (const float v = vehicleScore(row); vehicles && v >= thresholds.vehicle) {
                    foundVehicles.push_back(boxAt(row + classColumns, x, y, s, v, vehicleType(row)));
                }
                if (persons && row[personColumn] >= thresholds.person) {
                    foundPersons.push_back(boxAt(row + classColumns, x, y, s, row[personColumn], "person"));
                }
                if (plates && row[plateScoreColumn] >= thresholds.plate) {
                    foundPlates.push_back(boxAt(row + plateScoreColumn + 1, x, y, s, row[plateScoreColumn], "plate"));
                }
            }
        }
    }
    result.vehicles = inPhoto(suppressed(std::move(foundVehicles)), scale, bgr.size());
    result.persons = inPhoto(suppressed(std::move(foundPersons)), scale, bgr.size());
    return inPhoto(suppressed(std::move(foundPlates)), scale, bgr.size());
}

int ObjectDetector::rowWidthOf(const cv::Mat& out, const cv::Size& input) {
    const std::size_t rows = std::size_t(expectedRows(input));
    const int width = out.total() == rows * plateRowWidth ? plateRowWidth
                      : out.total() == rows * cocoRowWidth ? cocoRowWidth
                                                           : 0;
    if (width == 0) throw std::runtime_error("the object detector's output does not fit its input size");
    plateHead_ = width == plateRowWidth;
    return width;
}

void tieToVehicles(ImageResult& result) {
    for (PlateReading& p : result.plates) p.vehicle = vehicleHolding(p, result.vehicles);
}

void ObjectDetector::warmUp() {
    ImageResult ignored;
    find(cv::Mat(box_, CV_8UC3, cv::Scalar::all(128)), ObjectThresholds{}, ignored);
}

int vehicleHolding(const PlateReading& plate, const std::vector<ObjectSighting>& vehicles) {
    const cv::Rect p(plate.x, plate.y, plate.width, plate.height);
    int best = -1;
    for (std::size_t i = 0; i < vehicles.size(); ++i) {
        const ObjectSighting& v = vehicles[i];
        const cv::Rect box(v.x, v.y, v.width, v.height);
        if ((p & box).area() < plateInsideShare * p.area() || p.area() == 0) continue;
        if (best < 0 || box.area() < vehicles[best].width * vehicles[best].height) best = int(i);
    }
    return best;
}

}  // namespace kavrix
