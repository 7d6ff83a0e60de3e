/*
 * Parks a handler's body per thread, then installs it in the response once ranges are dealt with.
 * setReplyBody and setErrorBody fill the slot, replacing what an earlier call left there.
 * finishReplyBody empties it, and for a 2xx reply with ranges applyRanges checks the whole set
 * before cutting a byte. The outcome, be it a slice, a multipart body or an error text, goes
 * through install, which rewrites the headers to match.
 */
#include "ReplyBody.h"

#include <random>
#include <string>
#include <vector>

namespace {

struct ParkedBody {
    // Tells a parked empty body from no body at all.
    bool present = false;
    std::string body;
    std::string contentType;
};

// See the state note in the header.
thread_local ParkedBody parked;

// Most ranges one request may ask for, and the most overlaps allowed.
const size_t maxRanges = 1024;
const size_t maxOverlaps = 2;

struct Slice {
    size_t first;
    size_t last;  // inclusive
};

// Resolves the requested ranges against a body of length len. Returns false
// when they do not fit (the reply is then 416).
bool resolveRanges(const httplib::Ranges& ranges, size_t len, std::vector<Slice>& out) {
    if (ranges.size() > maxRanges) return false;
    const ssize_t n = static_cast<ssize_t>(len);
    ssize_t prevFirst = -1, prevLast = -1;
    size_t overlaps = 0;
    for (auto [first, last] : ranges) {
        if (first == -1 && last == -1) {
            first = 0;
            last = n;
        }
        // With n = 100, a suffix of 10 gives 90 to 99; one longer than the body makes first
        // negative and fails the check below.
        if (first == -1) {  // suffix range: the last `last` bytes
            first = n - last;
            last = n - 1;
        }
        if (last == -1) last = n - 1;
        if (!(0 <= first && first <= last && last <= n - 1)) return false;
        // Equal starts are refused too. Overlap is measured against the furthest end so far: 0-9,
        // 5-14, 12-20, 18-25 fails at 18, the third overlap.
        if (first <= prevFirst) return false;
        if (first <= prevLast && ++overlaps > maxOverlaps) return false;
        prevFirst = std::max(prevFirst, first);
        prevLast = std::max(prevLast, last);
        out.push_back({static_cast<size_t>(first), static_cast<size_t>(last)});
    }
    return true;
}

std::string contentRange(const Slice& s, size_t len) {
    return "bytes " + std::to_string(s.first) + "-" + std::to_string(s.last) + "/" + std::to_string(len);
}

std::string makeBoundary() {
    static const char chars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    thread_local std::mt19937 gen{std::random_device{}()};
    // sizeof counts the closing null, so of 63 bytes index 61 is the last character; the bounds
    // are inclusive.
    std::uniform_int_distribution<size_t> pick(0, sizeof chars - 2);
    std::string b = "--kavrix-byteranges-";
    for (int i = 0; i < 16; ++i) b += chars[pick(gen)];
    return b;
}

std::string multipartRanges(const std::vector<Slice>& slices, const ParkedBody& p, const std::string& boundary) {
    std::string out;
    for (const auto& s : slices) {
        out += "--" + boundary + "\r\n";
        if (!p.contentType.empty()) out += "Content-Type: " + p.contentType + "\r\n";
        out += "Content-Range: " + contentRange(s, p.body.size()) + "\r\n\r\n";
        out.append(p.body, s.first, s.last - s.first + 1);
        out += "\r\n";
    }
    out += "--" + boundary + "--";
    return out;
}

// Puts body and content type into the reply, replacing whatever the library
// filled in for the empty body it saw.
void install(httplib::Response& res, const std::string& body, const std::string& contentType) {
    // The headers are a multimap and set_header adds an entry, so old values must go first or both
    // would remain.
    res.headers.erase("Content-Type");
    res.headers.erase("Content-Length");
    res.body = body;
    if (!body.empty() || !contentType.empty()) res.set_header("Content-Type", contentType);
    res.set_header("Content-Length", std::to_string(body.size()));
}

void applyRanges(const httplib::Request& req, httplib::Response& res, ParkedBody& p) {
    std::vector<Slice> slices;
    if (!resolveRanges(req.ranges, p.body.size(), slices)) {
        res.status = 416;
        p.body = errorBodyText(res.status);
        p.contentType = "text/html";
        return;
    }
    res.status = 206;
    if (slices.size() == 1) {
        // Built before the body is cut, because it needs the full length: the first 10 of 100
        // bytes give "bytes 0-9/100".
        res.set_header("Content-Range", contentRange(slices[0], p.body.size()));
        p.body = p.body.substr(slices[0].first, slices[0].last - slices[0].first + 1);
        return;
    }
    std::string boundary = makeBoundary();
    // Each part carries the original content type, so contentType may change only after this call.
    p.body = multipartRanges(slices, p, boundary);
    p.contentType = "multipart/byteranges; boundary=" + boundary;
}

}  // namespace

void setReplyBody(httplib::Response& res, const std::string& body, const std::string& contentType) {
    res.body.clear();
    parked.present = true;
    parked.body = body;
    parked.contentType = contentType;
}

std::string errorBodyText(int status) { return "Error " + std::to_string(status); }

// Reads res.status, so the status must be set first.
void setErrorBody(httplib::Response& res) { setReplyBody(res, errorBodyText(res.status), "text/html"); }

void discardReplyBody() { parked = ParkedBody(); }

void finishReplyBody(const httplib::Request& req, httplib::Response& res) {
    if (!parked.present) return;
    ParkedBody p = std::move(parked);
    // Moving only copies the flag, so without this reset present would stay true after the body
    // has gone.
    parked = ParkedBody();
    // Only routed handlers park a 2xx reply, so this is the routed case.
    if (!req.ranges.empty() && res.status >= 200 && res.status < 300) applyRanges(req, res, p);
    install(res, p.body, p.contentType);
}
