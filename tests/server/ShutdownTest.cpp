// Stopping: requests in flight are answered, a second stop request leaves the
// first shutdown alone, SIGTERM and SIGINT stop the server as /StopServer
// does, and the process ends with status 0 while its worker is still blocked
// on the empty queue.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "EngineCallLog.h"
#include "ServerHarness.h"

namespace {

using nlohmann::json;

class Shutdown : public testing::Test {
protected:
    void SetUp() override {
        json cfg = kvtest::minimalConfig(0);
        cfg["maxImagesInQueue"] = 10;
        cfg["pathToConfigForLibrary"] = calls.engineConfig();
        server = std::make_unique<kvtest::RunningServer>(cfg);
        ASSERT_TRUE(server->ready());
    }
    // Posts a job that the engine holds until the gate opens, and returns
    // once the engine has started it.
    std::future<std::string> startHeldJob(const std::string& gate) {
        size_t before = calls.inferences();
        int port = server->port();
        auto reply = std::async(std::launch::async, [port, gate] {
            httplib::Client cli("localhost", port);
            cli.set_read_timeout(60, 0);
            auto res = kvtest::postImage(cli, R"({"holdUntil":")" + gate + "\"}");
            return res ? res->body : std::string("no reply");
        });
        EXPECT_TRUE(calls.waitForInferencesAbove(before));
        return reply;
    }
    int waitForExit() {
        int status = -1;
        return server->process().waitExit(30000, &status) ? status : -1000;
    }
    kvtest::TempDir dir;
    kvtest::EngineCallLog calls{dir};
    std::unique_ptr<kvtest::RunningServer> server;
};

TEST_F(Shutdown, IdleServerEndsWithStatusZero) {
    auto r = kvtest::parseReply(kvtest::rawExchange(server->port(), kvtest::buildRequest("POST", "/StopServer")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    int status = -1;
    ASSERT_TRUE(server->process().waitExit(30000, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server->process().err(), "");
}

TEST_F(Shutdown, JobInFlightIsAnsweredBeforeTheEnd) {
    auto job = startHeldJob("in-flight");
    auto stop = kvtest::parseReply(kvtest::rawExchange(server->port(), kvtest::buildRequest("POST", "/StopServer")));
    EXPECT_EQ(stop.status, 200);
    // The listener is closed, but the process waits for the job.
    EXPECT_TRUE(server->process().running());
    calls.openGate("in-flight");
    EXPECT_EQ(json::parse(job.get())["status"], 0);
    EXPECT_EQ(waitForExit(), 0);
}

// systemd, the scale-out script and Ctrl-C stop servers with a signal.
class ShutdownBySignal : public Shutdown, public testing::WithParamInterface<int> {};

TEST_P(ShutdownBySignal, StopsLikeTheStopRequest) {
    auto listening = [this] { return kvtest::RawConnection(server->port()).connected(); };
    auto job = startHeldJob("signal");
    server->process().sendSignal(GetParam());
    for (int i = 0; i < 3000 && listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(listening()) << "still accepting connections";
    // The listener is closed, but the process waits for the job.
    EXPECT_TRUE(server->process().running());
    calls.openGate("signal");
    EXPECT_EQ(json::parse(job.get())["status"], 0);
    EXPECT_EQ(waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, ShutdownBySignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

TEST_F(Shutdown, SecondStopWhileWindingDownChangesNothing) {
    // The second stop request is on a connection accepted before the first
    // stop, and completes only while the listener is already winding down.
    kvtest::RawConnection second(server->port());
    ASSERT_TRUE(second.send("POST /StopServer HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 1\r\n\r\n"));
    auto job = startHeldJob("winding-down");

    auto first = kvtest::parseReply(kvtest::rawExchange(server->port(), kvtest::buildRequest("POST", "/StopServer")));
    EXPECT_EQ(first.status, 200);
    ASSERT_TRUE(second.send("x"));
    auto again = kvtest::parseReply(second.receive());
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "");

    calls.openGate("winding-down");
    EXPECT_EQ(json::parse(job.get())["status"], 0);
    EXPECT_EQ(waitForExit(), 0);
}

}  // namespace
