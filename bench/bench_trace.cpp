// The demo's whole frame on the emulated PC (the console question, the
// render, the copy to video memory), untraced and with the machine's trace
// on, side by side: the trace's cost per frame as a ratio. The traced run
// writes to /dev/null, so the figure is the decoding and the run keeping,
// not a disk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/screen.h"
#include "display/display.h"
#include "machine/console.h"
#include "machine/pc.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"
#include "vga/vga.h"

namespace {

// No picture and never a key: the machine's own cost alone.
const DisplayBackend bench_display = {
    "bench",
    [](int) { return 0; },
    [](int) { return 0; },
    [](const uint8_t *, const uint8_t *) {},
    [] { return 0; },
    [] { return 0; },
};

const Texture *frame_texture()
{
    static std::vector<uint8_t> pixels;
    static Texture texture = {64, 64, nullptr, nullptr};
    if (pixels.empty()) {
        pixels.resize(64 * 64);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>((i * 37) & 0xC0); // ramps of 64 entries
        texture.pixels = pixels.data();
    }
    return &texture;
}

void run_demo_frames(benchmark::State &state, const char *trace)
{
    static Framebuffer frame;
    if (!tunnel_mapping()->angle && precalc_tunnel_mapping() != 0) {
        state.SkipWithError("cannot compute the tunnel mapping");
        return;
    }
    if (trace && pc_trace_open(trace, 0) != 0) {
        state.SkipWithError("cannot open the trace");
        return;
    }
    PcConfig config;
    config.fps = 0;
    if (pc_power_on(&config, &bench_display) != 0 || set_video_mode(0x13) != 0) {
        pc_power_off();
        state.SkipWithError("cannot power on in mode 0x13");
        return;
    }
    tunnel_bind(&frame, frame_texture(), 64);
    tunnel_set_frame_time(0);
    for (auto _ : state) {
        if (console_key_waiting())
            break;
        tunnel_draw_frame();
    }
    set_video_mode(0x03);
    tunnel_bind(nullptr, nullptr, 0);
    pc_power_off();
}

void BM_demo_frame(benchmark::State &state)
{
    run_demo_frames(state, nullptr);
}
BENCHMARK(BM_demo_frame);

void BM_demo_frame_traced(benchmark::State &state)
{
    run_demo_frames(state, "/dev/null");
}
BENCHMARK(BM_demo_frame_traced);

} // namespace
