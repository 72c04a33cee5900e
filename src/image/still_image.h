#pragma once
// Still pictures of one 320x200 frame of palette indices with the 256 RGB
// entries (8 bits a channel) they refer to: binary PPM and indexed PNG. The
// recorder writes its frame series with these, the window its screenshots.
#include <cstdint>
#include <cstdio>

int ppm_write(FILE *file, const uint8_t *indices, const uint8_t *palette_rgb8);
// Any time. The frame as a binary PPM: 0, or -1 when the stream failed.

int png_write(FILE *file, const uint8_t *indices, const uint8_t *palette_rgb8);
// Any time. The frame as an indexed PNG with all 256 palette entries and a
// 5:6 pixel aspect (each pixel 1.2 times as tall as wide): 0, or -1.
