// Drives the real KavrixClient binary: against a canned loopback peer for the
// odd replies, against nothing for the error lines, and against the real
// server with the scripted engine for the whole road.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CannedPeer.h"
#include "ChildProcess.h"
#include "ErrorText.h"
#include "ServerHarness.h"

namespace kvtest {
namespace {

const std::string usageText =
    "Kavrix Recognition Systems (c) 2026 KavrixClient - client for Kavrix Inference Server\n"
    "Run:\n"
    " -p   - port of server: KavrixClient.exe -p <port>\n";

// Bytes a text-mode read or a C-string copy would damage.
const std::string binaryImage = std::string("\xFF\xD8\xFF\xE0\0\r\n\x1A--x\0", 13) + "tail";

// The client in its own working directory, which holds image2.jpg with
// imageBytes, or no such file when imageBytes is nullopt. The process member
// is destroyed first, so the client is dead before its directory goes.
struct ClientRun {
    TempDir dir;
    std::unique_ptr<ChildProcess> process;
};

// The image is written before the process starts, so the client's first request can already find
// it. Callers that leave out imageBytes get binaryImage; passing nullopt is the way to run without
// a file.
std::unique_ptr<ClientRun> startClient(const std::vector<std::string>& args,
                                       const std::optional<std::string>& imageBytes = binaryImage) {
    auto run = std::make_unique<ClientRun>();
    if (imageBytes) run->dir.write("image2.jpg", *imageBytes);
    std::vector<std::string> argv{binPath("KavrixClient")};
    argv.insert(argv.end(), args.begin(), args.end());
    run->process = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{}, run->dir.path());
    return run;
}

// Polls until cond holds; the deadline only guards against a hang.
bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so it is tried at least once even with a
    // time-out of zero.
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Counts line ends, not replies, so a body with its own line breaks adds to the count. The client
// keeps printing, so the output may already hold more than minLines when this returns true;
// callers compare only the part they waited for.
bool outputHas(ClientRun& run, size_t minLines) {
    return waitFor([&] {
        auto out = run.process->out();
        return static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >= minLines;
    }, 10000);
}

// Only text closed by a line break is returned: "a\nb" gives just "a". The output is read while
// the client is still writing, so a half-written last line is left out instead of being compared.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    return out;
}

// What the client prints for one reply.
std::string printed(const std::string& status, const std::string& contentType, const std::string& body) {
    // Empty fields keep their line: status 204 with no type and no body gives "204\n\n\n", so a
    // reply whose body has no line break takes three lines.
    return status + "\n" + contentType + "\n" + body + "\n";
}

