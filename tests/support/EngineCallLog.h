// The scripted engine's call log and gates: one line per engine call,
// appended by the engine, and files that release held jobs. Lets a test wait
// for the engine to reach a point (a job started) and decide when a job ends,
// instead of guessing with sleeps.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "ChildProcess.h"

namespace kvtest {

class EngineCallLog {
public:
    // Writes a scripted-engine config file into dir that logs to dir/calls
    // and keeps its gates in dir.
    explicit EngineCallLog(const TempDir& dir);
    // Path of the engine config, for "pathToConfigForLibrary" or KavrixInit.
    const std::string& engineConfig() const { return m_config; }
    size_t inferences() const;
    // Waits until more than `before` inferences have started.
    bool waitForInferencesAbove(size_t before, int timeoutMs = 10000) const;
    // Lets every job scripted with {"holdUntil": name} finish.
    void openGate(const std::string& name) const;

private:
    std::string m_dir;
    std::string m_log;
    std::string m_config;
};

}  // namespace kvtest
