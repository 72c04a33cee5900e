#pragma once
// The display module: BIOS mode switches, the mapping of the mode 0x13 frame
// buffer, DAC programming through the VGA ports, and the per-frame copy.
#include <cstdint>

struct Framebuffer;
struct RealModeCallStructure;

int set_video_mode(int32_t mode);
// Any time. Switches through the VGA BIOS; mode 0x03 frees the frame-buffer
// mapping if one is held, any other mode maps it (video_memory stays 0 when
// the host refuses). 0, or -1 when the BIOS answered 0x100.

void set_dac_entries(int32_t first, const int32_t *entries, int32_t count);
// After the switch to mode 0x13. Programs count entries (red, green, blue on
// the 0..255 scale, back to back) from DAC index first.

void set_dac_entry(int32_t index, int32_t red, int32_t green, int32_t blue);
// After the switch to mode 0x13. Programs one DAC entry.

void present_frame(const Framebuffer *frame);
// Any time. Copies the frame whole into video memory; does nothing unless
// video_memory is an address that a live mapping produced.

void real_mode_interrupt(uint32_t number, RealModeCallStructure *block);
// Any time. One DPMI 0x0300 request for interrupt number & 0xFF.

uint32_t map_physical(uint32_t physical, uint32_t size);
// Any time. One DPMI 0x0800 request; the linear address BX:CX as returned.

void unmap_physical(uint32_t linear);
// Any time. One DPMI 0x0801 request.

uint32_t vga_video_memory(void);
// Any time. The linear address that frames are copied to (0 when unmapped).

int vga_frame_buffer_mapped(void);
// Any time. 1 when video_memory reaches 64000 bytes of a live mapping, else 0.
