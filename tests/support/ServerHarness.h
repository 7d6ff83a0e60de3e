// Helpers that start the real KavrixServer binary on a free loopback port and
// talk HTTP to it. Which engine it loads is chosen by the library search path:
// the scripted engine from tests/ or the real one beside the binary.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ChildProcess.h"

namespace kvtest {

enum class Engine { Scripted, Real };

std::string binPath(const std::string& name);  // a program in build/bin
std::string plateDataDir();                     // the shared labelled plate photos

// count consecutive loopback ports a server could bind right now (checked by
// binding each), outside the range the kernel gives outgoing connections;
// returns the first.
int freePorts(int count);
int freePort();  // freePorts(1)

// Polls POST /CheckRun until it answers 200 or the time is up.
bool waitUntilServing(int port, int timeoutMs);

// The smallest config file the server accepts, on the given port.
nlohmann::json minimalConfig(int port);

// A running server with its config in a temp dir. The constructor waits until
// it serves (ready() tells); the destructor kills it if a test did not stop it.
class RunningServer {
public:
    // config: the server config; its "port" is replaced by a free port.
    explicit RunningServer(nlohmann::json config, Engine engine = Engine::Scripted);
    // Starts the server with config text exactly as given (no port handling,
    // no readiness wait): for start-up failures.
    static std::unique_ptr<ChildProcess> launchRaw(const std::string& configPath, Engine engine);

    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    ChildProcess& process() { return *m_process; }
    const TempDir& dir() const { return m_dir; }
    httplib::Client client() const;

    // POST /StopServer, then wait for the process to end. Returns its exit
    // status, or a negative number when it did not end in time.
    int stop(int timeoutMs = 30000);

private:
    TempDir m_dir;
    int m_port = 0;
    bool m_ready = false;
    std::unique_ptr<ChildProcess> m_process;
};

// Environment that makes the server load the chosen engine.
std::map<std::string, std::string> engineEnvironment(Engine engine);

// A multipart/form-data body with boundary "B": one part per (name, content).
std::string multipartBody(const std::vector<std::pair<std::string, std::string>>& parts);

// Resident memory of a running process in bytes (0 when it cannot be read).
long long residentBytes(int pid);

// Posts bytes as the multipart part partName to /ImageInference.
httplib::Result postImage(httplib::Client& client, const std::string& bytes,
                          const std::string& partName = "image");

// One client connection to localhost:port for requests sent in pieces.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool connected() const { return m_fd >= 0; }
    bool send(const std::string& bytes);
    // Reads until a whole reply (by Content-Length) or EOF or the time is up.
    std::string receive(int timeoutMs = 10000);
    // Reads everything until the server ends the stream (closed() is then
    // true) or the time is up.
    std::string receiveUntilClosed(int timeoutMs = 10000);
    bool closed() const { return m_closed; }
    // Shuts down the sending side: the server reads the end of the stream.
    void hangUp();

private:
    std::string receiveWhile(int timeoutMs, bool untilClosed);
    int m_fd = -1;
    bool m_closed = false;
};

// Sends request bytes as they are over a new connection to localhost:port and
// returns everything the server sends until it closes the connection or the
// time is up. For requests a library client would not send.
std::string rawExchange(int port, const std::string& request, int timeoutMs = 10000);

// A reply as it came over the wire.
struct RawReply {
    int status = 0;  // 0 when nothing parseable came back
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const;
};
RawReply parseReply(const std::string& raw);

// A complete request: method, target, extra header lines ("Name: value"
// each) and body; adds Host, Content-Length and "Connection: close".
std::string buildRequest(const std::string& method, const std::string& target,
                         const std::vector<std::string>& headers = {}, const std::string& body = "");

}  // namespace kvtest
