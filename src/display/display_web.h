#pragma once
// The display that shows the picture on a canvas of a web page (the program
// built for a browser), and its own arithmetic apart from the page: how the
// picture is expanded through the DAC into the canvas's RGBA bytes.
#include <cstdint>

#include "display/display.h"

extern const DisplayBackend display_web;
// Only in the program built for a browser (emscripten).

void web_build_colours(const uint8_t *palette_rgb8, uint32_t *colour);
// Any time. Fills colour[0..255] with the red, green, blue entries of
// palette_rgb8 (8 bits a channel) as the four bytes red, green, blue, 255 in
// memory order, whatever the byte order of a word.

void web_expand(const uint8_t *video_memory, const uint32_t *colour, uint32_t *pixels);
// Any time. Writes the 320x200 picture of the 64000 indices as colour[index]
// into pixels[0..63999], row-major from the top: a canvas's RGBA bytes.
