// The detector's network input. One PlanarInput serves inputs of several
// sizes in turn (the detector passes of an engine share one): each input
// must come out as it would in memory of its own, padding included, whatever
// larger or smaller input was made in that memory before. And the
// channels-last input is the planar one, value for value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "DbText.h"
#include "PlanarInput.h"

namespace kavrix {
namespace {

TEST(PlanarInput, SharedMemoryGivesWhatOwnMemoryGives) {
    struct {
        cv::Size image, input;
    } const cases[] = {
        {{1280, 720}, {512, 288}},   // the quick pass
        {{1280, 720}, {1280, 736}},  // the fine pass: the largest input
        {{1280, 720}, {960, 544}},   // smaller again: old values under the padding
        {{640, 1000}, {960, 544}},   // a portrait photo: padding at the right
        {{100, 60}, {512, 288}},     // scaled up
        {{1280, 720}, {384, 224}},
    };
    cv::RNG random(7);
    PlanarInput shared;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.height) + " into " +
                     std::to_string(c.input.width) + "x" + std::to_string(c.input.height));
        cv::Mat bgr(c.image, CV_8UC3);
        random.fill(bgr, cv::RNG::UNIFORM, 0, 256);
        PlanarInput own;
        const cv::Rect expected = planarInput(bgr, c.input, cv::INTER_AREA, 1.0 / 255, own);
        const cv::Rect covered = planarInput(bgr, c.input, cv::INTER_AREA, 1.0 / 255, shared);
        EXPECT_EQ(covered, expected);
        ASSERT_EQ(shared.blob.dims, 4);
        for (int d = 0; d < 4; ++d) EXPECT_EQ(shared.blob.size[d], own.blob.size[d]);
        ASSERT_TRUE(shared.blob.isContinuous());
        EXPECT_EQ(cv::norm(shared.blob.reshape(1, 1), own.blob.reshape(1, 1), cv::NORM_INF), 0.0);
    }
}

// A runtime that runs channels-last gets the detector's input made in that
// layout, strip by strip; it must be the planar blob's, value for value, or
// the two runtimes would read different plates from one photo.
TEST(PlanarInput, ChannelsLastInputIsThePlanarBlob) {
    struct {
        cv::Size image, input;
        int firstColumn, width;  // the strip made
    } const cases[] = {
        {{1280, 720}, {960, 544}, 0, 960},     // a whole pass, bottom rows padding
        {{640, 1000}, {960, 544}, 0, 960},     // right columns padding
        {{1280, 720}, {1280, 736}, 576, 704},  // the fine pass's right strip
        {{720, 1280}, {1280, 736}, 0, 704},    // a strip partly over padding
        {{720, 1280}, {1280, 736}, 576, 704},  // a strip over padding only
    };
    cv::RNG random(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.height) + " into " +
                     std::to_string(c.input.width) + "x" + std::to_string(c.input.height) + " from column " +
                     std::to_string(c.firstColumn));
        cv::Mat bgr(c.image, CV_8UC3);
        random.fill(bgr, cv::RNG::UNIFORM, 0, 256);
        PlanarInput planar, channelsLast;
        cv::Size scaled;
        const cv::Mat& blob = dbInput(bgr, c.input, planar, scaled);
        EXPECT_EQ(dbScaled(bgr, c.input, channelsLast), scaled);
        cv::Mat input(c.input.height, c.width, CV_32FC3, cv::Scalar::all(-7));  // stale values must go
        dbChannelsLastInput(channelsLast.scaled, c.firstColumn, input);
        std::vector<cv::Mat> planes;
        cv::split(input, planes);
        for (int ch = 0; ch < 3; ++ch) {
            const cv::Mat plane(c.input, CV_32F, const_cast<float*>(blob.ptr<float>(0, ch)));
            const cv::Mat expected = plane.colRange(c.firstColumn, c.firstColumn + c.width);
            EXPECT_EQ(cv::norm(planes[ch], expected, cv::NORM_INF), 0.0) << "channel " << ch;
        }
    }
}

}  // namespace
}  // namespace kavrix
