// HAProxy in front of real KavrixServer processes on loopback, configured by
// deploy/haproxy-config.sh: how requests spread, what a server killed under
// load costs, a restarted server rejoining, and what the proxy stops before
// it reaches a server (slow headers, header floods, large or chunked bodies,
// and every route but the three clients use, above all /StopServer).
// The scripted engine stands in where the real one would only be slow; the
// start script runs the real one and reads a plate.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EngineCallLog.h"
#include "ServerHarness.h"

namespace {

using nlohmann::json;

// Connections each server serves at once; a client that holds that many
// starves it (README.md, "Operating limits").
constexpr int serverPoolThreads = 8;

const std::string deployDir = KAVRIX_DEPLOY_DIR;

template <typename Condition>
bool waitUntil(Condition done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A scripted-engine server with its own call log, so a test can tell which
// server ran a job. It can be killed and started again on the same port.
class Backend {
public:
    Backend() : m_port(kvtest::freePort()) {
        json cfg = kvtest::minimalConfig(m_port);
        cfg["pathToConfigForLibrary"] = m_calls.engineConfig();
        cfg["maxImagesInQueue"] = 100;
        m_config = m_dir.write("server.json", cfg.dump());
        start();
    }
    ~Backend() {
        if (m_process && m_process->running()) {
            httplib::Client("localhost", m_port).Post("/StopServer");
            m_process->waitExit(30000);
        }
    }
    void start() {
        m_process = kvtest::RunningServer::launchRaw(m_config, kvtest::Engine::Scripted);
        m_ready = kvtest::waitUntilServing(m_port, 60000);
    }
    void kill() {
        m_process->sendSignal(SIGKILL);
        m_process->waitExit(10000);
    }
    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    size_t jobs() const { return m_calls.inferences(); }

private:
    kvtest::TempDir m_dir;
    kvtest::EngineCallLog m_calls{m_dir};
    int m_port;
    std::string m_config;
    bool m_ready = false;
    std::unique_ptr<kvtest::ChildProcess> m_process;
};

// HAProxy with the rendered config, in the foreground. A short health-check
// period lets a dead server leave and a restarted one rejoin quickly.
class Proxy {
public:
    Proxy(const std::vector<int>& serverPorts, const std::vector<std::string>& options = {}) {
        std::string ports;
        for (int p : serverPorts) ports += (ports.empty() ? "" : ",") + std::to_string(p);
        std::vector<std::string> argv = {deployDir + "/haproxy-config.sh", "--front-port", std::to_string(m_port),
                                         "--servers", ports, "--check-interval", "200ms"};
        argv.insert(argv.end(), options.begin(), options.end());
        kvtest::Ended rendered = kvtest::runToEnd(argv);
        EXPECT_EQ(rendered.status, 0) << rendered.err;
        std::string config = m_dir.write("haproxy.cfg", rendered.out);
        m_process = std::make_unique<kvtest::ChildProcess>(
            std::vector<std::string>{KAVRIX_HAPROXY, "-db", "-f", config});
        m_ready = kvtest::waitUntilServing(m_port, 10000);
    }
    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    std::string log() const { return m_process->err() + m_process->out(); }
    httplib::Client client() const {
        httplib::Client cli("127.0.0.1", m_port);
        cli.set_read_timeout(60, 0);
        return cli;
    }

private:
    kvtest::TempDir m_dir;
    int m_port = kvtest::freePort();
    bool m_ready = false;
    std::unique_ptr<kvtest::ChildProcess> m_process;
};

// Whether a reply is a recognition that succeeded; otherwise what came back.
std::string failureOf(const httplib::Result& res) {
    if (!res) return "no reply: " + httplib::to_string(res.error());
    if (res->status != 200) return "HTTP " + std::to_string(res->status) + " " + res->body;
    json body = json::parse(res->body, nullptr, false);
    if (!body.is_object() || body.value("status", -1) != 0) return "reply " + res->body;
    return "";
}

// Clients that each post `perClient` scripted jobs through the proxy, one
// after another, and keep every failure.
class Load {
public:
    Load(const Proxy& proxy, int clients, int perClient, const std::string& job) {
        for (int c = 0; c < clients; ++c) {
            m_threads.emplace_back([this, &proxy, perClient, job] {
                auto cli = proxy.client();
                for (int i = 0; i < perClient; ++i) {
                    std::string failure = failureOf(kvtest::postImage(cli, job));
                    if (!failure.empty()) {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_failures.push_back(failure);
                    }
                    ++m_done;
                }
            });
        }
    }
    ~Load() { join(); }
    int done() const { return m_done; }
    // Waits for every client to finish; returns the failures.
    std::vector<std::string> join() {
        for (auto& t : m_threads) {
            if (t.joinable()) t.join();
        }
        return m_failures;
    }

private:
    std::atomic<int> m_done{0};
    std::mutex m_mutex;
    std::vector<std::string> m_failures;  // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

class ScaleOut : public testing::Test {
protected:
    void SetUp() override {
        for (auto& b : backends) ASSERT_TRUE(b.ready()) << "a scripted server did not start";
    }
    std::vector<int> ports() const { return {backends[0].port(), backends[1].port()}; }
    size_t totalJobs() const { return backends[0].jobs() + backends[1].jobs(); }

    Backend backends[2];
};

TEST_F(ScaleOut, RequestsSpreadAcrossServers) {
    Proxy proxy(ports());
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    // Jobs that take a moment, four at a time: leastconn hands each request to
    // the server with fewer in progress.
    Load load(proxy, 4, 10, R"({"delayMs": 30})");
    std::vector<std::string> failures = load.join();
    EXPECT_TRUE(failures.empty()) << joined(failures);
    EXPECT_EQ(totalJobs(), 40u);
    EXPECT_GE(backends[0].jobs(), 10u);
    EXPECT_GE(backends[1].jobs(), 10u);
}

TEST_F(ScaleOut, ServerKilledUnderLoadCostsNoRequestAndRejoinsWhenRestarted) {
    Proxy proxy(ports());
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    {
        // Jobs the size of a camera photo (the scripted engine ignores the
        // padding), so the requests the proxy sends again are real uploads.
        const std::string photoSizedJob = R"({"delayMs": 40})" + std::string(300 * 1024, ' ');
        Load load(proxy, 4, 25, photoSizedJob);
        // Both servers are busy by now (two requests each), so the kill lands
        // on jobs in progress and on connections the proxy is about to open.
        ASSERT_TRUE(waitUntil([&] { return load.done() >= 10; }, 30000));
        const size_t ranBeforeKill = backends[0].jobs();
        backends[0].kill();
        std::vector<std::string> failures = load.join();
        EXPECT_TRUE(failures.empty()) << failures.size() << " of 100 requests failed:\n"
                                      << joined(failures) << proxy.log();
        EXPECT_GT(ranBeforeKill, 0u);
    }

    // Started again on its port, the server is taken back once a health check
    // passes, and gets work again.
    const size_t before = backends[0].jobs();
    backends[0].start();
    ASSERT_TRUE(backends[0].ready());
    auto cli = proxy.client();
    bool rejoined = waitUntil(
        [&] {
            EXPECT_EQ(failureOf(kvtest::postImage(cli, R"({"delayMs": 5})")), "");
            return backends[0].jobs() > before;
        },
        20000);
    EXPECT_TRUE(rejoined) << "the restarted server got no request\n" << proxy.log();
}

TEST_F(ScaleOut, SlowConnectionsStopAtTheProxy) {
    Proxy proxy(ports());
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    // As many connections as a server has threads, each stuck in its headers
    // or, for every other one, in its body.
    const std::string stuckInHeaders = "POST /CheckRun HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
    const std::string stuckInBody =
        "POST /ImageInference HTTP/1.1\r\nHost: localhost\r\n"
        "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 1000\r\n\r\n--B\r\n";
    std::vector<std::unique_ptr<kvtest::RawConnection>> slow;
    for (int i = 0; i < serverPoolThreads; ++i) {
        slow.push_back(std::make_unique<kvtest::RawConnection>(proxy.port()));
        ASSERT_TRUE(slow.back()->send(i % 2 ? stuckInBody : stuckInHeaders));
    }
    auto cli = proxy.client();
    cli.set_read_timeout(5, 0);
    for (int i = 0; i < 5; ++i) {
        auto res = cli.Post("/CheckRun");
        ASSERT_TRUE(res) << "/CheckRun through the proxy went unanswered";
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "OK");
    }
    // The proxy ends them itself once its request time-out (5 s) is up; none
    // of them reached a server.
    for (auto& c : slow) EXPECT_EQ(kvtest::parseReply(c->receive(15000)).status, 408);
    EXPECT_EQ(totalJobs(), 0u);
}

TEST_F(ScaleOut, ProxyRefusesOversizedRequestsBeforeAnyServer) {
    Proxy proxy(ports(), {"--max-body", "100000", "--max-header", "4096"});
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    std::vector<std::string> manyHeaders;
    for (int i = 0; i < 80; ++i) manyHeaders.push_back("X-H" + std::to_string(i) + ": 1");
    const std::string multipart = "Content-Type: multipart/form-data; boundary=B";
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"a request within the limits", kvtest::buildRequest("POST", "/CheckRun"), 200},
        {"a header block over the limit",
         kvtest::buildRequest("POST", "/CheckRun", {"X-Pad: " + std::string(5000, 'a')}), 400},
        {"more headers than allowed", kvtest::buildRequest("POST", "/CheckRun", manyHeaders), 400},
        {"a declared body over the limit, never sent",
         "POST /ImageInference HTTP/1.1\r\nHost: localhost\r\n" + multipart +
             "\r\nContent-Length: 100001\r\nConnection: close\r\n\r\n",
         413},
        {"a chunked body",
         "POST /ImageInference HTTP/1.1\r\nHost: localhost\r\n" + multipart +
             "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kvtest::parseReply(kvtest::rawExchange(proxy.port(), c.request)).status, c.status);
    }
    EXPECT_EQ(totalJobs(), 0u) << "a refused upload reached a server";
}

// The body of a reply, without the "timePeriod" of a recognition, which
// depends on the machine.
std::string bodyOf(const kvtest::RawReply& reply) {
    json body = json::parse(reply.body, nullptr, false);
    if (!body.is_object()) return reply.body;
    body.erase("timePeriod");
    return body.dump();
}

// "<status> <HTTP version>" of a POST sent by curl over HTTP/2 without an
// upgrade (the proxy takes HTTP/2 on its front port; a server does not).
std::string postOverHttp2(int port, const std::string& target) {
    kvtest::Ended curl = kvtest::runToEnd({"/usr/bin/env", "curl", "-s", "-o", "/dev/null", "-w",
                                           "%{http_code} %{http_version}", "--http2-prior-knowledge",
                                           "--path-as-is", "--max-time", "10", "-d", "",
                                           "http://127.0.0.1:" + std::to_string(port) + target});
    if (curl.status != 0) return "curl ended with " + std::to_string(curl.status) + ": " + curl.err;
    return curl.out;
}

// A server stops on POST /StopServer and decodes percent escapes in the
// path before it matches a route, so no spelling of that route may pass the
// front port; the routes clients use still do. One stop request that got
// through would take a server down for good in this test, a second the other.
class ScaleOutRoutes : public ScaleOut {
protected:
    void expectBothServersServe() {
        for (const Backend& b : backends) {
            auto res = httplib::Client("localhost", b.port()).Post("/CheckRun");
            ASSERT_TRUE(res) << "the server on port " << b.port() << " no longer answers";
            EXPECT_EQ(res->body, "OK");
        }
    }
};

TEST_F(ScaleOutRoutes, FrontPortForwardsOnlyTheRoutesClientsUse) {
    Proxy proxy(ports());
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    const std::string multipart = "Content-Type: multipart/form-data; boundary=B";
    const std::string upload = kvtest::multipartBody({{"image", "a photo"}});
    struct Refused {
        const char* what;
        std::string request;
    } refused[] = {
        {"the stop route", kvtest::buildRequest("POST", "/StopServer")},
        {"the stop route with a query", kvtest::buildRequest("POST", "/StopServer?now=1")},
        {"a letter of it percent-encoded", kvtest::buildRequest("POST", "/%53topServer")},
        {"a doubled slash", kvtest::buildRequest("POST", "//StopServer")},
        {"a dot segment after an allowed route", kvtest::buildRequest("POST", "/CheckRun/../StopServer")},
        {"the absolute form", kvtest::buildRequest("POST", "http://localhost/StopServer")},
        // The absolute form reaches a server as it came, so it is refused
        // even for an allowed route, and so is a request line that claims
        // HTTP/2 on an HTTP/1 connection.
        {"the absolute form of an allowed route", kvtest::buildRequest("POST", "http://localhost/CheckRun")},
        {"the absolute form claiming HTTP/2.0",
         "POST http://localhost/CheckRun HTTP/2.0\r\nHost: localhost\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n"},
        {"an upload to a look-alike of the upload route",
         kvtest::buildRequest("POST", "/ImageInference/", {multipart}, upload)},
        {"an allowed route in other letter case", kvtest::buildRequest("POST", "/checkrun")},
        {"GET of an allowed route", kvtest::buildRequest("GET", "/CheckRun")},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kvtest::parseReply(kvtest::rawExchange(proxy.port(), c.request)).status, 403);
    }

