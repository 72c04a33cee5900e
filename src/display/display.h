#pragma once
// The contract between the emulated PC and the display behind its VGA
// adapter. Each host display (none, window, terminal, the recorder's capture,
// the browser's canvas) is one file that fills every hook; the program picks
// one and hands it to power-on. The machine calls the hooks; nothing else
// does.
#include <cstdint>

struct DisplayBackend {
    const char *name;
    int (*open)(int quiet);
    // Called by power-on, before the program's start-up. 0, or -1 after
    // printing why (nothing when quiet: the display is only being tried).
    int (*set_mode)(int mode);
    // Called by the VGA BIOS after every mode set it serves: 0x13 (graphics)
    // or 0x03 (text). 0, or -1 when mode 0x13 cannot be shown.
    void (*refresh)(const uint8_t *video_memory, const uint8_t *palette_rgb8);
    // Called by the console at every question in mode 0x13, after pacing:
    // show the 64000 bytes of video memory through the 256 RGB entries of the
    // DAC, already expanded to 8 bits a channel.
    int (*key_waiting)(void);
    // Called by the console at every question. Non-zero when a key is
    // waiting; never blocks and never consumes the key.
    int (*close)(void);
    // Called by power-off. 0, or -1 when it could not finish its work.
};
