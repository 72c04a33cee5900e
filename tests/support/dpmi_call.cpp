// A DPMI call with the registers a test names.
#include "support/dpmi_call.h"

DpmiRegisters dpmi_call(uint32_t ax, uint32_t bx, uint32_t cx, uint32_t si, uint32_t di,
                        void *block)
{
    DpmiRegisters regs = {};
    regs.eax = ax;
    regs.ebx = bx;
    regs.ecx = cx;
    regs.esi = si;
    regs.edi = di;
    regs.es_edi = block;
    dpmi_int31(&regs);
    return regs;
}
