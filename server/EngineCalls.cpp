/*
 * Wraps the engine's C functions so that an exception from them becomes a result the caller can
 * test. An object started by startEngine is then given to runEngineJob, which runs callEngine's
 * add, infer and fetch steps inside a catch-all.
 */
#include "EngineCalls.h"

#include <cstring>

namespace {

const int threw = static_cast<int>(KAVRIX::KavrixErrors::KV_INFERENCEFAIL);

int callEngine(KavrixObject engine, const std::string& image, std::string& json) {
    char buf[kavrixResultBufferSize];
    int code = kvxAddImage(engine, image.data(), static_cast<long>(image.length()));
    if (code == 0) code = kvxinference(engine);
    if (code == 0) code = kvxGetResultJSON(engine, buf, kavrixResultBufferSize);
    if (code != 0) return code;
    const void* end = std::memchr(buf, '\0', kavrixResultBufferSize);
    if (end == nullptr) return static_cast<int>(KAVRIX::KavrixErrors::KV_OUTJSONBUFFERSMALL);
    // json is written only here, once all three calls have returned 0 and the terminator is found.
    json.assign(buf, static_cast<const char*>(end) - buf);
    return 0;
}

}  // namespace

EngineStart startEngine(const std::string& configPath, const KavrixSetting& settings, KavrixObject& engine,
                        int& error) {
    error = 0;
    // The engine takes a mutable C string; give it a private copy.
    std::string path = configPath;
    try {
        engine = KavrixInit(path.data(), &error);
    } catch (...) {
        engine = nullptr;
        error = threw;
    }
    if (engine == nullptr || error != 0) return EngineStart::InitFailed;
    bool applied = false;
    try {
        // A throw leaves applied false, which gives SettingsRefused while engine keeps its object.
        applied = KavrixSettings(engine, settings);
    } catch (...) {
    }
    return applied ? EngineStart::Ok : EngineStart::SettingsRefused;
}

int runEngineJob(KavrixObject engine, const std::string& image, std::string& json) {
    json.clear();
    // Stays in place unless callEngine returns, so a throw ends as this code.
    int code = threw;
    try {
        code = callEngine(engine, image, json);
    } catch (...) {
    }
    if (code != 0) json.clear();
    return code;
}
