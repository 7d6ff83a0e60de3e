// Arbitrary bytes as an uploaded image, through the header check that every
// upload passes before it reaches the decoder. Besides memory errors and
// undefined behaviour, it holds the check to what the engine relies on: an
// image let through has a real size within the pixel limit, so the decoder
// never allocates more than the limit allows.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ImageGuard.h"

namespace {

// The engine's default pixel limit.
constexpr long long maxPixels = 40000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kavrix::ImageHeader header;
    kavrix::ImageCheck verdict = kavrix::checkImage(data, size, maxPixels, &header);
    kvfuzz::require(kavrix::checkImage(data, size, maxPixels) == verdict,
                    "the verdict does not depend on asking for the header");
    if (verdict != kavrix::ImageCheck::Ok) return 0;

    kvfuzz::require(header.width > 0 && header.height > 0, "an accepted image has both sides");
    long long pixels = 0;
    kvfuzz::require(!__builtin_mul_overflow(header.width, header.height, &pixels) &&
                        pixels <= maxPixels,
                    "an accepted image is within the pixel limit");
    return 0;
}
