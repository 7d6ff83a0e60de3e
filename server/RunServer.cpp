#include "RunServer.h"

#include <malloc.h>

#include <iostream>
#include <thread>

#include "EngineCalls.h"
#include "HttpServer.h"
#include "SharedState.h"
#include "StopRequest.h"

namespace {

// Creates and configures engine object i. Returns false (after printing why)
// when the engine cannot be created or refuses the settings: an engine left
// on its built-in defaults would read plates other than the config asks.
bool initEngine(int i) {
    int error = 0;
    switch (startEngine(config.pathToConfigForLibrary, engineSettings(config), kv2[i], error)) {
        case EngineStart::Ok:
            return true;
        case EngineStart::InitFailed:
            std::cout << nameServer << "Cann't init KavrixObject! Error = " << error << " \n";
            return false;
        case EngineStart::SettingsRefused:
            std::cout << nameServer << " engine refused the settings (plateTemplates, detectConfThresh, "
                      << "minPlateWidth, minPlateHeight, minSymbolsPlate, maxSymbolsPlate, memoryNumberFrames, "
                      << "memoryNumberRepeat) ...\n";
            return false;
    }
    return false;
}

// Uploads, their parsed parts and decoded images are large and short-lived.
// glibc raises its mmap threshold after each large free, so later buffers of
// that size come from the thread heaps, which keep the memory after the job;
// a fixed threshold gives every large buffer back to the system when freed.
void returnLargeBuffersToSystem() { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

}  // namespace

void runServer(std::string configPath) {
    returnLargeBuffersToSystem();
    // First, while this is the only thread: every thread started later
    // (the worker, the engine's own, the HTTP pool) inherits the blocked
    // signals, so only the waiting thread ever receives them.
    stopOnSignals();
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
