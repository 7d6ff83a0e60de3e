#include "ReadAverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrix {
namespace {

// One character of a read: its options, most probable first.
CharSlot slot(const std::vector<std::pair<std::string, float>>& options) {
    CharSlot s;
    for (const auto& [symbol, prob] : options) s.options.push_back({symbol, prob});
    return s;
}

std::string text(const std::vector<CharSlot>& read) {
    std::string t;
    for (const CharSlot& c : read) t += c.options.front().symbol;
    return t;
}

TEST(ReadAverage, AveragesReadsOfTheFirstReadsLengthOnly) {
    const std::vector<CharSlot> first = {slot({{"Y", 1.f}}), slot({{"C", .6f}, {"G", .4f}}), slot({{"9", 1.f}})};
    const std::vector<CharSlot> second = {slot({{"Y", 1.f}}), slot({{"G", .9f}, {"C", .1f}}), slot({{"9", 1.f}})};
    const std::vector<CharSlot> longer = {slot({{"Y", 1.f}}), slot({{"C", 1.f}}), slot({{"9", 1.f}}),
                                          slot({{"7", 1.f}})};
    const std::vector<CharSlot> third = {slot({{"Y", 1.f}}), slot({{"C", .5f}, {"O", .5f}}), slot({{"9", 1.f}})};
    const struct {
        const char* name;
        std::vector<std::vector<CharSlot>> reads;
        std::string text;
        std::vector<std::pair<std::string, float>> middle;  // the options of the middle character
    } cases[] = {
        {"one read is itself", {first}, "YC9", {{"C", .6f}, {"G", .4f}}},
        {"two reads averaged", {first, second}, "YG9", {{"G", .65f}, {"C", .35f}}},
        // Three reads: G (0.4 + 0.9 + 0) / 3 against C (0.6 + 0.1 + 0.5) / 3.
        {"an option only one read has counts 0 in the others", {first, second, third}, "YG9",
         {{"G", 13.f / 30}, {"C", .4f}, {"O", .5f / 3}}},
        {"a read of another length is left out", {first, longer}, "YC9", {{"C", .6f}, {"G", .4f}}},
        {"and does not count in the mean", {first, longer, second}, "YG9", {{"G", .65f}, {"C", .35f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CharSlot> joined = averageReads(c.reads, 5);
        ASSERT_EQ(joined.size(), 3u);
        EXPECT_EQ(text(joined), c.text);
        ASSERT_EQ(joined[1].options.size(), c.middle.size());
        float best = 2.f;
        for (std::size_t i = 0; i < c.middle.size(); ++i) {
            EXPECT_NEAR(joined[1].options[i].prob, [&] {
                for (const auto& [symbol, prob] : c.middle)
                    if (symbol == joined[1].options[i].symbol) return prob;
                return -1.f;
            }(), 1e-6) << joined[1].options[i].symbol;
            EXPECT_LE(joined[1].options[i].prob, best) << "options most probable first";
            best = joined[1].options[i].prob;
        }
    }
}

TEST(ReadAverage, KeepsAtMostTheOptionsAsked) {
    const std::vector<std::vector<CharSlot>> reads = {{slot({{"A", .5f}, {"4", .3f}, {"H", .2f}})},
                                                      {slot({{"B", .5f}, {"8", .3f}, {"R", .2f}})}};
    const std::vector<CharSlot> joined = averageReads(reads, 2);
    ASSERT_EQ(joined.size(), 1u);
    ASSERT_EQ(joined[0].options.size(), 2u);
    // A and B are as likely: the first read's option comes first.
    EXPECT_EQ(joined[0].options[0].symbol, "A");
    EXPECT_EQ(joined[0].options[1].symbol, "B");
    EXPECT_TRUE(averageReads({}, 5).empty());
}

}  // namespace
}  // namespace kavrix
