// --annotate's drawing of a result on a plain grey photo, so any pixel that is
// not grey was drawn: what a vehicle, a person and a plate look like, that
// plates stay on top, and that lists a swapped-in engine gets wrong only lose
// their own boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "Annotate.h"
#include "ChildProcess.h"

namespace {

using nlohmann::json;

const cv::Vec3b grey(128, 128, 128);

json box(double x, double y, double width, double height) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// The vehicle and person of a 1280x720 frame, and two plates that lie across
// the vehicle's lines: the best one across its bottom edge, the other across
// its left edge.
const json vehicle = {{"type", "car"}, {"confidence", 0.91}, {"box", box(300, 200, 600, 450)}};
const json person = {{"confidence", 0.55}, {"box", box(1000, 150, 80, 300)}};
const json plates = {
    {{"text", "AYO9034"}, {"confidence", 0.8482}, {"box", box(527, 630, 171, 40)}, {"template", "br"},
     {"vehicle", 0}, {"confirmed", true}, {"chars", {{{"char", "A"}, {"confidence", 0.9}}}},
     {"candidates", {{{"text", "AYO9034"}, {"confidence", 0.8}}}}},
    {{"text", "XYZ987"}, {"confidence", 0.5}, {"box", box(250, 600, 100, 30)}},
};

std::string pngOf(cv::Size size) {
    std::vector<uchar> bytes;
    cv::imencode(".png", cv::Mat(size, CV_8UC3, cv::Scalar(grey)), bytes);
    return {bytes.begin(), bytes.end()};
}

// What a pixel shows, named by the colours the drawing uses.
std::string colourAt(const cv::Mat& picture, cv::Point at) {
    if (!cv::Rect({0, 0}, picture.size()).contains(at)) return "outside the picture";
    const cv::Vec3b c = picture.at<cv::Vec3b>(at);
    const int b = c[0], g = c[1], r = c[2];
    if (c == grey) return "photo";
    if (b > 200 && g > 100 && g < 200 && r < 60) return "blue";
    if (b > 200 && g < 60 && r > 200) return "magenta";
    if (b < 100 && g > 150 && r < 100) return "green";
    if (b < 60 && g > 100 && g < 200 && r > 200) return "orange";
    return "BGR(" + std::to_string(b) + "," + std::to_string(g) + "," + std::to_string(r) + ")";
}

struct Probe {
    const char* what;
    cv::Point at;
    std::string shows;
};

// Where the frame's vehicle, person and plates are drawn, when they are.
const Probe vehicleEdge{"vehicle's left edge", {300, 400}, "blue"};
const Probe vehicleRightEdge{"vehicle's right edge", {899, 400}, "blue"};
const Probe vehicleLabel{"vehicle's label, left of its text", {301, 195}, "blue"};
const Probe personEdge{"person's left edge", {1000, 300}, "magenta"};
const Probe insideVehicle{"inside the vehicle", {400, 300}, "photo"};
const Probe bestOverVehicle{"best plate's edge across the vehicle's bottom edge", {527, 649}, "green"};
const Probe otherOverVehicle{"other plate's top edge across the vehicle's left edge", {300, 600}, "orange"};

Probe absent(Probe p) {
    p.shows = "photo";
    return p;
}

TEST(Annotate, VehiclesPersonsAndPlatesTable) {
    const std::string longType(10000, 'A');
    struct Case {
        const char* name;
        std::string result;
        std::vector<Probe> probes;
        cv::Size photo = {1280, 720};
    } cases[] = {
        {"vehicles and persons under the plates",
         json{{"width", 1280}, {"height", 720}, {"plates", plates}, {"vehicles", {vehicle}}, {"persons", {person}},
              {"truncated", true}}
             .dump(),
         {vehicleEdge, vehicleRightEdge, vehicleLabel, personEdge, insideVehicle, bestOverVehicle, otherOverVehicle}},
        {"lists absent, as from an older engine", json{{"plates", plates}}.dump(),
         {absent(vehicleEdge), absent(vehicleLabel), absent(personEdge), bestOverVehicle, otherOverVehicle}},
        {"lists empty", json{{"plates", plates}, {"vehicles", json::array()}, {"persons", json::array()}}.dump(),
         {absent(vehicleEdge), absent(personEdge), bestOverVehicle}},
        {"lists that are not lists", json{{"plates", plates}, {"vehicles", vehicle}, {"persons", "none"}}.dump(),
         {absent(vehicleEdge), absent(personEdge), bestOverVehicle}},
        {"entries without a usable box, or with one far off the photo",
         json{{"plates",
               {plates[0], {{"text", "FAR1"}, {"box", box(1e300, 1e300, -1e300, 5)}}, {{"text", 5}, {"box", "none"}}}},
              {"vehicles",
               {"car",
                nullptr,
                {{"type", "car"}, {"confidence", 0.9}},
                {{"type", "car"}, {"box", "300,200,600,450"}},
                {{"type", "car"}, {"box", {{"x", "300"}, {"y", 200}, {"width", 600}, {"height", 450}}}},
                {{"type", "car"}, {"box", {{"x", 300}, {"y", 200}, {"width", 600}}}},
                {{"type", "truck"}, {"box", box(100, 100, -20, 50)}},
                {{"type", 7}, {"box", box(1e300, -1e300, 1e300, 1e300)}},
                {{"box", {{"x", -2147483649LL}, {"y", INT64_MAX}, {"width", UINT64_MAX}, {"height", 1}}}},
                // Partly off the photo: the part on it is drawn.
                {{"type", "bus"}, {"confidence", "high"}, {"box", box(-50, -50, 100, 100)}},
                // A type no one can read on a label, with a confidence to match.
                {{"type", longType}, {"confidence", 1e300}, {"box", box(1000, 500, 200, 100)}}}},
              {"persons", {json::array(), {{"confidence", 0.5}, {"box", box(0, 360, 1e300, 1e300)}}}}}
             .dump(),
         {absent(vehicleEdge), {"negative width", {100, 120}, "photo"}, {"bus, its right edge", {49, 45}, "blue"},
          {"long type's left edge", {1000, 550}, "blue"}, {"huge person's left edge", {0, 500}, "magenta"},
          bestOverVehicle}},
        {"result that is not JSON", "{\"plates\":[", {absent(vehicleEdge), absent(bestOverVehicle)}},
        {"lines grow on a 4K frame",
         json{{"vehicles", {{{"type", "car"}, {"box", box(900, 600, 1800, 1350)}}}}}.dump(),
         {{"vehicle's left edge", {900, 1200}, "blue"}, {"beside it", {901, 1200}, "blue"}},
         {3840, 2160}},
    };
    kvtest::TempDir dir;
    const std::string path = dir.file("drawn.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        ASSERT_TRUE(kavrix_read::writeAnnotated(pngOf(c.photo), c.result, path, why)) << why;
        const cv::Mat drawn = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_EQ(drawn.size(), c.photo);
        for (const Probe& p : c.probes) EXPECT_EQ(colourAt(drawn, p.at), p.shows) << p.what << " at " << p.at;
    }
}

}  // namespace
