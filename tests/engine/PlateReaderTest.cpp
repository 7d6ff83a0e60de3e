// The reading cascade with stand-in networks: which detector passes and
// which reads run for a picture, and whose reading wins. The stand-ins log
// every call, so the tests see the work the cascade saves as well as its
// result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlateReader.h"

namespace kavrix {
namespace {

// Text lines are told apart by the x of their centre.
cv::RotatedRect lineAt(float x) { return cv::RotatedRect({x, 240.f}, {150.f, 30.f}, 0.f); }

struct CallLog {
    std::vector<std::string> calls;  // "quick", "full", "read 100 x1", "fallback 100 x1", ...
};

class StandInDetector : public TextDetector {
public:
    StandInDetector(std::string name, const std::vector<float>& lines, CallLog& log)
        : name_(std::move(name)), log_(log) {
        for (float x : lines) lines_.push_back(lineAt(x));
    }
    StandInDetector(std::string name, std::vector<cv::RotatedRect> lines, CallLog& log)
        : name_(std::move(name)), lines_(std::move(lines)), log_(log) {}
    std::vector<TextRegion> detect(const cv::Mat&) override {
        log_.calls.push_back(name_);
        return regions();
    }
    cv::Size inputSize() const override { return {640, 480}; }
    bool warmUp(std::string&) override { return true; }

protected:
    std::vector<TextRegion> regions() const {
        std::vector<TextRegion> found;
        for (const cv::RotatedRect& line : lines_) found.push_back({line, 0.9f});
        return found;
    }
    CallLog& log() { return log_; }

private:
    std::string name_;
    std::vector<cv::RotatedRect> lines_;
    CallLog& log_;
};

// What a reader reads on a line: its text, every character with the same
// probability but the last, which has `lastProb` when that is set. A line it
// does not know reads as nothing.
struct LineText {
    std::string text;
    float prob;
    float lastProb = -1;
};

class StandInReader : public LineReader {
public:
    StandInReader(std::string name, std::map<int, LineText> lines, CallLog& log, bool widens = true)
        : name_(std::move(name)), lines_(std::move(lines)), log_(log), widens_(widens) {}
    std::vector<CharSlot> read(const cv::Mat&, const cv::RotatedRect& box, float stretch) override {
        const int x = static_cast<int>(box.center.x);
        char stretchText[16];
        std::snprintf(stretchText, sizeof stretchText, " x%g", stretch);
        log_.calls.push_back(name_ + " " + std::to_string(x) + stretchText);
        std::vector<CharSlot> slots;
        auto line = lines_.find(x);
        if (line == lines_.end()) return slots;
        for (char c : line->second.text) slots.push_back({{{std::string(1, c), line->second.prob}}});
        if (line->second.lastProb >= 0 && !slots.empty()) slots.back().options[0].prob = line->second.lastProb;
        return slots;
    }
    bool widens() const override { return widens_; }
    bool warmUp(std::string&) override { return true; }

private:
    std::string name_;
    std::map<int, LineText> lines_;
    CallLog& log_;
    bool widens_;
};

// Reads as StandInReader does, but at an x that `larger` knows (a box),
// a line wider than `widths.second` reads as `larger` says and one narrower
// than `widths.first` as `smaller` says, logged "read X larger" or "read X
// smaller": how a plate box and the second cuts of it read apart.
class RecutReader : public StandInReader {
public:
    RecutReader(std::map<int, LineText> lines, std::map<int, LineText> larger, std::map<int, LineText> smaller,
                std::pair<float, float> widths, CallLog& log)
        : StandInReader("read", std::move(lines), log), recutX_(larger), larger_("read", std::move(larger), log),
          smaller_("read", std::move(smaller), log), widths_(widths), log_(log) {}
    std::vector<CharSlot> read(const cv::Mat& bgr, const cv::RotatedRect& box, float stretch) override {
        const bool larger = box.size.width > widths_.second, smaller = box.size.width < widths_.first;
        const bool recut = recutX_.count(static_cast<int>(box.center.x)) > 0;
        if (!recut || (!larger && !smaller)) return StandInReader::read(bgr, box, stretch);
        std::vector<CharSlot> slots = (larger ? larger_ : smaller_).read(bgr, box, stretch);
        log_.calls.back() = "read " + std::to_string(static_cast<int>(box.center.x)) + (larger ? " larger" : " smaller");
        return slots;
    }

private:
    std::map<int, LineText> recutX_;
    StandInReader larger_, smaller_;
    std::pair<float, float> widths_;
    CallLog& log_;
};

ReaderSettings cascadeSettings() {
    ReaderSettings s;
    s.minConfidence = 0.05f;
    s.minPlateWidth = 50;
    s.minPlateHeight = 12;
    s.minSymbols = 4;
    s.maxSymbols = 10;
    s.maxRegions = 10;
    s.quickAccept = 0.9f;
    s.secondReadStretch = 1.5f;
    s.secondReadBelow = 0.5f;
    s.fallbackBelow = 0.85f;
    s.fineBelow = 0.5f;
    return s;
}

const LineText sure{"KVX1234", 0.99f};
const LineText unsure{"KVX1284", 0.75f};  // above the second-read bar, below the fallback's
const LineText doubtful{"KVX1234", 0.3f};
const LineText word{"AB", 0.99f};         // too short for any plate
const LineText speck{"A", 0.99f};         // three characters short of the shortest plate
const LineText otherSure{"QRS5678", 0.97f};
const LineText clock{"06-17 08:42", 0.99f};  // digits that fit a plate once the separators go
const LineText oneWeakChar{"KVX1239", 0.99f, 0.6f};  // sure as a plate, unsure of one character

struct Case {
    const char* name;
    std::vector<float> quickLines, fullLines;
    std::map<int, LineText> reads, fallbackReads;
    bool withFallback;
    std::vector<std::string> calls;
    std::string firstPlate;  // "" for none
    // How the second cuts of a line read, larger and smaller; none given:
    // as the line itself.
    std::map<int, LineText> recutReads = {};
    std::vector<ObjectSighting> plateBoxes = {};
};

// A plate box over the line at x = 100, itself read as the line at x = 105,
// which no stand-in reader knows.
const ObjectSighting boxOverLine100{"plate", 0.8f, 30, 220, 150, 40};

TEST(PlateReaderCascade, PassesAndReadsTable) {
    const Case cases[] = {
        {"quick pass accepted: no full pass", {100}, {100, 400}, {{100, sure}}, {}, true,
         {"quick", "read 100 x1"}, "KVX1234"},
        {"quick pass finds nothing: full pass taken", {}, {400}, {{400, sure}}, {}, true,
         {"quick", "full", "read 400 x1"}, "KVX1234"},
        {"quick reading below the accept bar: full pass, known line not read again", {100}, {100, 400},
         {{100, unsure}, {400, otherSure}}, {}, false,
         {"quick", "read 100 x1", "full", "read 400 x1"}, "QRS5678"},
        {"doubtful line read again widened", {100}, {}, {{100, doubtful}}, {}, false,
         {"quick", "read 100 x1", "read 100 x1.5", "full"}, "KVX1234"},
        {"unsure line: fallback taken and its better reading kept", {100}, {}, {{100, unsure}},
         {{100, otherSure}}, true, {"quick", "read 100 x1", "fallback 100 x1"}, "QRS5678"},
        {"line fitting no layout, two characters short of a plate: fallback taken", {100}, {}, {{100, word}},
         {{100, sure}}, true, {"quick", "read 100 x1", "fallback 100 x1"}, "KVX1234"},
        {"line read three characters short of a plate: not sent to the fallback", {100}, {}, {{100, speck}},
         {{100, sure}}, true, {"quick", "read 100 x1", "full"}, ""},
        {"fallback asked: its plate reading stands, even when less sure, and a doubtful one is read again "
         "widened",
         {100}, {}, {{100, unsure}}, {{100, doubtful}}, true,
         {"quick", "read 100 x1", "fallback 100 x1", "fallback 100 x1.5", "full"}, "KVX1234"},
        {"fallback reads no plate: the line is no plate", {100}, {}, {{100, unsure}}, {{100, word}}, true,
         {"quick", "read 100 x1", "fallback 100 x1", "full"}, ""},
        {"one unsure character on a plate box, read otherwise by both second cuts: the fallback decides", {100},
         {}, {{100, oneWeakChar}}, {{100, sure}}, true,
         {"read 105 x1", "quick", "read 100 x1", "read 100 larger", "read 100 smaller", "fallback 100 x1"},
         "KVX1234", {{100, sure}}, {boxOverLine100}},
        {"one unsure character on a plate box, read the same by a second cut: the reading stands, no fallback",
         {100}, {}, {{100, oneWeakChar}}, {{100, sure}}, true,
         {"read 105 x1", "quick", "read 100 x1", "read 100 larger"}, "KVX1239", {{100, oneWeakChar}},
         {boxOverLine100}},
        {"one unsure character off the plate boxes: no second cut, the fallback decides", {100}, {},
         {{100, oneWeakChar}}, {{100, sure}}, true, {"quick", "read 100 x1", "fallback 100 x1"}, "KVX1234",
         {{100, oneWeakChar}}},
        {"one unsure character below the quick pass's bar: no second cut, the fallback decides", {100}, {},
         {{100, {"KVX1239", 0.8f, 0.6f}}}, {{100, sure}}, true,
         {"read 105 x1", "quick", "read 100 x1", "fallback 100 x1"}, "KVX1234", {{100, oneWeakChar}},
         {boxOverLine100}},
        {"no fallback reader: unsure reading stands", {100}, {}, {{100, unsure}}, {}, false,
         {"quick", "read 100 x1", "full"}, "KVX1284"},
        {"camera stamp read surely: not a plate, not sent to the fallback", {100, 400}, {},
         {{100, clock}, {400, unsure}}, {{100, sure}, {400, unsure}}, true,
         {"quick", "read 100 x1", "read 400 x1", "fallback 400 x1", "full"}, "KVX1284"},
        {"nothing read anywhere", {100}, {100}, {}, {}, true, {"quick", "read 100 x1", "full"}, ""},
    };
    const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar::all(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        // A line 150 pixels wide is cut again 165 and 135 wide.
        PlateReader reader(std::make_unique<StandInDetector>("quick", c.quickLines, log),
                           std::make_unique<StandInDetector>("full", c.fullLines, log),
                           std::make_unique<RecutReader>(c.reads, c.recutReads, c.recutReads,
                                                         std::make_pair(140.f, 160.f), log),
                           c.withFallback ? std::make_unique<StandInReader>("fallback", c.fallbackReads, log)
                                          : nullptr);
        const ImageResult result = reader.read(picture, cascadeSettings(), c.plateBoxes);
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_EQ(result.plates.empty() ? "" : result.plates[0].text, c.firstPlate);
        // The counts agree with the calls the stand-ins saw.
        // Calls of one stand-in ("read"), or only those at one stretch ("x1").
        auto callsOf = [&](const std::string& name, const std::string& stretch = "") {
            return std::count_if(log.calls.begin(), log.calls.end(), [&](const std::string& call) {
                const std::string last = call.substr(call.rfind(' ') + 1);
                return call.rfind(name, 0) == 0 && (stretch.empty() || last == stretch);
            });
        };
        const CascadeCounts& counts = reader.counts();
        EXPECT_EQ(counts.images, 1);
        EXPECT_EQ(counts.fullPasses, callsOf("full"));
        const long recuts = callsOf("read", "larger") + callsOf("read", "smaller");
        EXPECT_EQ(counts.lines, callsOf("read", "x1"));
        EXPECT_EQ(counts.secondReads, callsOf("read") - callsOf("read", "x1") - recuts + callsOf("fallback") -
                                          callsOf("fallback", "x1"));
        EXPECT_EQ(counts.fallbackReads, callsOf("fallback", "x1"));
        EXPECT_EQ(counts.recuts, recuts);
    }
}

// The fine pass runs after the full one only while no plate is read surely,
// and reads only lines where no plate was read yet.
TEST(PlateReaderCascade, FinePassTable) {
    struct FineCase {
        const char* name;
        std::vector<float> fullLines, fineLines;
        std::map<int, LineText> reads;
        std::vector<std::string> calls;
        std::string firstPlate;
    };
    // Lines 100 and 160 overlap by more than half, without being one region.
    const FineCase cases[] = {
        {"plate above the fine-pass bar after the full pass: no fine pass", {100}, {400}, {{100, unsure}, {400, otherSure}},
         {"quick", "full", "read 100 x1"}, "KVX1284"},
        {"no plate after the full pass: the fine pass reads its lines", {}, {400}, {{400, sure}},
         {"quick", "full", "fine", "read 400 x1"}, "KVX1234"},
        {"doubtful plate: a fine line over it is not read, one elsewhere is", {100}, {160, 400},
         {{100, doubtful}, {160, otherSure}}, {"quick", "full", "read 100 x1", "read 100 x1.5", "fine", "read 400 x1"},
         "KVX1234"},
        {"a line read as no plate does not keep the fine pass from the place", {100}, {160},
         {{100, word}, {160, sure}}, {"quick", "full", "read 100 x1", "fine", "read 160 x1"}, "KVX1234"},
    };
    const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar::all(0));
    for (const FineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        PlateReader reader(std::make_unique<StandInDetector>("quick", std::vector<float>{}, log),
                           std::make_unique<StandInDetector>("full", c.fullLines, log),
                           std::make_unique<StandInReader>("read", c.reads, log));
        reader.addFinePass(std::make_unique<StandInDetector>("fine", c.fineLines, log));
        const ImageResult result = reader.read(picture, cascadeSettings());
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_EQ(result.plates.empty() ? "" : result.plates[0].text, c.firstPlate);
        EXPECT_EQ(reader.counts().finePasses, std::count(log.calls.begin(), log.calls.end(), "fine"));
    }
}

// A camera prints its date and time as one block; the time alone reads as
// digits that fit a plate (09:54:05 as 09854805), so a line stacked on a
// stamp line is no plate. Lines are told apart by x, placed by y.
TEST(PlateReaderCascade, LineStackedOnAStampTable) {
    const LineText time{"09854805", 0.99f};
    const std::map<int, LineText> reads{{300, clock}, {320, time}, {520, time}};
    const cv::RotatedRect date({300.f, 200.f}, {150.f, 30.f}, 0.f);
    struct {
        const char* name;
        cv::RotatedRect other;
        std::string firstPlate;
    } const cases[] = {
        {"right under the date: the rest of the stamp", {{320.f, 235.f}, {100.f, 28.f}, 0.f}, ""},
        {"far below it: a plate", {{320.f, 400.f}, {100.f, 28.f}, 0.f}, "09854805"},
        {"beside it on the same height: a plate", {{520.f, 200.f}, {100.f, 28.f}, 0.f}, "09854805"},
        {"under it but much larger: a plate", {{320.f, 260.f}, {150.f, 60.f}, 0.f}, "09854805"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        PlateReader reader(nullptr,
                           std::make_unique<StandInDetector>("full", std::vector<cv::RotatedRect>{date, c.other}, log),
                           std::make_unique<StandInReader>("read", reads, log));
        const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), cascadeSettings());
        EXPECT_EQ(result.plates.empty() ? "" : result.plates[0].text, c.firstPlate);
    }
}

