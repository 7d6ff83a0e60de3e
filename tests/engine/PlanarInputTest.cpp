// One PlanarInput serves inputs of several sizes in turn (the detector
// passes of an engine share one): each input must come out as it would in
// memory of its own, padding included, whatever larger or smaller input was
// made in that memory before.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

}  // namespace
}  // namespace kavrix
