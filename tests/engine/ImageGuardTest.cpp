// The pre-decode check: sizes come from the headers of the formats we accept,
// a header that claims too many pixels is refused without decoding, and files
// cut short or of other formats are refused.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ImageGuard.h"

namespace kavrix {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes encoded(const char* ext, int width, int height) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::rectangle(image, {width / 4, height / 4}, {width / 2, height / 2}, cv::Scalar(0, 0, 0), -1);
    Bytes out;
    cv::imencode(ext, image, out);
    return out;
}

// A PNG that consists of a header claiming the given size and the closing
// chunk: what a decompression bomb looks like before its data.
Bytes pngHeaderOnly(unsigned width, unsigned height) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (unsigned v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back((v >> shift) & 0xFF);
    }
    const Bytes rest = {8, 2, 0, 0, 0, 0, 0, 0, 0,  // depth, colour type, ..., CRC
                        0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cut(Bytes b, std::size_t keep) {
    b.resize(keep);
    return b;
}

TEST(ImageGuard, ReadsSizesAndRefusesWhatItCannotBound) {
    const Bytes jpeg = encoded(".jpg", 320, 200);
    const Bytes png = encoded(".png", 320, 200);
    struct Case {
        const char* name;
        Bytes bytes;
        long long maxPixels;
        ImageCheck expected;
    };
    const Case cases[] = {
        {"jpeg", jpeg, 40000000, ImageCheck::Ok},
        {"png", png, 40000000, ImageCheck::Ok},
        {"bmp", encoded(".bmp", 320, 200), 40000000, ImageCheck::Ok},
        {"webp", encoded(".webp", 320, 200), 40000000, ImageCheck::Ok},
        {"ppm", encoded(".ppm", 320, 200), 40000000, ImageCheck::Ok},
        {"exactly at the limit", jpeg, 320 * 200, ImageCheck::Ok},
        {"one pixel over the limit", jpeg, 320 * 200 - 1, ImageCheck::TooLarge},
        {"png bomb", pngHeaderOnly(100000, 100000), 40000000, ImageCheck::TooLarge},
        {"png of zero width", pngHeaderOnly(0, 100), 40000000, ImageCheck::Undecodable},
        // Sides whose product overflows 64 bits must not wrap below the limit.
        {"png of 2^32-1 per side", pngHeaderOnly(0xFFFFFFFFu, 0xFFFFFFFFu), 40000000, ImageCheck::TooLarge},
        {"pnm of 10^10 per side", text("P6\n9999999999 9999999999\n255\n"), 40000000, ImageCheck::TooLarge},
        // A long side must not spill its last digits into the other side.
        {"pnm of 10^10+1 x 7", text("P5\n10000000001 7\n255\n"), 1000000000, ImageCheck::TooLarge},
        {"jpeg cut short", cut(jpeg, jpeg.size() - 40), 40000000, ImageCheck::Undecodable},
        {"jpeg header only", cut(jpeg, 200), 40000000, ImageCheck::Undecodable},
        {"png cut short", cut(png, png.size() - 20), 40000000, ImageCheck::Undecodable},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, 40000000, ImageCheck::Undecodable},
        {"empty", Bytes{}, 40000000, ImageCheck::Undecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkImage(c.bytes.data(), c.bytes.size(), c.maxPixels), c.expected);
    }
}

TEST(ImageGuard, ReportsHeaderSize) {
    for (const char* ext : {".jpg", ".png", ".bmp", ".webp", ".ppm"}) {
        SCOPED_TRACE(ext);
        Bytes b = encoded(ext, 123, 45);
        ImageHeader h;
        ASSERT_EQ(checkImage(b.data(), b.size(), 40000000, &h), ImageCheck::Ok);
        EXPECT_EQ(h.width, 123);
        EXPECT_EQ(h.height, 45);
    }
}

}  // namespace
}  // namespace kavrix
