#pragma once
// The program's flat linear address space as far as the emulated DPMI host has
// mapped physical memory into it. Addresses are 32-bit, as on the original
// machine; the host turns them into host pointers.
#include <cstdint>

uint8_t *linear_pointer(uint32_t linear, uint32_t size);
// Any time. A pointer through which the size bytes at that linear address are
// plain memory, or null unless all of them lie in one live mapping.
