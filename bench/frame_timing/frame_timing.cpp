// The time that one frame's picture work takes: composing the frame (the
// renderer, 64 x 64 texture and 32 shade levels, the frame time advancing by
// 33 as in the demo) and expanding it through the DAC into a canvas's RGBA
// bytes (the web display's expansion). The same source is built for this
// machine (tunnel-frame-timing) and for a browser (frame_timing.js, run by
// timing.html), so that the two can be set side by side. Prints one line for
// each, in microseconds a frame: the best of five rounds of 200 frames.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/screen.h"
#include "display/display_web.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"

namespace {

enum : int { ROUNDS = 5, FRAMES = 200 };

double now_us(void)
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

} // namespace

int main()
{
    if (precalc_tunnel_mapping() != 0) {
        std::fprintf(stderr, "frame timing: cannot compute the tunnel mapping\n");
        return 1;
    }
    std::vector<uint8_t> texels(64 * 64);
    uint32_t x = 12345;
    for (uint8_t &p : texels) {
        x = x * 1664525u + 1013904223u;
        p = uint8_t(x >> 24);
    }
    Texture texture = {64, 64, texels.data(), nullptr};
    static Framebuffer frame;
    tunnel_bind(&frame, &texture, 32);

    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i)
        palette[i] = uint8_t(i * 37);
    std::vector<uint32_t> colour(256), pixels(SCREEN_PIXELS);

    uint32_t t = 0;
    for (int i = 0; i < 20; ++i, t += 33)
        tunnel_render_frame(t);

    double render = 1e30, expansion = 1e30;
    uint32_t sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        double start = now_us();
        for (int i = 0; i < FRAMES; ++i, t += 33)
            tunnel_render_frame(t);
        double middle = now_us();
        for (int i = 0; i < FRAMES; ++i) {
            palette[i % 768] ^= 1; // a palette that changes, as the DAC may
            web_build_colours(palette.data(), colour.data());
            web_expand(frame.pixel, colour.data(), pixels.data());
            sum += pixels[uint32_t(i) * 317u % SCREEN_PIXELS];
        }
        double end = now_us();
        if ((middle - start) / FRAMES < render)
            render = (middle - start) / FRAMES;
        if ((end - middle) / FRAMES < expansion)
            expansion = (end - middle) / FRAMES;
    }
    std::printf("render: %.1f us a frame\n", render);
    std::printf("expansion: %.1f us a frame\n", expansion);
    std::printf("(checksum %u)\n", unsigned(sum));
    return 0;
}
