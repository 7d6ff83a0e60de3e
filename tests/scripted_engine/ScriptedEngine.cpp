// A stand-in build of libkavrix.so.7 whose behaviour the tests script, so the
// server can be driven through slow jobs, failure codes and broken results.
//
// Engine config file (pathToConfigForLibrary; empty = all defaults):
//   {"initError": 5,            code KavrixInit reports (default 0)
//    "nullHandle": true,        KavrixInit returns null (default false)
//    "initThrows": true,        KavrixInit throws (default false)
//    "settingsFile": "path",    KavrixSettings writes what it received here
//    "callLogFile": "path",     every engine call appends one line here
//    "gateDir": "path"}         folder of the gates jobs wait for (below)
//
// Per-job script: an upload that parses as a JSON object sets the job:
//   {"addCode": 11, "inferCode": 3, "resultCode": 14,   codes of the 3 calls
//    "delayMs": 300,                                     sleep in kvxinference
//    "holdUntil": "name",                                kvxinference waits until the
//                                                        file gateDir/name exists (a
//                                                        test opens the gate; after
//                                                        60 s the job fails with 3)
//    "result": "{\"a\":1}",                              the result JSON text
//    "resultBytes": 12000,                               a result of N 'x' bytes
//    "fill": "unterminated",                             fill buf without a NUL
//    "throw": "inference"}                               throw out of that call
//                                                        ("add", "inference", "result")
// Any other upload succeeds at once with the result {"bytes":<size>}.
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "Kavrix.h"

namespace {

using nlohmann::json;

struct Scripted {
    std::string callLogFile;
    std::string settingsFile;
    std::string gateDir;
    json job;  // script of the current job
    bool hasImage = false;
};

void logCall(const Scripted* s, const std::string& line) {
    if (!s->callLogFile.empty()) std::ofstream(s->callLogFile, std::ios::app) << line << "\n";
}

int code(const json& job, const char* key) { return job.is_object() ? job.value(key, 0) : 0; }

// Holds the job until the test creates the gate file. Bounded, so a test
// that never opens its gate fails instead of hanging the server.
bool waitForGate(const Scripted* s, const std::string& name) {
    const std::string path = s->gateDir + "/" + name;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::ifstream(path).good()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An engine build that lets a C++ exception escape the C interface.
void throwIfScripted(const json& job, const char* call) {
    if (job.is_object() && job.value("throw", "") == call) throw std::runtime_error(std::string("scripted ") + call);
}

}  // namespace

extern "C" {

KAVRIX_API KavrixObject KavrixInit(char* libraryConfigPath, int* error) {
    json cfg = json::object();
    if (libraryConfigPath && *libraryConfigPath) {
        std::ifstream in(libraryConfigPath);
        cfg = json::parse(in, nullptr, false);
        if (!cfg.is_object()) {
            *error = static_cast<int>(KAVRIX::KavrixErrors::KV_CONFIGNOTFOUNDORDAMAGED);
            return nullptr;
        }
    }
    if (cfg.value("initThrows", false)) throw std::runtime_error("scripted init failure");
    *error = cfg.value("initError", 0);
    if (cfg.value("nullHandle", false)) return nullptr;
    auto* s = new Scripted;
    s->callLogFile = cfg.value("callLogFile", "");
    s->settingsFile = cfg.value("settingsFile", "");
    s->gateDir = cfg.value("gateDir", "");
    logCall(s, "init");
    return s;
}

KAVRIX_API bool KavrixSettings(KavrixObject obj, KavrixSetting st) {
    auto* s = static_cast<Scripted*>(obj);
    if (!s) return false;
    logCall(s, "settings");
    if (!s->settingsFile.empty()) {
        json j = {{"detectConfThresh", st.detectConfThresh}, {"minPlateHeight", st.minPlateHeight},
                  {"minPlateWidth", st.minPlateWidth},       {"templateCountries", st.templateCountries},
                  {"minSymbolsPlate", st.minSymbolsPlate},   {"maxSymbolsPlate", st.maxSymbolsPlate},
                  {"expandedResult", st.expandedResult},     {"typeResultNumberStr", st.typeResultNumberStr},
                  {"mem", st.mem},                           {"memoryNumberFrames", st.memoryNumberFrames},
                  {"memoryNumberRepeat", st.memoryNumberRepeat}, {"turnNumber", st.turnNumber},
                  {"bigSymbols", st.bigSymbols},             {"detectConfVehicle", st.detectConfVehicle},
                  {"detectConfPerson", st.detectConfPerson}};
        std::ofstream(s->settingsFile) << j.dump();
    }
    return true;
}

KAVRIX_API int kvxAddImage(KavrixObject obj, const char* data, long size) {
    auto* s = static_cast<Scripted*>(obj);
    if (!s) return static_cast<int>(KAVRIX::KavrixErrors::KV_OBJECTNULL);
    std::string bytes(data, static_cast<size_t>(size));
    s->job = json::parse(bytes, nullptr, false);
    if (!s->job.is_object()) s->job = {{"result", json{{"bytes", size}}.dump()}};
    s->hasImage = true;
    logCall(s, "add " + std::to_string(size));
    throwIfScripted(s->job, "add");
    return code(s->job, "addCode");
}

KAVRIX_API int kvxinference(KavrixObject obj) {
    auto* s = static_cast<Scripted*>(obj);
    if (!s) return static_cast<int>(KAVRIX::KavrixErrors::KV_OBJECTNULL);
    logCall(s, "inference");
    if (!s->hasImage) return static_cast<int>(KAVRIX::KavrixErrors::KV_NOIMAGES);
    int delay = s->job.value("delayMs", 0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const std::string gate = s->job.value("holdUntil", "");
    if (!gate.empty() && !waitForGate(s, gate)) return static_cast<int>(KAVRIX::KavrixErrors::KV_INFERENCEFAIL);
    throwIfScripted(s->job, "inference");
    return code(s->job, "inferCode");
}

KAVRIX_API int kvxGetResultJSON(KavrixObject obj, char* buf, int size) {
    auto* s = static_cast<Scripted*>(obj);
    if (!s) return static_cast<int>(KAVRIX::KavrixErrors::KV_OBJECTNULL);
    logCall(s, "result");
    s->hasImage = false;
    throwIfScripted(s->job, "result");
    if (int c = code(s->job, "resultCode")) return c;
    if (s->job.value("fill", "") == "unterminated") {
        std::memset(buf, 'x', static_cast<size_t>(size));  // breaks the NUL rule on purpose
        return 0;
    }
    std::string text = s->job.contains("resultBytes")
                           ? std::string(s->job["resultBytes"].get<size_t>(), 'x')
                           : s->job.value("result", std::string("{\"scripted\":true}"));
    if (text.size() + 1 > static_cast<size_t>(size))
        return static_cast<int>(KAVRIX::KavrixErrors::KV_OUTJSONBUFFERSMALL);
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

}  // extern "C"
