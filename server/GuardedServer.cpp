/*
 * Serves each accepted socket through one Connection, request after request, until a limit, an
 * error or a stop ends the loop. The listening socket doubles as the stop flag: stopListening
 * swaps in INVALID_SOCKET, which stopping() reports to the loop and the idle wait.
 */
#include "GuardedServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <thread>

#include "Connection.h"

namespace {

int toMs(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

const std::size_t maxConnectionThreads = 32;

// 4 hardware threads give 8, 16 give 15 and 64 give 32. An unknown count is 0, and the test keeps
// 0 - 1 from wrapping to a huge value.
std::size_t connectionThreads() {
    const std::size_t hardware = std::thread::hardware_concurrency();
    return std::min(std::max<std::size_t>(8, hardware > 0 ? hardware - 1 : 0), maxConnectionThreads);
}

}  // namespace

GuardedServer::GuardedServer(long long maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {
    new_task_queue = [] { return new httplib::ThreadPool(connectionThreads()); };
}

bool GuardedServer::bindLocalhost(int port) {
    if (!bind_to_port("localhost", port)) return false;
    // Listening again on a listening socket only changes its backlog; the
    // kernel caps SOMAXCONN at net.core.somaxconn.
    ::listen(svr_sock_, SOMAXCONN);
    return true;
}

void GuardedServer::stopListening() {
    // The atomic exchange hands the descriptor to one caller, so repeated stops close it once.
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    Connection conn(sock, m_maxBodyBytes, toMs(read_timeout_sec_, read_timeout_usec_),
                    toMs(write_timeout_sec_, write_timeout_usec_), [this] { return stopping(); });
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0 && !stopping(); --left) {
        if (!conn.waitForRequest(keep_alive_timeout_sec_)) break;
        conn.beginRequest();
        bool clientClosed = false;
        // The last request a connection may carry is told so in its reply.
        ok = process_request(conn, left == 1, clientClosed, nullptr);
        if (!ok) conn.replyIfSilent();
        if (!ok || clientClosed || conn.mustClose()) break;
    }
    // Connection's destructor does not close the socket, so each way out of the loop must reach
    // this call.
    conn.finish();
    return ok;
}
