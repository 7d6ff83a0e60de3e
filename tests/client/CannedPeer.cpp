/*
 * Serves clients one at a time on a background thread: it accepts a connection, reads one HTTP
 * request up to its declared length, stores the raw bytes, then sends the canned reply or stays
 * silent until the client closes. Waits are short polls, so the loops notice the stop flag that
 * the destructor sets before it joins the thread. The request list is shared with the test thread
 * under a mutex.
 */
#include "CannedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kvtest {

namespace {

constexpr int pollMs = 20;

// Waits for fd to become readable; false on time-out.
bool readable(int fd) {
    // A time-out and a failed poll both give false. A hang-up counts as readable, so the recv that
    // follows gets to see it.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, pollMs) > 0;
}

size_t contentLength(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading line break keeps the name from matching inside another header. It is part of the
    // 17 characters skipped below; stoul then passes over blanks and stops at the line's end.
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
}

}  // namespace

std::string httpReply(const std::string& statusLine, const std::vector<std::string>& headers,
                      const std::string& body) {
    std::string out = "HTTP/1.1 " + statusLine + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

CannedPeer::CannedPeer(std::string reply) : m_reply(std::move(reply)) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, which getsockname reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listenFd, 16) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    m_port = ntohs(addr.sin_port);
    // Listening before the thread starts: a client started right after the
    // constructor waits in the backlog instead of being refused.
    m_thread = std::thread([this] { serve(); });
}

CannedPeer::~CannedPeer() {
    m_stop.store(true, std::memory_order_relaxed);
    // Joined before the close, because the thread still polls and accepts on this descriptor.
    m_thread.join();
    close(m_listenFd);
}

std::vector<std::string> CannedPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CannedPeer::serve() {
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (!readable(m_listenFd)) continue;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serveConnection(fd);
        close(fd);
    }
}

void CannedPeer::serveConnection(int fd) {
    std::string request;
    size_t wanted = std::string::npos;  // full request size, known once the head is in
    char buf[65536];
    while (!m_stop.load(std::memory_order_relaxed) && request.size() < wanted) {
        if (!readable(fd)) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;  // the client gave up before sending everything
        request.append(buf, static_cast<size_t>(n));
        auto headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
            // With the blank line found at 100 and a declared length of 20, wanted becomes 100 + 4
            // + 20 = 124.
            wanted = headEnd + 4 + contentLength(request.substr(0, headEnd + 2));
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before the reply goes out, so a client that has its answer is already on record.
        m_requests.push_back(request);
    }
    if (!m_reply.empty()) {
        send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        return;
    }
    // Silent peer: wait for the client's own time-out to close the connection.
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (readable(fd) && recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

}  // namespace kvtest
