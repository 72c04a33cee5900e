// The display module: switches the VGA between mode 0x13 and text mode 0x03
// through the BIOS, keeps the linear address of the mapped frame buffer,
// programs the DAC through its ports and copies each finished frame whole
// into video memory. It reaches the machine only through the DPMI host's
// interrupt 0x31, the I/O ports and the linear address space.
#include "vga/vga.h"

#include <cstring>

#include "common/screen.h"
#include "machine/dpmi.h"
#include "machine/linear.h"
#include "machine/ports.h"

namespace {

enum : uint32_t {
    FRAME_BUFFER_PHYSICAL = 0xA0000,
    FRAME_BUFFER_BYTES = 64000,
    DAC_WRITE_INDEX_PORT = 0x3C8,
    DAC_DATA_PORT = 0x3C9,
    MODE_SET_FAILED = 0x100, // EAX after a mode set that the BIOS refused
};

struct VgaState {
    // The linear address frames are copied to; 0 while unmapped (at start,
    // after a mapping the host refused, and after the switch back to text
    // mode).
    uint32_t video_memory = 0;
};

VgaState g_vga;

uint8_t low8(int32_t value)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
}

// One DPMI 0x0800 request: the linear address BX:CX as the host returned it,
// and in *refused whether the host set the carry flag (BX:CX are then the
// physical address as passed, no linear address at all).
uint32_t request_mapping(uint32_t physical, uint32_t size, bool *refused)
{
    DpmiRegisters regs = {};
    regs.eax = 0x0800;
    regs.ebx = physical >> 16;
    regs.ecx = physical & 0xFFFF;
    regs.esi = size >> 16;
    regs.edi = size & 0xFFFF;
    dpmi_int31(&regs);
    *refused = regs.carry != 0;
    return ((regs.ebx & 0xFFFF) << 16) | (regs.ecx & 0xFFFF);
}

} // namespace

int set_video_mode(int32_t mode)
{
    RealModeCallStructure block;
    std::memset(&block, 0, sizeof block);
    block.eax = static_cast<uint32_t>(mode);
    real_mode_interrupt(0x10, &block);
    if (block.eax == MODE_SET_FAILED)
        return -1;
    if (mode == 0x03) {
        if (g_vga.video_memory != 0) // nothing to free when nothing is mapped
            unmap_physical(g_vga.video_memory);
        g_vga.video_memory = 0; // the address is dead now: never copy through it
    } else {
        bool refused = false;
        uint32_t linear = request_mapping(FRAME_BUFFER_PHYSICAL, FRAME_BUFFER_BYTES, &refused);
        g_vga.video_memory = refused ? 0 : linear; // a refusal maps nothing
    }
    return 0;
}

void set_dac_entries(int32_t first, const int32_t *entries, int32_t count)
{
    port_out8(DAC_WRITE_INDEX_PORT, low8(first));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t *rgb = entries + 3 * i;
        // >> on a negative int is an arithmetic shift on every compiler the
        // project supports (and defined as one from C++20): rounds down.
        port_out8(DAC_DATA_PORT, low8(rgb[0] >> 2));
        port_out8(DAC_DATA_PORT, low8(rgb[1] >> 2));
        port_out8(DAC_DATA_PORT, low8(rgb[2] >> 2));
    }
}

void set_dac_entry(int32_t index, int32_t red, int32_t green, int32_t blue)
{
    const int32_t entry[3] = {red, green, blue};
    set_dac_entries(index, entry, 1);
}

void present_frame(const Framebuffer *frame)
{
    uint8_t *target = linear_pointer(g_vga.video_memory, FRAME_BUFFER_BYTES);
    if (!target || !frame)
        return; // no live mapping produced this address: nothing to copy to
    std::memcpy(target, frame->pixel, FRAME_BUFFER_BYTES);
}

void real_mode_interrupt(uint32_t number, RealModeCallStructure *block)
{
    DpmiRegisters regs = {};
    regs.eax = 0x0300;
    regs.ebx = number & 0xFF; // BL = interrupt, BH = 0: no controller or A20 reset
    regs.ecx = 0;             // no words copied from the protected-mode stack
    regs.es_edi = block;
    dpmi_int31(&regs);
}

uint32_t map_physical(uint32_t physical, uint32_t size)
{
    bool refused = false;
    return request_mapping(physical, size, &refused);
}

void unmap_physical(uint32_t linear)
{
    DpmiRegisters regs = {};
    regs.eax = 0x0801;
    regs.ebx = linear >> 16;
    regs.ecx = linear & 0xFFFF;
    dpmi_int31(&regs);
}

uint32_t vga_video_memory(void)
{
    return g_vga.video_memory;
}

int vga_frame_buffer_mapped(void)
{
    return linear_mapped(g_vga.video_memory, FRAME_BUFFER_BYTES);
}
