// Start-up: configuration, engine objects and workers, then the HTTP front end.
#pragma once

#include <string>

// Returns when the HTTP front end has stopped, or when start-up failed (after
// printing why). Worker threads are left running, blocked on the empty queue.
void runServer(std::string configPath);
