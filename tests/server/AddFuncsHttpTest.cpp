// The exchange log's text for hand-built exchanges; the live log is checked
// against the running server in ExchangeLogTest.
#include <gtest/gtest.h>

#include "AddFuncsHttp.h"
#include "InferenceReply.h"

namespace {

TEST(ExchangeText, HeadersInMapOrderOnePerLine) {
    // httplib::Headers is a multimap that ignores case, so "A" and "a" are equal keys: they keep
    // the order given here and both come before "b-Header".
    httplib::Headers h = {{"b-Header", "2"}, {"A", "1"}, {"a", "1b"}};
    EXPECT_EQ(dump_headers(h), "A: 1\na: 1b\nb-Header: 2\n");
    EXPECT_EQ(dump_headers({}), "");
}

TEST(ExchangeText, WholeEntry) {
    httplib::Request req;
    req.method = "POST";
    req.version = "HTTP/1.1";
    req.path = "/CheckRun";
    // Params, unlike headers, compare keys by case, so "B" sorts before "a" and "b". The two "a"
    // entries keep their order, and the empty value still prints its "=".
    req.params = {{"b", "2"}, {"a", ""}, {"B", "x y"}, {"a", "second"}};
    req.headers = {{"Host", "h"}};
    httplib::Response res;
    res.status = 200;
    res.version = "HTTP/1.1";
    res.headers = {{"Content-Type", "text/plain"}};
    res.body = "OK";
    EXPECT_EQ(log(req, res),
              "================================\n"
              "POST HTTP/1.1 /CheckRun?B=x y&a=&a=second&b=2\n"
              "Host: h\n"
              "--------------------------------\n"
              "200 HTTP/1.1\n"
              "Content-Type: text/plain\n"
              "\n"
              "OK\n");
}

TEST(ExchangeText, EmptyBodyEndsWithTwoLineEnds) {
    httplib::Request req;
    req.method = "POST";
    req.version = "HTTP/1.1";
    req.path = "/StopServer";
    httplib::Response res;
    res.status = 200;
    res.version = "HTTP/1.1";
    std::string s = log(req, res);
    // Sixteen characters: the separator's line end, the 12 of "200 HTTP/1.1", then three line
    // ends, for the status line, the blank line after the absent headers and the empty body.
    EXPECT_EQ(s.substr(s.size() - 16), "\n200 HTTP/1.1\n\n\n");
    // With no parameters the path ends the line, without a "?".
    EXPECT_NE(s.find("POST HTTP/1.1 /StopServer\n"), std::string::npos);
}

// A caller's bytes never start a line of their own in the log.
TEST(ExchangeText, ControlCharactersFromTheCallerAreEscaped) {
    httplib::Request req;
    req.method = "POST";
    req.version = "HTTP/1.1";
    req.path = "/Check\nPOST HTTP/1.1 /StopServer";
    req.params = {{"q\r", "a\x1b[2Jb"}};
    // 0x7f lies above the printable characters, so a test for bytes below 0x20 alone would miss
    // it.
    req.headers = {{"X-Note", "one\rtwo\x7f"}};
    httplib::Response res;
    res.status = 404;
    res.version = "HTTP/1.1";
    EXPECT_EQ(log(req, res),
              "================================\n"
              "POST HTTP/1.1 /Check\\x0aPOST HTTP/1.1 /StopServer?q\\x0d=a\\x1b[2Jb\n"
              "X-Note: one\\x0dtwo\\x7f\n"
              "--------------------------------\n"
              "404 HTTP/1.1\n"
              "\n"
              "\n");
}

TEST(ExchangeText, OverlongPieceIsCutAt8191) {
    httplib::Headers h = {{"X", std::string(9000, 'v')}};
    std::string s = dump_headers(h);
    // The full line would be 3 + 9000 + 1 = 9004 characters, so 8188 of the 9000 remain after "X:
    // ".
    EXPECT_EQ(s.size(), 8191u);
    EXPECT_EQ(s.back(), 'v');  // the line end was cut off
}

TEST(InferenceReply, MembersAppearOnlyWhenSet) {
    // The status is present in each reply, even when 0; an empty result and a zero time drop their
    // members. The result goes in as raw JSON, neither quoted nor escaped.
    struct Case {
        int status;
        std::string result;
        unsigned long t;
        std::string want;
    } cases[] = {
        {0, R"({"plates":[]})", 12, R"({"status":0,"result":{"plates":[]},"timePeriod":12})"},
        {0, R"({"a":1})", 0, R"({"status":0,"result":{"a":1}})"},
        {11, "", 3, R"({"status":11,"timePeriod":3})"},
        {1000, "", 0, R"({"status":1000})"},
        {-1, "", 18446744073709ul, R"({"status":-1,"timePeriod":18446744073709})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(formatInferenceReply(c.status, c.result, c.t), c.want);
    }
}

}  // namespace
