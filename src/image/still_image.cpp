// Binary PPM and indexed PNG (libpng) writers for one frame.
#include "image/still_image.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

namespace {

void png_failed(png_structp png, png_const_charp)
{
    // libpng forbids an error handler to return, so this jumps back to the setjmp in png_write,
    // which cleans up and returns -1; the message is dropped.
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

} // namespace

int ppm_write(FILE *file, int width, int height, const uint8_t *indices,
              const uint8_t *palette_rgb8)
{
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    uint8_t rgb[3 * 1024];
    // Widened before multiplying, then worked off in chunks of up to 1024 pixels: 320x200 gives
    // 64000, so 62 full chunks and a last one of 512.
    const long pixels = static_cast<long>(width) * height;
    for (long k = 0; k < pixels && !std::ferror(file);) {
        const long count = pixels - k < 1024 ? pixels - k : 1024;
        for (long i = 0; i < count; ++i)
            std::memcpy(rgb + 3 * i, palette_rgb8 + 3 * indices[k + i], 3);
        std::fwrite(rgb, 3, static_cast<size_t>(count), file);
        k += count;
    }
    // Bytes still in the stdio buffer can fail later, when the caller flushes or closes the
    // stream, which stays open here.
    return std::ferror(file) ? -1 : 0;
}

int png_write(FILE *file, int width, int height, int square, const uint8_t *indices,
              const uint8_t *palette_rgb8)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed,
                                              png_warned);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    // Must precede the libpng calls below, since their errors land here. png and info are not
    // reassigned after setjmp, so both still hold good values for the cleanup.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = palette_rgb8[3 * i];
        colours[i].green = palette_rgb8[3 * i + 1];
        colours[i].blue = palette_rgb8[3 * i + 2];
    }
    png_set_PLTE(png, info, colours, 256);
    // Pixels per unit across and down: 6 across to 5 down makes each pixel
    // 5 wide to 6 tall.
    if (square)
        png_set_pHYs(png, info, 1, 1, PNG_RESOLUTION_UNKNOWN);
    else
        png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    // Rows go top to bottom, one byte a pixel without padding, so row y starts at y * width.
    for (int y = 0; y < height; ++y)
        png_write_row(png, indices + static_cast<long>(y) * width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::ferror(file) ? -1 : 0;
}
