#pragma once
// One DPMI call of the emulated PC's host, as a program makes it, for the
// unit tests.
#include <cstdint>

#include "machine/dpmi.h"

DpmiRegisters dpmi_call(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t si = 0,
                        uint32_t di = 0, void *block = nullptr);
// With the machine on. Makes INT 31h with these registers (block in ES:EDI):
// the registers it returns.
