// Quantizing with libimagequant and writing the demo's texture format.
//
// The picture is mapped to its palette without dithering: the tunnel shows
// only a sparse grid of the texture's texels (32 columns and 256 rows of it,
// however large it is), where dither patterns turn into speckle, while flat
// areas stay flat.
//
// One trap of the demo's loader is avoided here: it skips every whitespace
// byte after the "255" of the header, so a texture whose first pixel byte is
// 9 to 13 or 32 would lose it to the header and not load. When the first
// texel's colour has such a red value, that palette colour's red is moved by
// one or two steps, for every texel of that colour alike.
#include "texture_write.h"

#include <cstdio>
#include <cstdlib>

#include <libimagequant.h>

#include "texture_output.h"
#include "picture.h"
#include "texture_check.h"

namespace {

// The nearest red value that the loader does not take for whitespace.
uint8_t unblank(uint8_t red)
{
    if (red == ' ')
        return ' ' + 1;
    return red <= 11 ? 8 : 14;
}

// The palette (count entries of red, green, blue) and one index per texel,
// or -1 after printing why.
int quantize(const Picture *picture, int colours, uint8_t palette[256][3], int *count, uint8_t *indices)
{
    const size_t pixels = size_t(picture->width) * size_t(picture->height);
    uint8_t *rgba = static_cast<uint8_t *>(std::malloc(pixels * 4));
    if (rgba == nullptr) {
        std::fprintf(stderr, "tunnel-texture: out of memory\n");
        return -1;
    }
    for (size_t i = 0; i < pixels; ++i) {
        for (int k = 0; k < 3; ++k)
            rgba[4 * i + k] = picture->rgb[3 * i + k];
        rgba[4 * i + 3] = 255;
    }
    int result = -1;
    liq_attr *attr = liq_attr_create();
    liq_image *image = nullptr;
    liq_result *quantized = nullptr;
    if (attr != nullptr && liq_set_max_colors(attr, colours) == LIQ_OK)
        image = liq_image_create_rgba(attr, rgba, picture->width, picture->height, 0);
    if (image != nullptr && liq_image_quantize(image, attr, &quantized) == LIQ_OK &&
        liq_set_dithering_level(quantized, 0.0f) == LIQ_OK &&
        liq_write_remapped_image(quantized, image, indices, pixels) == LIQ_OK) {
        const liq_palette *p = liq_get_palette(quantized);
        *count = int(p->count);
        for (unsigned i = 0; i < p->count; ++i) {
            palette[i][0] = p->entries[i].r;
            palette[i][1] = p->entries[i].g;
            palette[i][2] = p->entries[i].b;
        }
        result = 0;
    } else {
        std::fprintf(stderr, "tunnel-texture: cannot quantize the picture to %d colours\n", colours);
    }
    if (quantized != nullptr)
        liq_result_destroy(quantized);
    if (image != nullptr)
        liq_image_destroy(image);
    if (attr != nullptr)
        liq_attr_destroy(attr);
    std::free(rgba);
    return result;
}

} // namespace

int texture_write(const Picture *picture, int colours, const char *path)
{
    const size_t pixels = size_t(picture->width) * size_t(picture->height);
    uint8_t *indices = static_cast<uint8_t *>(std::malloc(pixels));
    if (indices == nullptr) {
        std::fprintf(stderr, "tunnel-texture: out of memory\n");
        return -1;
    }
    uint8_t palette[256][3] = {};
    int count = 0;
    if (quantize(picture, colours, palette, &count, indices) != 0) {
        std::free(indices);
        return -1;
    }
    uint8_t &first_red = palette[indices[0]][0];
    if (texture_header_blank(first_red))
        first_red = unblank(first_red);

    FILE *out = texture_output_open(path);
    if (out == nullptr) {
        std::free(indices);
        return -1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", int(picture->width), int(picture->height));
    uint8_t row[3 * 4096];
    for (size_t i = 0; i < pixels;) {
        size_t n = 0;
        for (; n < sizeof row && i < pixels; ++i, n += 3)
            for (int k = 0; k < 3; ++k)
                row[n + k] = palette[indices[i]][k];
        if (std::fwrite(row, 1, n, out) != n)
            break; // the error stays on the stream; texture_output_commit reports it
    }
    std::free(indices);
    return texture_output_commit();
}
