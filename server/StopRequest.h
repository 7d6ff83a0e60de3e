// How the HTTP front end is asked to stop: POST "/StopServer", SIGTERM or
// SIGINT. Each stops it the same way: the listener is closed, the requests
// in flight are answered, and the process ends with status 0.
//
// State (process-wide, never destroyed, so the signal thread may still use
// it while the process ends): the server being served, if any, and whether
// a stop was asked for, both under one mutex. Only the first request stops
// the listener; later ones change nothing.
#pragma once

class GuardedServer;

// Makes SIGTERM and SIGINT requests to stop. Call on the main thread before
// any other thread starts: the signals are blocked there, every thread
// inherits that, and one thread started here waits for them.
void stopOnSignals();

// runHttpServer announces its server before listening. Returns false when a
// stop was already asked for (during start-up); the server must then not
// listen.
bool armStop(GuardedServer& svr);
// ... and withdraws it once listening has ended, before the server is destroyed.
void disarmStop();

// Stops the armed server, or the next one armed. Safe from any thread.
void requestStop();
