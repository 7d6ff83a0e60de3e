// The engine's JPEG decoder must give the pixels OpenCV's imdecode gives,
// on every dev photo and on the kinds of file a camera or a broken upload
// sends, or plates would read differently from before: imdecode is the
// reference here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ImageGuard.h"
#include "JpegDecode.h"

namespace kavrix {
namespace {

using Bytes = std::vector<unsigned char>;

cv::Mat reference(const Bytes& file) { return cv::imdecode(file, cv::IMREAD_COLOR); }

// decodeJpeg's result, empty when it fails.
cv::Mat decoded(const Bytes& file, JpegDecode* verdict = nullptr) {
    cv::Mat bgr;
    const JpegDecode v = decodeJpeg(file.data(), file.size(), bgr);
    if (verdict) *verdict = v;
    return v == JpegDecode::Decoded ? bgr : cv::Mat();
}

void expectSame(const cv::Mat& got, const cv::Mat& expected) {
    ASSERT_EQ(got.empty(), expected.empty());
    if (expected.empty()) return;
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(got.type(), expected.type());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
}

TEST(JpegDecode, DevPhotosAsImdecodeGivesThem) {
    int photos = 0;
    cv::Mat kept;  // decoded into again, as the engine keeps a photo's memory
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KAVRIX_PLATES_DIR)) {
        if (entry.path().extension() != ".jpg") continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(file.empty());
        const cv::Mat expected = reference(file);
        expectSame(decoded(file), expected);
        ASSERT_EQ(decodeJpeg(file.data(), file.size(), kept), JpegDecode::Decoded);
        expectSame(kept, expected);
        ++photos;
    }
    EXPECT_GT(photos, 100);
}

// A JPEG's APP1 segment holding EXIF with one orientation entry, in the
// byte order `order` ("II" or "MM").
Bytes exifSegment(std::uint16_t orientation, const char* order = "II") {
    const bool little = order[0] == 'I';
    Bytes p = {'E', 'x', 'i', 'f', 0, 0, static_cast<unsigned char>(order[0]), static_cast<unsigned char>(order[1])};
    auto u16 = [&](std::uint16_t v) {
        const unsigned char lo = v & 0xFF, hi = v >> 8;
        p.push_back(little ? lo : hi);
        p.push_back(little ? hi : lo);
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    u16(0x2A);
    u32(8);           // the first directory, right after the header
    u16(2);           // two entries: another tag, then the orientation
    u16(0x010F);      // Make, an ASCII string stored elsewhere
    u16(2);
    u32(4);
    u32(0);
    u16(0x0112);      // Orientation, one SHORT
    u16(3);
    u32(1);
    u16(orientation);
    u16(0);
    u32(0);           // no next directory
    const std::size_t length = p.size() + 2;
    p.insert(p.begin(), {0xFF, 0xE1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF)});
    return p;
}

Bytes withSegment(const Bytes& jpeg, const Bytes& segment) {
    Bytes out = jpeg;
    out.insert(out.begin() + 2, segment.begin(), segment.end());  // after SOI
    return out;
}

// The file without its Huffman table segments, as a camera's Motion-JPEG
// frame comes: decoders fall back on the standard tables.
Bytes withoutHuffmanTables(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

Bytes encode(const cv::Mat& image, std::vector<int> params = {}) {
    Bytes out;
    EXPECT_TRUE(cv::imencode(".jpg", image, out, params));
    return out;
}

TEST(JpegDecode, CameraAndBrokenFilesAsImdecodeGivesThem) {
    cv::Mat photo(23, 37, CV_8UC3);  // not square, so a turn shows
    cv::RNG(5).fill(photo, cv::RNG::UNIFORM, 0, 256);
    cv::Mat grey(23, 37, CV_8UC1);
    cv::RNG(6).fill(grey, cv::RNG::UNIFORM, 0, 256);
    const Bytes plain = encode(photo);

    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases = {
        {"plain", plain},
        {"grey", encode(grey)},
        {"progressive", encode(photo, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"no Huffman tables (Motion-JPEG)", withoutHuffmanTables(plain)},
        {"EXIF in big-endian order, turned", withSegment(plain, exifSegment(6, "MM"))},
        {"EXIF orientation 9, undefined", withSegment(plain, exifSegment(9))},
    };
    for (std::uint16_t o = 1; o <= 8; ++o) {
        cases.push_back({"EXIF orientation " + std::to_string(o), withSegment(plain, exifSegment(o))});
    }
    Bytes damaged = plain;
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 16; ++i) damaged[i] = 0xFF;
    cases.push_back({"damaged scan", damaged});
    Bytes header(plain.begin(), plain.begin() + 40);
    cases.push_back({"cut in the header", header});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(looksLikeJpeg(c.file.data(), c.file.size()));
        expectSame(decoded(c.file), reference(c.file));
    }
    JpegDecode verdict = JpegDecode::Decoded;
    EXPECT_TRUE(decoded(header, &verdict).empty());
    EXPECT_EQ(verdict, JpegDecode::Failed);
}

// A file whose data ends inside the scan decodes the same into memory that
// held another photo as into fresh memory: none of the old pixels show.
TEST(JpegDecode, CutFileShowsNothingOfThePhotoBefore) {
    cv::Mat photo(48, 64, CV_8UC3);
    cv::RNG(8).fill(photo, cv::RNG::UNIFORM, 0, 256);
    const Bytes plain = encode(photo);
    const Bytes cut(plain.begin(), plain.begin() + plain.size() / 2);
    cv::Mat fresh, kept(48, 64, CV_8UC3, cv::Scalar(7, 200, 31));
    ASSERT_EQ(decodeJpeg(cut.data(), cut.size(), fresh), JpegDecode::Decoded);
    ASSERT_EQ(decodeJpeg(cut.data(), cut.size(), kept), JpegDecode::Decoded);
    EXPECT_EQ(cv::norm(kept, fresh, cv::NORM_INF), 0.0);
}

TEST(JpegDecode, MalformedExifReadsUpright) {
    const Bytes good = exifSegment(6);
    const Bytes payload(good.begin() + 4, good.end());  // what follows the segment's length
    auto changed = [&](std::size_t at, unsigned char value) {
        Bytes p = payload;
        p[at] = value;
        return p;
    };
    struct {
        const char* name;
        Bytes app1;
        int orientation;
    } const cases[] = {
        {"well formed", payload, 6},
        {"empty", {}, 1},
        {"no TIFF header", Bytes(payload.begin(), payload.begin() + 6), 1},
        {"unknown byte order", changed(6, 'X'), 1},
        {"not the TIFF mark", changed(8, 0x2B), 1},
        {"directory past the end", changed(10, 0xF0), 1},
        {"more entries than the data holds, orientation among those there", changed(14, 0x40), 6},
        {"cut inside the orientation entry", Bytes(payload.begin(), payload.begin() + 36), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exifOrientation(c.app1.data(), c.app1.size()), c.orientation);
    }
}

TEST(JpegDecode, OnlyJpegFilesLookLikeOne) {
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_FALSE(looksLikeJpeg(png.data(), png.size()));
    const Bytes soiOnly = {0xFF, 0xD8};
    EXPECT_FALSE(looksLikeJpeg(soiOnly.data(), soiOnly.size()));
}

}  // namespace
}  // namespace kavrix
