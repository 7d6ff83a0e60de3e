#include "Pipeline.h"

#include <chrono>
#include <thread>

#include "EngineCalls.h"
#include "SharedState.h"

namespace {

enum SlotState : uint8_t { slotFree = 0, slotDone = 1, slotBusy = 2 };

size_t slotOf(uint64_t id) { return static_cast<size_t>(id % static_cast<uint64_t>(maxImages)); }

// Whole milliseconds from t1 to t2. Unsigned on purpose: a clock set back
// between the two gives a huge value, never a negative one.
unsigned long elapsedMs(std::chrono::system_clock::time_point t1, std::chrono::system_clock::time_point t2) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
    return static_cast<unsigned long>(static_cast<uint64_t>(ns) / 1000000u);
}

// The code a skipped job is stored with; its submitter never reports it.
const int skippedJobCode = static_cast<int>(KAVRIX::KavrixErrors::KV_INFERENCEFAIL);

// Runs a job through the engine unless its caller has gone, which is asked
// once, just before the engine would start it.
int runUnlessCallerGone(KavrixObject engine, ELEM& e, JobCaller& caller) {
    caller.skipped = caller.gone && caller.gone();
    return caller.skipped ? skippedJobCode : runEngineJob(engine, e.image, e.json);
}

}  // namespace

int pushQueue(std::string data, std::string& result, int& res, unsigned long& timeRes) {
    return pushQueue(std::move(data), result, res, timeRes, nullptr);
}

int pushQueue(std::string data, std::string& result, int& res, unsigned long& timeRes,
              std::function<bool()> callerGone) {
    // The limit check and the push below are not atomic together, so
    // concurrent submitters can overshoot the limit by their own number.
    if (queueElems.size() >= static_cast<uint64_t>(static_cast<int64_t>(config.maxImagesInQueue)))
        return pushQueueFull;

    uint64_t id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    size_t s = slotOf(id);
    uint8_t expected = slotFree;
    if (!mapImages[s].compare_exchange_strong(expected, slotBusy, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        return pushSlotBusy;
    jobCallers[s] = JobCaller{std::move(callerGone), false};

    try {
        ELEM job;
        job.ID = id;
        job.image = std::move(data);
        job.t1 = std::chrono::system_clock::now();
        // The queue keeps its own copy; this one is not needed while we wait.
        queueElems.push(std::move(job));
    } catch (...) {
        // Out of memory while copying the job: nothing was queued, so give
        // the slot back instead of leaving it claimed for good.
        mapImages[s].store(slotFree, std::memory_order_release);
        throw;
    }

    while (mapImages[s].load(std::memory_order_acquire) != slotDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const bool skipped = jobCallers[s].skipped;
    jobCallers[s] = JobCaller();  // drops what callerGone refers to
    if (skipped) {
        mapImages[s].store(slotFree, std::memory_order_release);
        return pushCallerGone;
    }
    const ELEM& done = resultsElem[s];
    result = done.json;
    timeRes = elapsedMs(done.t1, done.t2);
    res = done.res;
    mapImages[s].store(slotFree, std::memory_order_release);
    return pushDone;
}

void runQueue(int threadNum) {
    KavrixObject engine = kv2[threadNum];
    for (;;) {
        ELEM e = queueElems.pop();
        size_t s = slotOf(e.ID);
        e.res = runUnlessCallerGone(engine, e, jobCallers[s]);
        // Give the buffer back: assigning an empty string would keep its
        // capacity, and the slot would hold the upload until it is reused.
        std::string().swap(e.image);
        e.t2 = std::chrono::system_clock::now();
        resultsElem[s] = std::move(e);
        mapImages[s].store(slotDone, std::memory_order_release);
    }
}