// The plate reader reads no separators, so a stamp is often known only from
// the fallback's read: the line then counts as a stamp all the same.
TEST(PlateReaderCascade, StampReadByTheFallbackKeepsTheTimeUnderIt) {
    CallLog log;
    const std::vector<cv::RotatedRect> lines{{{300.f, 200.f}, {150.f, 30.f}, 0.f},
                                            {{320.f, 235.f}, {100.f, 28.f}, 0.f}};
    PlateReader reader(nullptr, std::make_unique<StandInDetector>("full", lines, log),
                       std::make_unique<StandInReader>(
                           "read", std::map<int, LineText>{{300, {"06170842", 0.5f}}, {320, {"09854805", 0.6f}}}, log),
                       std::make_unique<StandInReader>(
                           "fallback", std::map<int, LineText>{{300, clock}, {320, {"09854805", 0.99f}}}, log));
    const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), cascadeSettings());
    EXPECT_TRUE(result.plates.empty()) << result.plates[0].text;
}

// How short a line may be read and still go to the fallback depends on the
// shortest plate the templates allow, not only on the settings' minimum
// (4 here): "br" plates have 7 characters.
TEST(PlateReaderCascade, ShortReadsAndTheTemplatesTable) {
    struct {
        const char* name;
        std::vector<std::string> templates;
        std::map<int, LineText> reads;
        std::vector<std::string> calls;
        std::string firstPlate;
    } const cases[] = {
        {"4 characters through br: three short, no fallback", {"br"}, {{100, {"KV12", 0.99f}}},
         {"full", "read 100 x1"}, ""},
        {"5 characters through br: two short, fallback", {"br"}, {{100, {"KVX12", 0.99f}}},
         {"full", "read 100 x1", "fallback 100 x1"}, "KVX1234"},
        {"4 unsure characters, no template: fallback", {}, {{100, {"KV12", 0.6f}}},
         {"full", "read 100 x1", "fallback 100 x1"}, "KVX1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        PlateReader reader(nullptr, std::make_unique<StandInDetector>("full", std::vector<float>{100}, log),
                           std::make_unique<StandInReader>("read", c.reads, log),
                           std::make_unique<StandInReader>("fallback", std::map<int, LineText>{{100, sure}}, log));
        ReaderSettings s = cascadeSettings();
        s.templates = c.templates;
        const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), s);
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_EQ(result.plates.empty() ? "" : result.plates[0].text, c.firstPlate);
    }
}

