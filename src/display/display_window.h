#pragma once
// The display that shows the picture in a desktop window (SDL), its settings
// from the program, and its own arithmetic apart from the window itself: how
// the picture is expanded through the DAC, where it lies in a window of any
// shape, how it is scaled there, and the screenshots and icon it makes.
#include <cstddef>
#include <cstdint>

#include "display/display.h"

extern const DisplayBackend display_window;

struct WindowRect {
    int x, y, w, h;
};

int window_scale_from_env(void);
// Before pc_power_on. Applies TUNNEL_SCALE (sharp, the default, or nearest):
// 0, or -1 after printing a one-line error for a value it does not accept.

void window_set_title(const char *title);
// Before pc_power_on. The window's title from then on (cut to 255 bytes);
// "tunnel" until it is called.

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

void window_sharp_size(int box_w, int box_h, int *w, int *h);
// Any time. The intermediate picture of sharp scaling for a letterbox of
// box_w x box_h: 320x200 times the largest whole factor per axis that fits
// (at least 1).

enum : int { WINDOW_ICON_SIZE = 64 };

void window_draw_icon(uint32_t *pixels);
// Any time. Draws the window's icon, a view down a brick tunnel, into
// WINDOW_ICON_SIZE x WINDOW_ICON_SIZE pixels of 0xFFRRGGBB, row by row.

int window_save_frame(const uint8_t *indices, const uint8_t *palette_rgb8, char *name,
                      size_t name_size);
// Any time. Writes the 320x200 frame as an indexed PNG (5:6 pixels) to the
// first free tunnel_NNN.png in the current folder, never replacing a file:
// 0 with its name in name, or -1 with errno set and no file left behind.

int window_upload(const uint8_t *video_memory, const uint8_t *palette_rgb8);
// While the window is open (mode 0x13). Expands the picture through the
// palette into the window's texture: 0, or -1 when there is no window.

void window_present(void);
// Any time; does nothing without a window. Draws the texture (black before
// the first picture) into the window's letterbox and presents it.