    struct Forwarded {
        const char* what;
        std::string request;
        int status;
        std::string body;
        std::string location;  // the Location header, "" when none
    } forwarded[] = {
        {"the health route", kvtest::buildRequest("POST", "/CheckRun"), 200, "OK", ""},
        {"a query is no part of the path, here or on the server",
         kvtest::buildRequest("POST", "/CheckRun?next=/StopServer"), 200, "OK", ""},
        {"the root", kvtest::buildRequest("POST", "/"), 302, "", "/CheckRun"},
        {"a recognition", kvtest::buildRequest("POST", "/ImageInference", {multipart}, upload), 200,
         R"({"result":{"bytes":7},"status":0})", ""},
    };
    for (const Forwarded& c : forwarded) {
        SCOPED_TRACE(c.what);
        kvtest::RawReply reply = kvtest::parseReply(kvtest::rawExchange(proxy.port(), c.request));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(bodyOf(reply), c.body);
        EXPECT_EQ(reply.header("Location"), c.location);
    }
    EXPECT_EQ(totalJobs(), 1u) << "only the recognition should have reached the engine";
    expectBothServersServe();
}

TEST_F(ScaleOutRoutes, Http2ClientsMeetTheSameRoutes) {
    Proxy proxy(ports());
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    struct Case {
        const char* target;
        std::string reply;
    } cases[] = {
        {"/CheckRun", "200 2"},
        {"/CheckRun?next=/StopServer", "200 2"},
        {"/StopServer", "403 2"},
        {"/%53topServer", "403 2"},
        {"//StopServer", "403 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(postOverHttp2(proxy.port(), c.target), c.reply);
    }
    expectBothServersServe();
}

// deploy/scaleout.sh, stopped the way an operator stops it: SIGTERM, after
// which it stops HAProxy and its servers before it ends.
class ScaleOutScript {
public:
    explicit ScaleOutScript(const std::vector<std::string>& argv) : m_process(argv) {}
    ~ScaleOutScript() { stop(); }
    int stop() {
        int status = -1000;
        m_process.sendSignal(SIGTERM);
        m_process.waitExit(60000, &status);
        return status;
    }
    kvtest::ChildProcess& process() { return m_process; }

private:
    kvtest::ChildProcess m_process;
};

TEST(ScaleOutScript, RealEngineServersReadAPlateThroughTheFrontPort) {
    kvtest::TempDir dir;
    json cfg = kvtest::minimalConfig(0);
    cfg["plateTemplates"] = {"br"};
    const std::string config = dir.write("server.json", cfg.dump());
    // The ports are free when chosen, but a test running beside this one
    // may take one before the script's servers bind it; the server then
    // says so and the script ends, and a new set of ports is tried.
    int front = 0, first = 0;
    std::unique_ptr<ScaleOutScript> started;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        first = kvtest::freePorts(3);  // two servers, then the front port
        front = first + 2;
        auto script = std::make_unique<ScaleOutScript>(std::vector<std::string>{
            deployDir + "/scaleout.sh", "-n", "2", "--front-port", std::to_string(front), "--first-port",
            std::to_string(first), "--config", config, "--server", kvtest::binPath("KavrixServer"), "--run-dir",
            dir.file("run")});
        ASSERT_TRUE(waitUntil([&] { return script->process().out().find("[scaleout] ready") != std::string::npos ||
                                           !script->process().running(); },
                              120000));
        if (script->process().running()) {
            started = std::move(script);
        } else {
            const std::string said = script->process().out() + script->process().err();
            ASSERT_NE(said.find("cannot listen on localhost port"), std::string::npos) << said;
        }
    }
    ASSERT_TRUE(started) << "the ports were taken three times in a row";
    ScaleOutScript& script = *started;

    httplib::Client cli("127.0.0.1", front);
    cli.set_read_timeout(60, 0);
    auto res = kvtest::postImage(cli, kvtest::readFile(kvtest::plateDataDir() + "/br/AYO9034.jpg"));
    ASSERT_TRUE(res);
    json reply = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << res->body;
    EXPECT_EQ(reply["status"], 0);
    ASSERT_FALSE(reply["result"]["plates"].empty()) << res->body;
    EXPECT_EQ(reply["result"]["plates"][0]["text"], "AYO9034");

    // SIGTERM ends the script with status 143 after it stopped everything.
    EXPECT_EQ(script.stop(), 143) << script.process().err();
    for (int port : {front, first, first + 1}) {
        EXPECT_FALSE(kvtest::RawConnection(port).connected()) << "port " << port << " still serves";
    }
}

}  // namespace