// A reader that squeezes every cut to one input would see the same picture
// widened: a doubtful line goes straight on to the fallback.
TEST(PlateReaderCascade, NoSecondReadByAReaderThatDoesNotWiden) {
    CallLog log;
    PlateReader reader(std::make_unique<StandInDetector>("quick", std::vector<float>{100}, log),
                       std::make_unique<StandInDetector>("full", std::vector<float>{}, log),
                       std::make_unique<StandInReader>("read", std::map<int, LineText>{{100, doubtful}}, log, false),
                       std::make_unique<StandInReader>("fallback", std::map<int, LineText>{{100, sure}}, log));
    const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), cascadeSettings());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"quick", "read 100 x1", "fallback 100 x1"}));
    ASSERT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.plates[0].text, "KVX1234");
}

// Without a quick detector every picture gets the full pass only.
TEST(PlateReaderCascade, NoQuickDetector) {
    CallLog log;
    PlateReader reader(nullptr, std::make_unique<StandInDetector>("full", std::vector<float>{100}, log),
                       std::make_unique<StandInReader>("read", std::map<int, LineText>{{100, sure}}, log));
    const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), cascadeSettings());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"full", "read 100 x1"}));
    ASSERT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.plates[0].text, "KVX1234");
}

// A plate that fits only a catch-all layout (a US vanity plate, prior 0.7)
// read surely in the quick pass ends the cascade when a plate box read the
// same text: the bar is then the reading's, without the layout's prior.
// Read so from a box alone, or from the quick pass alone, it does not.
TEST(PlateReaderCascade, CatchAllLayoutTable) {
    const LineText vanity{"KV4XB2", 0.99f}, unsureVanity{"KV4XB2", 0.8f}, otherVanity{"KV4XB3", 0.99f};
    // Boxes read as the lines at x = 100 and x = 400.
    const ObjectSighting box{"plate", 0.8f, 40, 225, 120, 30}, otherBox{"plate", 0.8f, 340, 225, 120, 30};
    struct {
        const char* name;
        LineText read;
        std::vector<ObjectSighting> boxes;
        std::vector<std::string> calls;
    } const cases[] = {
        {"read surely from a box, then the same in the quick pass: no full pass", vanity, {box},
         {"read 100 x1", "quick", "read 100 x1"}},
        {"read surely in the quick pass, no box: the full pass", vanity, {}, {"quick", "read 100 x1", "full"}},
        {"a box read another text: the full pass", vanity, {otherBox},
         {"read 400 x1", "quick", "read 100 x1", "full"}},
        {"read unsure in the quick pass, the box the same: the full pass", unsureVanity, {box},
         {"read 100 x1", "quick", "read 100 x1", "full"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        PlateReader reader(
            std::make_unique<StandInDetector>("quick", std::vector<float>{100}, log),
            std::make_unique<StandInDetector>("full", std::vector<float>{}, log),
            std::make_unique<StandInReader>("read", std::map<int, LineText>{{100, c.read}, {400, otherVanity}}, log));
        ReaderSettings s = cascadeSettings();
        s.templates = {"us"};
        const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), s, c.boxes);
        EXPECT_EQ(log.calls, c.calls);
        ASSERT_EQ(result.plates.size(), 1u);
        EXPECT_EQ(result.plates[0].text, "KV4XB2");
    }
}

