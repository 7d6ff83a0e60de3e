/*
 * Wraps the engine calls for the reader: startEngine turns a failed start into a one-line reason,
 * and readImage runs one job on the resulting handle and times it.
 */
#include "EngineRun.h"

#include <chrono>

#include "EngineCalls.h"

namespace kavrix_read {

bool startEngine(const std::string& engineConfig, const KavrixSetting& settings, KavrixObject& engine,
                 std::string& why) {
    int error = 0;
    // The leading :: picks the global function, which reports an int code, not this one.
    switch (::startEngine(engineConfig, settings, engine, error)) {
        case EngineStart::Ok:
            return true;
        case EngineStart::InitFailed:
            why = "cannot start the engine (error " + std::to_string(error) + ")";
            return false;
        case EngineStart::SettingsRefused:
            why = "the engine refused the settings (templates, detectConfThresh, minPlateWidth, minPlateHeight, "
                  "minSymbolsPlate, maxSymbolsPlate, memoryNumberFrames, memoryNumberRepeat)";
            return false;
    }
    // A value outside the cases counts as failure, with `why` untouched.
    return false;
}

Reading readImage(KavrixObject engine, const std::string& bytes) {
    Reading r;
    const auto start = std::chrono::steady_clock::now();
    r.code = runEngineJob(engine, bytes, r.result);
    // Failed jobs are timed too; fractions are cut, so 12.9 ms gives 12.
    r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace kavrix_read
