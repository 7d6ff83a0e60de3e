#include "ClientLoop.h"

#include <httplib.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ErrorText.h"

namespace kavrix {

namespace {

// A missing or unreadable file yields an empty image on purpose: the server
// still gets a well-formed request and answers it like any other.
std::string readImage(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void printReply(const httplib::Response& res) {
    std::cout << res.status << std::endl;
    std::cout << res.get_header_value("Content-Type") << std::endl;
    std::cout.write(res.body.data(), static_cast<std::streamsize>(res.body.size()));
    std::cout << std::endl;
}

void printError(httplib::Error err) {
    std::cout << "error code: " << errorText(err) << " (" << static_cast<int>(err) << ")" << std::endl;
}

}  // namespace

void runClient(int port) {
    // Default settings: no keep-alive, so every request is a new connection
    // closed after its reply, with 5 s read and write time-outs.
    httplib::Client cli("localhost", port);
    const httplib::MultipartFormDataItems form = {
        {"image", readImage("image2.jpg"), "image", "application/octet-stream"}};
    for (;;) {
        auto res = cli.Post("/ImageInference", form);
        if (res) {
            printReply(*res);
        } else {
            printError(res.error());
        }
    }
}

}  // namespace kavrix
