// One accepted client connection, as the HTTP library reads and writes it.
//
// The library reads every request through a Stream. Its own socket stream is
// made afresh for each request on a connection, so bytes it has read ahead
// (a pipelined request) are lost; it keeps a connection open after any
// reply, so the unread body of a refused request would be parsed as the next
// request; and it bounds neither the size of a request head nor the time the
// head takes to arrive. This stream lives as long as the connection instead:
//   - bytes read ahead stay buffered for the next request;
//   - a head (request line and headers) larger than maxRequestHeadBytes, or
//     not whole within requestHeadTimeout of its first byte, fails the read
//     and the reply becomes 431 or 408;
//   - a request that declares no body has none (the library would read
//     one until the read time-out, the rule for replies, not requests);
//   - a body larger than the upload limit fails the read and the reply
//     becomes 413; this also bounds chunked bodies, which declare no size
//     (their chunk framing counts);
//   - after an error reply (status 400 or above) the connection is closed,
//     so nothing a refused request sent is ever read as a request;
//   - a connection whose caller has gone before its job started gets no
//     reply at all.
// Closing sends the end of the stream first and then discards what the
// client still sends for at most lingerTimeout, so that a client still
// sending a refused body reads its error reply instead of a reset.
//
// Thread-safety: none, but for callerGone(). One pool thread owns a
// connection from accept to close; current() lets the hooks that thread runs
// reach it. While that thread waits for a job, the worker may call
// callerGone(), which only looks at the socket and the buffer bounds, which
// nothing changes during the wait.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <vector>

// Limits on one request besides "maxUploadBytes".
const size_t maxRequestHeadBytes = 64 * 1024;
const std::chrono::seconds requestHeadTimeout{10};
// The longest a closing connection is read (and discarded) after its reply.
const std::chrono::seconds lingerTimeout{2};

class Connection : public httplib::Stream {
public:
    // fd: the accepted socket, closed by finish(). maxBodyBytes 0: no limit.
    // serverStopping: true once the listener has been closed.
    Connection(int fd, long long maxBodyBytes, int readTimeoutMs, int writeTimeoutMs,
               std::function<bool()> serverStopping);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The connection served by the calling thread, or null.
    static Connection* current();

    // Waits until the next request starts to arrive (true), or the client is
    // idle for idleSeconds, or the server stops (false).
    bool waitForRequest(time_t idleSeconds);
    // Resets the per-request limits; call before the library reads a request.
    void beginRequest();
    // True when the connection must not serve another request.
    bool mustClose() const;
    // Ends the connection, lingering as the header says when the client may
    // still be sending.
    void finish();

    // The request being read declares no body (no "Content-Length" and no
    // "Transfer-Encoding"), so it has none: the library would otherwise read
    // one until the read time-out.
    void endBodyAtHead() { m_noBody = true; }
    // Header lines of the request's head named "Content-Length" or
    // "Transfer-Encoding", counted as they arrived: the library drops a
    // header with an empty value, which must not pass for an absent one.
    int framingHeaderLines() const { return m_framingLines; }

    // For the error hook: the status a reply gets when the request was cut
    // off (431, 408, 413), else `status`.
    int errorReplyStatus(int status) const;
    // The reply being written ends the connection.
    void closeAfterReply() { m_closeAfterReply = true; }
    // Writes the error reply itself when the library wrote nothing, which is
    // what it does when the request line itself was cut off.
    void replyIfSilent();

    // True when the caller has closed its end and sent nothing more.
    bool callerGone();
    // Drops the reply to a caller that has gone: nothing more is written.
    void abandon() { m_abandoned = true; }

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_fd; }

private:
    // Why the current request was cut off while it was read.
    enum class Refusal { None, HeadTooLarge, HeadTimeout, BodyTooLarge };
    enum class Fill { Filled, EndOfStream, Failed };
    Fill fill();
    int waitLimitMs() const;
    bool account(const char* bytes, size_t n);
    void noteHeadByte(char c);
    void linger();

    // Constant after construction.
    int m_fd;
    long long m_maxBodyBytes;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    std::function<bool()> m_serverStopping;

    // Bytes received and not yet handed to the library: m_buffer[m_begin, m_end).
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;

    // The request being read.
    bool m_inHead = true;
    size_t m_headBytes = 0;
    int m_headEndMatched = 0;  // bytes of "\n\r\n" matched: the head ends with a line that is only CRLF
    std::string m_lineStart;   // the current head line's first bytes, lower-cased
    int m_framingLines = 0;
    std::chrono::steady_clock::time_point m_headDeadline;
    unsigned long long m_bodyBytes = 0;
    bool m_noBody = false;
    Refusal m_refusal = Refusal::None;
    bool m_wroteReply = false;
    bool m_closeAfterReply = false;
    bool m_abandoned = false;
};