// The plate detector's boxes are read first, by the reader alone: a sure
// reading ends the read before any detector runs, with the box as the
// plate's, and so does one with a doubtful character that a larger or a
// smaller cut of the box reads the same; anything less, and the cascade runs
// as without boxes, the boxes' readings dropped.
TEST(PlateReaderCascade, PlateBoxesTable) {
    // A box centred on x = 100 (or 400), read as the line at that x.
    const auto boxAt = [](int x, int width = 120) { return ObjectSighting{"plate", 0.8f, x - width / 2, 225, width, 30}; };
    struct {
        const char* name;
        std::vector<ObjectSighting> boxes;
        std::map<int, LineText> reads, largerReads, smallerReads;
        bool twoRows;
        std::vector<std::string> calls;
        std::string firstPlate;
        cv::Rect firstBox;
    } cases[] = {
        {"sure reading of a box: no detector, the box is the plate's", {boxAt(100)}, {{100, sure}}, {}, {}, false,
         {"read 100 x1"}, "KVX1234", {40, 225, 120, 30}},
        {"first box read nothing, the second sure", {boxAt(400), boxAt(100)}, {{100, sure}}, {}, {}, false,
         {"read 400 x1", "read 100 x1"}, "KVX1234", {40, 225, 120, 30}},
        {"one unsure character, read the same from the larger cut: the box is the plate's", {boxAt(100)},
         {{100, oneWeakChar}, {300, otherSure}}, {{100, oneWeakChar}}, {{100, sure}}, false,
         {"read 100 x1", "read 100 larger"}, "KVX1239", {40, 225, 120, 30}},
        {"one unsure character, read otherwise from the larger cut, the same from the smaller: the box is the "
         "plate's",
         {boxAt(100)}, {{100, oneWeakChar}, {300, otherSure}}, {{100, sure}}, {{100, oneWeakChar}}, false,
         {"read 100 x1", "read 100 larger", "read 100 smaller"}, "KVX1239", {40, 225, 120, 30}},
        {"one unsure character, read otherwise from both cuts: no fallback for the box, the cascade runs and "
         "finds the line",
         {boxAt(100)}, {{100, oneWeakChar}, {300, otherSure}}, {{100, sure}}, {{100, sure}}, false,
         {"read 100 x1", "read 100 larger", "read 100 smaller", "quick", "read 300 x1"}, "QRS5678", {}},
        {"below the quick pass's bar: no second cut, the box's reading is dropped", {boxAt(100)}, {{100, unsure}},
         {{100, unsure}}, {{100, unsure}}, false, {"read 100 x1", "quick", "read 300 x1", "full"}, "", {}},
        {"a box narrower than the smallest plate is not read", {boxAt(100, 40)}, {{100, sure}}, {}, {}, false,
         {"quick", "read 300 x1", "full"}, "", {}},
        {"two-row plates asked for: boxes are not read", {boxAt(100)}, {{100, sure}}, {}, {}, true,
         {"quick", "read 300 x1", "full"}, "", {}},
        {"no boxes: the cascade alone", {}, {{100, sure}}, {}, {}, false, {"quick", "read 300 x1", "full"}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        // A 120-pixel box is read as a line about 104 pixels wide, its
        // larger cut as one about 115 wide, its smaller as one about 94.
        PlateReader reader(std::make_unique<StandInDetector>("quick", std::vector<float>{300}, log),
                           std::make_unique<StandInDetector>("full", std::vector<float>{}, log),
                           std::make_unique<RecutReader>(c.reads, c.largerReads, c.smallerReads,
                                                         std::make_pair(99.f, 110.f), log),
                           std::make_unique<StandInReader>("fallback", std::map<int, LineText>{{100, sure}}, log));
        ReaderSettings s = cascadeSettings();
        s.twoRows = c.twoRows;
        const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), s, c.boxes);
        EXPECT_EQ(log.calls, c.calls);
        ASSERT_EQ(result.plates.empty() ? "" : result.plates[0].text, c.firstPlate);
        if (!c.firstBox.empty()) {
            const PlateReading& p = result.plates[0];
            EXPECT_EQ(cv::Rect(p.x, p.y, p.width, p.height), c.firstBox);
        }
        // A read that ended at the boxes is counted as one.
        EXPECT_EQ(reader.counts().plateBoxHits, c.firstBox.empty() ? 0 : 1);
    }
}

