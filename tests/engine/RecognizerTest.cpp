// Which of the recognizer's conversions reads a line: the narrowest whose
// input takes the line unsqueezed, else the widest, which squeezes it. A
// wrong choice costs a wide read for nothing or squeezes a line that had
// room, so the choice is checked on stand-in networks that log their input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Recognizer.h"

namespace kavrix {
namespace {

constexpr int dictionarySize = 3;  // "A", "B", "C"; the network adds blank and space

class StandInNetwork : public Network {
public:
    StandInNetwork(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    cv::Mat forward(const cv::Mat& blob) override {
        const int width = blob.size[3];
        log_.push_back(name_ + " " + std::to_string(width));
        // Blank at every time step: an empty reading.
        const int sizes[] = {1, width / 8, dictionarySize + 2};
        cv::Mat out(3, sizes, CV_32F, cv::Scalar(0));
        for (int t = 0; t < sizes[1]; ++t) out.ptr<float>(0, t)[0] = 1;
        return out;
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(RecognizerWidths, NarrowestInputThatTakesTheLineUnsqueezedTable) {
    kvtest::TempDir dir;
    const std::string dictionary = dir.write("keys.txt", "A\nB\nC\n");
    std::vector<std::string> log;
    Recognizer recognizer(std::make_unique<StandInNetwork>("wide", log), dictionary, 320);
    recognizer.addNarrowModel(std::make_unique<StandInNetwork>("narrow", log), 192);
    struct {
        const char* name;
        cv::Size line;
        std::string network;
    } const cases[] = {
        {"short line", {100, 48}, "narrow 192"},
        {"exactly the narrow width", {192, 48}, "narrow 192"},
        {"one pixel wider", {193, 48}, "wide 320"},
        {"longer than the widest: squeezed into it", {600, 48}, "wide 320"},
        {"low line: its width at the input's height counts", {90, 24}, "narrow 192"},
        {"low and long", {100, 12}, "wide 320"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_TRUE(recognizer.readLine(cv::Mat(c.line, CV_8UC3, cv::Scalar::all(128))).empty());
        EXPECT_EQ(log, std::vector<std::string>{c.network});
    }
}

}  // namespace
}  // namespace kavrix
