// The scripted engine's call log: one line per engine call, appended by the
// engine. Lets a test wait for the engine to reach a point (a job started)
// instead of guessing with sleeps.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "ChildProcess.h"

namespace kvtest {

class EngineCallLog {
public:
    // Writes a scripted-engine config file into dir that logs to dir/calls.
    explicit EngineCallLog(const TempDir& dir);
    // Path of the engine config, for "pathToConfigForLibrary" or KavrixInit.
    const std::string& engineConfig() const { return m_config; }
    size_t inferences() const;
    // Waits until more than `before` inferences have started.
    bool waitForInferencesAbove(size_t before, int timeoutMs = 10000) const;

private:
    std::string m_log;
    std::string m_config;
};

}  // namespace kvtest
