// The torch runtime's tensor memory bookkeeping: ranges handed out never
// overlap, ranges given back merge again, and calls of different sizes, one
// after another, reuse the same memory instead of each adding its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include "torch/FirstFitRanges.h"

namespace kavrix {
namespace {

TEST(FirstFitRanges, NeverOverlapAndMergeWhenGivenBack) {
    struct {
        std::size_t span, largest;
        unsigned seed;
    } const cases[] = {{1 << 20, 4096, 1}, {1 << 20, 200000, 2}, {10000, 3000, 3}, {64, 64, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("span " + std::to_string(c.span) + ", seed " + std::to_string(c.seed));
        FirstFitRanges ranges(c.span);
        std::map<std::size_t, std::size_t> live;  // offset -> bytes
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<std::size_t> size(1, c.largest);
        for (int step = 0; step < 5000; ++step) {
            if (!live.empty() && random() % 2) {
                auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
                ranges.give(it->first, it->second);
                live.erase(it);
                continue;
            }
            const std::size_t bytes = size(random);
            const auto offset = ranges.take(bytes);
            if (!offset) continue;  // full: fine, as long as nothing overlaps
            ASSERT_LE(*offset + bytes, c.span);
            auto next = live.lower_bound(*offset);
            if (next != live.end()) {
                ASSERT_LE(*offset + bytes, next->first);
            }
            if (next != live.begin()) {
                ASSERT_LE(std::prev(next)->first + std::prev(next)->second, *offset);
            }
            live.emplace(*offset, bytes);
        }
        for (const auto& [offset, bytes] : live) ranges.give(offset, bytes);
        const std::map<std::size_t, std::size_t> whole = {{0, c.span}};
        EXPECT_EQ(ranges.freeRanges(), whole);
    }
}

// Each call takes its buffers and gives them all back before the next; the
// memory used is then that of the largest call. A cache of freed buffers by
// size would reach the sum of the calls' sizes here.
TEST(FirstFitRanges, CallsOfDifferentSizesShareTheirMemory) {
    struct {
        const char* name;
        std::vector<std::vector<std::size_t>> calls;  // buffer sizes, in the order taken
    } const cases[] = {
        {"small then large", {{100, 50, 100, 25}, {400, 200, 400}, {100, 50, 100, 25}}},
        {"large then small", {{400, 200, 400}, {100, 50, 100, 25}, {400, 200, 400}}},
        {"many small then one large", {{10, 10, 10, 10, 10, 10, 10, 10}, {80}, {10, 10, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFitRanges ranges(1 << 20);
        std::size_t largest = 0, used = 0;
        for (const auto& call : c.calls) {
            std::vector<std::pair<std::size_t, std::size_t>> taken;
            std::size_t total = 0;
            for (std::size_t bytes : call) {
                const auto offset = ranges.take(bytes);
                ASSERT_TRUE(offset);
                taken.emplace_back(*offset, bytes);
                used = std::max(used, *offset + bytes);
                total += bytes;
            }
            largest = std::max(largest, total);
            for (const auto& [offset, bytes] : taken) ranges.give(offset, bytes);
        }
        EXPECT_EQ(used, largest);
    }
}

}  // namespace
}  // namespace kavrix
