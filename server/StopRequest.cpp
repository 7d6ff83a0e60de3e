/*
 * Turns stop requests, from a signal or from another thread, into a single stopListening call on
 * the armed server. The requested flag is never cleared, so a request made before arming is
 * remembered and armStop reports it. Arming, disarming and stopping share one mutex, which guards
 * the server pointer.
 */
#include "StopRequest.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "GuardedServer.h"

namespace {

struct StopState {
    std::mutex mutex;
    GuardedServer* server = nullptr;  // under mutex
    bool requested = false;           // under mutex
};

StopState& state() {
    static StopState& s = *new StopState();  // see the lifetime note in the header
    return s;
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void stopOnSignals() {
    state();
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Never joined: it waits for signals until the process ends.
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) requestStop();
        }
    }).detach();
}

bool armStop(GuardedServer& svr) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().server = &svr;
    return !state().requested;
}

void disarmStop() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().server = nullptr;
}

void requestStop() {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().requested) return;
    state().requested = true;
    // Called with the mutex held, so disarmStop cannot return, and the server cannot go away, in
    // the middle of this call.
    if (state().server != nullptr) state().server->stopListening();
}
