// Decodes JPEG photos with libjpeg directly, to the pixel as OpenCV's
// imdecode does with IMREAD_COLOR: the same library with the same settings,
// then the photo turned upright by its EXIF orientation.
//
// Why not imdecode itself: its first call sets up every decoder OpenCV was
// built with, GDAL's among them, which registers hundreds of formats and
// keeps about 9.5 MB of the process resident for good. Cameras send JPEG;
// other formats still go to imdecode (Engine.cpp).
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

namespace kavrix {

enum class JpegDecode {
    Decoded,
    Failed,      // libjpeg found the data broken
    NotHandled,  // a JPEG of four components (CMYK or YCCK), left to imdecode
};

// Decodes the JPEG file `data` into `bgr` (CV_8UC3), in its memory when it
// already has the photo's size and type, then applies the EXIF orientation.
// libjpeg's warnings about recoverable damage are not printed; the photo is
// decoded as far as libjpeg gets, as imdecode does. One difference: where the
// data ends before the last row, the rows left are grey, where imdecode left
// them as the memory held them (the previous photo's pixels, when the memory
// is kept); the upload guard refuses such files anyway.
JpegDecode decodeJpeg(const unsigned char* data, std::size_t size, cv::Mat& bgr);

// The orientation (the EXIF tag 0x0112) in the payload of a JPEG's APP1
// segment, as OpenCV reads it: the TIFF header from byte 6 on, the tag looked
// for in the first directory. 1 (upright) when there is none or the data is
// short or malformed.
int exifOrientation(const unsigned char* app1, std::size_t size);

// Turns a decoded photo upright from EXIF `orientation` (1 to 8; any other
// value leaves it as it is), with the flips and transposes imdecode uses.
void applyOrientation(int orientation, cv::Mat& bgr);

}  // namespace kavrix
