// The engine object KavrixRead reads every image with, and one job on it.
#pragma once

#include <string>

#include "Kavrix.h"

namespace kavrix_read {

// Creates the engine object into `engine` and applies the settings. Returns
// false, with a one-line reason in `why`, when the engine cannot be created
// (its code is in the reason) or refuses the settings; the engine writes its
// own reason to the error stream first. `engine` keeps whatever KavrixInit
// returned even then: objects are never released, so the caller holds it.
bool startEngine(const std::string& engineConfig, const KavrixSetting& settings, KavrixObject& engine,
                 std::string& why);

struct Reading {
    int code = 0;        // 0, or the engine code that ended the job
    std::string result;  // the engine's result JSON as it came; empty unless code is 0
    long long ms = 0;    // wall time of the three calls
};

// Runs one image through kvxAddImage, kvxinference and kvxGetResultJSON,
// stopping at the first non-zero code.
Reading readImage(KavrixObject engine, const std::string& bytes);

}  // namespace kavrix_read
