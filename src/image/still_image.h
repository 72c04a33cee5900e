#pragma once
// Still pictures of one frame of palette indices (320x200, or enlarged) with
// the 256 RGB entries (8 bits a channel) they refer to: binary PPM and
// indexed PNG. A frame's pixels are either the VGA's own, 5 wide to 6 tall
// (square 0), or square (square 1). The recorder writes its frame series
// with these, the window its screenshots.
#include <cstdint>
#include <cstdio>

int ppm_write(FILE *file, int width, int height, const uint8_t *indices,
              const uint8_t *palette_rgb8);
// Any time. The width x height frame as a binary PPM: 0, or -1 when the
// stream failed.

int png_write(FILE *file, int width, int height, int square, const uint8_t *indices,
              const uint8_t *palette_rgb8);
// Any time. The frame as an indexed PNG with all 256 palette entries and its
// pixel aspect: 5:6 (each pixel 1.2 times as tall as wide) or 1:1: 0, or -1.
