// One connection as a hostile client uses it, against the real server
// binary: what a refused request sent is never read as a request, pipelined
// requests are answered in order, a request head is bounded in size and
// time, and the listening socket holds a burst of new connections.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "ServerHarness.h"

namespace {

using nlohmann::json;

const int uploadLimit = 64 * 1024;

// Read as requests, these would stop the server and be answered.
const std::string smuggled =
    "POST /StopServer HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
    "POST /CheckRun HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
const std::string smuggledLength = std::to_string(smuggled.size());

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class Connections : public testing::Test {
protected:
    static void SetUpTestSuite() {
        json cfg = kvtest::minimalConfig(0);
        cfg["maxUploadBytes"] = uploadLimit;
        server = new kvtest::RunningServer(cfg);
        ASSERT_TRUE(server->ready()) << server->process().err();
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(server->stop(), 0);
        delete server;
    }
    // Sends the bytes on one kept-alive connection and reads until the
    // server closes it.
    static std::string exchangeToClose(const std::string& bytes, bool* closed, int timeoutMs = 10000) {
        kvtest::RawConnection c(server->port());
        c.send(bytes);
        std::string out = c.receiveUntilClosed(timeoutMs);
        *closed = c.closed();
        return out;
    }
    static kvtest::RunningServer* server;
};
kvtest::RunningServer* Connections::server = nullptr;

TEST_F(Connections, ARefusedRequestsBodyIsNeverReadAsARequest) {
    struct Case {
        const char* name;
        std::string head;  // request line and headers, without the blank line
        int status;
    } cases[] = {
        {"GET with a body", "GET /CheckRun HTTP/1.1\r\nContent-Length: " + smuggledLength, 404},
        {"multipart without a boundary",
         "POST /ImageInference HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: " + smuggledLength, 400},
        {"bad range", "POST /CheckRun HTTP/1.1\r\nRange: bytes=x\r\nContent-Length: " + smuggledLength, 416},
        {"length not a number", "POST /CheckRun HTTP/1.1\r\nContent-Length: abc", 400},
        {"negative length", "POST /CheckRun HTTP/1.1\r\nContent-Length: -1", 400},
        {"empty length", "POST /CheckRun HTTP/1.1\r\nContent-Length: ", 400},
        {"two lengths", "POST /CheckRun HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: " + smuggledLength, 400},
        {"length over the limit", "POST /ImageInference HTTP/1.1\r\nContent-Length: 99999999", 413},
        {"length past 2^64", "POST /CheckRun HTTP/1.1\r\nContent-Length: 99999999999999999999999", 413},
        {"gzip body", "POST /CheckRun HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: " + smuggledLength, 415},
        {"other transfer coding", "POST /CheckRun HTTP/1.1\r\nTransfer-Encoding: gzip", 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        std::string out = exchangeToClose(c.head + "\r\nHost: x\r\n\r\n" + smuggled, &closed);
        EXPECT_TRUE(closed) << "the server kept the connection open";
        EXPECT_EQ(count(out, "HTTP/1.1 "), 1u) << out;
        kvtest::RawReply r = kvtest::parseReply(out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, "Error " + std::to_string(c.status));
        EXPECT_EQ(r.header("Connection"), "close");
        ASSERT_TRUE(server->process().running()) << "a smuggled /StopServer stopped the server";
    }
    EXPECT_TRUE(kvtest::waitUntilServing(server->port(), 5000));
}

TEST_F(Connections, PipelinedRequestsAreAnsweredInOrder) {
    const std::string form = kvtest::multipartBody({{"image", "photo"}});
    const std::string requests =
        "POST /CheckRun?first HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
        "POST /ImageInference HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form +
        // A request that declares no body has none, and is answered at once.
        "POST /CheckRun HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    bool closed = false;
    std::string out = exchangeToClose(requests, &closed);
    EXPECT_TRUE(closed);
    std::vector<std::string> replies;
    for (size_t p = out.find("HTTP/1.1 "); p != std::string::npos;) {
        size_t next = out.find("HTTP/1.1 ", p + 1);
        replies.push_back(out.substr(p, next == std::string::npos ? std::string::npos : next - p));
        p = next;
    }
    ASSERT_EQ(replies.size(), 4u) << out;
    EXPECT_EQ(kvtest::parseReply(replies[0]).body, "OK");
    EXPECT_EQ(json::parse(kvtest::parseReply(replies[1]).body)["result"], json::parse(R"({"bytes":5})"));
    EXPECT_EQ(kvtest::parseReply(replies[2]).body, "OK");
    EXPECT_EQ(kvtest::parseReply(replies[3]).status, 302);
}

TEST_F(Connections, RequestHeadIsBoundedInSize) {
    const std::string line8k = "X-Filler: " + std::string(8000, 'a') + "\r\n";
    std::string manyLines;
    for (int i = 0; i < 9; ++i) manyLines += line8k;
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"just under 64 KiB of headers", "POST /CheckRun HTTP/1.1\r\n" + manyLines.substr(0, 7 * line8k.size()) +
                                             "Content-Length: 0\r\n\r\n",
         200},
        {"headers over 64 KiB", "POST /CheckRun HTTP/1.1\r\n" + manyLines + "Content-Length: 0\r\n\r\n", 431},
        {"request line over 64 KiB", "POST /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::RawReply r = kvtest::parseReply(kvtest::rawExchange(server->port(), c.request));
        EXPECT_EQ(r.status, c.status);
    }
}

// A client that keeps sending header lines, each well within the read
// time-out, is cut off once its head has taken ten seconds.
TEST_F(Connections, RequestHeadIsBoundedInTime) {
    kvtest::RawConnection c(server->port());
    ASSERT_TRUE(c.send("POST /CheckRun HTTP/1.1\r\n"));
    std::string out;
    for (int i = 0; i < 60 && out.empty(); ++i) {  // 30 s at most
        if (!c.send("X-Slow: " + std::to_string(i) + "\r\n")) break;
        out = c.receive(500);
    }
    if (out.empty()) out = c.receive(2000);
    // On a loaded machine the reply's body can come after the half second a
    // read above waited; the server ends the connection after it.
    out += c.receiveUntilClosed(2000);
    kvtest::RawReply r = kvtest::parseReply(out);
    EXPECT_EQ(r.status, 408) << out;
    EXPECT_EQ(r.body, "Error 408");
}

// Header floods used to stay in the server's heap long after the requests.
TEST_F(Connections, HeaderFloodsLeaveNoMemoryBehind) {
#if KAVRIX_SANITIZED
    GTEST_SKIP() << "sanitizer allocators hold freed memory back on purpose";
#endif
    const long long before = kvtest::residentBytes(server->process().pid());
    const std::string line = "X-Flood: " + std::string(8000, 'f') + "\r\n";
    std::vector<std::unique_ptr<kvtest::RawConnection>> floods;
    for (int i = 0; i < 8; ++i) {
        floods.push_back(std::make_unique<kvtest::RawConnection>(server->port()));
        floods.back()->send("POST /CheckRun HTTP/1.1\r\n");
    }
    // Each would send 40 MB of headers; the server cuts it off at 64 KiB.
    for (int round = 0; round < 5000; ++round) {
        bool anyOpen = false;
        for (auto& f : floods) anyOpen = f->send(line) || anyOpen;
        if (!anyOpen) break;
    }
    floods.clear();
    EXPECT_TRUE(kvtest::waitUntilServing(server->port(), 5000));
    const long long grown = kvtest::residentBytes(server->process().pid()) - before;
    EXPECT_LT(grown, 16LL << 20) << "resident memory grew by " << (grown >> 20) << " MB";
}

// The backlog of the listening socket, as the kernel reports it.
int listenBacklog(int port) {
    std::string cmd = "ss -ltnH 'sport = :" + std::to_string(port) + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    char state[32] = "";
    int recvQ = 0, sendQ = -1;
    if (pipe && fscanf(pipe.get(), "%31s %d %d", state, &recvQ, &sendQ) == 3) return sendQ;
    return -1;
}

TEST_F(Connections, ListeningSocketHoldsABurstOfConnections) {
    int cap = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> cap;
    ASSERT_GT(cap, 0);
    EXPECT_EQ(listenBacklog(server->port()), std::min(cap, SOMAXCONN));
}

}  // namespace
