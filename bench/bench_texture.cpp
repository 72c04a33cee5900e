// Loading a 1024 x 1024 texture of 256 colours, both passes: the real loader
// against the plain one (a getc per byte and a scan of the colour table per
// texel), on the same file in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "reference/linear_loader.h"
#include "texture/colour_table.h"
#include "texture/texture.h"

namespace {

// Written once, removed at exit. Every texel picks one of 256 colours at
// random, so no run of equal texels helps either loader.
const char *bench_texture_path()
{
    static std::string path;
    if (!path.empty())
        return path.c_str();
    const char *dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr ? dir : "/tmp") + "/tunnel_bench_texture_" +
           std::to_string(getpid()) + ".ppm";
    std::mt19937 rng(7);
    unsigned char colours[256][3];
    for (auto &c : colours) {
        for (unsigned char &channel : c)
            channel = (unsigned char)(rng() & 0xFF);
    }
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return nullptr;
    std::fprintf(file, "P6\n1024 1024\n255\n");
    for (int i = 0; i < 1024 * 1024; ++i)
        std::fwrite(colours[i < 256 ? i : int(rng() & 0xFF)], 1, 3, file);
    std::fclose(file);
    std::atexit([] { std::remove(path.c_str()); });
    return path.c_str();
}

template <Texture *(*open)(const char *), uint8_t *(*load)(Texture *)>
void load_texture(benchmark::State &state)
{
    const char *path = bench_texture_path();
    if (path == nullptr) {
        state.SkipWithError("cannot write the texture file");
        return;
    }
    for (auto _ : state) {
        colour_table_reset();
        Texture *texture = open(path);
        build_shade_palette();
        uint8_t *pixels = texture != nullptr ? load(texture) : nullptr;
        benchmark::DoNotOptimize(pixels);
        if (pixels == nullptr || colour_count() != 256) {
            state.SkipWithError("texture did not load");
            texture_free(texture);
            return;
        }
        texture_free(texture);
    }
    colour_table_reset();
}

void BM_load_texture(benchmark::State &state)
{
    load_texture<texture_open, texture_load_pixels>(state);
}

void BM_load_texture_linear(benchmark::State &state)
{
    load_texture<linear_texture_open, linear_texture_load_pixels>(state);
}

} // namespace

BENCHMARK(BM_load_texture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_texture_linear)->Unit(benchmark::kMillisecond);
