// The HTTP front end: four POST routes on localhost.
#pragma once

// Serves until "/StopServer" arrives and every accepted request has been
// answered, or returns at once when the port cannot be bound. mode 1 prints
// every exchange to standard output.
void runHttpServer(int port, int mode);
