// The VGA monitor, as a canvas on a web page. Mode 0x13 sends the monitor
// 320x200 pixels that it stretches over a 4:3 screen; every pixel's colour is
// the DAC entry that its byte of video memory names. Here the 64000 indices
// go through a 256-entry colour table into the RGBA bytes of a 320x200
// canvas, which the page stretches over the largest 4:3 rectangle it has,
// with square-edged pixels. In text mode the canvas keeps the last picture,
// for the page to show as it ends.
//
// The keyboard is the page's: a key is waiting once a key press other than a
// modifier alone, or a tap on the picture, has reached the page. The question
// only looks; nothing takes the key away.
//
// The page's half of this display is display_web.js, built into the program.
#include <cstdio>

#include "common/screen.h"
#include "display/display_web.h"

extern "C" {
// The page's half (display_web.js).
int web_monitor_open(void);
void web_monitor_show(const uint32_t *pixels, int frame);
void web_monitor_close(void);
int web_keyboard_waiting(void);
}

namespace {

struct WebState {
    int open = 0;
    int showings = 0;          // pictures shown since the last switch to 0x13
    uint32_t colour[256] = {}; // the DAC as RGBA bytes
    uint32_t pixels[SCREEN_PIXELS] = {};
};

WebState g_web;

int web_open(int quiet)
{
    if (!web_monitor_open()) {
        if (!quiet)
            std::fprintf(stderr, "tunnel: the page has no canvas to show the picture on\n");
        return -1;
    }
    g_web.open = 1;
    g_web.showings = 0;
    return 0;
}

int web_set_mode(int mode)
{
    if (mode == 0x13)
        g_web.showings = 0;
    return g_web.open ? 0 : -1;
}

// The first showing after the switch to 0x13 is the cleared memory, before
// any frame (-1 to the page); each later one holds the frame presented just
// before that question, numbered from 0 as the recorder numbers them.
void web_refresh(const uint8_t *video_memory, const uint8_t *palette_rgb8)
{
    if (!g_web.open)
        return;
    web_build_colours(palette_rgb8, g_web.colour);
    web_expand(video_memory, g_web.colour, g_web.pixels);
    const int frame = g_web.showings - 1;
    ++g_web.showings;
    web_monitor_show(g_web.pixels, frame);
}

int web_key_waiting(void)
{
    return web_keyboard_waiting();
}

int web_close(void)
{
    if (g_web.open)
        web_monitor_close();
    g_web.open = 0;
    return 0;
}

} // namespace

const DisplayBackend display_web = {
    "web", web_open, web_set_mode, web_refresh, web_key_waiting, web_close,
};
