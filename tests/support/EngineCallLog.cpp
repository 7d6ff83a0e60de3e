/*
 * Talks to the engine through files in one directory: a config written at construction, a log
 * reread for every count, and gates opened by creating a file. Take the count before starting a
 * job, then pass it to waitForInferencesAbove.
 */
#include "EngineCallLog.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace kvtest {

// The config text uses m_dir and m_log, so both must stay declared before m_config.
EngineCallLog::EngineCallLog(const TempDir& dir)
    : m_dir(dir.path()),
      m_log(dir.file("calls")),
      m_config(dir.write("engine.json", nlohmann::json{{"callLogFile", m_log}, {"gateDir", m_dir}}.dump())) {}

void EngineCallLog::openGate(const std::string& name) const { std::ofstream(m_dir + "/" + name) << "open"; }

size_t EngineCallLog::inferences() const {
    std::string calls = readFile(m_log);
    size_t n = 0;
    for (size_t p = calls.find("inference"); p != std::string::npos; p = calls.find("inference", p + 1)) ++n;
    return n;
}

bool EngineCallLog::waitForInferencesAbove(size_t before, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (inferences() <= before) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kvtest
