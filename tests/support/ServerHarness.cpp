#include "ServerHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kvtest {

std::string binPath(const std::string& name) { return std::string(KAVRIX_BIN_DIR) + "/" + name; }

std::string plateDataDir() { return KAVRIX_PLATE_DATA_DIR; }

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

bool waitUntilServing(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    httplib::Client cli("localhost", port);
    cli.set_connection_timeout(1, 0);
    while (std::chrono::steady_clock::now() < deadline) {
        auto res = cli.Post("/CheckRun");
        if (res && res->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

nlohmann::json minimalConfig(int port) {
    return {{"versionKVS", 1}, {"plateTemplates", nlohmann::json::array()}, {"port", port}};
}

std::map<std::string, std::string> engineEnvironment(Engine engine) {
    // LD_LIBRARY_PATH is searched before the binary's RUNPATH, which is how a
    // site swaps in another build of the engine without relinking.
    if (engine == Engine::Scripted) return {{"LD_LIBRARY_PATH", KAVRIX_SCRIPTED_ENGINE_DIR}};
    return {};
}

std::unique_ptr<ChildProcess> RunningServer::launchRaw(const std::string& configPath, Engine engine) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{binPath("KavrixServer"), configPath},
                                          engineEnvironment(engine));
}

RunningServer::RunningServer(nlohmann::json config, Engine engine) {
    m_port = freePort();
    config["port"] = m_port;
    std::string path = m_dir.write("server.json", config.dump(2));
    m_process = launchRaw(path, engine);
    // Sanitizer builds and the real engine's model loading start slowly.
    m_ready = waitUntilServing(m_port, 60000);
}

httplib::Client RunningServer::client() const {
    httplib::Client cli("localhost", m_port);
    cli.set_read_timeout(60, 0);
    return cli;
}

int RunningServer::stop(int timeoutMs) {
    auto cli = client();
    cli.Post("/StopServer");
    int status = 0;
    if (!m_process->waitExit(timeoutMs, &status)) return -1000;
    return status;
}

httplib::Result postImage(httplib::Client& client, const std::string& bytes, const std::string& partName) {
    httplib::MultipartFormDataItems items = {{partName, bytes, "image", "application/octet-stream"}};
    return client.Post("/ImageInference", items);
}

}  // namespace kvtest
