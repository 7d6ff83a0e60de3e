// A large detector input run in strips: the strips cover the input, share
// it out without gaps at the seams, and, for a network that looks at each
// pixel alone, give the map of one whole run.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "Detector.h"

namespace kavrix {
namespace {

TEST(DetectorStrips, CoverTheInputAndShareItOut) {
    struct {
        int width, count;
    } const cases[] = {{1280, 1}, {1280, 2}, {1920, 3}, {1600, 2}, {512, 2}, {256, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " in " + std::to_string(c.count));
        const std::vector<Strip> strips = stripsAcross(c.width, c.count);
        ASSERT_EQ(strips.size(), static_cast<std::size_t>(c.count));
        int owned = 0;
        for (std::size_t i = 0; i < strips.size(); ++i) {
            const Strip& s = strips[i];
            // One network input size for every strip, inside the input.
            EXPECT_EQ(s.end - s.begin, strips[0].end - strips[0].begin);
            EXPECT_EQ(s.begin % 32, 0);
            EXPECT_GE(s.begin, 0);
            EXPECT_LE(s.end, c.width);
            // Its own columns follow the last strip's, inside its input.
            EXPECT_EQ(s.ownBegin, owned);
            EXPECT_LT(s.ownBegin, s.ownEnd);
            EXPECT_LE(s.begin, s.ownBegin);
            EXPECT_LE(s.ownEnd, s.end);
            owned = s.ownEnd;
            if (i + 1 < strips.size() && strips[0].end - strips[0].begin < c.width) {
                EXPECT_GE(s.end - strips[i + 1].begin, stripOverlap);
            }
        }
        EXPECT_EQ(owned, c.width);
    }
}

// Text wherever the input's first channel is bright; logs the input widths.
// Takes planar blobs, or with `channelsLast` makes its input as the torch
// runtime does.
class PixelNetwork : public Network {
public:
    PixelNetwork(std::vector<int>& widths, bool channelsLast) : widths_(widths), channelsLast_(channelsLast) {}

    cv::Mat forward(const cv::Mat& blob) override {
        EXPECT_FALSE(channelsLast_);
        const int h = blob.size[2], w = blob.size[3];
        return map(cv::Mat(h, w, CV_32F, const_cast<float*>(blob.ptr<float>())));
    }

    bool takesChannelsLast() const override { return channelsLast_; }

    cv::Mat forwardChannelsLast(const cv::Size& size, const FillInput& fill) override {
        EXPECT_TRUE(channelsLast_);
        cv::Mat input(size, CV_32FC3);
        fill(input);
        cv::Mat first;
        cv::extractChannel(input, first, 0);
        return map(first);
    }

private:
    cv::Mat map(const cv::Mat& first) {
        widths_.push_back(first.cols);
        const int outSize[] = {1, 1, first.rows, first.cols};
        cv::Mat out(4, outSize, CV_32F);
        cv::Mat prob(first.rows, first.cols, CV_32F, out.ptr<float>());
        cv::threshold(first, prob, 0, 0.9, cv::THRESH_BINARY);
        return out;
    }

    std::vector<int>& widths_;
    bool channelsLast_;
};

TEST(DetectorStrips, SameRegionsAsOneRun) {
    for (const bool channelsLast : {false, true}) {
        SCOPED_TRACE(channelsLast ? "channels-last" : "planar");
        // Text across the seam of two strips (640 for 1280), and away from it.
        cv::Mat photo(720, 1280, CV_8UC3, cv::Scalar::all(0));
        cv::rectangle(photo, cv::Rect(600, 300, 90, 30), cv::Scalar::all(255), cv::FILLED);
        cv::rectangle(photo, cv::Rect(100, 500, 60, 20), cv::Scalar::all(255), cv::FILLED);
        const DetectorOptions options{cv::Size(1280, 736), 0.3f, 0.5f, 1.6f};
        std::vector<int> wholeWidths, stripWidths;
        Detector whole(std::make_unique<PixelNetwork>(wholeWidths, channelsLast), options);
        Detector strips(std::make_unique<PixelNetwork>(stripWidths, channelsLast), options, 2);
        const std::vector<TextRegion> expected = whole.detect(photo), found = strips.detect(photo);
        ASSERT_EQ(expected.size(), 2u);
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].box.center, expected[i].box.center);
            EXPECT_EQ(found[i].box.size, expected[i].box.size);
        }
        EXPECT_EQ(wholeWidths, (std::vector<int>{1280}));
        EXPECT_EQ(stripWidths, (std::vector<int>{704, 704}));
        // A portrait photo leaves the right strip all padding: it is not run.
        stripWidths.clear();
        strips.detect(cv::Mat(1280, 720, CV_8UC3, cv::Scalar::all(0)));
        EXPECT_EQ(stripWidths, (std::vector<int>{704}));
    }
}

}  // namespace
}  // namespace kavrix
