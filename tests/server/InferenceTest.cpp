// "/ImageInference" end to end through the server binary and the scripted
// engine: reply format, the server's own codes, engine codes and broken
// results, and the queue limit under concurrent callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <set>

#include "EngineCallLog.h"
#include "Kavrix.h"
#include "ServerHarness.h"

namespace {

using nlohmann::json;

using kvtest::multipartBody;

// The reply without its "timePeriod" member, which depends on the machine.
std::string withoutTime(const std::string& reply) {
    return std::regex_replace(reply, std::regex(R"(,"timePeriod":[0-9]+)"), "");
}

std::string postMultipart(int port, const std::string& body) {
    auto raw = kvtest::rawExchange(
        port, kvtest::buildRequest("POST", "/ImageInference", {"Content-Type: multipart/form-data; boundary=B"}, body));
    return kvtest::parseReply(raw).body;
}

class Inference : public testing::Test {
protected:
    static void SetUpTestSuite() {
        engineDir = new kvtest::TempDir;
        calls = new kvtest::EngineCallLog(*engineDir);
        json cfg = kvtest::minimalConfig(0);
        cfg["maxImagesInQueue"] = 1;
        cfg["pathToConfigForLibrary"] = calls->engineConfig();
        server = new kvtest::RunningServer(cfg);
        ASSERT_TRUE(server->ready()) << server->process().err();
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(server->stop(), 0);
        delete server;
        delete calls;
        delete engineDir;
    }
    static kvtest::TempDir* engineDir;
    static kvtest::EngineCallLog* calls;
    static std::string postImage(const std::string& bytes, const std::string& part = "image") {
        auto cli = server->client();
        auto res = kvtest::postImage(cli, bytes, part);
        if (!res) return "no reply";
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        return res->body;
    }
    static kvtest::RunningServer* server;
};
kvtest::RunningServer* Inference::server = nullptr;
kvtest::TempDir* Inference::engineDir = nullptr;
kvtest::EngineCallLog* Inference::calls = nullptr;

TEST_F(Inference, RepliesTable) {
    struct Case {
        const char* name;
        std::string upload;
        std::string reply;  // exact but for "timePeriod", checked separately
    } cases[] = {
        {"success, result inserted verbatim", R"({"result":"{\"plates\":[{\"text\":\"AB1\"}]}"})",
         R"({"status":0,"result":{"plates":[{"text":"AB1"}]}})"},
        {"non-script upload", "raw bytes", R"({"status":0,"result":{"bytes":9}})"},
        {"empty upload reaches the engine", "", R"({"status":0,"result":{"bytes":0}})"},
        {"engine cannot decode", R"({"addCode":11})", R"({"status":11})"},
        {"inference fails", R"({"inferCode":3})", R"({"status":3})"},
        {"result call fails", R"({"resultCode":22})", R"({"status":22})"},
        {"negative code", R"({"addCode":-1})", R"({"status":-1})"},
        {"result too big for the buffer", R"({"resultBytes":)" + std::to_string(kavrixResultBufferSize) + "}",
         R"({"status":14})"},
        {"result without terminating NUL", R"({"fill":"unterminated"})", R"({"status":14})"},
        {"empty result", R"({"result":""})", R"({"status":0})"},
        // An engine build that throws fails the job, not the server.
        {"engine throws in add", R"({"throw":"add"})", R"({"status":3})"},
        {"engine throws in inference", R"({"throw":"inference"})", R"({"status":3})"},
        {"engine throws in result", R"({"throw":"result"})", R"({"status":3})"},
        {"still serving after a throw", "ok", R"({"status":0,"result":{"bytes":2}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withoutTime(postImage(c.upload)), c.reply);
    }
}

TEST_F(Inference, TimePeriodWhenJobTakesAMillisecondOrMore) {
    json r = json::parse(postImage(R"({"delayMs":50,"inferCode":3})"));
    EXPECT_EQ(r["status"], 3);
    EXPECT_FALSE(r.contains("result"));
    EXPECT_GE(r["timePeriod"].get<int>(), 50);
    EXPECT_EQ(json::parse(postImage(R"({"delayMs":20})"))["result"], json({{"scripted", true}}));
}

TEST_F(Inference, WithoutAnImagePartOnlyStatus1000) {
    struct Case {
        const char* name;
        std::string request;
    } cases[] = {
        {"empty body", kvtest::buildRequest("POST", "/ImageInference")},
        {"raw body", kvtest::buildRequest("POST", "/ImageInference", {"Content-Type: image/jpeg"}, "\xff\xd8jpeg")},
        {"other part name", kvtest::buildRequest("POST", "/ImageInference",
                                                 {"Content-Type: multipart/form-data; boundary=B"},
                                                 multipartBody({{"Image", "x"}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = kvtest::parseReply(kvtest::rawExchange(server->port(), c.request));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"status":1000})");
    }
}

TEST_F(Inference, FirstOfTwoImagePartsIsUsed) {
    EXPECT_EQ(withoutTime(postMultipart(server->port(), multipartBody({{"image", "first"}, {"image", "second!"}}))),
              R"({"status":0,"result":{"bytes":5}})");
}

TEST_F(Inference, TruncatedMultipartBodyIsRejected) {
    std::string body = multipartBody({{"image", "abc"}});
    body.resize(body.size() - 10);
    auto r = kvtest::parseReply(kvtest::rawExchange(
        server->port(),
        kvtest::buildRequest("POST", "/ImageInference", {"Content-Type: multipart/form-data; boundary=B"}, body)));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Error 400");
    EXPECT_EQ(withoutTime(postImage("still serving")), R"({"status":0,"result":{"bytes":13}})");
}

// A caller that hangs up while its job is queued leaves the engine free for
// the callers still there.
TEST_F(Inference, JobOfACallerThatHungUpIsSkipped) {
    size_t before = calls->inferences();
    auto held = std::async(std::launch::async, [] { return postImage(R"({"holdUntil":"hung-up"})"); });
    ASSERT_TRUE(calls->waitForInferencesAbove(before));
    {
        kvtest::RawConnection gone(server->port());
        ASSERT_TRUE(gone.send(kvtest::buildRequest("POST", "/ImageInference",
                                                   {"Content-Type: multipart/form-data; boundary=B"},
                                                   multipartBody({{"image", "abandoned"}}))));
    }  // closed while its job waits behind the held one
    calls->openGate("hung-up");
    EXPECT_EQ(json::parse(held.get())["status"], 0);
    // The queue takes one job; the skipped one may still be in it for a moment.
    std::string next = R"({"status":1001})";
    for (int i = 0; i < 1000 && next == R"({"status":1001})"; ++i) next = withoutTime(postImage("next"));
    EXPECT_EQ(next, R"({"status":0,"result":{"bytes":4}})");
    EXPECT_EQ(calls->inferences(), before + 2) << "the abandoned job reached the engine";
}

TEST_F(Inference, FullQueueRefusesWith1001) {
    // maxImagesInQueue is 1. While one job is held in the engine, four more
    // arrive at once: one of them waits in the queue and the rest are
    // refused at once. Which ones depends on arrival, and the limit check
    // may let a second one in when two arrive in the same instant (the
    // exact limit is checked in-process by the pipeline tests), so the test
    // asserts the set of outcomes.
    const std::string held = R"({"holdUntil":"full-queue"})";
    auto post = [held] { return postImage(held); };
    size_t before = calls->inferences();
    auto first = std::async(std::launch::async, post);
    ASSERT_TRUE(calls->waitForInferencesAbove(before));
    std::vector<std::future<std::string>> more;
    for (int i = 0; i < 4; ++i) more.push_back(std::async(std::launch::async, post));

    // Refusals come back while the gate is still shut; queued jobs cannot.
    auto refusedSoFar = [&more] {
        return std::count_if(more.begin(), more.end(), [](auto& f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (refusedSoFar() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(refusedSoFar(), 2) << "a queue of one admitted more than two jobs";
    calls->openGate("full-queue");

    EXPECT_EQ(json::parse(first.get())["status"], 0);
    std::multiset<int> outcomes;
    for (auto& f : more) outcomes.insert(json::parse(f.get())["status"].get<int>());
    EXPECT_GE(outcomes.count(0), 1u) << "the queue took none";
    EXPECT_GE(outcomes.count(1001), 2u);
    EXPECT_EQ(outcomes.count(0) + outcomes.count(1001), outcomes.size());
}

}  // namespace
