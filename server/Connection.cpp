#include "Connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "ReplyBody.h"

namespace {

using Clock = std::chrono::steady_clock;

// See the thread-safety note in the header.
thread_local Connection* currentConnection = nullptr;

// Large enough that an upload is received in few calls; a request head is
// handed to the library a byte at a time from here.
const size_t receiveBufferBytes = 64 * 1024;
// How often an idle connection looks whether the server is stopping.
const int idleSliceMs = 50;

int msUntil(Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
}

// poll() for one event, retried when a signal interrupts it.
int pollFor(int fd, short events, int timeoutMs, short* revents = nullptr) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (revents != nullptr) *revents = p.revents;
    return r;
}

void addressOf(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

const char* reasonOf(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        default: return "Bad Request";
    }
}

}  // namespace

Connection::Connection(int fd, long long maxBodyBytes, int readTimeoutMs, int writeTimeoutMs,
                       std::function<bool()> serverStopping)
    : m_fd(fd),
      m_maxBodyBytes(maxBodyBytes),
      m_readTimeoutMs(readTimeoutMs),
      m_writeTimeoutMs(writeTimeoutMs),
      m_serverStopping(std::move(serverStopping)),
      m_buffer(receiveBufferBytes) {
    currentConnection = this;
}

Connection::~Connection() {
    if (currentConnection == this) currentConnection = nullptr;
}

Connection* Connection::current() { return currentConnection; }

bool Connection::waitForRequest(time_t idleSeconds) {
    if (m_begin < m_end) return true;
    const auto deadline = Clock::now() + std::chrono::seconds(idleSeconds);
    while (!m_serverStopping()) {
        const int slice = std::min(msUntil(deadline), idleSliceMs);
        if (slice <= 0) return false;
        // Readable is data or the client's end of stream; the library's
        // first read tells which.
        int r = pollFor(m_fd, POLLIN, slice);
        if (r != 0) return r > 0;
    }
    return false;
}

void Connection::beginRequest() {
    m_inHead = true;
    m_headBytes = 0;
    m_headEndMatched = 0;
    m_lineStart.clear();
    m_framingLines = 0;
    m_headDeadline = Clock::now() + requestHeadTimeout;
    m_bodyBytes = 0;
    m_noBody = false;
    m_refusal = Refusal::None;
    m_wroteReply = false;
    m_closeAfterReply = false;
}

bool Connection::mustClose() const { return m_closeAfterReply || m_abandoned || m_refusal != Refusal::None; }

int Connection::errorReplyStatus(int status) const {
    switch (m_refusal) {
        case Refusal::HeadTooLarge: return 431;
        case Refusal::HeadTimeout: return 408;
        case Refusal::BodyTooLarge: return 413;
        case Refusal::None: break;
    }
    return status;
}

void Connection::replyIfSilent() {
    if (m_wroteReply || m_abandoned || m_refusal == Refusal::None) return;
    const int status = errorReplyStatus(400);
    const std::string body = errorBodyText(status);
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nContent-Type: text/html\r\n\r\n" + body;
    write(reply.data(), reply.size());
}

bool Connection::callerGone() {
    if (m_begin < m_end) return false;  // it sent more: it is still there
    short revents = 0;
    if (pollFor(m_fd, POLLIN | POLLRDHUP, 0, &revents) <= 0) return false;
    if (revents & (POLLERR | POLLHUP)) return true;
    char c;
    ssize_t n = recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool Connection::is_readable() const { return m_begin < m_end || pollFor(m_fd, POLLIN, waitLimitMs()) > 0; }

bool Connection::is_writable() const { return !m_abandoned && pollFor(m_fd, POLLOUT, m_writeTimeoutMs) > 0; }

// How long one read may wait: the read time-out, and while a head is read,
// no longer than its deadline.
int Connection::waitLimitMs() const {
    return m_inHead ? std::min(m_readTimeoutMs, msUntil(m_headDeadline)) : m_readTimeoutMs;
}

ssize_t Connection::read(char* ptr, size_t size) {
    if (m_refusal != Refusal::None) return -1;
    if (size == 0 || (m_noBody && !m_inHead)) return 0;
    if (m_begin == m_end) {
        switch (fill()) {
            case Fill::EndOfStream: return 0;
            case Fill::Failed: return -1;
            case Fill::Filled: break;
        }
    }
    const size_t n = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer.data() + m_begin, n);
    m_begin += n;
    return account(ptr, n) ? static_cast<ssize_t>(n) : -1;
}

