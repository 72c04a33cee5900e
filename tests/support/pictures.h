#pragma once
// The recorder's pictures read back for the unit tests: binary PPMs, indexed
// PNGs and animated GIFs of any size.
#include <cstdint>
#include <string>
#include <vector>

// One decoded picture. A PNG or GIF frame has palette indices and the RGB
// entries they refer to; a PPM, which has no palette, has its pixels in rgb.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> rgb;
    int delay_cs = -1;  // a GIF frame's delay, -1 without one
    int local_map = 0;  // a GIF frame has its own colour map
    uint32_t phys_x = 0, phys_y = 0; // a PNG's pHYs
    int phys_unit = -1; // -1 without a pHYs
};

struct GifMovie {
    int width = 0, height = 0; // the logical screen
    int aspect = -1;           // the screen's aspect byte
    std::vector<Picture> frames;
    int loops_forever = 0;     // a NETSCAPE2.0 block with a loop count of 0
};

int read_ppm(const std::string &path, Picture *picture);
// Any time. Reads a PPM whose header is exactly "P6\nW H\n255\n" and whose
// pixels fill the rest of the file: 0, or -1.

int read_png(const std::string &path, Picture *picture);
// Any time. Reads an 8-bit indexed PNG with a 256-entry palette: 0, or -1.

int read_gif(const std::string &path, GifMovie *movie);
// Any time. Reads a GIF and all its frames: 0, or -1.

int read_screen_ppm(const std::string &path, Picture *picture);
int read_screen_png(const std::string &path, Picture *picture);
int read_screen_gif(const std::string &path, GifMovie *movie);
// Any time. As read_ppm, read_png and read_gif, and -1 unless the picture
// (the GIF's screen) is the VGA's 320x200.
