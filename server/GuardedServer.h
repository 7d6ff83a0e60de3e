// The HTTP library's server, with the connection loop and the listening
// socket under our control (see Connection.h for what the loop fixes).
//
// The library hands every accepted socket to process_and_close_socket on a
// pool thread; this class overrides it to serve the socket through a
// Connection, calling the library's own request processing for each request.
#pragma once

#include <httplib.h>

class GuardedServer : public httplib::Server {
public:
    // maxBodyBytes: the largest request body read (0: no limit). Connections
    // are served by the library's own number of threads (the larger of 8 and
    // one less than the hardware threads), but at most 32: the server runs
    // one job at a time, so more threads only hold more waiting uploads, each
    // up to "maxUploadBytes" of memory; 32 keeps the default limit within the
    // service's memory and task caps on any host (README, "Operating limits").
    explicit GuardedServer(long long maxBodyBytes);

    // Binds and listens on localhost:port with a backlog that holds a burst
    // of new connections (the library's own backlog is 5, and a burst of a
    // few dozen clients then waits a second for a SYN retransmit).
    bool bindLocalhost(int port);

    // Closes the listening socket: no new connection is accepted, and the
    // accept loop ends once the pool has finished the accepted ones. Unlike
    // the library's stop(), it also works before listening has begun, so a
    // stop asked for during start-up is not lost. Safe from any thread.
    void stopListening();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    // Constant after construction.
    const long long m_maxBodyBytes;
};
