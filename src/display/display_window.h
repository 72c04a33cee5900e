#pragma once
// The display that shows the picture in a desktop window (SDL), and its own
// arithmetic apart from the window itself: how the picture is expanded
// through the DAC and where it lies in a window of any shape.
#include <cstdint>

#include "display/display.h"

extern const DisplayBackend display_window;

struct WindowRect {
    int x, y, w, h;
};

void window_build_colours(const uint8_t *palette_rgb8, uint32_t *colour);
// Any time. Fills colour[0..255] with 0xFFRRGGBB from the 256 red, green,
// blue entries of palette_rgb8 (8 bits a channel).

void window_expand(const uint8_t *video_memory, const uint32_t *colour,
                   uint32_t *pixels, int pitch_bytes);
// Any time. Writes the 320x200 picture of the 64000 indices as colour[index],
// row r starting pitch_bytes * r bytes into pixels (pitch_bytes >= 1280, a
// multiple of 4); the bytes past 1280 in each row are left alone.

WindowRect window_letterbox(int width, int height);
// Any time. The largest rectangle of a 4:3 picture (each pixel 1.2 times as
// tall as wide) centred in a drawable of width x height pixels; empty (all 0)
// when either is below 1.

void window_initial_size(int usable_w, int usable_h, int *w, int *h);
// Any time. The window's starting size for a display whose usable area is
// usable_w x usable_h: 1280x960 where it fits, else the largest 4:3 size that
// does, but never below 320x240.

int window_upload(const uint8_t *video_memory, const uint8_t *palette_rgb8);
// While the window is open (mode 0x13). Expands the picture through the
// palette into the window's texture: 0, or -1 when there is no window.

void window_present(void);
// Any time; does nothing without a window. Draws the texture (black before
// the first picture) into the window's letterbox and presents it.
