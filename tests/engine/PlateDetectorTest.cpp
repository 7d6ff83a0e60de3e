// The shipped plate and vehicle detector on labelled photos its plate head
// never learnt from (the validation third of each region): each labelled
// plate is among the boxes it finds at the engine's threshold, and the
// vehicle columns still find the car. On OpenCV's file: the setup checks
// that the TorchScript file gives the same rows.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>

#include "EngineConfig.h"
#include "Network.h"
#include "ObjectDetector.h"
#include "ServerHarness.h"

namespace kavrix {
namespace {

// The box of a photo's label file: "<file>\t<x>\t<y>\t<width>\t<height>\t<text>".
cv::Rect labelledBox(const std::string& photo) {
    std::ifstream in(kvtest::plateDataDir() + "/" + photo.substr(0, photo.rfind('.')) + ".txt");
    std::string file;
    cv::Rect box;
    in >> file >> box.x >> box.y >> box.width >> box.height;
    return box;
}

double iou(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    return inter / (a.area() + b.area() - inter);
}

TEST(PlateDetector, FindsTheLabelledPlatesOfHeldPhotos) {
    const char* photos[] = {
        "us/cfaa9dd2-a388-4e92-bb3a-ae65c28d8139.jpg",  // the smallest plate: 52 x 26 in 1280 x 720
        "us/car22.jpg", "us/wts-lg-000010.jpg", "eu/test_035.jpg", "eu/test_027.jpg", "br/OKL1235.jpg",
        "br/OZK4620.jpg",
    };
    const EngineConfig defaults;
    const ObjectThresholds thresholds{ObjectThresholds{}.vehicle, 2.f, defaults.plateDetectConf};
    ObjectDetector detector(loadNetwork(Runtime::OpenCv, std::string(KAVRIX_MODELS_DIR) + "/nanodet_plates.onnx", 1),
                            defaults.objectDetectorWidth, defaults.objectDetectorHeight);
    detector.warmUp();
    ASSERT_TRUE(detector.hasPlateHead());
    for (const char* photo : photos) {
        SCOPED_TRACE(photo);
        const cv::Mat bgr = cv::imread(kvtest::plateDataDir() + "/" + photo);
        ASSERT_FALSE(bgr.empty());
        ImageResult result;
        const std::vector<ObjectSighting> plates = detector.find(bgr, thresholds, result);
        double best = 0;
        std::ostringstream found;
        for (const ObjectSighting& p : plates) {
            const cv::Rect box(p.x, p.y, p.width, p.height);
            best = std::max(best, iou(box, labelledBox(photo)));
            found << box << " " << p.confidence << "; ";
        }
        EXPECT_GE(best, 0.5) << "found: " << found.str();
        EXPECT_FALSE(result.vehicles.empty());
    }
}

}  // namespace
}  // namespace kavrix