// Windows around plate boxes: one per place, the size asked for unless the
// photo is smaller, inside the photo.
TEST(PlateReaderCascade, WindowsAroundPlateBoxesTable) {
    const auto box = [](int x, int y) { return cv::Rect(x - 40, y - 15, 80, 30); };
    struct {
        const char* name;
        std::vector<cv::Rect> boxes;
        cv::Size photo;
        std::size_t limit;
        std::vector<cv::Rect> windows;
    } const cases[] = {
        {"centred on its box", {box(640, 360)}, {1280, 720}, 10, {{384, 216, 512, 288}}},
        {"a box in a corner: moved inside the photo", {box(30, 700)}, {1280, 720}, 10, {{0, 432, 512, 288}}},
        {"a second box near the first one's centre: no window of its own", {box(640, 360), box(700, 400)},
         {1280, 720}, 10, {{384, 216, 512, 288}}},
        {"a second box off the first one's middle: a window of its own", {box(640, 360), box(900, 360)},
         {1280, 720}, 10, {{384, 216, 512, 288}, {644, 216, 512, 288}}},
        {"only the first boxes up to the limit", {box(200, 200), box(1000, 500)}, {1280, 720}, 1,
         {{0, 56, 512, 288}}},
        {"a photo smaller than the window: the whole photo", {box(200, 100)}, {400, 300}, 10, {{0, 0, 400, 288}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowsAround(c.boxes, c.photo, {512, 288}, c.limit), c.windows);
    }
}

// A detector that finds its lines only in a window cut from a photo, in the
// window's own pixels, and notes where each window sits in the photo.
class WindowDetector : public StandInDetector {
public:
    WindowDetector(std::vector<cv::RotatedRect> lines, CallLog& log) : StandInDetector("quick", std::move(lines), log) {}
    std::vector<TextRegion> detect(const cv::Mat& bgr) override {
        cv::Size whole;
        cv::Point at;
        bgr.locateROI(whole, at);
        if (whole == bgr.size()) {
            StandInDetector::detect(bgr);  // logged as "quick"; the whole photo shows no line
            return {};
        }
        log().calls.push_back("window " + std::to_string(at.x) + "," + std::to_string(at.y) + " " +
                              std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows));
        return regions();
    }
    cv::Size inputSize() const override { return {512, 288}; }
};

