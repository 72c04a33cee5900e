// Binary PPM and indexed PNG (libpng) writers for one frame.
#include "image/still_image.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "common/screen.h"

namespace {

struct StillImages {
    uint8_t rgb[SCREEN_PIXELS * 3] = {}; // a PPM frame's pixels
};

StillImages g_still;

void png_failed(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

} // namespace

int ppm_write(FILE *file, const uint8_t *indices, const uint8_t *palette_rgb8)
{
    for (int k = 0; k < SCREEN_PIXELS; ++k)
        std::memcpy(g_still.rgb + 3 * k, palette_rgb8 + 3 * indices[k], 3);
    std::fprintf(file, "P6\n%d %d\n255\n", SCREEN_WIDTH, SCREEN_HEIGHT);
    std::fwrite(g_still.rgb, 1, sizeof g_still.rgb, file);
    return std::ferror(file) ? -1 : 0;
}

int png_write(FILE *file, const uint8_t *indices, const uint8_t *palette_rgb8)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed,
                                              png_warned);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = palette_rgb8[3 * i];
        colours[i].green = palette_rgb8[3 * i + 1];
        colours[i].blue = palette_rgb8[3 * i + 2];
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        png_write_row(png, indices + y * SCREEN_WIDTH);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::ferror(file) ? -1 : 0;
}
