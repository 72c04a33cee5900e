#pragma once
// The displays behind the emulated VGA adapter, one file each, all to one
// contract. The adapter calls them; nothing above the platform sees them.
#include <cstdint>

struct PcConfig;

struct DisplayBackend {
    const char *name;
    int (*open)(const PcConfig *config);
    // At power-on, before the program's start-up. 0, or -1 after printing why.
    int (*set_mode)(int mode);
    // After every BIOS mode set the adapter serves: 0x13 (graphics) or 0x03 (text).
    void (*refresh)(const uint8_t *video_memory, const uint8_t *palette_rgb8);
    // At every console question in mode 0x13, after pacing: show the 64000
    // bytes of video memory through the 256 RGB entries (8 bits a channel).
    int (*key_waiting)(void);
    // At every console question. Non-zero when a key is waiting; never blocks
    // and never consumes the key.
    int (*close)(void);
    // At power-off. 0, or -1 when it could not finish its work.
};

extern const DisplayBackend display_none;
extern const DisplayBackend display_window;
extern const DisplayBackend display_terminal;
extern const DisplayBackend display_capture;

uint8_t dac_to_8bit(uint8_t value6);
// Any time. The one expansion of a 6-bit DAC value to 8 bits: (v*255+31)/63.
