// Region templates and candidate generation: look-alikes are corrected by
// position, never across the class a layout asks for, and readings that fit
// no layout are refused.
#include <gtest/gtest.h>

#include <iterator>

#include "PlateCandidates.h"
#include "PlateTemplates.h"

namespace kavrix {
namespace {

struct CorrectionCase {
    const char* region;
    const char* read;
    const char* expected;  // nullptr: fits no layout of the region
};

TEST(PlateTemplates, CorrectsLookAlikesByPosition) {
    const CorrectionCase cases[] = {
        {"br", "ABC1234", "ABC1234"},   // already fits
        {"br", "A8C1234", "ABC1234"},   // 8 where a letter belongs
        {"br", "0BCI234", "OBC1234"},   // 0 -> O, I -> 1
        {"br", "ABC1D23", "ABC1D23"},   // Mercosur series keeps its letter
        {"br", "ABC12345", nullptr},    // no layout of that length
        {"br", "AB-1234", nullptr},     // not plate characters
        {"ru", "A123BC77", "A123BC77"},
        {"ru", "4123BC777", "A123BC777"},
        {"ru", "F123BC77", nullptr},    // F is not a Russian plate letter
        {"eu", "AB123CD", "AB123CD"},
        {"eu", "A8123C0", "AB123CO"},
        {"us", "7A8C123", "7ABC123"},
        {"us", "Q1W2E3R4", "Q1W2E3R4"},  // fits only the catch-all: unchanged
    };
    for (const CorrectionCase& c : cases) {
        SCOPED_TRACE(std::string(c.region) + " " + c.read);
        const PlateTemplate* t = findTemplate(c.region);
        ASSERT_NE(t, nullptr);
        std::string corrected, name;
        bool fits = correctToTemplate(c.read, {t}, corrected, name);
        if (!c.expected) {
            EXPECT_FALSE(fits) << "corrected to " << corrected;
            continue;
        }
        ASSERT_TRUE(fits);
        EXPECT_EQ(corrected, c.expected);
        EXPECT_EQ(name, c.region);
    }
}

TEST(PlateTemplates, CatalogueHasTheDocumentedRegions) {
    for (const char* name : {"us", "eu", "br", "ru", "BR"}) {
        EXPECT_NE(findTemplate(name), nullptr) << name;
    }
    EXPECT_EQ(findTemplate("xx"), nullptr);
}

TEST(PlateTemplates, RussianPlatesInCyrillic) {
    // Latin look-alikes become the Cyrillic letters; digits stay.
    EXPECT_EQ(cyrillicPlate("A123BC77"), "\u0410123\u0412\u042177");
    EXPECT_EQ(cyrillicPlate("X001KM199"), "\u0425001\u041A\u041C199");
}

// A recognizer character with its options, most probable first.
PlateSlot slot(std::vector<std::pair<char, float>> options, float skip = 0.01f) {
    return {std::move(options), skip};
}

TEST(PlateCandidates, PositionDecidesBetweenOfferedLookAlikes) {
    // The recognizer prefers 0 at the third position, but a Brazilian plate
    // has a letter there; it prefers O at the sixth, where both Brazilian
    // layouts have a digit.
    std::vector<PlateSlot> slots = {
        slot({{'A', 0.99f}}), slot({{'Y', 0.99f}}), slot({{'0', 0.8f}, {'O', 0.15f}}),
        slot({{'9', 0.99f}}), slot({{'0', 0.99f}}), slot({{'O', 0.6f}, {'0', 0.35f}}),
        slot({{'4', 0.99f}}),
    };
    auto candidates = plateCandidates(slots, {findTemplate("br")}, 6, 15, 10);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates[0].text, "AYO9004");
    EXPECT_EQ(candidates[0].templateName, "br");
    EXPECT_EQ(candidates[0].charConf.size(), 7u);
    EXPECT_LE(candidates.size(), 10u);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        EXPECT_LE(candidates[i].confidence, candidates[i - 1].confidence);
        EXPECT_NE(candidates[i].text, candidates[0].text);
    }
}

