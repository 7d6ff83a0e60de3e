// Start-up: configuration, engine objects and workers, then the HTTP front end.
#pragma once

#include <string>

// Returns when the HTTP front end has stopped, or when start-up failed (after
// printing why). Worker threads are left running, blocked on the empty queue.
//
// Shutdown order:
//   1. The first POST /StopServer, SIGTERM or SIGINT closes the listening
//      socket (later ones do nothing more); the stop request is answered
//      like any request. A signal during start-up keeps the server from
//      listening at all.
//   2. listen() returns once the pool has finished every accepted connection;
//      each /ImageInference handler waits for its job, so by then every
//      queued job is done and the worker is idle, blocked in pop().
//   3. runHttpServer, runServer and main return; main returns 0.
//   4. Static destructors run. The queue and the result slots are not among
//      them (SharedState.h), so the blocked worker never sees them destroyed.
void runServer(std::string configPath);
