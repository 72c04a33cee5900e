#pragma once
// The program's flat linear address space as far as the emulated DPMI host has
// mapped physical memory into it. Addresses are 32-bit, as on the original
// machine; the host turns them into host pointers.
#include <cstdint>

uint8_t *linear_pointer(uint32_t linear, uint32_t size);
// Any time; the program reaching memory to write it (a frame copy), one
// request in the machine's record. A pointer through which the size bytes at
// that linear address are plain memory, or null unless all of them lie in one
// live mapping.

int linear_mapped(uint32_t linear, uint32_t size);
// Any time; a question, not a request. 1 when all size bytes at that linear
// address lie in one live mapping, else 0.