// A fine-input stand-in: the fine pass's scale comes from its input size.
class FineDetector : public StandInDetector {
public:
    FineDetector(cv::Size input, CallLog& log) : StandInDetector("fine", std::vector<float>{}, log), input_(input) {}
    cv::Size inputSize() const override { return input_; }

private:
    cv::Size input_;
};

// Where the plate detector found plates that read unsure, and neither text
// pass over the whole photo read a plate, the fine pass looks at a window
// of the quick detector's input around each box, at the fine pass's scale
// (1 for a 1280x720 photo and a 1280x736 fine input, 2 for a 640x360
// photo), and reads the lines found there at their place in the photo.
TEST(PlateReaderCascade, FinePassAroundPlateBoxesTable) {
    // The box's own cut reads nothing; the window's line, at (100, 60) in
    // the window, is the plate.
    const ObjectSighting box{"plate", 0.8f, 900, 500, 80, 30};
    struct {
        const char* name;
        cv::Size photo;
        std::vector<ObjectSighting> boxes;
        bool twoRows;
        std::vector<std::string> calls;
        std::string firstPlate;
    } const cases[] = {
        {"a box: the fine pass around it only", {1280, 720}, {box}, false,
         {"read 940 x1", "quick", "full", "window 684,371 512x288", "read 784 x1"}, "KVX1234"},
        {"a smaller photo: a window half the size", {640, 360}, {{"plate", 0.8f, 450, 250, 60, 20}}, false,
         {"read 480 x1", "quick", "full", "window 352,188 256x144", "read 452 x1"}, "KVX1234"},
        {"no boxes: the fine pass over the whole photo", {1280, 720}, {}, false, {"quick", "full", "fine"}, ""},
        {"two-row plates asked for: the fine pass over the whole photo", {1280, 720}, {box}, true,
         {"quick", "full", "fine"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        PlateReader reader(std::make_unique<WindowDetector>(std::vector<cv::RotatedRect>{{{100.f, 60.f}, {150.f, 30.f}, 0.f}}, log),
                           std::make_unique<StandInDetector>("full", std::vector<float>{}, log),
                           std::make_unique<StandInReader>("read", std::map<int, LineText>{{784, sure}, {452, sure}}, log));
        reader.addFinePass(std::make_unique<FineDetector>(cv::Size(1280, 736), log));
        ReaderSettings s = cascadeSettings();
        s.twoRows = c.twoRows;
        const ImageResult result = reader.read(cv::Mat(c.photo, CV_8UC3, cv::Scalar::all(0)), s, c.boxes);
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_EQ(result.plates.empty() ? "" : result.plates[0].text, c.firstPlate);
        EXPECT_EQ(reader.counts().finePasses, 1);
    }
}

// A reader that notes the ends of every box it is given, left and right.
class BoxReader : public LineReader {
public:
    std::vector<CharSlot> read(const cv::Mat&, const cv::RotatedRect& box, float) override {
        ends.push_back({box.center.x - box.size.width / 2, box.center.x + box.size.width / 2});
        std::vector<CharSlot> slots;
        for (char c : std::string("KVX1234")) slots.push_back({{{std::string(1, c), 0.99f}}});
        return slots;
    }
    bool warmUp(std::string&) override { return true; }
    std::vector<std::pair<float, float>> ends;
};

// A plate at a side edge of the photo: the detector's line stops short of
// the edge, so the reader is given the line carried a sixth of its height
// (here 5 px) past it, and the character at the edge is read whole. The
// plate's box in the result stays inside the photo.
TEST(PlateReaderCascade, LineAtASideEdgeIsReadPastIt) {
    struct {
        const char* name;
        float centre;
        float left, right;  // the ends of the box read
    } cases[] = {
        {"away from the edges: the box as found", 320, 245, 395},
        {"2 px from the right edge", 563, 488, 645},
        {"already past the right edge: not cut back", 600, 525, 675},
        {"at the left edge", 75, -5, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        auto boxes = std::make_unique<BoxReader>();
        BoxReader& seen = *boxes;
        PlateReader reader(nullptr, std::make_unique<StandInDetector>("full", std::vector<float>{c.centre}, log),
                           std::move(boxes));
        const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), cascadeSettings());
        ASSERT_EQ(seen.ends.size(), 1u);
        EXPECT_NEAR(seen.ends[0].first, c.left, 0.01);
        EXPECT_NEAR(seen.ends[0].second, c.right, 0.01);
        ASSERT_EQ(result.plates.size(), 1u);
        EXPECT_GE(result.plates[0].x, 0);
        EXPECT_LE(result.plates[0].x + result.plates[0].width, 640);
    }
}


// A reader that notes every box it is given and reads the text its table
// holds for the box's centre height: rows of one plate share their x.
class RowReader : public LineReader {
public:
    explicit RowReader(std::map<int, LineText> rows) : rows_(std::move(rows)) {}
    std::vector<CharSlot> read(const cv::Mat&, const cv::RotatedRect& box, float) override {
        boxes.push_back(box);
        std::vector<CharSlot> slots;
        auto row = rows_.find(static_cast<int>(std::lround(box.center.y)));
        if (row == rows_.end()) return slots;
        for (char c : row->second.text) slots.push_back({{{std::string(1, c), row->second.prob}}});
        return slots;
    }
    bool warmUp(std::string&) override { return true; }
    std::vector<cv::RotatedRect> boxes;

private:
    std::map<int, LineText> rows_;
};

// A tilted line is handed to the reader along its rotated box when lines are
// straightened, and as its axis-aligned box when they are not.
TEST(PlateReaderCascade, TiltedLineIsStraightenedOnlyWhenAsked) {
    const cv::RotatedRect tilted({320.f, 240.f}, {150.f, 30.f}, 15.f);
    struct Case {
        const char* name;
        bool straighten;
        float angle, width, height;
    } cases[] = {
        {"straightened: its rotated box", true, 15.f, 150.f, 30.f},
        {"as it stands: its axis-aligned box", false, 0.f, tilted.boundingRect2f().width,
         tilted.boundingRect2f().height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        auto rows = std::make_unique<RowReader>(std::map<int, LineText>{{240, sure}});
        RowReader& seen = *rows;
        PlateReader reader(nullptr,
                           std::make_unique<StandInDetector>("full", std::vector<cv::RotatedRect>{tilted}, log),
                           std::move(rows));
        ReaderSettings s = cascadeSettings();
        s.straighten = c.straighten;
        const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), s);
        ASSERT_EQ(seen.boxes.size(), 1u);
        EXPECT_NEAR(seen.boxes[0].angle, c.angle, 0.01);
        EXPECT_NEAR(seen.boxes[0].size.width, c.width, 0.01);
        EXPECT_NEAR(seen.boxes[0].size.height, c.height, 0.01);
        EXPECT_EQ(result.plates.size(), 1u);
    }
}

