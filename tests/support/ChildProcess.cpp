/*
 * Runs a program with its output going to files instead of pipes, so a child that prints a lot
 * cannot stall on a full pipe and its text can be read while it runs. The constructor forks and
 * execs, and waitExit is the one place that reaps; the other calls go by the flag it sets. The
 * capture files vanish with the object, so output has to be read before then.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kvtest {

namespace {

// Keyed by name, so an extra entry replaces the inherited one: A=1 in the environment and A=2 in
// extra give just A=2. Splitting at the first '=' keeps later ones in the value.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into strings, which must stay alive and unmodified until execve; the null
// marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kavrix-test-XXXXXX").string();
    // mkdtemp replaces the X's inside templ itself, so templ then holds the real path.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::string& workDir,
                           const std::string& stdinPath) {
    // The pid separates concurrent test processes, the counter the children of one process.
    static int sequence = 0;
    std::string base = (std::filesystem::temp_directory_path() /
                        ("kavrix-child-" + std::to_string(getpid()) + "-" + std::to_string(++sequence)))
                           .string();
    m_outPath = base + ".out";
    m_errPath = base + ".err";

    // Everything the child needs is prepared before fork: only
    // async-signal-safe calls may run between fork and exec.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = mergedEnvironment(env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(envs);
    // Close-on-exec drops these descriptors in the child; the dup2 copies on 0, 1 and 2 do not
    // inherit the flag and survive.
    int outFd = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int errFd = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int inFd = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || errFd < 0 || inFd < 0) throw std::runtime_error("cannot open capture files or standard input");

    m_pid = fork();
    if (m_pid == 0) {
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed chdir
        // or exec shows up as exit status 127.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(outFd);
    close(errFd);
    close(inFd);
    if (m_pid < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
    if (!m_reaped) {
        kill(m_pid, SIGKILL);
        waitExit(10000);
    }
    unlink(m_outPath.c_str());
    unlink(m_errPath.c_str());
}

// A process can be reaped once, so its status is kept and later calls return it immediately. A
// timeout of 0 polls once. Exit code 3 gives 3, SIGKILL gives -9.
bool ChildProcess::waitExit(int timeoutMs, int* exitStatus) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_reaped) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (exitStatus) *exitStatus = m_status;
    return true;
}

bool ChildProcess::running() { return !waitExit(0); }

void ChildProcess::sendSignal(int sig) {
    // Once reaped, the pid may belong to an unrelated process.
    if (!m_reaped) kill(m_pid, sig);
}

std::string ChildProcess::out() const { return readFile(m_outPath); }
std::string ChildProcess::err() const { return readFile(m_errPath); }

Ended runToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& stdinPath) {
    ChildProcess p(argv, env, "", stdinPath);
    Ended e;
    // On a timeout status stays 0, so ended must be checked first; p's destructor then kills the
    // child.
    e.ended = p.waitExit(60000, &e.status);
    e.out = p.out();
    e.err = p.err();
    return e;
}

}  // namespace kvtest
