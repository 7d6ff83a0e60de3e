// The engine's five functions as every caller in this project uses them:
// start one object, and run one job on it. A drop-in engine is a C
// interface, but a C++ build of it may still let an exception out; here that
// fails the call like the engine's own unexpected failure (KV_INFERENCEFAIL)
// instead of ending the process.
//
// Not thread-safe per object: the calls of one object come from one thread
// (include/Kavrix.h, convention 2).
#pragma once

#include <string>

#include "Kavrix.h"

// How starting an object ended.
enum class EngineStart { Ok, InitFailed, SettingsRefused };

// KavrixInit with configPath, then KavrixSettings with settings. `engine`
// gets whatever KavrixInit returned (objects are never released, so the
// caller keeps it even on a failure); `error` its code.
EngineStart startEngine(const std::string& configPath, const KavrixSetting& settings, KavrixObject& engine,
                        int& error);

// kvxAddImage, kvxinference and kvxGetResultJSON into a
// kavrixResultBufferSize buffer, stopping at the first non-zero code, which
// is returned. `json` gets the result text on 0 and is empty otherwise; a
// buffer filled without its NUL breaks the buffer rule and counts as
// KV_OUTJSONBUFFERSMALL.
int runEngineJob(KavrixObject engine, const std::string& image, std::string& json);
