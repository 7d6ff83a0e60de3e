// The frame memory on hand-made readings: when a plate is confirmed, what its
// consensus reads, when the reads bear it out too weakly to confirm it, when
// it repeats and when it is forgotten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameMemory.h"

namespace {

using kavrix::FrameMemory;
using kavrix::ImageResult;
using kavrix::PlateReading;

// A plate as the reader would give it: every character at `confidence`.
PlateReading plate(const std::string& text, float confidence) {
    PlateReading p;
    p.text = text;
    p.confidence = confidence;
    // Each char becomes one entry, so index i in chars is character i of text. This holds only for
    // single-byte characters, as all the plates in these tests are.
    for (char c : text) p.chars.push_back({std::string(1, c), confidence});
    return p;
}

// The same with the character at `at` read at `doubt` instead: a look-alike
// the reader corrected, or a blurred glyph.
PlateReading doubting(const std::string& text, float confidence, std::size_t at, float doubt) {
    PlateReading p = plate(text, confidence);
    // Only this character's confidence drops; the plate's own stays as passed. doubting("CCZ881",
    // 1.0f, 2, 0.2f) has the Z at 0.2 in a plate still at 1.0. at() throws on an index past the
    // end, so a mistyped row fails instead of writing out of bounds.
    p.chars.at(at).confidence = doubt;
    return p;
}

// The default size keeps the frames of a sequence alike, since a change of size makes the memory
// refuse a frame.
ImageResult frame(std::vector<PlateReading> plates, int width = 1280, int height = 720) {
    ImageResult r;
    r.width = width;
    r.height = height;
    r.plates = std::move(plates);
    return r;
}

// How the memory marked the first plate of a frame, printable in failures.
struct Mark {
    // Table rows fill these fields by position, so their order must not change. text is the
    // consensus after addFrame, frameText what this frame alone read, and frames the number of
    // reads counted in the window, which stays at 4 on the fifth sighting in a window of 4.
    std::string text;
    std::string frameText;
    int frames;
    bool confirmed;
    bool repeat;
    bool operator==(const Mark& o) const {
        return text == o.text && frameText == o.frameText && frames == o.frames && confirmed == o.confirmed &&
               repeat == o.repeat;
    }
};

// gtest finds this operator through Mark's namespace; without it a failed comparison would print
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Mark& m) {
    return os << "{" << m.text << " from " << m.frameText << ", frames " << m.frames
              << (m.confirmed ? ", confirmed" : "") << (m.repeat ? ", repeat" : "") << "}";
}

// Meaningful only after addFrame, which fills in frameText and the flags and may replace text: a
// frame reading ABC1Z84 can come back with text ABC1234.
Mark markOf(const PlateReading& p) { return {p.text, p.frameText, p.frames, p.confirmed, p.repeat}; }

// One frame: its plates, and the mark expected on the first (none when the
// frame has no plate).
struct Step {
    std::vector<PlateReading> plates;
    Mark expected;
};