TEST(PlateCandidates, SkipsASeparatorRatherThanBreakingTheLayout) {
    // "ABC-1234": the dash is read as a likely-spurious '1'.
    std::vector<PlateSlot> slots = {
        slot({{'A', 0.99f}}), slot({{'B', 0.99f}}), slot({{'C', 0.99f}}),
        slot({{'1', 0.3f}}, 0.7f), slot({{'1', 0.99f}}), slot({{'2', 0.99f}}),
        slot({{'3', 0.99f}}), slot({{'4', 0.99f}}),
    };
    auto candidates = plateCandidates(slots, {findTemplate("br")}, 6, 15, 10);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates[0].text, "ABC1234");
}

TEST(PlateCandidates, SymbolLimitsAndEmptyTemplateList) {
    std::vector<PlateSlot> slots;
    for (char c : std::string("XY12345")) slots.push_back(slot({{c, 0.95f}}));
    PlateTemplate any = anyPlate(6, 15);
    // An empty template list accepts any plausible plate of allowed length.
    auto free = plateCandidates(slots, {&any}, 6, 15, 10);
    ASSERT_FALSE(free.empty());
    EXPECT_EQ(free[0].text, "XY12345");
    EXPECT_EQ(free[0].templateName, "");
    // Seven characters cannot be a plate of at most six.
    EXPECT_TRUE(plateCandidates(slots, {&any}, 1, 6, 10).empty());
}

TEST(PlateCandidates, CameraDateIsNotAPlate) {
    std::vector<PlateSlot> slots;
    for (char c : std::string("20140617")) slots.push_back(slot({{c, 0.99f}}));
    PlateTemplate any = anyPlate(6, 15);
    auto candidates = plateCandidates(slots, {&any}, 6, 15, 10);
    ASSERT_FALSE(candidates.empty());
    EXPECT_LT(candidates[0].confidence, 0.25f);  // below the default threshold
}

PlateCandidate candidate(const char* text, float confidence) {
    return {text, std::vector<float>(std::string(text).size(), confidence), confidence, "us"};
}

TEST(PlateCandidates, TwoReadsOfALineAgreeOrDilute) {
    // The first read prefers MTC249; the widened second read finds WTC249
    // first and MTC249 far behind.
    std::vector<PlateCandidate> first = {candidate("MTC249", 0.74f), candidate("WTC249", 0.60f),
                                         candidate("HTC249", 0.50f)};
    std::vector<PlateCandidate> second = {candidate("WTC249", 0.90f), candidate("MTC249", 0.20f),
                                          candidate("NTC249", 0.40f)};
    auto merged = mergedReads(first, second, 10);
    struct Expected {
        const char* text;
        float confidence;  // the mean over both reads, 0 where one lacks it
    };
    const Expected expected[] = {
        {"WTC249", 0.75f}, {"MTC249", 0.47f}, {"HTC249", 0.25f}, {"NTC249", 0.20f}};
    ASSERT_EQ(merged.size(), std::size(expected));
    for (std::size_t i = 0; i < merged.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(merged[i].text, expected[i].text);
        EXPECT_NEAR(merged[i].confidence, expected[i].confidence, 1e-5);
        ASSERT_EQ(merged[i].charConf.size(), 6u);
        EXPECT_NEAR(merged[i].charConf[0], expected[i].confidence, 1e-5);
    }
    EXPECT_EQ(mergedReads(first, second, 2).size(), 2u);
    // A second read that finds nothing halves the first read's confidences
    // but keeps their order.
    auto alone = mergedReads(first, {}, 10);
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_EQ(alone[0].text, "MTC249");
    EXPECT_NEAR(alone[0].confidence, 0.37f, 1e-5);
}

}  // namespace
}  // namespace kavrix
