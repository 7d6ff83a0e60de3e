// KavrixRead with the real engine beside it, on a labelled photo: what an
// integrator sees the first time they try it.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "ServerHarness.h"

namespace {

// Reads the photo and draws it into a folder that does not exist yet.
TEST(ReaderRealEngine, ReadsAndAnnotatesAPhoto) {
    const std::string photo = kvtest::plateDataDir() + "/br/AYO9034.jpg";
    kvtest::TempDir dir;
    const std::string drawn = dir.file("drawn");
    kvtest::ChildProcess p({kvtest::binPath("KavrixRead"), "--template", "br", "--annotate", drawn, photo},
                           kvtest::engineEnvironment(kvtest::Engine::Real));
    int status = -1;
    ASSERT_TRUE(p.waitExit(120000, &status));
    EXPECT_EQ(status, 0) << p.err();
    // The best plate comes first: "<file>: AYO9034 <confidence> [x,y,w,h]".
    std::istringstream line(p.out());
    std::string file, text, confidence;
    int x = -1, y = -1;
    char open = 0, comma = 0;
    line >> file >> text >> confidence >> open >> x >> comma >> y;
    ASSERT_EQ(file, photo + ":") << p.out();
    EXPECT_EQ(text, "AYO9034") << p.out();

    const cv::Mat original = cv::imread(photo);
    const cv::Mat png = cv::imread(drawn + "/AYO9034.png", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(png.empty()) << "no decodable PNG in " << drawn;
    EXPECT_EQ(png.size(), original.size());
    EXPECT_EQ(png.channels(), 3);
    // The best plate's box is drawn in green over the photo.
    ASSERT_TRUE(x >= 0 && y >= 0 && x < png.cols && y < png.rows) << p.out();
    const cv::Vec3b corner = png.at<cv::Vec3b>(y, x);
    EXPECT_GT(corner[1], 150) << "BGR " << corner;
    EXPECT_LT(corner[2], 100) << "BGR " << corner;
}

}  // namespace
