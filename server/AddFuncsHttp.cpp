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

}  // namespace

std::string dump_headers(const httplib::Headers& headers) {
    std::string s;
    for (const auto& [name, value] : headers) appendFormatted(s, "%s: %s\n", name.c_str(), value.c_str());
    return s;
}

std::string log(const httplib::Request& req, const httplib::Response& res) {
    std::string s;
    s += "================================\n";
    appendFormatted(s, "%s %s %s", req.method.c_str(), req.version.c_str(), req.path.c_str());

    std::string query;
    for (auto it = req.params.begin(); it != req.params.end(); ++it) {
        const char sep = (it == req.params.begin()) ? '?' : '&';
        appendFormatted(query, "%c%s=%s", sep, it->first.c_str(), it->second.c_str());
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
