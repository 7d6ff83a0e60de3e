// The edge cuts: where the new photo's edge runs and where its plate box
// lands, for each side, on a drawn photo whose plate is a red block.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "EdgeCut.h"

namespace {

using kavrix_bench::LabelledImage;

TEST(EdgeCut, EachSideCutsThroughThePlate) {
    // A 1000x600 grey photo, its plate a red 100x40 block at (400, 300).
    cv::Mat photo(600, 1000, CV_8UC3, cv::Scalar(128, 128, 128));
    photo(cv::Rect(400, 300, 100, 40)).setTo(cv::Scalar(0, 0, 255));
    std::vector<uchar> png;
    cv::imencode(".png", photo, png);
    LabelledImage labelled;
    labelled.region = "br";
    labelled.box = {400, 300, 100, 40};
    labelled.truth = "ABC1234";
    labelled.bytes.assign(png.begin(), png.end());

    // Around the plate: x 100..800, y 180..460; a tenth cut is 10 px across
    // and 4 px down.
    const struct {
        kavrix_bench::Edge edge;
        cv::Size size;
        kavrix_bench::Box box;
    } cases[] = {
        {kavrix_bench::Edge::kLeft, {390, 280}, {0, 120, 90, 40}},
        {kavrix_bench::Edge::kRight, {390, 280}, {300, 120, 90, 40}},
        {kavrix_bench::Edge::kTop, {700, 156}, {300, 0, 100, 36}},
        {kavrix_bench::Edge::kBottom, {700, 156}, {300, 120, 100, 36}},
    };
    std::vector<LabelledImage> images(4, labelled);
    std::string why;
    ASSERT_TRUE(kavrix_bench::cutAtEdges(images, 0.1, why)) << why;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kavrix_bench::edgeFor(i), cases[i].edge);
        const std::string& bytes = images[i].bytes;
        const cv::Mat cut = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
        ASSERT_EQ(cut.size(), cases[i].size);
        const kavrix_bench::Box& b = images[i].box;
        EXPECT_EQ(std::vector<int>({b.x, b.y, b.width, b.height}),
                  std::vector<int>({cases[i].box.x, cases[i].box.y, cases[i].box.width, cases[i].box.height}));
        // The box is where the red plate is now: every red pixel is in it,
        // and all of it is red.
        cv::Mat red;
        cv::inRange(cut, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
        const cv::Rect rect(b.x, b.y, b.width, b.height);
        EXPECT_EQ(cv::countNonZero(red(rect)), rect.area());
        EXPECT_EQ(cv::countNonZero(red), rect.area());
        EXPECT_EQ(images[i].truth, "ABC1234");
    }
}

TEST(EdgeCut, APlateBoxOutsideThePhotoIsAnError) {
    cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(128));
    std::vector<uchar> png;
    cv::imencode(".png", photo, png);
    LabelledImage labelled;
    labelled.image = "wrong.png";
    labelled.box = {80, 10, 40, 20};
    labelled.bytes.assign(png.begin(), png.end());
    std::vector<LabelledImage> images{labelled};
    std::string why;
    EXPECT_FALSE(kavrix_bench::cutAtEdges(images, 0.05, why));
    EXPECT_NE(why.find("wrong.png"), std::string::npos) << why;
}

}  // namespace
