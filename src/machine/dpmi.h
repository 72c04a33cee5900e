#pragma once
// The DPMI host's interrupt 0x31 entry, as a 32-bit protected-mode DOS program
// sees it, provided by the emulated PC. Services 0x0300 (simulate a real-mode
// interrupt), 0x0800 (map a physical region) and 0x0801 (free that mapping).
#include <cstdint>

// The real-mode call structure of service 0x0300: the register image that the
// host loads before the real-mode interrupt and writes back after it.
#pragma pack(push, 1)
struct RealModeCallStructure {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
#pragma pack(pop)
static_assert(sizeof(RealModeCallStructure) == 50, "the DPMI register image is 50 bytes");

// The protected-mode registers at the moment of "int 31h".
struct DpmiRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    void *es_edi;   // the far pointer ES:EDI; in the flat model a plain pointer
    uint32_t carry; // out: the carry flag, 1 when the host refused the request
};

void dpmi_int31(DpmiRegisters *regs);
// After pc_power_on. Serves the request named by AX and writes the results
// (registers, carry flag) back into regs.