// Two lines stacked as the rows of one plate (three letters over four
// characters, a Brazilian motorcycle plate) are read as one plate, top row
// first whatever order the detector gives them in, only when two-row plates
// are asked for; a region about as high as it is wide is read as its two
// halves. Lines too far apart, or of very different widths, are two texts.
// A one-row plate with a short word over it stays that plate, even when the
// two lines joined read more surely; rows that each read as a plausible plate
// alone, without a template, are one two-row plate.
TEST(PlateReaderCascade, TwoRowPlatesTable) {
    const cv::RotatedRect top({320.f, 200.f}, {90.f, 40.f}, 0.f), bottom({320.f, 250.f}, {120.f, 40.f}, 0.f);
    const LineText letters{"ABC", 0.95f}, digits{"1D23", 0.95f};
    struct Case {
        const char* name;
        std::vector<cv::RotatedRect> lines;
        std::map<int, LineText> rows;  // centre height -> text read there
        std::vector<std::string> templates;
        bool twoRows;
        std::string firstPlate;  // "" for none
    } cases[] = {
        {"rows, top first", {top, bottom}, {{200, letters}, {250, digits}}, {"br"}, true, "ABC1D23"},
        {"rows, bottom first", {bottom, top}, {{200, letters}, {250, digits}}, {"br"}, true, "ABC1D23"},
        {"rows, two-row plates not asked for", {top, bottom}, {{200, letters}, {250, digits}}, {"br"}, false, ""},
        {"one region over both rows", {cv::RotatedRect({320.f, 225.f}, {120.f, 90.f}, 0.f)},
         {{203, letters}, {248, digits}}, {"br"}, true, "ABC1D23"},
        {"lines three heights apart", {top, cv::RotatedRect({320.f, 320.f}, {120.f, 40.f}, 0.f)},
         {{200, letters}, {320, digits}}, {"br"}, true, ""},
        {"rows set close, their lines overlapping", {top, cv::RotatedRect({320.f, 228.f}, {120.f, 40.f}, 0.f)},
         {{200, letters}, {228, digits}}, {"br"}, true, "ABC1D23"},
        {"a short line over a long one", {top, cv::RotatedRect({320.f, 250.f}, {300.f, 40.f}, 0.f)},
         {{200, letters}, {250, digits}}, {"br"}, true, ""},
        {"a word over a one-row plate", {top, bottom}, {{200, {"AB", 0.99f}}, {250, {"QRS5678", 0.8f}}}, {}, true,
         "QRS5678"},
        {"rows each a plausible plate alone", {top, bottom}, {{200, {"1952", 0.95f}}, {250, {"PB17", 0.99f}}}, {},
         true, "1952PB17"},
        {"rows each a plausible plate, two-row plates not asked for", {top, bottom},
         {{200, {"1952", 0.95f}}, {250, {"PB17", 0.99f}}}, {}, false, "PB17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        PlateReader reader(nullptr, std::make_unique<StandInDetector>("full", c.lines, log),
                           std::make_unique<RowReader>(c.rows));
        ReaderSettings s = cascadeSettings();
        s.templates = c.templates;
        s.twoRows = c.twoRows;
        const ImageResult result = reader.read(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), s);
        if (c.firstPlate.empty()) {
            EXPECT_TRUE(result.plates.empty()) << result.plates[0].text;
            continue;
        }
        ASSERT_FALSE(result.plates.empty());
        EXPECT_EQ(result.plates[0].text, c.firstPlate);
        // A joined plate's box spans both rows, a one-row plate's only its own.
        const cv::Rect box(result.plates[0].x, result.plates[0].y, result.plates[0].width, result.plates[0].height);
        const bool oneRowPlate = c.firstPlate == "QRS5678" || c.firstPlate == "PB17";
        EXPECT_EQ(box.contains({320, 185}), !oneRowPlate) << box;
        const float lowest = std::max_element(c.lines.begin(), c.lines.end(), [](const auto& a, const auto& b) {
                                 return a.center.y < b.center.y;
                             })->center.y;
        EXPECT_TRUE(box.contains({320, static_cast<int>(lowest) + 15})) << box;
    }
}

}  // namespace
}  // namespace kavrix
