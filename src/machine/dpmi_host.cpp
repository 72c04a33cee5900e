// Models the DPMI host (a DOS extender's interrupt 0x31) as far as the demo
// uses it:
//  - 0x0300 simulate real-mode interrupt: BL = interrupt, ES:EDI = the
//    real-mode call structure; the host loads the registers from it, runs the
//    interrupt and writes the registers back. Only interrupt 0x10 (the VGA
//    BIOS) exists in this machine.
//  - 0x0800 physical address mapping: BX:CX = physical address, SI:DI = size;
//    BX:CX = the linear address on return. Only regions inside the VGA's
//    64 KiB window at 0xA0000 exist.
//  - 0x0801 free physical address mapping: BX:CX = that linear address.
// Failure sets the carry flag and puts a DPMI 1.0 error code in AX; BX:CX
// are then left as they came. Every call is logged in the request record.
#include "machine/dpmi.h"

#include "machine_internal.h"
#include "probe.h"
#include "vga_adapter.h"

namespace {

enum : uint16_t {
    DPMI_UNSUPPORTED_FUNCTION = 0x8001,
    DPMI_LINEAR_MEMORY_UNAVAILABLE = 0x8012,
    DPMI_INVALID_VALUE = 0x8021,
    DPMI_INVALID_LINEAR_ADDRESS = 0x8025,
};

struct DpmiHost {
    int refuse_mappings = 0; // test hook: 0x0800 always fails
};

DpmiHost g_host;

uint16_t low16(uint32_t r)
{
    return static_cast<uint16_t>(r & 0xFFFF);
}

void set_low16(uint32_t *r, uint32_t value)
{
    *r = (*r & 0xFFFF0000u) | (value & 0xFFFFu);
}

void fail(DpmiRegisters *regs, uint16_t code)
{
    set_low16(&regs->eax, code);
    regs->carry = 1;
}

void simulate_real_mode_interrupt(DpmiRegisters *regs)
{
    RealModeCallStructure *block = static_cast<RealModeCallStructure *>(regs->es_edi);
    if (!block) {
        fail(regs, DPMI_INVALID_VALUE);
        return;
    }
    const uint8_t number = static_cast<uint8_t>(regs->ebx & 0xFF);
    if (number != 0x10) {
        fail(regs, DPMI_UNSUPPORTED_FUNCTION);
        return;
    }
    RealModeCallStructure real = *block;
    vga_bios_int10(&real);
    *block = real;
}

void map_physical_region(DpmiRegisters *regs)
{
    const uint32_t physical = (static_cast<uint32_t>(low16(regs->ebx)) << 16) | low16(regs->ecx);
    const uint32_t size = (static_cast<uint32_t>(low16(regs->esi)) << 16) | low16(regs->edi);
    if (g_host.refuse_mappings) {
        fail(regs, DPMI_LINEAR_MEMORY_UNAVAILABLE);
        return;
    }
    if (size == 0 || physical < VGA_MEMORY_BASE || physical - VGA_MEMORY_BASE >= VGA_MEMORY_SIZE ||
        size > VGA_MEMORY_SIZE - (physical - VGA_MEMORY_BASE)) {
        fail(regs, DPMI_INVALID_VALUE);
        return;
    }
    const uint32_t linear = linear_map(pc_video_memory() + (physical - VGA_MEMORY_BASE), size);
    if (linear == 0) {
        fail(regs, DPMI_LINEAR_MEMORY_UNAVAILABLE);
        return;
    }
    set_low16(&regs->ebx, linear >> 16);
    set_low16(&regs->ecx, linear & 0xFFFF);
}

void free_physical_mapping(DpmiRegisters *regs)
{
    const uint32_t linear = (static_cast<uint32_t>(low16(regs->ebx)) << 16) | low16(regs->ecx);
    if (linear_unmap(linear) != 0)
        fail(regs, DPMI_INVALID_LINEAR_ADDRESS);
}

} // namespace

void dpmi_int31(DpmiRegisters *regs)
{
    PcRequest request;
    request.kind = PC_REQUEST_DPMI;
    request.in = *regs;
    const RealModeCallStructure *block = static_cast<const RealModeCallStructure *>(regs->es_edi);
    const uint16_t function = low16(regs->eax);
    request.has_block = function == 0x0300 && block != nullptr;
    if (request.has_block)
        request.block_in = *block;

    regs->carry = 0;
    switch (function) {
    case 0x0300: simulate_real_mode_interrupt(regs); break;
    case 0x0800: map_physical_region(regs); break;
    case 0x0801: free_physical_mapping(regs); break;
    default: fail(regs, DPMI_UNSUPPORTED_FUNCTION); break;
    }

    request.out = *regs;
    if (request.has_block)
        request.block_out = *block;
    pc_record_dpmi(&request);
}

void pc_host_refuse_mappings(int on)
{
    g_host.refuse_mappings = on != 0;
}

