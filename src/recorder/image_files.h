#pragma once
// The animated GIF the recorder writes: frames of palette indices (320x200,
// or enlarged) with the 256 RGB entries (8 bits a channel) they refer to. A
// frame's pixels are either the VGA's own, 5 wide to 6 tall (square 0), or
// square (square 1). Single frames (PPM, PNG) are written by the still-image
// writers.
#include <cstdint>
#include <cstdio>

enum : int {
    // The GIF screen's aspect byte b stands for pixels (b + 15) / 64 as wide
    // as tall. The VGA's 5/6 would need 64 * 5/6 - 15 = 38.33; 38 is the
    // nearest (53/64 = 0.828, 0.6% narrower; 39 would be 1.25% wider).
    GIF_ASPECT_VGA = 38,
    GIF_ASPECT_SQUARE = 0, // no aspect given: square
};

struct GifWriter;

GifWriter *gif_writer_open(int fd, int width, int height, int square, int delay_cs,
                           const char **why);
// Any time. A looping animated GIF of width x height frames on the descriptor
// (taken over, closed by gif_writer_close), each frame shown delay_cs
// hundredths of a second, with the aspect byte for its pixels; null with *why
// set when the encoder cannot start (fd is then still open).

int gif_writer_frame(GifWriter *gif, const uint8_t *indices, const uint8_t *palette_rgb8,
                     const char **why);
// After gif_writer_open. Appends one frame of the writer's size, with a local
// colour map only when its palette differs from the first frame's: 0, or -1
// with *why set.

int gif_writer_close(GifWriter *gif, const char **why);
// After gif_writer_open; null does nothing. Finishes the file, closes the
// descriptor and frees the writer: 0, or -1 with *why set.
