// Large uploads: the configured size limit, and memory that returns to the
// system once a large upload has been answered.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <vector>

#include "ServerHarness.h"

namespace {

using nlohmann::json;

std::string postBody(int port, const std::string& body) {
    return kvtest::rawExchange(port, kvtest::buildRequest("POST", "/ImageInference",
                                                          {"Content-Type: multipart/form-data; boundary=B"}, body));
}

// A form whose whole body is exactly `bytes` long.
std::string formOfSize(std::size_t bytes) {
    const std::size_t overhead = kvtest::multipartBody({{"image", ""}}).size();
    return kvtest::multipartBody({{"image", std::string(bytes - overhead, 'x')}});
}

TEST(Uploads, BodiesOverTheLimitGet413) {
    const int limit = 64 * 1024;
    json cfg = kvtest::minimalConfig(0);
    cfg["maxUploadBytes"] = limit;
    kvtest::RunningServer server(cfg);
    ASSERT_TRUE(server.ready()) << server.process().err();
    struct Case {
        const char* name;
        std::size_t bytes;
        int status;
        std::string body;  // "" for any
    } cases[] = {
        {"well under the limit", 1000, 200, ""},
        {"exactly the limit", limit, 200, ""},
        {"one byte over", limit + 1, 413, "Error 413"},
        {"four times over", 4 * limit, 413, "Error 413"},
        {"served again after a refusal", 1000, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string form = formOfSize(c.bytes);
        ASSERT_EQ(form.size(), c.bytes);
        kvtest::RawReply r = kvtest::parseReply(postBody(server.port(), form));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200)
            EXPECT_EQ(json::parse(r.body)["status"], 0) << r.body;
        else
            EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(server.stop(), 0);
}

std::string chunked(const std::string& body, size_t chunk) {
    std::string out;
    for (size_t p = 0; p < body.size(); p += chunk) {
        const std::string piece = body.substr(p, chunk);
        char size[32];
        snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The limit holds whatever way a body comes: chunked bodies declare no size,
// and a client that asks before sending learns of the limit at once.
TEST(Uploads, LimitHoldsForChunkedBodiesAndExpectContinue) {
    const int limit = 64 * 1024;
    json cfg = kvtest::minimalConfig(0);
    cfg["maxUploadBytes"] = limit;
    kvtest::RunningServer server(cfg);
    ASSERT_TRUE(server.ready()) << server.process().err();
    const std::string form = "Content-Type: multipart/form-data; boundary=B";
    const std::string small = kvtest::multipartBody({{"image", "small"}});
    const std::string large = formOfSize(4 * limit);
    struct Case {
        const char* name;
        std::string request;
        std::string reply;      // how the reply starts
        std::string afterward;  // sent once "100 Continue" has come
    } cases[] = {
        {"chunked, under the limit",
         "POST /ImageInference HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + form +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(small, 7),
         "HTTP/1.1 200 OK\r\n", ""},
        {"chunked, over the limit",
         "POST /ImageInference HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + form +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(large, 16 * 1024),
         "HTTP/1.1 413 Payload Too Large\r\n", ""},
        {"expect continue, under the limit",
         "POST /ImageInference HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + form +
             "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", small},
        {"expect continue, over the limit",
         "POST /ImageInference HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + form +
             "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::RawConnection conn(server.port());
        ASSERT_TRUE(conn.send(c.request));
        std::string out;
        if (!c.afterward.empty()) {
            for (int i = 0; i < 100 && out.find("\r\n\r\n") == std::string::npos; ++i) out += conn.receive(100);
            ASSERT_TRUE(conn.send(c.afterward));
        }
        out += conn.receiveUntilClosed();
        EXPECT_EQ(out.substr(0, c.reply.size()), c.reply) << out.substr(0, 200);
    }
    EXPECT_EQ(server.stop(), 0);
}

// A job's upload passes through the request, its parsed form, the queue and
// the worker; none may keep it once the reply is sent, or the server grows
// by the size of every large upload it has seen.
TEST(Uploads, MemoryReturnsAfterLargeUploads) {
#if KAVRIX_SANITIZED
    GTEST_SKIP() << "sanitizer allocators hold freed memory back on purpose";
#endif
    json cfg = kvtest::minimalConfig(0);
    cfg["maxImagesInQueue"] = 16;
    cfg["maxUploadBytes"] = 64 << 20;
    kvtest::RunningServer server(cfg);
    ASSERT_TRUE(server.ready()) << server.process().err();
    // The reply without its machine-dependent "timePeriod".
    auto post = [&](const std::string& bytes) {
        auto cli = server.client();
        auto res = kvtest::postImage(cli, bytes);
        json reply = json::parse(res ? res->body : std::string("null"));
        if (reply.is_object()) reply.erase("timePeriod");
        return reply;
    };
    ASSERT_EQ(post("warm"), json::parse(R"({"status":0,"result":{"bytes":4}})"));
    const long long before = kvtest::residentBytes(server.process().pid());
    ASSERT_GT(before, 0);

    const std::string upload(32 << 20, 'x');
    const std::string expected = R"({"status":0,"result":{"bytes":)" + std::to_string(upload.size()) + "}}";
    for (int round = 0; round < 2; ++round) {
        std::vector<std::future<json>> replies;
        for (int i = 0; i < 4; ++i) replies.push_back(std::async(std::launch::async, post, std::cref(upload)));
        for (auto& r : replies) EXPECT_EQ(r.get(), json::parse(expected));
    }
    const long long grown = kvtest::residentBytes(server.process().pid()) - before;
    // 8 uploads of 32 MB went through; a few MB of heap may stay.
    EXPECT_LT(grown, 16LL << 20) << "resident memory grew by " << (grown >> 20) << " MB";
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