TEST(FrameMemory, SequencesTable) {
    const PlateReading good = plate("ABC1234", 0.9f);
    // Taken from the class, so the rows 0.01 above and below it follow when the threshold changes.
    const float floor = FrameMemory::confirmFloor;
    // A placeholder for frames with no plate; the loop skips those before comparing.
    const Mark none{};
    struct Case {
        const char* name;
        // The window length in frames, then how many reads within it a plate needs before it can
        // be confirmed. Reaching that count is not enough: the reads must also clear the
        // confidence floor.
        int frames, repeat;
        // Steps run in order on one memory. In the KLM567 row the last character has 0.7 for 8
        // against 0.9 for 0 after two frames, then 0.7 + 0.6 = 1.3 for 8 after the third, so the
        // consensus returns to 8. In the last row the doubted character's window holds 0.1, 0.1,
        // 0.9, 0.9 at frame 4; at frame 5 the oldest 0.1 has left and the plate is confirmed, with
        // frames still 4.
        std::vector<Step> steps;
    } cases[] = {
        {"confirmed on its second of four frames, then repeats, never confirmed again",
         4,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{good}, {"ABC1234", "ABC1234", 2, true, false}},
          {{good}, {"ABC1234", "ABC1234", 3, false, true}},
          {{good}, {"ABC1234", "ABC1234", 4, false, true}},
          {{good}, {"ABC1234", "ABC1234", 4, false, true}}}},
        {"the consensus corrects a character this frame misread; a third frame that agrees bears it out",
         4,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{plate("ABC1Z84", 0.6f)}, {"ABC1234", "ABC1Z84", 2, false, false}},
          {{good}, {"ABC1234", "ABC1234", 3, true, false}}}},
        {"a character two frames agree on outvotes one surer frame",
         4,
         3,
         {{{plate("KLM5678", 0.7f)}, {"KLM5678", "KLM5678", 1, false, false}},
          {{plate("KLM5670", 0.9f)}, {"KLM5670", "KLM5670", 2, false, false}},
          {{plate("KLM5678", 0.6f)}, {"KLM5678", "KLM5678", 3, false, false}}}},
        {"a character dropped in one frame: the length most reads weigh for wins",
         4,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{plate("ABC124", 0.6f)}, {"ABC1234", "ABC124", 2, false, false}}}},
        {"two differing characters are another plate",
         4,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{plate("ABX1294", 0.9f)}, {"ABX1294", "ABX1294", 1, false, false}}}},
        {"look-alikes count as the same character",
         4,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{plate("A8C1Z3A", 0.5f)}, {"ABC1234", "A8C1Z3A", 2, false, false}}}},
        {"reads too far apart fall out of the window",
         3,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{}, none},
          {{}, none},
          {{good}, {"ABC1234", "ABC1234", 1, false, false}}}},
        {"in view again after as many frames as the window: still a repeat",
         2,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{good}, {"ABC1234", "ABC1234", 2, true, false}},
          {{}, none},
          {{}, none},
          {{good}, {"ABC1234", "ABC1234", 1, false, true}}}},
        {"gone for more frames than the window: forgotten, confirmed afresh",
         2,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{good}, {"ABC1234", "ABC1234", 2, true, false}},
          {{}, none},
          {{}, none},
          {{}, none},
          {{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{good}, {"ABC1234", "ABC1234", 2, true, false}}}},
        {"one read needed: confirmed at first sight",
         1,
         1,
         {{{good}, {"ABC1234", "ABC1234", 1, true, false}},
          {{good}, {"ABC1234", "ABC1234", 1, false, true}}}},
        {"another vehicle in between does not break the count",
         4,
         2,
         {{{good}, {"ABC1234", "ABC1234", 1, false, false}},
          {{plate("XYZ987", 0.9f)}, {"XYZ987", "XYZ987", 1, false, false}},
          {{good}, {"ABC1234", "ABC1234", 2, true, false}}}},
        {"two frames just above the floor confirm",
         4,
         2,
         {{{plate("ABC1234", floor + 0.01f)}, {"ABC1234", "ABC1234", 1, false, false}},
          {{plate("ABC1234", floor + 0.01f)}, {"ABC1234", "ABC1234", 2, true, false}}}},
        {"frames just below the floor never confirm, however many agree",
         4,
         2,
         {{{plate("ABC1234", floor - 0.01f)}, {"ABC1234", "ABC1234", 1, false, false}},
          {{plate("ABC1234", floor - 0.01f)}, {"ABC1234", "ABC1234", 2, false, false}},
          {{plate("ABC1234", floor - 0.01f)}, {"ABC1234", "ABC1234", 3, false, false}},
          {{plate("ABC1234", floor - 0.01f)}, {"ABC1234", "ABC1234", 4, false, false}}}},
        {"one doubted character holds it back, however sure the others",
         4,
         2,
         {{{doubting("CCZ881", 1.0f, 2, 0.2f)}, {"CCZ881", "CCZ881", 1, false, false}},
          {{doubting("CCZ881", 1.0f, 2, 0.2f)}, {"CCZ881", "CCZ881", 2, false, false}}}},
        {"a repeated doubt is borne out once sure frames outweigh it in the window",
         4,
         2,
         {{{doubting("ABC1234", 0.9f, 3, 0.1f)}, {"ABC1234", "ABC1234", 1, false, false}},
          {{doubting("ABC1234", 0.9f, 3, 0.1f)}, {"ABC1234", "ABC1234", 2, false, false}},
          {{good}, {"ABC1234", "ABC1234", 3, false, false}},
          {{good}, {"ABC1234", "ABC1234", 4, false, false}},
          {{good}, {"ABC1234", "ABC1234", 4, true, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new memory for each row, or a plate confirmed in one row would count as a repeat in
        // the next.
        FrameMemory memory;
        memory.configure(c.frames, c.repeat);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            // The step's plates are copied, so what addFrame writes lands in r and leaves the
            // table as it was.
            ImageResult r = frame(c.steps[i].plates);
            ASSERT_TRUE(memory.addFrame(r));
            // Skipped only after addFrame: empty frames must still reach the memory, because they
            // are what moves old reads out of the window.
            if (r.plates.empty()) continue;
            EXPECT_TRUE(r.plates[0].remembered);
            EXPECT_EQ(markOf(r.plates[0]), c.steps[i].expected);
        }
    }
}

// Each plate of a frame is judged on its own: two cars in view are
// confirmed together, and neither takes the other's reads.
TEST(FrameMemory, PlatesOfOneFrameKeepApart) {
    FrameMemory memory;
    memory.configure(4, 2);
    for (int i = 0; i < 2; ++i) {
        ImageResult r = frame({plate("ABC1234", 0.9f), plate("XYZ9876", 0.8f)});
        ASSERT_TRUE(memory.addFrame(r));
        // The parentheses keep the macro from splitting the braced list at its commas. On the
        // first pass both plates have one read; on the second they have two, the number needed,
        // and are confirmed.
        EXPECT_EQ(markOf(r.plates[0]), (Mark{"ABC1234", "ABC1234", i + 1, i == 1, false}));
        EXPECT_EQ(markOf(r.plates[1]), (Mark{"XYZ9876", "XYZ9876", i + 1, i == 1, false}));
    }
}

// A frame of another size is another camera's: refused, and the memory
// starts again with the next frame.
TEST(FrameMemory, FrameOfAnotherSizeClearsTheMemory) {
    FrameMemory memory;
    memory.configure(4, 2);
    ImageResult first = frame({plate("ABC1234", 0.9f)});
    ASSERT_TRUE(memory.addFrame(first));
    // The same text as before, so the size alone can cause the refusal.
    ImageResult other = frame({plate("ABC1234", 0.9f)}, 640, 480);
    EXPECT_FALSE(memory.addFrame(other));
    EXPECT_FALSE(other.plates[0].remembered);
    // The size just refused is now accepted, as the cleared memory takes its size from the next
    // frame.
    ImageResult next = frame({plate("ABC1234", 0.9f)}, 640, 480);
    ASSERT_TRUE(memory.addFrame(next));
    // If the first or the refused frame's read had survived, this would be 2 and the plate
    // confirmed.
    EXPECT_EQ(next.plates[0].frames, 1);
    EXPECT_FALSE(next.plates[0].confirmed);
}

TEST(FrameMemory, SameNumberTable) {
    struct Case {
        const char* a;
        const char* b;
        // One character changed, added or dropped still matches; two do not, as ABC1234 and ABC12
        // show. Look-alikes cost nothing: A8C1Z34 differs from ABC1234 in two places, 8 for B and
        // Z for 2, yet is the same. By the same rule "A" matches an empty text, being one
        // character away.
        bool same;
    } cases[] = {
        {"ABC1234", "ABC1234", true},  {"ABC1234", "ABC1235", true},  {"ABC1234", "ABC12345", true},
        {"ABC1234", "BC1234", true},   {"AB01234", "ABO1234", true},  {"ABC1234", "A8C1Z34", true},
        {"ABC1234", "ABD1235", false}, {"ABC1234", "ABC12", false},   {"ABC1234", "XYZ9876", false},
        {"", "", true},                {"A", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(kavrix::sameNumber(c.a, c.b), c.same);
        // The order of the arguments must not matter, so each row tests an added character one way
        // and a dropped one the other.
        EXPECT_EQ(kavrix::sameNumber(c.b, c.a), c.same);
    }
}

TEST(FrameMemory, RefusalTable) {
    struct Case {
        int frames, repeat;
        // Empty when the pair is acceptable, otherwise the exact message, so rewording it breaks
        // these rows. The window is judged first: 0/1 also has more repeats than frames, but only
        // the window is reported.
        std::string why;
    } cases[] = {
        {4, 2, ""},
        {1, 1, ""},
        {64, 64, ""},
        {0, 1, "memoryNumberFrames 0 must be 1..64"},
        {65, 2, "memoryNumberFrames 65 must be 1..64"},
        {4, 0, "memoryNumberRepeat 0 must be 1 or more and at most memoryNumberFrames 4"},
        {4, 5, "memoryNumberRepeat 5 must be 1 or more and at most memoryNumberFrames 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + "/" + std::to_string(c.repeat));
        EXPECT_EQ(FrameMemory::refusal(c.frames, c.repeat), c.why);
    }
}

}  // namespace
