// pushQueue and runQueue against the scripted engine, in-process: IDs, slots,
// queue limits and result handling that HTTP cannot reach (job 1000 and up).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ChildProcess.h"
#include "EngineCallLog.h"
#include "SharedState.h"

namespace {

// A job whose result text is `bytes` long.
std::string resultOfSize(int bytes) { return R"({"resultBytes":)" + std::to_string(bytes) + "}"; }

struct Outcome {
    int k;
    std::string result;
    int res;
    unsigned long t;
};

Outcome submit(const std::string& image) {
    Outcome o{-1, "untouched", -99, 777};
    o.k = pushQueue(image, o.result, o.res, o.t);
    return o;
}

// One worker on one scripted engine for the whole suite: like the server, it
// is never joined and outlives the tests, blocked on the empty queue.
class Pipeline : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new kvtest::TempDir;
        calls = new kvtest::EngineCallLog(*dir);
        std::string path = calls->engineConfig();
        int error = 0;
        kv2[0] = KavrixInit(path.data(), &error);
        ASSERT_EQ(error, 0);
        std::thread(runQueue, 0).detach();
    }
    static void TearDownTestSuite() {
        delete calls;
        delete dir;
    }
    static kvtest::TempDir* dir;
    static kvtest::EngineCallLog* calls;
    void SetUp() override { config.maxImagesInQueue = 1000; }
    // Waits until the queue holds `n` jobs; the deadline only guards
    // against a hang.
    static bool waitForQueueLength(size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (queueElems.size() != n) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

kvtest::TempDir* Pipeline::dir = nullptr;
kvtest::EngineCallLog* Pipeline::calls = nullptr;

TEST_F(Pipeline, ResultCodeAndTimeOfOneJob) {
    struct Case {
        std::string script;
        int res;
        std::string result;
    } cases[] = {
        {R"({"result":"{\"a\":1}"})", 0, R"({"a":1})"},
        {R"({"addCode":11})", 11, ""},
        {R"({"inferCode":3})", 3, ""},
        {R"({"resultCode":-1})", -1, ""},
        // The largest result that fits with its NUL, and one byte more.
        {resultOfSize(kavrixResultBufferSize - 1), 0, std::string(kavrixResultBufferSize - 1, 'x')},
        {resultOfSize(kavrixResultBufferSize), 14, ""},
        {R"({"fill":"unterminated"})", 14, ""},
        {R"({"throw":"result"})", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Outcome o = submit(c.script);
        EXPECT_EQ(o.k, 0);
        EXPECT_EQ(o.res, c.res);
        EXPECT_EQ(o.result, c.result);
        EXPECT_LT(o.t, 5000u);
    }
}

TEST_F(Pipeline, TimeCoversQueueingAndRecognition) {
    Outcome o = submit(R"({"delayMs":120})");
    EXPECT_EQ(o.k, 0);
    EXPECT_GE(o.t, 120u);
}

TEST_F(Pipeline, QueueLimitRefusesWithoutUsingAnId) {
    config.maxImagesInQueue = 0;
    uint64_t before = counter.load();
    Outcome o = submit("x");
    EXPECT_EQ(o.k, 1);
    EXPECT_EQ(o.result, "untouched");
    EXPECT_EQ(o.res, -99);
    EXPECT_EQ(counter.load(), before);

    config.maxImagesInQueue = -1;  // read as a huge unsigned limit: never refuses
    EXPECT_EQ(submit("x").k, 0);
}

TEST_F(Pipeline, QueueLimitCountsWaitingJobsOnly) {
    config.maxImagesInQueue = 1;
    size_t before = calls->inferences();
    auto running = std::async(std::launch::async, [] { return submit(R"({"holdUntil":"limit"})"); });
    ASSERT_TRUE(calls->waitForInferencesAbove(before));  // first job runs; the queue is empty again
    auto queued = std::async(std::launch::async, [] { return submit("second"); });
    ASSERT_TRUE(waitForQueueLength(1));
    EXPECT_EQ(submit("third").k, 1);
    calls->openGate("limit");
    EXPECT_EQ(running.get().k, 0);
    EXPECT_EQ(queued.get().k, 0);
}

TEST_F(Pipeline, BusySlotRefusesAndUsesAnId) {
    ASSERT_TRUE(waitForQueueLength(0));
    // Make the next job land on slot 1 while slot 1 is still held, as when
    // job N-1000 has not been collected yet.
    uint64_t base = counter.load();
    uint64_t toSlot1 = (1000 - (base + 1) % 1000 + 1) % 1000;
    counter.fetch_add(toSlot1);
    ASSERT_EQ((counter.load() + 1) % 1000, 1u);
    mapImages[1].store(2);
    uint64_t before = counter.load();
    Outcome o = submit("x");
    EXPECT_EQ(o.k, 2);
    EXPECT_EQ(o.result, "untouched");
    EXPECT_EQ(counter.load(), before + 1);
    mapImages[1].store(0);

    // The ring wraps: the job after that uses slot 2, and job IDs that are
    // multiples of 1000 use slot 0.
    EXPECT_EQ(submit("y").k, 0);
    EXPECT_EQ(mapImages[2].load(), 0);
    counter.fetch_add(1000 - (counter.load() + 1) % 1000);
    ASSERT_EQ((counter.load() + 1) % 1000, 0u);
    EXPECT_EQ(submit("z").k, 0);
}

// A caller that hangs up while its job waits costs no engine time, and its
// slot and ID are accounted for as for any job.
TEST_F(Pipeline, JobOfACallerThatHasGoneIsNotRun) {
    ASSERT_TRUE(waitForQueueLength(0));
    size_t before = calls->inferences();
    auto running = std::async(std::launch::async, [] { return submit(R"({"holdUntil":"gone"})"); });
    ASSERT_TRUE(calls->waitForInferencesAbove(before));
    const uint64_t id = counter.load() + 1;
    std::atomic<int> asked{0};
    auto abandoned = std::async(std::launch::async, [&asked] {
        Outcome o{-1, "untouched", -99, 777};
        o.k = pushQueue(R"({"result":"{\"ran\":1}"})", o.result, o.res, o.t, [&asked] {
            ++asked;
            return true;
        });
        return o;
    });
    ASSERT_TRUE(waitForQueueLength(1));
    EXPECT_EQ(asked.load(), 0) << "asked before the worker was free";
    calls->openGate("gone");
    EXPECT_EQ(running.get().k, 0);
    Outcome o = abandoned.get();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(o.k, pushCallerGone);
    EXPECT_EQ(o.result, "untouched");
    EXPECT_EQ(o.res, -99);
    EXPECT_EQ(o.t, 777u);
    EXPECT_EQ(mapImages[id % maxImages].load(), 0) << "the slot was not freed";
    EXPECT_EQ(counter.load(), id);
    // The next job runs as usual, and only it reaches the engine.
    Outcome next = submit(R"({"result":"{\"next\":1}"})");
    EXPECT_EQ(next.result, R"({"next":1})");
    EXPECT_EQ(calls->inferences(), before + 2);
}

TEST_F(Pipeline, ConcurrentSubmittersAllGetTheirOwnResult) {
    const int n = 24;
    std::vector<std::future<Outcome>> f;
    for (int i = 0; i < n; ++i)
        f.push_back(std::async(std::launch::async, [i] {
            return submit(R"({"result":"{\"job\":)" + std::to_string(i) + R"(}"})");
        }));
    for (int i = 0; i < n; ++i) {
        Outcome o = f[i].get();
        EXPECT_EQ(o.k, 0);
        EXPECT_EQ(o.result, "{\"job\":" + std::to_string(i) + "}");
    }
}

}  // namespace
