// The bookkeeping of the torch runtime's tensor memory (ReusingAllocator):
// which ranges of one span are free, handed out lowest first.
//
// Not thread-safe: its owner locks.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <optional>

namespace kavrix {

class FirstFitRanges {
public:
    explicit FirstFitRanges(std::size_t span) {
        if (span) free_.emplace(0, span);
    }

    // The offset of `bytes` taken from the lowest free range that holds
    // them, or none when no range does. Lowest first keeps what is in use
    // packed at the bottom of the span, so that calls of different sizes
    // take the same memory in turn.
    std::optional<std::size_t> take(std::size_t bytes) {
        auto it = free_.begin();
        while (it != free_.end() && it->second < bytes) ++it;
        if (it == free_.end()) return std::nullopt;
        const std::size_t offset = it->first;
        const std::size_t left = it->second - bytes;
        free_.erase(it);
        if (left) free_.emplace(offset + bytes, left);
        return offset;
    }

    // Gives back a range take() handed out, merged with the free ranges
    // beside it, so that it can serve a larger request later.
    void give(std::size_t offset, std::size_t bytes) {
        auto next = free_.lower_bound(offset);
        if (next != free_.end() && next->first == offset + bytes) {
            bytes += next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == offset) {
                prev->second += bytes;
                return;
            }
        }
        free_.emplace_hint(next, offset, bytes);
    }

    // Free ranges, offset -> bytes; none adjacent to another.
    const std::map<std::size_t, std::size_t>& freeRanges() const { return free_; }

private:
    std::map<std::size_t, std::size_t> free_;
};

}  // namespace kavrix
