// The exchange log of a live server ("mode" 1), compared as exact text.
#include <gtest/gtest.h>

#include <regex>

#include "ServerHarness.h"

namespace {

using kvtest::buildRequest;

// The log shows the caller's port, which changes per connection.
std::string anyRemotePort(const std::string& log) {
    return std::regex_replace(log, std::regex("REMOTE_PORT: [0-9]+\n"), "REMOTE_PORT: *\n");
}

class ExchangeLog : public testing::Test {
protected:
    // Runs the requests against a fresh server in the given mode and returns
    // what it printed once it has stopped (the log is not flushed before).
    std::string logOf(int mode, const std::vector<std::string>& requests) {
        nlohmann::json cfg = kvtest::minimalConfig(0);
        cfg["mode"] = mode;
        kvtest::RunningServer server(cfg);
        EXPECT_TRUE(server.ready());
        port = server.port();
        for (const auto& r : requests) kvtest::rawExchange(port, r);
        EXPECT_EQ(server.stop(), 0);
        return anyRemotePort(server.process().out());
    }
    std::string requestHeaders() const {
        return "Connection: close\nContent-Length: 0\nHost: localhost\nLOCAL_ADDR: 127.0.0.1\nLOCAL_PORT: " +
               std::to_string(port) + "\nREMOTE_ADDR: 127.0.0.1\nREMOTE_PORT: *\n";
    }
    int port = 0;
};

TEST_F(ExchangeLog, ModeZeroPrintsNothing) {
    EXPECT_EQ(logOf(0, {buildRequest("POST", "/CheckRun"), buildRequest("GET", "/x")}), "");
}

TEST_F(ExchangeLog, EachExchangeOnceAfterItsReply) {
    std::string out = logOf(1, {buildRequest("POST", "/CheckRun?b=2&a&B=x+y%21")});
    // The readiness probe and /StopServer are logged too; find ours.
    std::string want = "================================\n"
                       "POST HTTP/1.1 /CheckRun?B=x y!&a=&b=2\n" +
                       requestHeaders() +
                       "--------------------------------\n"
                       "200 HTTP/1.1\n"
                       "Connection: close\n"
                       "Content-Length: 2\n"
                       "Content-Type: text/plain\n"
                       "\n"
                       "OK\n";
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_EQ(out.find(want), out.rfind(want));
}

TEST_F(ExchangeLog, LibraryRepliesAndEmptyBodies) {
    std::string out = logOf(1, {buildRequest("GET", "/CheckRun", {"Accept-Encoding: gzip"})});
    std::string notFound = "================================\n"
                           "GET HTTP/1.1 /CheckRun\n"
                           "Accept-Encoding: gzip\n"
                           "Connection: close\nHost: localhost\nLOCAL_ADDR: 127.0.0.1\nLOCAL_PORT: " +
                           std::to_string(port) +
                           "\nREMOTE_ADDR: 127.0.0.1\nREMOTE_PORT: *\n"
                           "--------------------------------\n"
                           "404 HTTP/1.1\n"
                           "Connection: close\n"
                           "Content-Length: 9\n"
                           "Content-Type: text/html\n"
                           "\n"
                           "Error 404\n";
    EXPECT_NE(out.find(notFound), std::string::npos) << out;
    // The stop request's own reply has no body: two line ends close it.
    // Entries follow the order in which replies finish, so it need not be last.
    size_t stop = out.find("POST HTTP/1.1 /StopServer\n");
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_NE(out.find("200 HTTP/1.1\nConnection: close\nContent-Length: 0\n\n\n", stop), std::string::npos) << out;
}

}  // namespace
