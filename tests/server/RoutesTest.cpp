// The four routes, the library's own replies and the error body, over real
// HTTP against the server binary (scripted engine).
#include <gtest/gtest.h>

#include "ServerHarness.h"

namespace {

using kvtest::buildRequest;

// The tests share one server, started before the first and stopped after the last, so none of them
// may send a valid /StopServer request; the DELETE row gets a 404 and leaves it running.
class Routes : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new kvtest::RunningServer(kvtest::minimalConfig(0));
        ASSERT_TRUE(server->ready()) << server->process().err();
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(server->stop(), 0);
        delete server;
    }
    // Sends the bytes exactly as given, with no client library in between. That lets the table
    // send a request no client would build, such as HELLO, and see the headers as the server wrote
    // them.
    static kvtest::RawReply send(const std::string& request) {
        return kvtest::parseReply(kvtest::rawExchange(server->port(), request));
    }
    static kvtest::RunningServer* server;
};
kvtest::RunningServer* Routes::server = nullptr;

struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
    std::string contentType;
};

const std::string gzipAllowed = "Accept-Encoding: gzip, deflate, br";

// The body of /CheckRun is the two bytes OK, so its valid range offsets are 0 and 1, both ends
// inclusive: 0-0 gives O, the suffix -1 gives the last byte K, and 0-5 gets 416. An unknown path
// wins over a range: 0-1 would fit inside Error 404, yet that reply stays whole with status 404.
TEST_F(Routes, StatusBodyAndTypeTable) {
    const Case cases[] = {
        {"check run", buildRequest("POST", "/CheckRun"), 200, "OK", "text/plain"},
        {"check run with query", buildRequest("POST", "/CheckRun?a=1&b"), 200, "OK", "text/plain"},
        {"trailing slash", buildRequest("POST", "/CheckRun/"), 404, "Error 404", "text/html"},
        {"other letter case", buildRequest("POST", "/checkrun"), 404, "Error 404", "text/html"},
        {"unknown path", buildRequest("POST", "/Nothing"), 404, "Error 404", "text/html"},
        {"GET of a POST route", buildRequest("GET", "/CheckRun"), 404, "Error 404", "text/html"},
        {"PUT", buildRequest("PUT", "/CheckRun", {}, "x"), 404, "Error 404", "text/html"},
        {"DELETE", buildRequest("DELETE", "/StopServer"), 404, "Error 404", "text/html"},
        {"OPTIONS", buildRequest("OPTIONS", "/"), 404, "Error 404", "text/html"},
        {"PATCH", buildRequest("PATCH", "/ImageInference", {}, "x"), 404, "Error 404", "text/html"},
        {"CONNECT", buildRequest("CONNECT", "/CheckRun"), 400, "Error 400", "text/html"},
        {"TRACE", buildRequest("TRACE", "/CheckRun"), 400, "Error 400", "text/html"},
        {"unparseable", "HELLO\r\n\r\n", 400, "Error 400", "text/html"},
        {"no image part", buildRequest("POST", "/ImageInference"), 200, R"({"status":1000})", "application/json"},
        // Replies are never compressed, whatever the caller accepts.
        {"accepts gzip", buildRequest("POST", "/CheckRun", {gzipAllowed}), 200, "OK", "text/plain"},
        {"accepts gzip, 404", buildRequest("GET", "/x", {gzipAllowed}), 404, "Error 404", "text/html"},
        {"accepts gzip, json", buildRequest("POST", "/ImageInference", {gzipAllowed}), 200, R"({"status":1000})",
         "application/json"},
        // Ranges must lie inside the body and ascend.
        {"range overruns", buildRequest("POST", "/CheckRun", {"Range: bytes=0-5"}), 416, "Error 416", "text/html"},
        {"range past end", buildRequest("POST", "/CheckRun", {"Range: bytes=5-"}), 416, "Error 416", "text/html"},
        {"range descends", buildRequest("POST", "/CheckRun", {"Range: bytes=1-0"}), 416, "Error 416", "text/html"},
        {"range first byte", buildRequest("POST", "/CheckRun", {"Range: bytes=0-0"}), 206, "O", "text/plain"},
        {"range suffix", buildRequest("POST", "/CheckRun", {"Range: bytes=-1"}), 206, "K", "text/plain"},
        {"range on 404", buildRequest("POST", "/x", {"Range: bytes=0-1"}), 404, "Error 404", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::RawReply r = send(c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Type"), c.contentType);
        EXPECT_EQ(r.header("Content-Encoding"), "");
    }
}

TEST_F(Routes, RootRedirectsToCheckRun) {
    kvtest::RawReply r = send(buildRequest("POST", "/"));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "/CheckRun");
    EXPECT_EQ(r.body, "");
}

TEST_F(Routes, RangeReplyHeaders) {
    kvtest::RawReply one = send(buildRequest("POST", "/CheckRun", {"Range: bytes=1-1"}));
    // Byte 1 of 2: the number after the slash is the size of the full body, while Content-Length
    // counts the one byte sent.
    EXPECT_EQ(one.header("Content-Range"), "bytes 1-1/2");
    EXPECT_EQ(one.header("Content-Length"), "1");

    kvtest::RawReply two = send(buildRequest("POST", "/CheckRun", {"Range: bytes=0-0,1-1"}));
    EXPECT_EQ(two.status, 206);
    std::string type = two.header("Content-Type");
    // rfind with start 0 can match at the front alone, so this is a prefix test. It must hold
    // before the boundary is cut out below.
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
    // The boundary is taken from the reply, since the test can't know it beforehand. The first =
    // is the right one, as the prefix just checked has no other.
    std::string boundary = type.substr(type.find('=') + 1);
    // Each part carries its own type and range; the closing delimiter has two more dashes and no
    // line break after it.
    EXPECT_EQ(two.body, "--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-0/2\r\n\r\nO\r\n" +
                            "--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 1-1/2\r\n\r\nK\r\n" +
                            "--" + boundary + "--");
}

TEST_F(Routes, LibraryClientWithDefaultHeadersGetsPlainBytes) {
    // httplib's client asks for br/gzip by default, like most HTTP clients.
    auto cli = server->client();
    auto res = cli.Post("/CheckRun");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "OK");
    // The client can unpack a compressed body by itself, so the body check alone would not show
    // that the bytes were sent plain.
    EXPECT_FALSE(res->has_header("Content-Encoding"));
}

}  // namespace
