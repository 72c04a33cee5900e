// One tunnel frame, 64 x 64 texture and 32 shade levels, with the frame time
// advancing by 33 as in the demo: the real renderer against the pixel-by-pixel
// steps it replaces, on the same tables and texture in the same run. Plus the
// start-up cost of the mapping tables.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "reference/render_oracle.h"
#include "common/screen.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"

namespace {

const int32_t BENCH_LEVELS = 32;

// The bench texture's pixels: fixed pseudo-random palette indices.
const Texture *bench_texture()
{
    static std::vector<uint8_t> pixels;
    static Texture texture = {64, 64, nullptr, nullptr};
    if (pixels.empty()) {
        pixels.resize(64 * 64);
        uint32_t x = 12345;
        for (uint8_t &p : pixels) {
            x = x * 1664525u + 1013904223u;
            p = uint8_t(x >> 24);
        }
        texture.pixels = pixels.data();
    }
    return &texture;
}

bool ensure_mapping()
{
    return tunnel_mapping()->angle != nullptr || precalc_tunnel_mapping() == 0;
}

void BM_render_frame(benchmark::State &state)
{
    static Framebuffer frame;
    if (!ensure_mapping()) {
        state.SkipWithError("cannot compute the tunnel mapping");
        return;
    }
    tunnel_bind(&frame, bench_texture(), BENCH_LEVELS);
    uint32_t t = 0;
    for (auto _ : state) {
        tunnel_render_frame(t);
        benchmark::DoNotOptimize(frame.pixel);
        benchmark::ClobberMemory();
        t += 33;
    }
    tunnel_bind(nullptr, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * SCREEN_PIXELS);
}
BENCHMARK(BM_render_frame);

void BM_render_frame_direct(benchmark::State &state)
{
    static Framebuffer frame;
    if (!ensure_mapping()) {
        state.SkipWithError("cannot compute the tunnel mapping");
        return;
    }
    const TunnelMapping *mapping = tunnel_mapping();
    const Texture *texture = bench_texture();
    uint32_t t = 0;
    for (auto _ : state) {
        oracle_render_frame(&frame, mapping, texture, BENCH_LEVELS, t);
        benchmark::DoNotOptimize(frame.pixel);
        benchmark::ClobberMemory();
        t += 33;
    }
    state.SetItemsProcessed(state.iterations() * SCREEN_PIXELS);
}
BENCHMARK(BM_render_frame_direct);

void BM_precalc_tunnel_mapping(benchmark::State &state)
{
    for (auto _ : state) {
        tunnel_mapping_release();
        if (precalc_tunnel_mapping() != 0) {
            state.SkipWithError("allocation failed");
            break;
        }
        benchmark::DoNotOptimize(tunnel_mapping()->angle);
    }
}
BENCHMARK(BM_precalc_tunnel_mapping)->Unit(benchmark::kMillisecond);

} // namespace
