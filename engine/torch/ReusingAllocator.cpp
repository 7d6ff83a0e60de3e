#include "ReusingAllocator.h"

#include <c10/core/Allocator.h>
#include <c10/core/CPUAllocator.h>
#include <c10/core/impl/alloc_cpu.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <unordered_map>

namespace kavrix {
namespace {

// Freed buffers kept above this are returned to the system: a bound for
// networks of unexpected sizes; the engine's own stay far below it.
constexpr std::size_t maxCachedBytes = std::size_t(512) << 20;

class ReusingAllocator final : public c10::Allocator {
public:
    c10::DataPtr allocate(std::size_t bytes) const override {
        void* data = reuse(bytes);
        if (!data) {
            data = c10::alloc_cpu(bytes);
            std::lock_guard<std::mutex> lock(mutex_);
            live_[data] = bytes;
        }
        return {data, data, &release, c10::Device(c10::DeviceType::CPU)};
    }

    c10::DeleterFnPtr raw_deleter() const override { return &release; }

private:
    // Hands out, and records as live, the smallest kept buffer that holds
    // `bytes` and is at most twice that: the quick and the full detector pass
    // then share buffers instead of each keeping its own, and little of a
    // reused buffer goes unused. Null when none fits.
    void* reuse(std::size_t bytes) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = free_.lower_bound(bytes);
        if (it == free_.end() || it->first / 2 > bytes) return nullptr;
        void* data = it->second;
        live_[data] = it->first;
        cachedBytes_ -= it->first;
        free_.erase(it);
        return data;
    }

    static void release(void* data);

    void put(void* data) const {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = live_.find(data);
        const std::size_t bytes = it->second;
        live_.erase(it);
        if (cachedBytes_ + bytes > maxCachedBytes) {
            lock.unlock();
            c10::free_cpu(data);
            return;
        }
        free_.emplace(bytes, data);
        cachedBytes_ += bytes;
    }

    // All three under mutex_: tensors are freed on whatever thread drops them.
    mutable std::mutex mutex_;
    mutable std::unordered_map<void*, std::size_t> live_;  // handed out: its buffer's size
    mutable std::multimap<std::size_t, void*> free_;       // kept: size -> buffer
    mutable std::size_t cachedBytes_ = 0;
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
