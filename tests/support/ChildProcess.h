// A program started by a test, with its standard output and error captured in
// files. The destructor kills and reaps it, so no test leaves a process behind.
// Not thread-safe: one test thread owns each object.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvtest {

class ChildProcess {
public:
    // Starts argv[0] with argv; env entries are added to (or replace) the
    // test's own environment; workDir empty means the current directory;
    // stdinPath empty gives it /dev/null as standard input, else that file.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {},
                 const std::string& workDir = "",
                 const std::string& stdinPath = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to timeoutMs for the process to end. Returns true when it has
    // ended; exitStatus then holds its exit code, or -signal when killed.
    bool waitExit(int timeoutMs, int* exitStatus = nullptr);
    bool running();
    void sendSignal(int sig);
    int pid() const { return m_pid; }

    std::string out() const;  // everything written to standard output so far
    std::string err() const;  // everything written to the error stream so far

private:
    int m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_outPath;
    std::string m_errPath;
};

// A fresh empty directory under the system temp folder, removed by the
// destructor with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes content to name inside the directory and returns the full path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

std::string readFile(const std::string& path);

// A program that was run to its end: whether it ended in time, its exit
// status and everything it printed.
struct Ended {
    bool ended = false;
    int status = 0;
    std::string out;
    std::string err;
};

// Runs argv to its end (at most a minute), as ChildProcess starts it.
Ended runToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
               const std::string& stdinPath = "");

}  // namespace kvtest
