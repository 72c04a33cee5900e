#pragma once
// A picture in memory as the texture tool handles it: 8-bit red, green and
// blue per pixel, rows from the top, read from any common picture file.
#include <cstddef>
#include <cstdint>

struct Picture {
    int32_t width;  // pixels per row
    int32_t height; // rows
    uint8_t *rgb;   // width * height * 3 bytes, row-major; null when empty
};

enum : int64_t {
    PICTURE_MAX_FILE_BYTES = int64_t(1) << 30, // larger files are refused unread
    PICTURE_MAX_PIXELS = int64_t(1) << 26,     // 67108864, e.g. 8192 x 8192
};

int picture_read(const char *path, Picture *picture);
// Any time. Reads PNG, JPEG, GIF, BMP, TGA, PSD, HDR or any Netpbm picture
// (PBM, PGM, PPM, PAM; plain or binary, any maximum value, with comments)
// into picture, transparency laid over black: 0, or -1 after printing one
// line that names the cause (cannot open, unknown format, too large, damaged).

int picture_resize(Picture *picture, int32_t width, int32_t height);
// After picture_read. Resamples the picture to width x height (both at least
// 1) with a filter that works in linear light: 0, or -1 after printing why.

const char *picture_format_name(const uint8_t *bytes, size_t size);
// Any time. "PNG", "JPEG", "GIF" or "BMP" when bytes (size of them, the
// start of a file) begin with that format's signature, else null.

void picture_free(Picture *picture);
// Any time. Releases the pixels and leaves an empty picture.
