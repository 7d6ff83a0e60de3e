#include "RequestChecks.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// The value without blanks, in lower case.
std::string folded(std::string value) {
    value.erase(std::remove_if(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c); }),
                value.end());
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value;
}

bool isIdentity(const std::string& value) {
    const std::string v = folded(value);
    return v.empty() || v == "identity";
}

enum class Length { Ok, Malformed, TooLarge };

// One value of "Content-Length": 1*DIGIT, checked against the limit without
// overflow.
Length checkLength(std::string value, unsigned long long limit) {
    // Blanks around the value are allowed.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (value.empty()) return Length::Malformed;
    unsigned long long n = 0;
    bool over = false;
    for (unsigned char c : value) {
        if (!std::isdigit(c)) return Length::Malformed;
        const unsigned digit = c - '0';
        if (n > (std::numeric_limits<unsigned long long>::max() - digit) / 10)
            over = true;
        else
            n = n * 10 + digit;
    }
    return over || n > limit ? Length::TooLarge : Length::Ok;
}

}  // namespace

int refusalBeforeBody(const httplib::Request& req, long long maxUploadBytes) {
    auto encodings = req.headers.equal_range("Content-Encoding");
    for (auto it = encodings.first; it != encodings.second; ++it)
        if (!isIdentity(it->second)) return 415;
    // The library reads chunked bodies; any other transfer coding it would
    // take for a body without a length and read until the read time-out.
    auto codings = req.headers.equal_range("Transfer-Encoding");
    for (auto it = codings.first; it != codings.second; ++it)
        if (folded(it->second) != "chunked") return 501;

    const unsigned long long limit = maxUploadBytes > 0 ? static_cast<unsigned long long>(maxUploadBytes)
                                                        : std::numeric_limits<unsigned long long>::max();
    auto lengths = req.headers.equal_range("Content-Length");
    std::string first;
    for (auto it = lengths.first; it != lengths.second; ++it) {
        // Two different lengths leave the body's end in doubt.
        if (it != lengths.first && it->second != first) return 400;
        first = it->second;
        switch (checkLength(it->second, limit)) {
            case Length::Malformed: return 400;
            case Length::TooLarge: return 413;
            case Length::Ok: break;
        }
    }
    return 0;
}
