#include "ReusingAllocator.h"

#include <c10/core/Allocator.h>
#include <c10/core/CPUAllocator.h>
#include <c10/core/impl/alloc_cpu.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "FirstFitRanges.h"

namespace kavrix {
namespace {

// Address space reserved for tensor buffers. Only the part in use at the
// busiest moment, weights included, is ever backed by memory (under 100 MB
// for one engine's networks); requests that do not fit go to libtorch's own
// allocator, uncached.
constexpr std::size_t reservedBytes = std::size_t(1) << 30;
// Reserved space is made usable in steps of this, as the used part grows.
constexpr std::size_t commitStep = std::size_t(2) << 20;
// libtorch's own alignment for CPU buffers (c10::alloc_cpu), kept so that
// its vectorised kernels take the same paths as with its allocator.
constexpr std::size_t alignment = 64;

std::size_t roundUp(std::size_t bytes, std::size_t to) { return (bytes + to - 1) / to * to; }

class ReusingAllocator final : public c10::Allocator {
public:
    ReusingAllocator() {
        void* base = mmap(nullptr, reservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return;  // then every buffer comes from c10::alloc_cpu
        base_ = static_cast<char*>(base);
        ranges_ = FirstFitRanges(reservedBytes);
    }

    c10::DataPtr allocate(std::size_t bytes) const override {
        void* data = bytes ? carve(roundUp(bytes, alignment)) : nullptr;
        if (!data && bytes) data = c10::alloc_cpu(bytes);
        return {data, data, &release, c10::Device(c10::DeviceType::CPU)};
    }

    c10::DeleterFnPtr raw_deleter() const override { return &release; }

private:
    bool owns(const void* data) const {
        return base_ && data >= base_ && static_cast<const char*>(data) < base_ + reservedBytes;
    }

    // Takes `bytes` from the lowest free range of the reserved space, or
    // null when none holds them. Used memory stays packed at the bottom, so
    // calls of different sizes reuse the same pages in turn: it grows to the
    // busiest call's live buffers, not to the sum of every call's buffer
    // sizes, which a cache of freed buffers kept by size would hold.
    void* carve(std::size_t bytes) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::optional<std::size_t> offset = ranges_.take(bytes);
        if (!offset) return nullptr;
        const std::size_t end = *offset + bytes;
        if (end > committed_) {
            const std::size_t grown = std::min(roundUp(end, commitStep), reservedBytes);
            if (mprotect(base_ + committed_, grown - committed_, PROT_READ | PROT_WRITE) != 0) {
                ranges_.give(*offset, bytes);
                return nullptr;
            }
            committed_ = grown;
        }
        live_.emplace(*offset, bytes);
        return base_ + *offset;
    }

    static void release(void* data);

    // Gives a carved range back. Its pages stay resident: the next call needs
    // them again, and faulting them in afresh for every call costs as much
    // system time as the compute.
    void put(void* data) const {
        if (!owns(data)) {
            c10::free_cpu(data);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const auto offset = static_cast<std::size_t>(static_cast<char*>(data) - base_);
        auto it = live_.find(offset);
        ranges_.give(offset, it->second);
        live_.erase(it);
    }

    char* base_ = nullptr;
    // All three under mutex_: tensors are freed on whatever thread drops them.
    mutable std::mutex mutex_;
    mutable std::size_t committed_ = 0;                          // usable bytes from base_
    mutable FirstFitRanges ranges_{0};                           // of the reserved space
    mutable std::unordered_map<std::size_t, std::size_t> live_;  // offset -> bytes handed out
};

// Process-wide: the one instance libtorch is given, created on first use
// (thread-safe static) and never destroyed, since tensors may be freed during
// exit; its own state is under its mutex.
ReusingAllocator& instance() {
    static auto* allocator = new ReusingAllocator;
    return *allocator;
}

void ReusingAllocator::release(void* data) {
    if (data) instance().put(data);
}

}  // namespace

void useReusingAllocator() { c10::SetCPUAllocator(&instance(), /*priority=*/1); }

}  // namespace kavrix
