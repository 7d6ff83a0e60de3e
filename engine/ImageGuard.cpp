#include "ImageGuard.h"

#include <algorithm>
#include <cstring>

namespace kavrix {
namespace {

using Bytes = const unsigned char*;

unsigned be16(Bytes p) { return (unsigned(p[0]) << 8) | p[1]; }
unsigned long be32(Bytes p) { return (be16(p) * 65536UL) | be16(p + 2); }
unsigned le16(Bytes p) { return (unsigned(p[1]) << 8) | p[0]; }
unsigned long le32(Bytes p) { return (le16(p + 2) * 65536UL) | le16(p); }

bool startsWith(Bytes d, std::size_t n, const char* magic, std::size_t len) {
    return n >= len && std::memcmp(d, magic, len) == 0;
}

// Walks the marker segments up to the first frame header (SOFn), then makes
// sure an end-of-image marker follows the first scan. Inside entropy-coded
// data 0xFF is always followed by 0x00 or a restart marker, so 0xFFD9 there
// can only be the real end.
bool readJpeg(Bytes d, std::size_t n, ImageHeader& h) {
    std::size_t pos = 2;
    bool haveFrame = false;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF) return false;
        unsigned marker = d[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            pos += 2;
            continue;
        }
        std::size_t len = be16(d + pos + 2);
        if (len < 2 || pos + 2 + len > n) return false;
        bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
        if (isFrame && !haveFrame) {
            if (len < 7) return false;
            h.height = be16(d + pos + 5);
            h.width = be16(d + pos + 7);
            haveFrame = true;
        }
        if (marker == 0xDA) {  // start of scan: the image data follows
            if (!haveFrame) return false;
            for (std::size_t i = pos + 2 + len; i + 1 < n; ++i) {
                if (d[i] == 0xFF && d[i + 1] == 0xD9) return true;
            }
            return false;
        }
        pos += 2 + len;
    }
    return false;
}

bool readPng(Bytes d, std::size_t n, ImageHeader& h) {
    // Signature, then IHDR must be the first chunk.
    if (n < 33 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    h.width = be32(d + 16);
    h.height = be32(d + 20);
    // Walk the chunks to the closing IEND; a file cut short never gets there.
    std::size_t pos = 8;
    while (pos + 12 <= n) {
        unsigned long len = be32(d + pos);
        if (len > n - pos - 12) return false;
        if (std::memcmp(d + pos + 4, "IEND", 4) == 0) return true;
        pos += 12 + len;
    }
    return false;
}

bool readBmp(Bytes d, std::size_t n, ImageHeader& h) {
    if (n < 26) return false;
    unsigned long headerSize = le32(d + 14);
    if (headerSize == 12) {  // OS/2 core header: 16-bit sizes
        h.width = le16(d + 18);
        h.height = le16(d + 20);
    } else {
        if (n < 26 || headerSize < 40) return false;
        h.width = static_cast<int>(le32(d + 18));
        h.height = static_cast<int>(le32(d + 22));
        if (h.height < 0) h.height = -h.height;  // top-down bitmap
    }
    return h.width > 0;
}

bool readWebp(Bytes d, std::size_t n, ImageHeader& h) {
    if (n < 30 || std::memcmp(d + 8, "WEBP", 4) != 0) return false;
    Bytes c = d + 12;
    if (std::memcmp(c, "VP8 ", 4) == 0) {
        h.width = le16(c + 14) & 0x3FFF;
        h.height = le16(c + 16) & 0x3FFF;
    } else if (std::memcmp(c, "VP8L", 4) == 0) {
        unsigned long bits = le32(c + 9);
        h.width = (bits & 0x3FFF) + 1;
        h.height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (std::memcmp(c, "VP8X", 4) == 0) {
        h.width = (c[12] | (c[13] << 8) | (c[14] << 16)) + 1;
        h.height = (c[15] | (c[16] << 8) | (c[17] << 16)) + 1;
    } else {
        return false;
    }
    return true;
}

// Netpbm: magic, then width and height as decimal text, with comments. A
// side of more digits than any pixel limit allows saturates instead of
// leaving its last digits to be read as the next number.
bool readPnm(Bytes d, std::size_t n, ImageHeader& h) {
    constexpr long long saturated = 1000000000000LL;
    std::size_t pos = 2;
    long long values[2] = {0, 0};
    for (long long& v : values) {
        while (pos < n && (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\r' || d[pos] == '\n' ||
                           d[pos] == '#')) {
            if (d[pos] == '#') {
                while (pos < n && d[pos] != '\n') ++pos;
            } else {
                ++pos;
            }
        }
        if (pos >= n || d[pos] < '0' || d[pos] > '9') return false;
        while (pos < n && d[pos] >= '0' && d[pos] <= '9') {
            v = std::min(saturated, v * 10 + (d[pos++] - '0'));
        }
    }
    h.width = values[0];
    h.height = values[1];
    return true;
}

bool readHeader(Bytes d, std::size_t n, ImageHeader& h) {
    if (looksLikeJpeg(d, n)) return readJpeg(d, n, h);
    if (startsWith(d, n, "\x89PNG\r\n\x1A\n", 8)) return readPng(d, n, h);
    if (startsWith(d, n, "BM", 2)) return readBmp(d, n, h);
    if (startsWith(d, n, "RIFF", 4)) return readWebp(d, n, h);
    if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return readPnm(d, n, h);
    return false;
}

}  // namespace

bool looksLikeJpeg(const unsigned char* data, std::size_t size) { return startsWith(data, size, "\xFF\xD8\xFF", 3); }

ImageCheck checkImage(const unsigned char* data, std::size_t size, long long maxPixels,
                      ImageHeader* header) {
    ImageHeader h;
    if (data == nullptr || !readHeader(data, size, h) || h.width <= 0 || h.height <= 0) {
        return ImageCheck::Undecodable;
    }
    if (header) *header = h;
    // Header sizes are attacker-chosen (a PNG side may be 2^32 - 1, a PNM side
    // any number of digits): a product that overflows is over every limit.
    long long pixels = 0;
    if (__builtin_mul_overflow(h.width, h.height, &pixels) || pixels > maxPixels) {
        return ImageCheck::TooLarge;
    }
    return ImageCheck::Ok;
}

}  // namespace kavrix
