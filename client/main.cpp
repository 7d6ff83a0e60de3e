// KavrixClient -p <port>: load-test client for KavrixServer.
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientLoop.h"

namespace {

void printHelp() {
    std::cout << "Kavrix Recognition Systems (c) 2026 KavrixClient - client for Kavrix Inference Server\n"
              << "Run:\n"
              << " -p   - port of server: KavrixClient.exe -p <port>\n";
}

// std::stoi semantics: leading white space and one sign, then digits; the
// rest of the text is ignored. Text that does not start with a number, or a
// number outside int, is refused like any other bad command line (usage text,
// exit 0) rather than ending the process on an uncaught exception.
std::optional<int> parsePort(const std::string& text) {
    try {
        return std::stoi(text, nullptr, 10);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "-p") {
        if (auto port = parsePort(args[1])) kavrix::runClient(*port);
    }
    printHelp();
    return 0;
}
