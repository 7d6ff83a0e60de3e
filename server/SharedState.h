// Process-wide state of the server, declared in one place.
//
// Result slot life cycle (mapImages[s], s = job ID % maxImages):
//   0 free   --submitter: compare-exchange 0->2, acquire-->  2 queued/running
//   2        --worker: store job in resultsElem[s], then store 1 (release)-->  1 done
//   1 done   --submitter: load 1 (acquire), read resultsElem[s], store 0 (release)-->  0
// A job whose caller has gone before the worker starts it goes the same way,
// without the engine (jobCallers below).
// Only the submitter that set 2 sets the slot back to 0, and the worker writes
// resultsElem[s] only while the slot is 2, so each slot has one owner at a time
// and resultsElem[s] needs no lock.
//
// Lifetime: the queue and the slots are allocated once and never destroyed.
// When the server stops, the worker is still blocked in queueElems.pop();
// leaving these objects alive lets the process end normally under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "ConfigServer.h"
#include "Kavrix.h"
#include "Pipeline.h"
#include "ThreadSafeQueue.h"

// Prefix of the server's own console messages. Constant.
extern const std::string nameServer;

// Written by the main thread during start-up only, before any worker or
// handler thread exists; read-only afterwards.
extern ConfigSetting config;

// Engine objects: entry i is filled by the main thread at start-up and then
// used by worker i only.
extern KavrixObject kv2[maxGPUObjects];

// Pending jobs. Pushed by handler threads, popped by workers; its own mutex.
extern TSQueue<ELEM>& queueElems;

// Hands out job IDs. Relaxed fetch-and-add: the IDs only need to be distinct;
// every ordering between submitter and worker comes from the queue's mutex and
// the slot states.
extern std::atomic<uint64_t> counter;

// Finished jobs, one per slot; owned as the life cycle above says.
extern std::array<ELEM, maxImages>& resultsElem;

// Slot states: 0 free, 2 queued or running, 1 result ready.
extern std::array<std::atomic<uint8_t>, maxImages>& mapImages;

// How to tell whether the caller of slot s's job has gone, and whether it
// had. Owned like resultsElem[s]: the submitter sets it after claiming the
// slot and before queueing the job (the queue's mutex carries it to the
// worker); the worker asks and records the answer before it stores 1; the
// submitter reads and resets it after seeing 1, before storing 0.
extern std::array<JobCaller, maxImages>& jobCallers;
