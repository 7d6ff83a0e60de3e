// Looks at an uploaded file before it is decoded, so that a small file cannot
// make the decoder allocate gigabytes (a "decompression bomb") and a file cut
// short in transit is not read as a half-grey picture.
#pragma once

#include <cstddef>

namespace kavrix {

enum class ImageCheck {
    Ok,
    // Not a format we read, a damaged header, or a file cut short.
    Undecodable,
    // Width x height from the header exceeds the pixel limit.
    TooLarge,
};

struct ImageHeader {
    long long width = 0;
    long long height = 0;
};

// Reads the pixel size from the header of a JPEG, PNG, BMP, WebP or
// PBM/PGM/PPM file and checks that the file is complete (JPEG: an end marker
// after the first scan; PNG: the closing IEND chunk). Any other format is
// Undecodable: we decode only what we can bound beforehand.
ImageCheck checkImage(const unsigned char* data, std::size_t size, long long maxPixels,
                      ImageHeader* header = nullptr);

// Whether `data` starts as a JPEG file does (its start-of-image marker): the
// test checkImage reads a JPEG header by.
bool looksLikeJpeg(const unsigned char* data, std::size_t size);

}  // namespace kavrix
