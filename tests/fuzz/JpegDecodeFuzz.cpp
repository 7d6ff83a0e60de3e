// Arbitrary bytes as an uploaded JPEG, through the engine's path: the header
// check, then the JPEG decoder with its error jumps and its EXIF reading.
// Besides memory errors, leaks and undefined behaviour, it holds the decoder
// to the header check's bound: a decoded photo never has more pixels than
// the check let through.
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "FuzzSupport.h"
#include "ImageGuard.h"
#include "JpegDecode.h"

namespace {

// Small enough that a run decodes many inputs a second.
constexpr long long maxPixels = 4000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kavrix::ImageHeader header;
    if (!kavrix::looksLikeJpeg(data, size) ||
        kavrix::checkImage(data, size, maxPixels, &header) != kavrix::ImageCheck::Ok)
        return 0;
    cv::Mat bgr;
    if (kavrix::decodeJpeg(data, size, bgr) != kavrix::JpegDecode::Decoded) return 0;
    kvfuzz::require(bgr.type() == CV_8UC3 && !bgr.empty(), "a decoded photo is 8-bit BGR");
    kvfuzz::require(static_cast<long long>(bgr.total()) <= header.width * header.height,
                    "a decoded photo is no larger than its checked header says");
    return 0;
}
