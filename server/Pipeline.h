// The job pipeline between the HTTP handlers and the engine workers.
//
// A handler thread calls pushQueue, which queues the image as a job and waits
// for its result slot; a worker thread running runQueue takes jobs off the
// queue, runs them through its engine object and stores each finished job in
// the job's slot. See SharedState.h for the slot life cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// One job. Handed over by value at every step (into the queue, out of it, into
// the result slot), so no two threads ever share one ELEM.
struct ELEM {
    std::string image;  // the uploaded bytes; emptied once the engine has had them
    uint64_t ID;        // set by the submitter; no initialiser (slots are zeroed at start-up)
    int res;            // engine code; set by the worker before the job is stored
    std::string json;   // engine result JSON, empty when the engine gave none
    std::chrono::system_clock::time_point t1;  // just before the job is queued
    std::chrono::system_clock::time_point t2;  // just before the worker stores the job
};

// pushQueue's return values.
const int pushDone = 0;
const int pushQueueFull = 1;
const int pushSlotBusy = 2;
const int pushCallerGone = 3;

// Runs data through the pipeline and blocks until the job is done. Returns
// pushDone with result, res and timeRes (whole milliseconds from queueing to
// the end of recognition) set; pushQueueFull or pushSlotBusy without touching
// them. Safe to call from many threads at once.
int pushQueue(std::string data, std::string& result, int& res, unsigned long& timeRes);

// The same, for a caller that may leave while its job waits: the worker asks
// callerGone once, on its own thread, just before it would start the job,
// and skips the engine when it answers true; pushCallerGone is then
// returned, outputs untouched, once the slot is free. callerGone must stay
// callable until this returns (it is dropped before).
int pushQueue(std::string data, std::string& result, int& res, unsigned long& timeRes,
              std::function<bool()> callerGone);

// Whether the caller of a job is still there, and whether the worker found
// it gone (one per result slot, see SharedState.h).
struct JobCaller {
    std::function<bool()> gone;
    bool skipped = false;
};

// Worker body: runs jobs on engine object kv2[threadNum] forever.
void runQueue(int threadNum);
