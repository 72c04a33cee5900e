#pragma once
// Screen geometry of mode 0x13 and the off-screen frame that is composed
// every frame and copied whole into video memory.
#include <cstdint>

enum : int32_t {
    SCREEN_WIDTH = 320,
    SCREEN_HEIGHT = 200,
    SCREEN_PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT, // 64000
};

// One palette index per pixel, row-major, row 0 at the top.
struct Framebuffer {
    uint8_t pixel[SCREEN_PIXELS];
};
static_assert(sizeof(Framebuffer) == 64000, "a Framebuffer is exactly 64000 bytes");
