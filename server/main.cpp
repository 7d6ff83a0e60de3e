// KavrixServer <config json path>
#include <iostream>

#include "RunServer.h"

void printHelp() {
    std::cout << "Kavrix Recognition Systems (c) 2026 KavrixServer - Kavrix Inference Server\n"
              << "Run:\n"
              << " KavrixServer.exe -s <port> <config json path>\n"
              << " KavrixServer.exe -sl <port> <config json path>\n";
}

int main(int argc, char** argv) {
    // With no argument neither branch runs and nothing is printed.
    if (argc == 2)
        runServer(argv[1]);
    else if (argc > 2)
        printHelp();
    // runServer returns no result, so a failed start-up also ends with status 0.
    return 0;
}
