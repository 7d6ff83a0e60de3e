#include "ServerHarness.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace kvtest {

std::string binPath(const std::string& name) { return std::string(KAVRIX_BIN_DIR) + "/" + name; }

// A missing folder would otherwise surface as an empty upload and a puzzling
// status, so the test that asked for the photos fails saying where they were
// looked for.
std::string plateDataDir() {
    const std::string dir = KAVRIX_PLATES_DIR;
    if (!std::filesystem::is_directory(dir)) {
        ADD_FAILURE() << "no plate photos at " << dir
                      << "; configure the build with -DKAVRIX_PLATES=DIR to point elsewhere";
    }
    return dir;
}

namespace {

// The lowest port the kernel hands to outgoing connections; ports below it
// are only ever taken by a program that asks for them by number.
int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low ? low : 32768;
}

// Whether a listener could take 127.0.0.1:port now, set up as the server's
// library sets its sockets up (SO_REUSEADDR).
bool bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Not a port the kernel picks (bind to port 0): that comes from the range
// outgoing connections use, and a client's port there, open or in TIME_WAIT
// for a minute after, keeps a server off it. Every test connection takes
// one, so a port handed out that way can be lost before the server binds it.
int freePorts(int count) {
    static std::mt19937 pick{std::random_device{}()};
    const int high = std::max(ephemeralLow(), 20000) - count;
    std::uniform_int_distribution<int> first(10000, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int p = first(pick);
        bool all = true;
        for (int i = 0; i < count && all; ++i) all = bindable(p + i);
        if (all) return p;
    }
    throw std::runtime_error("cannot find free ports");
}

int freePort() { return freePorts(1); }

bool waitUntilServing(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    httplib::Client cli("localhost", port);
    cli.set_connection_timeout(1, 0);
    while (std::chrono::steady_clock::now() < deadline) {
        auto res = cli.Post("/CheckRun");
        if (res && res->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string multipartBody(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string body;
    for (const auto& [name, content] : parts)
        body += "--B\r\nContent-Disposition: form-data; name=\"" + name +
                "\"; filename=\"f\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    return body + "--B--\r\n";
}

long long residentBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // reported in kB
    }
    return 0;
}

nlohmann::json minimalConfig(int port) {
    return {{"versionKVS", 1}, {"plateTemplates", nlohmann::json::array()}, {"port", port}};
}

std::map<std::string, std::string> engineEnvironment(Engine engine) {
    // LD_LIBRARY_PATH is searched before the binary's RUNPATH, which is how a
    // site swaps in another build of the engine without relinking.
    if (engine == Engine::Scripted) return {{"LD_LIBRARY_PATH", KAVRIX_SCRIPTED_ENGINE_DIR}};
    return {};
}

std::unique_ptr<ChildProcess> RunningServer::launchRaw(const std::string& configPath, Engine engine) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{binPath("KavrixServer"), configPath},
                                          engineEnvironment(engine));
}

RunningServer::RunningServer(nlohmann::json config, Engine engine) {
    m_port = freePort();
    config["port"] = m_port;
    std::string path = m_dir.write("server.json", config.dump(2));
    m_process = launchRaw(path, engine);
    // Sanitizer builds and the real engine's model loading start slowly.
    m_ready = waitUntilServing(m_port, 60000);
}

httplib::Client RunningServer::client() const {
    httplib::Client cli("localhost", m_port);
    cli.set_read_timeout(60, 0);
    return cli;
}

int RunningServer::stop(int timeoutMs) {
    auto cli = client();
    cli.Post("/StopServer");
    int status = 0;
    if (!m_process->waitExit(timeoutMs, &status)) return -1000;
    return status;
}

httplib::Result postImage(httplib::Client& client, const std::string& bytes, const std::string& partName) {
    httplib::MultipartFormDataItems items = {{partName, bytes, "image", "application/octet-stream"}};
    return client.Post("/ImageInference", items);
}

namespace {

int connectLocalhost(int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

// True once the headers and as many body bytes as Content-Length announces
// have arrived, so a kept-alive connection need not time out.
bool replyComplete(const std::string& raw) {
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = raw.substr(0, end);
    size_t p = head.find("\r\nContent-Length: ");
    if (p == std::string::npos) return false;
    size_t length = std::stoul(head.substr(p + 18));
    return raw.size() - (end + 4) >= length;
}

}  // namespace

RawConnection::RawConnection(int port) : m_fd(connectLocalhost(port)) {}

RawConnection::~RawConnection() {
    if (m_fd >= 0) close(m_fd);
}

bool RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

std::string RawConnection::receive(int timeoutMs) { return receiveWhile(timeoutMs, false); }

std::string RawConnection::receiveUntilClosed(int timeoutMs) { return receiveWhile(timeoutMs, true); }

void RawConnection::hangUp() {
    if (m_fd >= 0) shutdown(m_fd, SHUT_WR);
}

std::string RawConnection::receiveWhile(int timeoutMs, bool untilClosed) {
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (m_fd >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_closed = true;
            break;
        }
        reply.append(buf, static_cast<size_t>(n));
        if (!untilClosed && replyComplete(reply)) break;
    }
    return reply;
}

std::string rawExchange(int port, const std::string& request, int timeoutMs) {
    RawConnection c(port);
    if (!c.send(request)) return "";
    return c.receive(timeoutMs);
}

std::string RawReply::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

RawReply parseReply(const std::string& raw) {
    RawReply r;
    size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        size_t next = raw.find("\r\n", line);
        std::string h = raw.substr(line, next - line);
        size_t colon = h.find(": ");
        if (colon != std::string::npos) r.headers.emplace(h.substr(0, colon), h.substr(colon + 2));
        line = next + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

std::string buildRequest(const std::string& method, const std::string& target,
                         const std::vector<std::string>& headers, const std::string& body) {
    std::string s = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    for (const auto& h : headers) s += h + "\r\n";
    if (method == "POST" || !body.empty()) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return s + "\r\n" + body;
}

}  // namespace kvtest
