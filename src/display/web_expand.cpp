// The web display's expansion of video memory through the DAC into the RGBA
// bytes that a canvas takes, apart from any page so that it builds and is
// tested everywhere.
#include <cstring>

#include "common/screen.h"
#include "display/display_web.h"

void web_build_colours(const uint8_t *palette_rgb8, uint32_t *colour)
{
    for (int i = 0; i < 256; ++i) {
        const uint8_t rgba[4] = {palette_rgb8[3 * i], palette_rgb8[3 * i + 1],
                                 palette_rgb8[3 * i + 2], 255};
        std::memcpy(&colour[i], rgba, sizeof rgba);
    }
}

void web_expand(const uint8_t *video_memory, const uint32_t *colour, uint32_t *pixels)
{
    for (int k = 0; k < SCREEN_PIXELS; ++k)
        pixels[k] = colour[video_memory[k]];
}
