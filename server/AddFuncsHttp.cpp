#include "AddFuncsHttp.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Every piece goes through one fixed buffer, so a single piece longer than
// the buffer is cut (and may lose its line end) rather than grow the entry.
const size_t pieceBufferSize = 8192;

__attribute__((format(printf, 2, 3))) void appendFormatted(std::string& out, const char* fmt, ...) {
    char buf[pieceBufferSize];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    out += buf;
}

// A request's path, query and headers come from the caller, decoded: a "%0A"
// in the path would otherwise start a forged line in the log. Control
// characters are written as \xNN; everything else as it came.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char esc[5];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string dump_headers(const httplib::Headers& headers) {
    std::string s;
    for (const auto& [name, value] : headers)
        appendFormatted(s, "%s: %s\n", oneLine(name).c_str(), oneLine(value).c_str());
    return s;
}

std::string log(const httplib::Request& req, const httplib::Response& res) {
    std::string s;
    s += "================================\n";
    appendFormatted(s, "%s %s %s", oneLine(req.method).c_str(), oneLine(req.version).c_str(),
                    oneLine(req.path).c_str());

    std::string query;
    for (auto it = req.params.begin(); it != req.params.end(); ++it) {
        const char sep = (it == req.params.begin()) ? '?' : '&';
        appendFormatted(query, "%c%s=%s", sep, oneLine(it->first).c_str(), oneLine(it->second).c_str());
    }
    appendFormatted(s, "%s\n", query.c_str());

    s += dump_headers(req.headers);
    s += "--------------------------------\n";
    appendFormatted(s, "%d %s\n", res.status, res.version.c_str());
    s += dump_headers(res.headers);
    s += "\n";
    if (!res.body.empty()) s += res.body;
    s += "\n";
    return s;
}
