#pragma once
// Inside the emulated PC: the VGA adapter (64 KiB of video memory at physical
// 0xA0000 and the 256-entry DAC behind ports 0x3C8/0x3C9) and the VGA BIOS
// video service that sets its modes. Only the machine uses these; what can
// be read of the adapter from outside is in probe.h.
#include <cstdint>

struct RealModeCallStructure;

enum : uint32_t {
    VGA_MEMORY_BASE = 0xA0000, // physical address of the graphics window
    VGA_MEMORY_SIZE = 0x10000, // 64 KiB
};
enum : int { VGA_DAC_ENTRIES = 256 };

extern const uint8_t vga_default_palette[256][3];
// The BIOS's default DAC contents, six bits a channel.

void vga_adapter_reset(void);
// Any time. Power-on state: video memory zero, default palette, write index 0,
// text mode 0x03, and the DAC's ports claimed on the port bus.

void vga_adapter_load_mode(int mode);
// Called by the BIOS for a mode it serves: clears video memory, loads the
// default palette, sets the DAC write index to 0 and records the mode.

void vga_adapter_palette_rgb8(uint8_t out[768]);
// Any time. The DAC expanded to 8 bits a channel through dac_to_8bit (probe.h).

void vga_bios_int10(RealModeCallStructure *regs);
// Called by the DPMI host for a simulated interrupt 0x10. Serves AH = 0x00
// for modes 0x13 and 0x03; leaves the registers as they are for the rest.

void vga_bios_reset(void);
// Any time. Clears the test hook below.
