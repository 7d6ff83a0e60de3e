#include "EngineRun.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace kavrix_read {

namespace {

// A drop-in engine is a C interface, but a C++ build of it may still let an
// exception out; that fails the call like the engine's own unexpected failure.
const int threw = static_cast<int>(KAVRIX::KavrixErrors::KV_INFERENCEFAIL);

int runJob(KavrixObject engine, const std::string& bytes, std::string& result) {
    std::vector<char> buf(kavrixResultBufferSize);
    int code = kvxAddImage(engine, bytes.data(), static_cast<long>(bytes.size()));
    if (code == 0) code = kvxinference(engine);
    if (code == 0) code = kvxGetResultJSON(engine, buf.data(), kavrixResultBufferSize);
    if (code != 0) return code;
    // An engine that fills the buffer without its NUL broke the buffer rule:
    // treat it as an oversized result rather than read past the end.
    const void* end = std::memchr(buf.data(), '\0', buf.size());
    if (end == nullptr) return static_cast<int>(KAVRIX::KavrixErrors::KV_OUTJSONBUFFERSMALL);
    result.assign(buf.data(), static_cast<size_t>(static_cast<const char*>(end) - buf.data()));
    return 0;
}

}  // namespace

bool startEngine(const std::string& engineConfig, const KavrixSetting& settings, KavrixObject& engine,
                 std::string& why) {
    int error = 0;
    // The engine takes a mutable C string; give it a private copy.
    std::string path = engineConfig;
    engine = nullptr;
    try {
        engine = KavrixInit(path.data(), &error);
    } catch (...) {
        engine = nullptr;
        error = threw;
    }
    if (engine == nullptr || error != 0) {
        why = "cannot start the engine (error " + std::to_string(error) + ")";
        return false;
    }
    bool applied = false;
    try {
        applied = KavrixSettings(engine, settings);
    } catch (...) {
    }
    if (!applied) {
        why = "the engine refused the settings (templates, detectConfThresh, minPlateWidth, minPlateHeight, "
              "minSymbolsPlate, maxSymbolsPlate)";
        return false;
    }
    return true;
}

Reading readImage(KavrixObject engine, const std::string& bytes) {
    Reading r;
    const auto start = std::chrono::steady_clock::now();
    try {
        r.code = runJob(engine, bytes, r.result);
    } catch (...) {
        r.code = threw;
    }
    if (r.code != 0) r.result.clear();
    r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace kavrix_read
