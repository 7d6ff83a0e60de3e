// The vehicle and person detector's decoding, driven by a stand-in network
// whose output is written cell by cell: where a cell's box lands in the
// photo, how vehicle classes merge, how overlaps and thresholds prune, and
// which vehicle a plate belongs to.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ObjectDetector.h"

namespace kavrix {
namespace {

constexpr int rowWidth = 7 + 44;
constexpr int plateRowWidth = rowWidth + 1 + 44;  // with the plate head
enum Column { person, bicycle, car, motorcycle, bus, train, truck };

// One cell of the network's output: class scores and, for every side, the
// bin the distance distribution peaks at (sharply, so the expected distance
// is that bin's).
struct Cell {
    int stride, x, y;
    std::map<Column, float> scores;
    int sideBins = 3;
    float plate = 0;      // the plate head's score, when there is one
    int plateBins = 1;
};

class StandInNetwork : public Network {
public:
    StandInNetwork(std::vector<Cell> cells, int* calls, cv::Size* input, bool plateHead = false)
        : cells_(std::move(cells)), calls_(calls), input_(input), plateHead_(plateHead) {}

    cv::Mat forward(const cv::Mat& blob) override {
        ++*calls_;
        const int h = blob.size[2], w = blob.size[3];
        *input_ = {w, h};
        int rows = 0;
        std::map<int, int> levelStart;
        for (int s : {8, 16, 32}) {
            levelStart[s] = rows;
            rows += (w / s) * (h / s);
        }
        cv::Mat out(rows, plateHead_ ? plateRowWidth : rowWidth, CV_32F, cv::Scalar(0));
        for (const Cell& c : cells_) {
            float* row = out.ptr<float>(levelStart[c.stride] + c.y * (w / c.stride) + c.x);
            for (auto [column, score] : c.scores) row[column] = score;
            for (int side = 0; side < 4; ++side) row[7 + 11 * side + c.sideBins] = 30;
            if (!plateHead_) continue;
            row[rowWidth] = c.plate;
            for (int side = 0; side < 4; ++side) row[rowWidth + 1 + 11 * side + c.plateBins] = 30;
        }
        return out;
    }

private:
    std::vector<Cell> cells_;
    int* calls_;
    cv::Size* input_;
    bool plateHead_;
};

struct Detection {
    ImageResult result;
    int calls = 0;
    cv::Size input;
};

Detection detect(std::vector<Cell> cells, cv::Size photo, ObjectThresholds thresholds = {},
                 std::vector<PlateReading> plates = {}) {
    Detection run;
    ObjectDetector detector(std::make_unique<StandInNetwork>(std::move(cells), &run.calls, &run.input), 384, 224);
    run.result.plates = std::move(plates);
    detector.find(cv::Mat(photo, CV_8UC3, cv::Scalar::all(90)), thresholds, run.result);
    tieToVehicles(run.result);
    return run;
}

std::string boxOf(const ObjectSighting& o) {
    return std::to_string(o.x) + "," + std::to_string(o.y) + " " + std::to_string(o.width) + "x" +
           std::to_string(o.height);
}

TEST(ObjectDetector, CellsLandWhereTheyLookInThePhoto) {
    // A 1280 x 720 photo fills the 384 x 224 input at scale 0.3 (216 rows,
    // rounded up to 224). The cell at stride 16, (10, 5) has its centre at
    // (168, 88) of the input; three strides each way is 120..216 x 40..136,
    // 400..720 x 133..453 in the photo.
    const Detection run = detect({{16, 10, 5, {{car, 0.8f}}}}, {1280, 720});
    EXPECT_EQ(run.input, cv::Size(384, 224));
    ASSERT_EQ(run.result.vehicles.size(), 1u);
    EXPECT_EQ(run.result.vehicles[0].type, "car");
    EXPECT_FLOAT_EQ(run.result.vehicles[0].confidence, 0.8f);
    EXPECT_EQ(boxOf(run.result.vehicles[0]), "400,133 320x320");
    EXPECT_TRUE(run.result.persons.empty());
}

TEST(ObjectDetector, InputFollowsThePhotosShape) {
    struct Case {
        cv::Size photo, input;
    } cases[] = {
        {{1280, 720}, {384, 224}},
        {{1920, 1080}, {384, 224}},
        {{1280, 960}, {320, 224}},   // 299 wide, rounded up
        {{1280, 1280}, {224, 224}},
        {{918, 1632}, {128, 224}},   // upright: 126 wide
        {{461, 346}, {320, 224}},    // a small photo is scaled up to the box
        {{4000, 2}, {384, 32}},      // a strip: less than a pixel high once scaled
        {{3, 4000}, {32, 224}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.photo.width) + "x" + std::to_string(c.photo.height));
        EXPECT_EQ(detect({}, c.photo).input, c.input);
    }
}

TEST(ObjectDetector, VehicleClassesMergeIntoOneScore) {
    struct Case {
        const char* what;
        std::map<Column, float> scores;
        float confidence;
        const char* type;
    } cases[] = {
        {"a van split between truck and bus", {{truck, 0.3f}, {bus, 0.2f}, {car, 0.1f}}, 0.3f, "truck"},
        {"a train lends its score, not its name", {{train, 0.7f}, {bus, 0.4f}}, 0.7f, "bus"},
        {"a motorcycle", {{motorcycle, 0.5f}, {bicycle, 0.45f}}, 0.5f, "motorcycle"},
        {"a bicycle", {{bicycle, 0.6f}}, 0.6f, "bicycle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Detection run = detect({{32, 3, 2, c.scores}}, {1280, 720});
        ASSERT_EQ(run.result.vehicles.size(), 1u);
        EXPECT_FLOAT_EQ(run.result.vehicles[0].confidence, c.confidence);
        EXPECT_EQ(run.result.vehicles[0].type, c.type);
    }
}

TEST(ObjectDetector, ThresholdsAndOverlapsPrune) {
    const std::vector<Cell> scene = {
        {16, 10, 5, {{car, 0.9f}}},
        {16, 11, 5, {{car, 0.6f}}},               // the same car one cell over
        {16, 2, 2, {{truck, 0.4f}}},              // another vehicle, apart
        {16, 20, 10, {{car, 0.2f}}},              // below the default threshold
        {16, 10, 6, {{person, 0.5f}}, 1},         // a person inside the car's box
    };
    struct Case {
        const char* what;
        ObjectThresholds thresholds;
        std::vector<float> vehicles, persons;
        int calls;
    } cases[] = {
        {"defaults", {}, {0.9f, 0.4f}, {0.5f}, 1},
        {"stricter vehicles", {0.5f, 0.25f}, {0.9f}, {0.5f}, 1},
        {"vehicles off", {1.01f, 0.25f}, {}, {0.5f}, 1},
        {"persons off", {0.25f, 2.f}, {0.9f, 0.4f}, {}, 1},
        {"both off: the network does not run", {1.5f, 1.5f}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Detection run = detect(scene, {1280, 720}, c.thresholds);
        std::vector<float> vehicles, persons;
        for (const auto& v : run.result.vehicles) vehicles.push_back(v.confidence);
        for (const auto& p : run.result.persons) persons.push_back(p.confidence);
        EXPECT_EQ(vehicles, c.vehicles);
        EXPECT_EQ(persons, c.persons);
        EXPECT_EQ(run.calls, c.calls);
    }
}

TEST(ObjectDetector, BoxesAreClippedToThePhoto) {
    // Centre (20, 20) of the input, ten strides of 32 each way: far past the
    // top left corner and past the 216 rows the photo fills.
    const Detection run = detect({{8, 2, 2, {{car, 0.9f}}, 10}}, {1280, 720});
    ASSERT_EQ(run.result.vehicles.size(), 1u);
    const ObjectSighting& v = run.result.vehicles[0];
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.x + v.width, 333);   // (20 + 80) / 0.3
    EXPECT_EQ(v.y + v.height, 333);
}

TEST(ObjectDetector, AnOutputOfTheWrongSizeIsAnError) {
    struct Short : Network {
        cv::Mat forward(const cv::Mat&) override { return cv::Mat(10, rowWidth, CV_32F, cv::Scalar(0)); }
    };
    ObjectDetector detector(std::make_unique<Short>(), 384, 224);
    EXPECT_THROW(detector.warmUp(), std::runtime_error);
}

TEST(ObjectDetector, PlatesBelongToTheVehicleThatHoldsThem) {
    auto plateAt = [](int x, int y, int w, int h) {
        PlateReading p;
        p.x = x, p.y = y, p.width = w, p.height = h;
        return p;
    };
    const std::vector<ObjectSighting> vehicles = {
        {"bus", 0.9f, 0, 0, 1000, 600},     // a bus behind
        {"car", 0.8f, 100, 200, 400, 300},  // a car parked in front of it
        {"car", 0.7f, 1100, 100, 200, 200},
    };
    struct Case {
        const char* what;
        PlateReading plate;
        int vehicle;
    } cases[] = {
        {"inside the car and the bus: the car", plateAt(200, 400, 100, 30), 1},
        {"inside the bus only", plateAt(700, 400, 100, 30), 0},
        {"sticking out a little", plateAt(1210, 250, 100, 30), 2},     // 90 % inside
        {"mostly outside every vehicle", plateAt(1250, 280, 100, 30), -1},
        {"below every vehicle", plateAt(100, 700, 100, 30), -1},
        {"an empty box", plateAt(200, 400, 0, 0), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vehicleHolding(c.plate, vehicles), c.vehicle);
    }
    EXPECT_EQ(vehicleHolding(plateAt(200, 400, 100, 30), {}), -1);
}

TEST(ObjectDetector, DetectTiesThePlatesOfTheResult) {
    PlateReading plate;
    plate.x = 500, plate.y = 300, plate.width = 100, plate.height = 30;
    const Detection run = detect({{16, 10, 5, {{car, 0.8f}}}}, {1280, 720}, {}, {plate});
    ASSERT_EQ(run.result.plates.size(), 1u);
    EXPECT_EQ(run.result.plates[0].vehicle, 0);
}

// The same network with the plate head: the plate boxes come from its own
// columns, only when asked for, and the vehicles and persons are as without it.
TEST(ObjectDetector, PlateHeadGivesPlateBoxesWhenAskedFor) {
    // A car at stride 16 (10, 5) and a plate cell at stride 8 (21, 12): centre
    // (172, 100) of the input, one stride each way: 164..180 x 92..108, in
    // the photo (scale 0.3) 547..600 x 307..360.
    const std::vector<Cell> scene = {{16, 10, 5, {{car, 0.8f}}}, {8, 21, 12, {}, 3, 0.7f, 1},
                                     {8, 30, 20, {}, 3, 0.1f, 1}};
    struct Case {
        const char* what;
        bool head;
        ObjectThresholds thresholds;
        std::vector<std::string> plates;
        std::size_t vehicles;
        int calls;
    } cases[] = {
        {"plates not asked for", true, {}, {}, 1, 1},
        {"asked for", true, {0.25f, 0.25f, 0.3f}, {"547,307 53x53"}, 1, 1},
        {"a lower threshold", true, {0.25f, 0.25f, 0.05f}, {"547,307 53x53", "787,520 53x53"}, 1, 1},
        {"plates only: the network still runs", true, {2.f, 2.f, 0.3f}, {"547,307 53x53"}, 0, 1},
        {"no plate head", false, {0.25f, 0.25f, 0.3f}, {}, 1, 1},
        {"no plate head, nothing else asked for", false, {2.f, 2.f, 0.3f}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        cv::Size input;
        ObjectDetector detector(std::make_unique<StandInNetwork>(scene, &calls, &input, c.head), 384, 224);
        if (c.head) detector.warmUp();
        const int warmUps = calls;
        EXPECT_EQ(detector.hasPlateHead(), c.head);
        ImageResult result;
        std::vector<std::string> plates;
        for (const ObjectSighting& p : detector.find(cv::Mat(720, 1280, CV_8UC3), c.thresholds, result)) {
            plates.push_back(boxOf(p));
        }
        EXPECT_EQ(plates, c.plates);
        EXPECT_EQ(result.vehicles.size(), c.vehicles);
        EXPECT_EQ(calls - warmUps, c.calls);
    }
}

}  // namespace
}  // namespace kavrix