TEST(ClientCommandLine, RefusedLinesPrintUsageAndExitZero) {
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{}},
        {{"-p"}},
        {{"-p", "8080", "extra"}},
        {{"8080"}},
        {{"-P", "8080"}},
        {{"--p", "8080"}},
        {{"-s", "8080"}},
        // Not a number at all, or one that does not fit an int.
        {{"-p", "abc"}},
        {{"-p", ""}},
        {{"-p", "- 80"}},
        {{"-p", "99999999999"}},
    };
    for (const auto& c : cases) {
        // Brackets make an empty argument visible: {"-p", ""} is traced as [-p][], which differs
        // from [-p] alone.
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE("args " + shown);
        auto run = startClient(c.args);
        // Starts at a value no case expects, so a status that was never filled in can't pass for a
        // clean exit.
        int status = -1;
        ASSERT_TRUE(run->process->waitExit(5000, &status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(run->process->out(), usageText);
        EXPECT_EQ(run->process->err(), "");
    }
}

// Each spelling must lead to the same peer: leading blanks, a plus sign and zeros are accepted,
// and whatever follows the digits is dropped. The zeros must not turn the number octal. One peer
// serves the whole table, since each client is gone before the next one starts.
TEST(ClientCommandLine, PortIsTheLeadingNumberOfItsArgument) {
    CannedPeer peer(httpReply("200 OK", {"Content-Type: text/plain"}, "OK"));
    const std::string port = std::to_string(peer.port());
    struct Case {
        std::string portArg;
    };
    const Case cases[] = {{port}, {port + "abc"}, {port + ".5"}, {" \t" + port}, {"+" + port}, {"000" + port}};
    for (const auto& c : cases) {
        SCOPED_TRACE("port argument [" + c.portArg + "]");
        auto run = startClient({"-p", c.portArg});
        // Three lines make up one reply here: status, content type and body.
        ASSERT_TRUE(outputHas(*run, 3)) << run->process->out();
        const std::string expected = printed("200", "text/plain", "OK");
        // Only the start is compared, because the client goes on asking and may have printed
        // further replies by now.
        EXPECT_EQ(run->process->out().substr(0, expected.size()), expected);
        EXPECT_TRUE(run->process->running());
    }
}

TEST(ClientReplies, EveryReplyIsPrintedAsStatusContentTypeAndBody) {
    struct Case {
        std::string name;
        std::string reply;
        std::string expected;
    };
    // The explicit length keeps the zero byte and the "c" after it; without it the string would
    // end at "b". The line break inside makes this reply print as four lines, so the wait below is
    // for eight.
    const std::string nulBody("a\nb\0c", 5);
    const Case cases[] = {
        {"json reply", httpReply("200 OK", {"Content-Type: application/json"}, R"({"status":0})"),
         printed("200", "application/json", R"({"status":0})")},
        {"no content type", httpReply("200 OK", {}, "OK"), printed("200", "", "OK")},
        {"not found", httpReply("404 Not Found", {"Content-Type: text/html"}, "Error 404"),
         printed("404", "text/html", "Error 404")},
        {"server error", httpReply("500 Internal Server Error", {"Content-Type: text/html"}, "Error 500"),
         printed("500", "text/html", "Error 500")},
        {"first of two content types, any case",
         httpReply("200 OK", {"content-TYPE: text/plain", "Content-Type: application/json"}, "x"),
         printed("200", "text/plain", "x")},
        {"body byte for byte", httpReply("200 OK", {"Content-Type: application/octet-stream"}, nulBody),
         printed("200", "application/octet-stream", nulBody)},
        {"empty body", httpReply("204 No Content", {}, ""), printed("204", "", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedPeer peer(c.reply);
        auto run = startClient({"-p", std::to_string(peer.port())});
        // Two replies in a row: the loop goes on after printing.
        ASSERT_TRUE(outputHas(*run, 2 * static_cast<size_t>(std::count(c.expected.begin(), c.expected.end(), '\n'))));
        // Each expected text ends in a line break, so once the counted lines are there, both
        // printouts are complete. Comparing them back to back also shows that nothing is printed
        // between two replies.
        EXPECT_EQ(run->process->out().substr(0, 2 * c.expected.size()), c.expected + c.expected);
    }
}

TEST(ClientRequest, PostsTheImageFileAsOneMultipartPartPerRequest) {
    struct Case {
        std::string name;
        std::optional<std::string> imageFile;  // nullopt: no image2.jpg at all
        std::string partContent;
    };
    const Case cases[] = {
        {"binary image", binaryImage, binaryImage},
        {"missing file posts an empty part", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedPeer peer(httpReply("200 OK", {}, "OK"));
        auto run = startClient({"-p", std::to_string(peer.port())}, c.imageFile);
        // Waits on what the peer has recorded, not on the client's output. Two requests are needed
        // for the boundary comparison at the end.
        ASSERT_TRUE(waitFor([&] { return peer.requests().size() >= 2; }, 10000));
        EXPECT_EQ(run->process->err(), "");

        std::vector<std::string> boundaries;
        // requests() returns a copy, so the list stays fixed during the loop while the client
        // keeps posting. It may hold more than two requests, and each one is checked.
        for (const auto& req : peer.requests()) {
            // rfind with position 0 can only match at the very start, so this tests the request
            // line itself.
            EXPECT_EQ(req.rfind("POST /ImageInference HTTP/1.1\r\n", 0), 0u) << req;
            EXPECT_NE(req.find("\r\nConnection: close\r\n"), std::string::npos);
            const std::string marker = "Content-Type: multipart/form-data; boundary=";
            auto at = req.find(marker);
            ASSERT_NE(at, std::string::npos);
            // The value runs from the end of the marker to the end of that line. With the marker,
            // 44 characters long, at 100 and the line break at 160, the boundary starts at 144 and
            // has 160 - 100 - 44 = 16 characters.
            std::string boundary = req.substr(at + marker.size(), req.find("\r\n", at) - at - marker.size());
            boundaries.push_back(boundary);
            std::string body = req.substr(req.find("\r\n\r\n") + 4);
            // The whole body is compared, so a second part, a changed image byte or a missing
            // closing delimiter fails. For the missing file, the part's blank line is followed
            // directly by the line break that opens the closing delimiter.
            EXPECT_EQ(body, "--" + boundary + "\r\n" +
                                "Content-Disposition: form-data; name=\"image\"; filename=\"image\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n" +
                                c.partContent + "\r\n--" + boundary + "--\r\n");
        }
        // Both elements exist here: at least two requests were waited for, and a request without a
        // boundary would have ended the test inside the loop.
        EXPECT_NE(boundaries[0], boundaries[1]) << "each request needs a fresh boundary";
    }
}

TEST(ClientErrors, NoServerGivesOneConnectionErrorLinePerAttempt) {
    // No range test on the port: numbers no TCP port can have reach the HTTP
    // client as they are and fail like a port nobody listens on.
    const std::string ports[] = {std::to_string(freePort()), "0", "-5", "70000"};
    for (const auto& port : ports) {
        SCOPED_TRACE("port " + port);
        auto run = startClient({"-p", port});
        // One line per attempt; attempts follow each other at once.
        ASSERT_TRUE(outputHas(*run, 20));
        auto all = lines(run->process->out());
        // The wait above guarantees twenty complete lines, so the index stays in range; later
        // attempts may have added more.
        for (size_t i = 0; i < 20; ++i) EXPECT_EQ(all[i], "error code: Could not establish connection (2)");
    }
}

TEST(ClientErrors, ReplyLateByMoreThanFiveSecondsGivesReadErrorLine) {
    CannedPeer silent("");
    // Taken before the client starts, so its start-up time can only lengthen the measured wait,
    // never make an early time-out look long enough.
    auto started = std::chrono::steady_clock::now();
    auto run = startClient({"-p", std::to_string(silent.port())});
    ASSERT_TRUE(outputHas(*run, 1));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(lines(run->process->out())[0], "error code: Failed to read connection (4)");
    // Leaves 100 ms of slack below five seconds. The upper bound comes from outputHas, which gives
    // up after ten seconds.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

TEST(ClientErrors, EveryLibraryErrorKindHasItsOwnText) {
    std::set<std::string> seen;
    // Walks the numeric values from Success to ConnectionTimeout, so it relies on the enumerators
    // between them having no gaps. An enumerator placed after ConnectionTimeout would not be
    // visited.
    for (int e = static_cast<int>(httplib::Error::Success); e <= static_cast<int>(httplib::Error::ConnectionTimeout);
         ++e) {
        auto text = kavrix::errorText(static_cast<httplib::Error>(e));
        SCOPED_TRACE("error " + std::to_string(e) + " " + text);
        // "Invalid" is the text for unknown values, as the check with 99 shows, so a kind that has
        // no text of its own fails here.
        EXPECT_NE(text, "Invalid");
        EXPECT_TRUE(seen.insert(text).second) << "duplicate text";
    }
    EXPECT_EQ(kavrix::errorText(httplib::Error::Connection), "Could not establish connection");
    EXPECT_EQ(kavrix::errorText(httplib::Error::Read), "Failed to read connection");
    EXPECT_EQ(kavrix::errorText(static_cast<httplib::Error>(99)), "Invalid");
}

TEST(ClientAgainstServer, PrintsEachInferenceReply) {
    auto config = minimalConfig(0);
    RunningServer server(config, Engine::Scripted);
    ASSERT_TRUE(server.ready()) << server.process().out() << server.process().err();
    auto run = startClient({"-p", std::to_string(server.port())}, std::string("plain bytes, not a script"));
    ASSERT_TRUE(outputHas(*run, 6)) << run->process->out();
    auto all = lines(run->process->out());
    for (size_t reply = 0; reply < 2; ++reply) {
        SCOPED_TRACE("reply " + std::to_string(reply));
        EXPECT_EQ(all[3 * reply], "200");
        EXPECT_EQ(all[3 * reply + 1], "application/json");
        // Text that is not JSON makes parse throw, which fails the test.
        auto body = nlohmann::json::parse(all[3 * reply + 2]);
        EXPECT_EQ(body.at("status"), 0);
        EXPECT_TRUE(body.contains("result")) << all[3 * reply + 2];
    }
    run.reset();  // the client must not keep posting while the server stops
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace kvtest
