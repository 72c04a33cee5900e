// Models the VGA adapter as the demo drives it: 64 KiB of video memory at
// physical 0xA0000 (in mode 0x13 the first 64000 bytes are the 320x200
// picture, one DAC index per pixel) and the DAC, 256 colour registers of
// three 6-bit channels. The DAC is written by sending an index to port 0x3C8
// and then red, green, blue to 0x3C9; the DAC keeps the low 6 bits of each,
// stores the entry after the third byte and moves on to the next index,
// wrapping from 255 to 0. Writing 0x3C8 again restarts the triple.
#include "vga_adapter.h"

#include <cstring>

#include "display/display.h"
#include "machine_internal.h"
#include "probe.h"

namespace {

struct VgaDac {
    uint8_t rgb[VGA_DAC_ENTRIES][3] = {};
    uint8_t write_index = 0; // entry that the next complete triple stores
    uint8_t step = 0;        // 0, 1, 2: red, green or blue comes next
    uint8_t pending[3] = {}; // the channels received so far for this entry
};

struct VgaAdapter {
    uint8_t memory[VGA_MEMORY_SIZE] = {};
    VgaDac dac;
    int mode = 0x03;
};

VgaAdapter g_adapter;

void load_default_palette(void)
{
    std::memcpy(g_adapter.dac.rgb, vga_default_palette, sizeof g_adapter.dac.rgb);
    g_adapter.dac.write_index = 0;
    g_adapter.dac.step = 0;
}

void write_p3c8(uint8_t value)
{
    g_adapter.dac.write_index = value;
    g_adapter.dac.step = 0;
}

void write_p3c9(uint8_t value)
{
    VgaDac &dac = g_adapter.dac;
    dac.pending[dac.step] = static_cast<uint8_t>(value & 0x3F);
    if (++dac.step < 3)
        return;
    std::memcpy(dac.rgb[dac.write_index], dac.pending, 3);
    dac.write_index = static_cast<uint8_t>(dac.write_index + 1);
    dac.step = 0;
}

} // namespace

void vga_adapter_reset(void)
{
    std::memset(g_adapter.memory, 0, sizeof g_adapter.memory);
    load_default_palette();
    g_adapter.mode = 0x03;
    port_bus_claim(0x3C8, write_p3c8);
    port_bus_claim(0x3C9, write_p3c9);
}

void vga_adapter_load_mode(int mode)
{
    std::memset(g_adapter.memory, 0, sizeof g_adapter.memory);
    load_default_palette();
    g_adapter.mode = mode;
}

void vga_adapter_palette_rgb8(uint8_t out[768])
{
    for (int i = 0; i < VGA_DAC_ENTRIES; ++i)
        for (int c = 0; c < 3; ++c)
            out[3 * i + c] = dac_to_8bit(g_adapter.dac.rgb[i][c]);
}

uint8_t dac_to_8bit(uint8_t value6)
{
    // Rounded scaling, so that 63 becomes 255; a DAC register holds 6 bits.
    const unsigned v = value6 & 0x3Fu;
    return static_cast<uint8_t>((v * 255u + 31u) / 63u);
}

const uint8_t *pc_dac_entry(int index)
{
    return g_adapter.dac.rgb[index & 0xFF];
}

int pc_dac_write_index(void)
{
    return g_adapter.dac.write_index;
}

uint8_t *pc_video_memory(void)
{
    return g_adapter.memory;
}

int pc_video_mode(void)
{
    return g_adapter.mode;
}
