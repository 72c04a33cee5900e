// The frame renderer.
//
// A pixel's frame byte is (texel + shade) & 0xFF, where the texel is picked
// by the texture column u and row v. Looked at closely:
// - u = ((8 * (A - angle offset)) & 0xFF) * width >> 8 depends only on
//   (A - angle offset) mod 32, that is on A & 31 and the frame's angle offset;
// - v = (((depth offset + D) & 0xFF) * height) >> 8 depends only on D & 255
//   and the frame's depth offset;
// - the shade offset depends only on D and the shade levels, never on the
//   frame.
// So binding reduces every pixel once to a cell number (A & 31) << 8 | (D & 255)
// and its clamped shade byte. Each frame then fills one texel per cell, 8192
// in all, from the texture with the frame's offsets, and every pixel is one
// look-up in that small table plus its shade. The bytes are those of the
// pixel-by-pixel formula exactly, for every texture size, because the cell
// texels are formed with that formula's own unsigned 32-bit products.
#include "tunnel/renderer.h"

#include <cstring>

#include "common/screen.h"
#include "texture/texture.h"
#include "tunnel/tunnel_mapping.h"
#include "vga/vga.h"

namespace {

enum : int32_t {
    ANGLE_CELLS = 32,  // A & 31
    DEPTH_CELLS = 256, // D & 255
    CELLS = ANGLE_CELLS * DEPTH_CELLS,
    FRAME_STEP = 33,
};

static_assert(SCREEN_PIXELS % 8 == 0, "pixels are handled four and eight at a time");

struct RenderState {
    Framebuffer *frame = nullptr;
    const Texture *texture = nullptr;
    int32_t shade_levels = 0;
    bool bound = false;      // cell and shade hold the bound mapping's pixels
    uint32_t frame_time = 0; // of the next frame that tunnel_draw_frame draws
    // (A & 31) << 8 | (D & 255) per pixel, four pixels to a word from the
    // low end, so that one load serves four look-ups.
    uint64_t cell[SCREEN_PIXELS / 4] = {};
    uint8_t shade[SCREEN_PIXELS] = {}; // clamped shade offset per pixel, low 8 bits
    uint8_t cell_texel[CELLS] = {};    // the current frame's texel per cell
};

// The shade offset of a depth entry: shade levels minus the depth shifted
// logically by 6, in 32-bit two's complement, 0 when that is negative.
uint8_t shade_of(int32_t shade_levels, int32_t depth)
{
    uint32_t difference = static_cast<uint32_t>(shade_levels) - (static_cast<uint32_t>(depth) >> 6);
    int32_t offset = static_cast<int32_t>(difference);
    return static_cast<uint8_t>(offset < 0 ? 0 : offset);
}

RenderState g_render;

// The texel of every cell for one frame's offsets.
void fill_cell_texels(const Texture *texture, uint32_t angle_offset, uint32_t depth_offset)
{
    const uint32_t width = static_cast<uint32_t>(texture->width);
    const uint32_t height = static_cast<uint32_t>(texture->height);
    size_t row_start[DEPTH_CELLS];
    for (uint32_t q = 0; q < DEPTH_CELLS; ++q) {
        uint32_t depth_position = (depth_offset + q) & 0xFFu;
        uint32_t v = (depth_position * height) >> 8;
        row_start[q] = static_cast<size_t>(v) * width;
    }
    for (uint32_t a = 0; a < ANGLE_CELLS; ++a) {
        uint32_t angle_position = (8u * (a - angle_offset)) & 0xFFu;
        uint32_t u = (angle_position * width) >> 8;
        const uint8_t *column = texture->pixels + u;
        uint8_t *out = g_render.cell_texel + a * DEPTH_CELLS;
        for (uint32_t q = 0; q < DEPTH_CELLS; ++q)
            out[q] = column[row_start[q]];
    }
}

} // namespace

void tunnel_bind(Framebuffer *frame, const Texture *texture, int32_t shade_levels)
{
    g_render.frame = frame;
    g_render.texture = texture;
    g_render.shade_levels = shade_levels;
    const TunnelMapping *mapping = tunnel_mapping();
    g_render.bound = mapping->angle && mapping->depth;
    if (!g_render.bound)
        return;
    for (int32_t k = 0; k < SCREEN_PIXELS; ++k) {
        uint32_t a = static_cast<uint32_t>(mapping->angle[k]) & (ANGLE_CELLS - 1);
        uint32_t q = static_cast<uint32_t>(mapping->depth[k]) & (DEPTH_CELLS - 1);
        uint64_t cell = a << 8 | q;
        uint64_t &word = g_render.cell[k / 4];
        word = (k % 4 == 0 ? 0 : word) | cell << (16 * (k % 4));
        g_render.shade[k] = shade_of(shade_levels, mapping->depth[k]);
    }
}

void tunnel_unbind(void)
{
    g_render.frame = nullptr;
    g_render.texture = nullptr;
    g_render.shade_levels = 0;
    g_render.bound = false;
}

void tunnel_render_frame(uint32_t frame_time)
{
    const Texture *texture = g_render.texture;
    if (!g_render.bound || !g_render.frame || !texture || !texture->pixels ||
        texture->width < 1 || texture->height < 1)
        return;
    fill_cell_texels(texture, (frame_time >> 6) & 0xFFu, (frame_time >> 3) & 0xFFu);

    const uint64_t *cell = g_render.cell;
    const uint8_t *cell_texel = g_render.cell_texel;
    uint8_t *out = g_render.frame->pixel;
    for (int32_t w = 0; w < SCREEN_PIXELS / 4; ++w) {
        uint64_t four = cell[w];
        uint8_t *px = out + 4 * w;
        px[0] = cell_texel[four & 0xFFFF];
        px[1] = cell_texel[(four >> 16) & 0xFFFF];
        px[2] = cell_texel[(four >> 32) & 0xFFFF];
        px[3] = cell_texel[four >> 48];
    }
    // Then the shades, eight bytes at a time: each byte is added on its own,
    // its carry out of the top bit dropped.
    const uint8_t *shade = g_render.shade;
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    for (int32_t k = 0; k < SCREEN_PIXELS; k += 8) {
        uint64_t texels, shades;
        std::memcpy(&texels, out + k, 8);
        std::memcpy(&shades, shade + k, 8);
        uint64_t sum = ((texels & low7) + (shades & low7)) ^ ((texels ^ shades) & ~low7);
        std::memcpy(out + k, &sum, 8);
    }
}

void tunnel_draw_frame(void)
{
    tunnel_render_frame(g_render.frame_time);
    if (g_render.frame)
        present_frame(g_render.frame);
    g_render.frame_time += FRAME_STEP;
}

uint32_t tunnel_frame_time(void)
{
    return g_render.frame_time;
}

void tunnel_set_frame_time(uint32_t frame_time)
{
    g_render.frame_time = frame_time;
}