// Receives into the empty buffer, waiting no longer than waitLimitMs.
Connection::Fill Connection::fill() {
    m_begin = m_end = 0;
    for (;;) {
        int r = pollFor(m_fd, POLLIN, waitLimitMs());
        if (r == 0 && m_inHead && msUntil(m_headDeadline) == 0) {
            m_refusal = Refusal::HeadTimeout;
            return Fill::Failed;
        }
        if (r <= 0) return Fill::Failed;  // the read time-out, or an error
        ssize_t got = recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return Fill::EndOfStream;
        if (got < 0) return Fill::Failed;
        m_end = static_cast<size_t>(got);
        return Fill::Filled;
    }
}

// Counts bytes handed to the library against the head and body limits.
bool Connection::account(const char* bytes, size_t n) {
    size_t i = 0;
    for (; i < n && m_inHead; ++i) {
        noteHeadByte(bytes[i]);
        if (++m_headBytes > maxRequestHeadBytes) {
            m_refusal = Refusal::HeadTooLarge;
            return false;
        }
    }
    m_bodyBytes += n - i;
    if (m_maxBodyBytes > 0 && m_bodyBytes > static_cast<unsigned long long>(m_maxBodyBytes)) {
        m_refusal = Refusal::BodyTooLarge;
        return false;
    }
    return true;
}

// Follows the head a byte at a time: where it ends, and its framing headers.
void Connection::noteHeadByte(char c) {
    static const std::string framing[] = {"content-length:", "transfer-encoding:"};
    if (c == '\n') {
        m_headEndMatched = m_headEndMatched == 2 ? 3 : 1;
        for (const std::string& name : framing)
            if (m_lineStart.compare(0, name.size(), name) == 0) ++m_framingLines;
        m_lineStart.clear();
    } else {
        m_headEndMatched = c == '\r' && m_headEndMatched == 1 ? 2 : 0;
        if (m_lineStart.size() < framing[1].size())
            m_lineStart += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (m_headEndMatched == 3) m_inHead = false;
}

ssize_t Connection::write(const char* ptr, size_t size) {
    if (m_abandoned) return -1;
    size_t sent = 0;
    while (sent < size) {
        if (pollFor(m_fd, POLLOUT, m_writeTimeoutMs) <= 0) return -1;
        // MSG_NOSIGNAL: a caller that has gone must not end the process.
        ssize_t n = send(m_fd, ptr + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<size_t>(n);
        m_wroteReply = true;
    }
    return static_cast<ssize_t>(sent);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, len, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, len, ip, port);
}

void Connection::finish() {
    const bool unread = m_begin < m_end || pollFor(m_fd, POLLIN, 0) > 0;
    shutdown(m_fd, SHUT_WR);
    if (m_closeAfterReply || unread) linger();
    close(m_fd);
}

// Closing a socket with unread bytes makes the kernel answer with a reset,
// which can reach the client before it has read the reply. Reading to the
// client's end of stream (it got "Connection: close") avoids that.
void Connection::linger() {
    const auto deadline = Clock::now() + lingerTimeout;
    char scratch[16 * 1024];
    for (;;) {
        const int wait = msUntil(deadline);
        if (wait == 0 || pollFor(m_fd, POLLIN, wait) <= 0) return;
        ssize_t n = recv(m_fd, scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}
