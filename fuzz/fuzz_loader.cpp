// Arbitrary bytes as a texture file: the loader's two passes and the palette
// build must stay memory-safe, keep their invariants, and, wherever the plain
// loader is defined (no digit run longer than 9), give exactly its result.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reference/linear_loader.h"
#include "texture/colour_table.h"
#include "texture/texture.h"

namespace {

struct FuzzState {
    std::string path;          // this process's texture file
    FILE *quiet = nullptr;     // where the loader's messages go
    FILE *loud = nullptr;      // the real standard error stream
};
FuzzState g_fuzz;

// What one loader made of the input, copied out of the shared colour table and the texture so that
// it outlives both. After a refused open only the table may be non-empty.
struct Outcome {
    bool opened = false;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> table, pixels;
};

// Aborts rather than returning an error, so the fuzzer keeps the input as a crash. It prefers the
// saved stream because stderr points at /dev/null while a loader runs.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(g_fuzz.loud != nullptr ? g_fuzz.loud : stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Takes one loader through open, palette build and pixel load, in that order, checking the state
// after each step. The colour table is global, so it is reset first or the previous run's colours
// would count.
Outcome run(bool plain)
{
    Outcome out;
    colour_table_reset();
    Texture *texture = plain ? linear_texture_open(g_fuzz.path.c_str())
                             : texture_open(g_fuzz.path.c_str());
    check(colour_count() >= 0 && colour_count() <= 256, "colour count");
    const ColourTable *table = colour_table();
    // Copied before the null return, so the colours that a refused file leaves behind are compared
    // too.
    out.table.assign(&table->rgb[0][0], &table->rgb[0][0] + table->count * 3);
    if (texture == nullptr)
        return out;
    out.opened = true;
    out.width = texture->width;
    out.height = texture->height;
    check(texture->width >= 1 && texture->height >= 1, "dimensions");
    // Widened before multiplying: 65536 x 65536 would overflow 32 bits.
    check(int64_t(texture->width) * texture->height <= INT32_MAX, "texel count");
    check(texture->file != nullptr && texture->pixels == nullptr, "opened state");
    // Also keeps the division by colour_count() below from dividing by zero.
    check(colour_count() >= 1, "a texture has a colour");

    int entries = build_shade_palette();
    int levels = shade_level_count();
    check(entries == palette_size() && entries >= 1 && entries <= 256, "entry count");
    check(levels == 256 / colour_count(), "shade levels");
    // For example, 3 colours give 85 levels and 255 entries; 200 colours give 1 level and so 200
    // entries.
    check(entries == (levels >= 2 ? colour_count() * levels : colour_count()), "ramps");

    const uint8_t *pixels = plain ? linear_texture_load_pixels(texture)
                                  : texture_load_pixels(texture);
    check(pixels != nullptr && pixels == texture->pixels && texture->file == nullptr, "loaded");
    size_t texels = size_t(texture->width) * size_t(texture->height);
    // With 3 colours and 85 levels the only values that pass are 0, 85 and 170.
    for (size_t i = 0; i < texels; ++i)
        check(pixels[i] < entries && pixels[i] % levels == 0, "pixel is a ramp base");
    out.pixels.assign(pixels, pixels + texels);
    check(texture_load_pixels(texture) == pixels, "second load");
    texture_free(texture);
    return out;
}

// Nine digits reach at most 999999999, which fits in 32 bits; a tenth may not. Any other byte
// restarts the count.
bool has_long_digit_run(const uint8_t *data, size_t size)
{
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        run = (data[i] >= '0' && data[i] <= '9') ? run + 1 : 0;
        if (run > 9)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The process id keeps fuzzers running in parallel from overwriting each other's file.
    g_fuzz.path = "/tmp/fuzz_loader_" + std::to_string(getpid()) + ".ppm";
    g_fuzz.quiet = std::fopen("/dev/null", "w");
    std::atexit([] { std::remove(g_fuzz.path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *file = std::fopen(g_fuzz.path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // The loader's one-line messages go nowhere; the fuzzer's own output and
    // the sanitizers' reports keep the real standard error stream.
    g_fuzz.loud = stderr;
    if (g_fuzz.quiet != nullptr)
        stderr = g_fuzz.quiet;
    Outcome fast = run(false);
    Outcome plain;
    // Inputs with a longer run still go through the real loader and its checks above; only the
    // comparison is dropped.
    bool compare = !has_long_digit_run(data, size);
    if (compare)
        plain = run(true);
    stderr = g_fuzz.loud;
    colour_table_reset();

    if (compare) {
        check(fast.opened == plain.opened, "same verdict as the plain loader");
        check(fast.width == plain.width && fast.height == plain.height, "same dimensions");
        check(fast.table == plain.table, "same colour table");
        check(fast.pixels == plain.pixels, "same pixels");
    }
    return 0;
}
