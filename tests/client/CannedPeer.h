// A loopback HTTP peer that answers every request with the same canned bytes,
// for replies a real server will not produce (no Content-Type, odd statuses,
// bodies with NUL bytes, no reply at all). It records each raw request so a
// test can check what the client sent. Runs one serving thread; the public
// functions may be called from the test thread at any time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class CannedPeer {
public:
    // reply: the full HTTP response written after each request, after which
    // the connection is closed. Empty: never answer; hold the connection until
    // the client gives up and closes it.
    explicit CannedPeer(std::string reply);
    ~CannedPeer();
    CannedPeer(const CannedPeer&) = delete;
    CannedPeer& operator=(const CannedPeer&) = delete;

    int port() const { return m_port; }
    std::vector<std::string> requests() const;  // each complete request, head and body

private:
    void serve();
    void serveConnection(int fd);

    // Constant after construction.
    const std::string m_reply;
    int m_listenFd = -1;
    int m_port = 0;

    std::atomic<bool> m_stop{false};  // set once by the destructor; relaxed polling is enough
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;  // guarded by m_mutex
    std::thread m_thread;
};

// A full HTTP/1.1 response with the given status line tail, header lines and
// body; Content-Length is added.
std::string httpReply(const std::string& statusLine, const std::vector<std::string>& headers,
                      const std::string& body);

}  // namespace kvtest
