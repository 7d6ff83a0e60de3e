// The pass that looks around plate boxes: where its windows fall in the
// photo, and that the lines found in a window come back in photo pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlateFocus.h"

namespace kavrix {
namespace {

ObjectSighting plateBox(int x, int y, int w, int h, float confidence = 0.9f) {
    return {"plate", confidence, x, y, w, h};
}

std::string rectOf(const cv::Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

TEST(PlateFocus, WindowsLeaveRoomAroundThePlateAndStayInThePhoto) {
    const cv::Size photo(1280, 720);
    struct Case {
        const char* what;
        ObjectSighting plate;
        const char* window;
    } cases[] = {
        {"a US plate, 2:1: four heights across", plateBox(600, 400, 60, 30), "570,385 120x60"},
        {"a European plate, 4.7:1: twice its width", plateBox(500, 300, 200, 43), "400,222 400x200"},
        {"a tiny box: the smallest window", plateBox(640, 360, 10, 5), "613,347 64x32"},
        {"at the left edge: moved inside", plateBox(0, 400, 60, 30), "0,385 120x60"},
        {"at the bottom right corner", plateBox(1250, 700, 30, 20), "1200,680 80x40"},
        {"larger than the photo: cut to it", plateBox(100, 100, 1000, 300), "0,0 1280x720"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rectOf(focusWindow(c.plate, photo)), c.window);
    }
}

// Answers every window with the regions it was given, in window pixels,
// and notes the size of each window it was shown.
class WindowDetector : public TextDetector {
public:
    WindowDetector(std::vector<TextRegion> regions, std::vector<cv::Size>* seen)
        : regions_(std::move(regions)), seen_(seen) {}
    std::vector<TextRegion> detect(const cv::Mat& bgr) override {
        seen_->push_back(bgr.size());
        return regions_;
    }
    bool warmUp(std::string&) override { return true; }

private:
    std::vector<TextRegion> regions_;
    std::vector<cv::Size>* seen_;
};

TEST(PlateFocus, LinesComeBackInPhotoPixelsBestFirst) {
    std::vector<cv::Size> seen;
    TextRegion line{cv::RotatedRect({60, 30}, {50, 14}, 3), 0.8f};
    TextRegion word{cv::RotatedRect({20, 5}, {20, 6}, 0), 0.6f};
    FocusDetector focus(std::make_unique<WindowDetector>(std::vector<TextRegion>{word, line}, &seen), 2);
    const cv::Mat photo(720, 1280, CV_8UC3, cv::Scalar::all(0));

    EXPECT_TRUE(focus.detect(photo).empty()) << "no plate boxes, nothing looked at";
    EXPECT_TRUE(seen.empty());

    // Three boxes, but only the two surest are looked at.
    focus.focusOn({plateBox(600, 400, 60, 30), plateBox(100, 100, 60, 30, 0.5f), plateBox(900, 100, 60, 30, 0.4f)});
    const std::vector<TextRegion> found = focus.detect(photo);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], cv::Size(120, 60));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_FLOAT_EQ(found[0].score, 0.8f);
    EXPECT_FLOAT_EQ(found[1].score, 0.8f);
    EXPECT_FLOAT_EQ(found[2].score, 0.6f);
    // The first window starts at (570, 385), the second at (70, 85).
    EXPECT_EQ(found[0].box.center, cv::Point2f(630, 415));
    EXPECT_EQ(found[1].box.center, cv::Point2f(130, 115));
    EXPECT_EQ(found[0].box.size, line.box.size);
    EXPECT_FLOAT_EQ(found[0].box.angle, 3);
}

}  // namespace
}  // namespace kavrix
