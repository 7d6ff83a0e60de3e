#include "JpegDecode.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace kavrix {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to the setjmp in decodeJpeg. Only libjpeg's C frames lie
// between the two, so no destructor is skipped.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Warnings (recoverable damage) would go to the server's error stream, one
// line per damaged upload.
void noMessage(j_common_ptr) {}

constexpr int app1Marker = JPEG_APP0 + 1;

// The EXIF orientation of the first APP1 segment libjpeg saved, as imdecode
// takes it.
int savedOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker == app1Marker) return exifOrientation(m->data, m->data_length);
    }
    return 1;
}

// Ends a decode whose rows are all in: damage after the scan (a broken
// marker before the end) does not undo the photo, as it does not through
// imdecode.
void finishQuietly(jpeg_decompress_struct& info, JpegError& error) {
    if (setjmp(error.jump) == 0) jpeg_finish_decompress(&info);
}

// Reads EXIF's integers in the byte order its TIFF header names.
struct TiffReader {
    const unsigned char* data;
    std::size_t size;
    bool littleEndian;

    bool u16(std::size_t at, std::uint16_t& v) const {
        if (at >= size || size - at < 2) return false;
        v = littleEndian ? std::uint16_t(data[at] | data[at + 1] << 8) : std::uint16_t(data[at] << 8 | data[at + 1]);
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& v) const {
        std::uint16_t a = 0, b = 0;
        if (!u16(at, a) || !u16(at + 2, b)) return false;
        v = littleEndian ? std::uint32_t(b) << 16 | a : std::uint32_t(a) << 16 | b;
        return true;
    }
};

}  // namespace

int exifOrientation(const unsigned char* app1, std::size_t size) {
    constexpr std::size_t tiffHeaderAt = 6;  // after "Exif\0\0", which is not checked
    constexpr std::uint16_t orientationTag = 0x0112, tiffMark = 0x002A;
    constexpr std::size_t entryBytes = 12;
    if (size <= tiffHeaderAt) return 1;
    const unsigned char* tiff = app1 + tiffHeaderAt;
    const std::size_t tiffSize = size - tiffHeaderAt;
    if (tiffSize < 2 || tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) return 1;
    const TiffReader r{tiff, tiffSize, tiff[0] == 'I'};
    std::uint16_t mark = 0, entries = 0;
    std::uint32_t directory = 0;
    if (!r.u16(2, mark) || mark != tiffMark || !r.u32(4, directory) || !r.u16(directory, entries)) return 1;
    // The first directory's entries in order, up to the first that does not
    // fit in the data: the first orientation entry is the one that counts.
    for (std::size_t i = 0, at = std::size_t(directory) + 2; i < entries; ++i, at += entryBytes) {
        std::uint16_t tag = 0, value = 0;
        if (!r.u16(at, tag) || !r.u16(at + 8, value)) return 1;
        if (tag == orientationTag) return value;
    }
    return 1;
}

void applyOrientation(int orientation, cv::Mat& bgr) {
    switch (orientation) {
        case 2: cv::flip(bgr, bgr, 1); break;   // mirrored
        case 3: cv::flip(bgr, bgr, -1); break;  // upside down
        case 4: cv::flip(bgr, bgr, 0); break;   // upside down, mirrored
        case 5: cv::transpose(bgr, bgr); break;
        case 6:
            cv::transpose(bgr, bgr);
            cv::flip(bgr, bgr, 1);
            break;
        case 7:
            cv::transpose(bgr, bgr);
            cv::flip(bgr, bgr, -1);
            break;
        case 8:
            cv::transpose(bgr, bgr);
            cv::flip(bgr, bgr, 0);
            break;
        default: break;  // 1, upright, or a value EXIF does not define
    }
}

JpegDecode decodeJpeg(const unsigned char* data, std::size_t size, cv::Mat& bgr) {
    jpeg_decompress_struct info{};  // zeroed: destroying it before creation is then harmless
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    error.manager.output_message = noMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return JpegDecode::Failed;
    }
    jpeg_create_decompress(&info);
    // At the end of the data libjpeg's memory source makes up an end marker,
    // so what a damaged scan lacks decodes grey rather than as whatever the
    // memory held (the upload guard already refuses files cut short).
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&info, app1Marker, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {  // tables only, no image
        jpeg_destroy_decompress(&info);
        return JpegDecode::Failed;
    }
    if (info.num_components == 4) {
        jpeg_destroy_decompress(&info);
        return JpegDecode::NotHandled;
    }
    // libjpeg converts any other colour space (YCbCr, grey, RGB) to BGR
    // itself, as it does for imdecode.
    info.out_color_space = JCS_EXT_BGR;
    info.out_color_components = 3;
    jpeg_start_decompress(&info);
    const int rows = static_cast<int>(info.output_height), cols = static_cast<int>(info.output_width);
    if (bgr.rows != rows || bgr.cols != cols || bgr.type() != CV_8UC3) bgr.create(rows, cols, CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bgr.ptr<unsigned char>(static_cast<int>(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            jpeg_destroy_decompress(&info);
            return JpegDecode::Failed;
        }
    }
    const int orientation = savedOrientation(info);
    finishQuietly(info, error);
    jpeg_destroy_decompress(&info);
    applyOrientation(orientation, bgr);
    return JpegDecode::Decoded;
}

}  // namespace kavrix
