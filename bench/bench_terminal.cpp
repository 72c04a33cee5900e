// Encoding tunnel frames for a terminal of 160 x 50 cells: a full frame (the
// first one, or the one after a resize) and a frame drawn after the one
// before it (the usual case), in 256-colour and 24-bit codes; and for the
// largest terminal (65535 x 65535, where the picture takes its most cells)
// in each kind of colour. The counter bytes_per_frame is what the terminal
// receives for each frame. One frame at 70 Hz lasts 14.3 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/screen.h"
#include "machine/probe.h"
#include "display/term_encode.h"
#include "texture/colour_table.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"

namespace {

// Two consecutive frames of the default texture's tunnel, and the palette as
// the display gets it (through the DAC's 6 bits).
struct TunnelFrames {
    Framebuffer first;
    Framebuffer second;
    uint8_t palette_rgb8[768];
    bool ready;
};

const TunnelFrames &tunnel_frames()
{
    static TunnelFrames frames = {};
    static bool tried = false;
    if (tried)
        return frames;
    tried = true;
    std::string path = std::string(TUNNEL_SOURCE_DIR) + "/data/wall2.ppm";
    if (precalc_tunnel_mapping() != 0)
        return frames;
    colour_table_reset();
    Texture *texture = texture_open(path.c_str());
    if (texture == nullptr || build_shade_palette() < 0 || texture_load_pixels(texture) == nullptr)
        return frames;
    const uint8_t *entries = palette_entries();
    std::memset(frames.palette_rgb8, 0, sizeof frames.palette_rgb8);
    for (int i = 0; i < 3 * palette_size(); ++i)
        frames.palette_rgb8[i] = dac_to_8bit(static_cast<uint8_t>(entries[i] >> 2));
    static Framebuffer composed;
    tunnel_bind(&composed, texture, shade_level_count());
    const uint32_t time = 33 * 300; // well into the flight
    tunnel_render_frame(time);
    frames.first = composed;
    tunnel_render_frame(time + 33);
    frames.second = composed;
    frames.ready = true; // the texture stays bound for the rest of the run
    return frames;
}

void encode_frames(benchmark::State &state, const TermShape &shape, bool changed, int colours)
{
    const TunnelFrames &frames = tunnel_frames();
    if (!frames.ready) {
        state.SkipWithError("the tunnel frames could not be rendered");
        return;
    }
    TermScreen *screen = term_screen_create(&shape, colours);
    if (screen == nullptr) {
        state.SkipWithError("no screen record");
        return;
    }
    std::vector<char> out(term_screen_capacity(screen));
    term_encode_frame(screen, frames.first.pixel, frames.palette_rgb8, out.data());
    size_t bytes = 0;
    uint64_t count = 0;
    for (auto _ : state) {
        const Framebuffer *frame = &frames.first;
        if (changed)
            frame = count % 2 == 0 ? &frames.second : &frames.first;
        else
            term_screen_invalidate(screen);
        bytes += term_encode_frame(screen, frame->pixel, frames.palette_rgb8, out.data());
        benchmark::DoNotOptimize(out.data());
        ++count;
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(count ? count : 1));
    term_screen_free(screen);
}

void BM_terminal_encode_frame(benchmark::State &state)
{
    const TermShape shape = {160, 50, 1, 2};
    encode_frames(state, shape, state.range(0) != 0, state.range(1) != 0 ? TERM_COLOURS_DIRECT : TERM_COLOURS_256);
}
BENCHMARK(BM_terminal_encode_frame)
    ->ArgNames({"changed", "truecolour"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

void BM_terminal_encode_largest(benchmark::State &state)
{
    const TermShape shape = {65535, 65535, 1, 2};
    encode_frames(state, shape, true, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_terminal_encode_largest)
    ->ArgNames({"colours"})
    ->Arg(TERM_COLOURS_8)
    ->Arg(TERM_COLOURS_16)
    ->Arg(TERM_COLOURS_256)
    ->Arg(TERM_COLOURS_DIRECT);

} // namespace
