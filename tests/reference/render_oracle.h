#pragma once
// The frame renderer's per-pixel steps written out one by one, exactly as the
// tunnel defines a frame, without any of the renderer's precomputation. The
// tests compare whole frames of the real renderer against it, and the
// benchmark times the two side by side.
#include <cstdint>

#include "common/screen.h"
#include "texture/texture.h"
#include "tunnel/tunnel_mapping.h"

// What one pixel's steps produce, kept apart so that tests can name them.
struct OraclePixel {
    uint32_t u;     // texture column
    uint32_t v;     // texture row
    int32_t shade;  // shade offset after the clamp at 0
    uint8_t byte;   // frame byte
};

inline OraclePixel oracle_pixel(int32_t angle, int32_t depth, const Texture *texture,
                                int32_t shade_levels, uint32_t frame_time)
{
    uint32_t depth_offset = (frame_time >> 3) & 0xFFu;
    uint32_t angle_offset = (frame_time >> 6) & 0xFFu;
    uint32_t width = static_cast<uint32_t>(texture->width);
    uint32_t height = static_cast<uint32_t>(texture->height);

    OraclePixel px;
    uint32_t p = (8u * (static_cast<uint32_t>(angle) - angle_offset)) & 0xFFu;
    px.u = (p * width) >> 8;
    uint32_t q = (depth_offset + static_cast<uint32_t>(depth)) & 0xFFu;
    px.v = (q * height) >> 8;
    uint32_t texel = texture->pixels[static_cast<size_t>(px.v) * width + px.u];
    px.shade = static_cast<int32_t>(static_cast<uint32_t>(shade_levels) -
                                    (static_cast<uint32_t>(depth) >> 6));
    if (px.shade < 0)
        px.shade = 0;
    px.byte = static_cast<uint8_t>((texel + static_cast<uint32_t>(px.shade)) & 0xFFu);
    return px;
}

inline void oracle_render_frame(Framebuffer *frame, const TunnelMapping *mapping,
                                const Texture *texture, int32_t shade_levels,
                                uint32_t frame_time)
{
    uint32_t depth_offset = (frame_time >> 3) & 0xFFu;
    uint32_t angle_offset = (frame_time >> 6) & 0xFFu;
    uint32_t width = static_cast<uint32_t>(texture->width);
    uint32_t height = static_cast<uint32_t>(texture->height);
    for (int32_t k = 0; k < SCREEN_PIXELS; ++k) {
        int32_t a = mapping->angle[k];
        int32_t d = mapping->depth[k];
        uint32_t p = (8u * (static_cast<uint32_t>(a) - angle_offset)) & 0xFFu;
        uint32_t u = (p * width) >> 8;
        uint32_t q = (depth_offset + static_cast<uint32_t>(d)) & 0xFFu;
        uint32_t v = (q * height) >> 8;
        uint32_t texel = texture->pixels[static_cast<size_t>(v) * width + u];
        int32_t shade = static_cast<int32_t>(static_cast<uint32_t>(shade_levels) -
                                             (static_cast<uint32_t>(d) >> 6));
        if (shade < 0)
            shade = 0;
        frame->pixel[k] = static_cast<uint8_t>((texel + static_cast<uint32_t>(shade)) & 0xFFu);
    }
}
