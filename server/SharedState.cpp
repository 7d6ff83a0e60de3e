#include "SharedState.h"

const std::string nameServer = "[KavrixServer]";

ConfigSetting config;

KavrixObject kv2[maxGPUObjects];

// Deliberately never freed: see the lifetime note in the header.
TSQueue<ELEM>& queueElems = *new TSQueue<ELEM>();
std::array<ELEM, maxImages>& resultsElem = *new std::array<ELEM, maxImages>();
std::array<std::atomic<uint8_t>, maxImages>& mapImages = *new std::array<std::atomic<uint8_t>, maxImages>();
std::array<JobCaller, maxImages>& jobCallers = *new std::array<JobCaller, maxImages>();

std::atomic<uint64_t> counter{0};
