// The window display's cost per presented frame: the palette expansion alone,
// the expansion with the texture upload, and a whole refresh (expansion,
// upload, scaled copy, present) followed by the key question, as the emulated
// PC makes them every frame, with sharp and with nearest scaling. Runs on the
// desktop when one is reachable, else on SDL's dummy driver; skips when no
// video driver opens at all.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "display/display.h"
#include "display/display_window.h"

namespace {

struct Picture {
    std::vector<uint8_t> video = std::vector<uint8_t>(64000);
    std::vector<uint8_t> palette = std::vector<uint8_t>(768);
    Picture()
    {
        for (int k = 0; k < 64000; ++k)
            video[k] = uint8_t((k % 320) ^ (k / 320));
        for (int i = 0; i < 768; ++i)
            palette[i] = uint8_t(i * 37);
    }
};

void BM_window_expand(benchmark::State &state)
{
    Picture picture;
    std::vector<uint32_t> pixels(64000);
    uint32_t colour[256];
    for (auto _ : state) {
        window_build_colours(picture.palette.data(), colour);
        window_expand(picture.video.data(), colour, pixels.data(), 1280);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_window_expand);

// Opens the window in mode 0x13: 0, or -1 after marking the benchmark skipped.
int open_for_bench(benchmark::State &state)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (display_window.open(1) != 0) {
        state.SkipWithError("no video driver to open a window with");
        return -1;
    }
    if (display_window.set_mode(0x13) != 0) {
        display_window.close();
        state.SkipWithError("the window did not open");
        return -1;
    }
    return 0;
}

// A whole frame with the scaling that the window uses unless told otherwise
// (sharp), and with plain nearest-neighbour scaling.
void window_frame(benchmark::State &state, const char *scale)
{
    setenv("TUNNEL_SCALE", scale, 1);
    const int bad_scale = window_scale_from_env();
    unsetenv("TUNNEL_SCALE");
    if (bad_scale != 0) {
        state.SkipWithError("unknown scaling");
        return;
    }
    if (open_for_bench(state) != 0)
        return;
    Picture picture;
    int keys = 0;
    for (auto _ : state) {
        display_window.refresh(picture.video.data(), picture.palette.data());
        keys += display_window.key_waiting();
    }
    benchmark::DoNotOptimize(keys);
    display_window.set_mode(0x03);
    display_window.close();
    setenv("TUNNEL_SCALE", "sharp", 1);
    window_scale_from_env();
    unsetenv("TUNNEL_SCALE");
}

void BM_window_frame(benchmark::State &state)
{
    window_frame(state, "sharp");
}
BENCHMARK(BM_window_frame)->Unit(benchmark::kMicrosecond);

void BM_window_frame_nearest(benchmark::State &state)
{
    window_frame(state, "nearest");
}
BENCHMARK(BM_window_frame_nearest)->Unit(benchmark::kMicrosecond);

// The part of a frame that is the display's own work: expansion into the
// locked texture and its upload, without the renderer's scaled copy.
void BM_window_upload(benchmark::State &state)
{
    if (open_for_bench(state) != 0)
        return;
    Picture picture;
    int failed = 0;
    for (auto _ : state)
        failed |= window_upload(picture.video.data(), picture.palette.data());
    display_window.set_mode(0x03);
    display_window.close();
    if (failed)
        state.SkipWithError("the upload failed");
}
BENCHMARK(BM_window_upload)->Unit(benchmark::kMicrosecond);

} // namespace
