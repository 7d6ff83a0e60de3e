#include "RunServer.h"

#include <iostream>
#include <thread>

#include "HttpServer.h"
#include "SharedState.h"

namespace {

// Creates and configures engine object i. Returns false (after printing the
// code) when the engine cannot be created.
bool initEngine(int i) {
    int error = 0;
    // The engine takes a mutable C string; give it a private copy.
    std::string path = config.pathToConfigForLibrary;
    kv2[i] = KavrixInit(path.data(), &error);
    if (kv2[i] == nullptr || error != 0) {
        std::cout << nameServer << "Cann't init KavrixObject! Error = " << error << " \n";
        return false;
    }
    KavrixSettings(kv2[i], engineSettings(config));
    return true;
}

}  // namespace

void runServer(std::string configPath) {
    if (!loadConfig(configPath, config)) {
        std::cout << nameServer << " config error ...\n";
        return;
    }
    for (ELEM& e : resultsElem) {
        e.ID = 0;
        e.res = 0;
    }

    // One engine object and one worker; the tables have room for more.
    const int allThreads = 1;
    std::thread thr[maxGPUObjects];
    for (int i = 0; i < allThreads; i++) {
        if (!initEngine(i)) return;
        thr[i] = std::thread(runQueue, i);
        // Never joined: the worker stays blocked on the empty queue until
        // the process ends (the queue is never destroyed, see SharedState.h).
        thr[i].detach();
    }
    runHttpServer(config.port, config.mode);
}
