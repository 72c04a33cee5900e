#pragma once
// The pixmap texture loader: a binary PPM read in two passes, first to collect
// its colours into the colour table, then to store each texel as its colour's
// ramp base index, one byte per texel.
#include <cstdint>
#include <cstdio>

struct Texture {
    int32_t width;   // texels per row
    int32_t height;  // rows
    uint8_t *pixels; // width * height ramp base indices, row-major; null until loaded
    FILE *file;      // open at the first pixel byte between the passes, else null
                     // (a copy of the texels when the stream opened could not seek)
};

Texture *texture_open(const char *path);
// Start-up. Reads the header and runs the first pass: a new Texture with its
// file open at the first pixel byte, or null after printing why (nothing is
// printed when the record itself cannot be allocated). A header must give
// both dimensions in 1..16843009 and at most 2^31 - 1 texels. A file that
// cannot seek (a pipe, a FIFO) is read once: its texel bytes are copied to a
// temporary file, which then is the texture's file.

Texture *texture_open_stream(FILE *file, const char *path);
// Any time. texture_open over a stream already open for reading, which the
// texture takes over (closed on failure too); path only names it in messages.

uint8_t *texture_load_pixels(Texture *texture);
// After build_shade_palette. Runs the second pass once and closes the file:
// the pixel block, or null when it cannot be allocated (texture stays opened).

void texture_free(Texture *texture);
// Any time; null does nothing. Closes the file if open, frees pixels and record.
