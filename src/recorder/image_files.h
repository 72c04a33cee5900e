#pragma once
// The animated GIF the recorder writes: 320x200 frames of palette indices
// with the 256 RGB entries (8 bits a channel) they refer to. Single frames
// (PPM, PNG) are written by the still-image writers.
#include <cstdint>
#include <cstdio>

struct GifWriter;

GifWriter *gif_writer_open(int fd, int delay_cs, const char **why);
// Any time. A looping animated GIF on the descriptor (taken over, closed by
// gif_writer_close), each frame shown delay_cs hundredths of a second; null
// with *why set when the encoder cannot start (fd is then still open).

int gif_writer_frame(GifWriter *gif, const uint8_t *indices, const uint8_t *palette_rgb8,
                     const char **why);
// After gif_writer_open. Appends one frame, with a local colour map only when
// its palette differs from the first frame's: 0, or -1 with *why set.

int gif_writer_close(GifWriter *gif, const char **why);
// After gif_writer_open; null does nothing. Finishes the file, closes the
// descriptor and frees the writer: 0, or -1 with *why set.
