#include "RunServer.h"

#include <malloc.h>

#include <iostream>
#include <thread>

#include "HttpServer.h"
#include "SharedState.h"

namespace {

// An engine that throws out of start-up fails it like one that reports an
// unexpected failure.
const int initThrew = static_cast<int>(KAVRIX::KavrixErrors::KV_INFERENCEFAIL);

// Creates and configures engine object i. Returns false (after printing why)
// when the engine cannot be created or refuses the settings: an engine left
// on its built-in defaults would read plates other than the config asks.
bool initEngine(int i) {
    int error = 0;
    // The engine takes a mutable C string; give it a private copy.
    std::string path = config.pathToConfigForLibrary;
    try {
        kv2[i] = KavrixInit(path.data(), &error);
    } catch (...) {
        kv2[i] = nullptr;
        error = initThrew;
    }
    if (kv2[i] == nullptr || error != 0) {
        std::cout << nameServer << "Cann't init KavrixObject! Error = " << error << " \n";
        return false;
    }
    bool applied = false;
    try {
        applied = KavrixSettings(kv2[i], engineSettings(config));
    } catch (...) {
    }
    if (!applied) {
        std::cout << nameServer << " engine refused the settings (plateTemplates, detectConfThresh, minPlateWidth, "
                  << "minPlateHeight, minSymbolsPlate, maxSymbolsPlate) ...\n";
        return false;
    }
    return true;
}

// Uploads, their parsed parts and decoded images are large and short-lived.
// glibc raises its mmap threshold after each large free, so later buffers of
// that size come from the thread heaps, which keep the memory after the job;
// a fixed threshold gives every large buffer back to the system when freed.
void returnLargeBuffersToSystem() { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

}  // namespace

void runServer(std::string configPath) {
    returnLargeBuffersToSystem();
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
