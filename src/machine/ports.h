#pragma once
// The PC's I/O port space as the program reaches it with OUT: the emulated
// VGA answers at 0x3C8 (DAC write index) and 0x3C9 (DAC data).
#include <cstdint>

void port_out8(uint16_t port, uint8_t value);
// Any time. Writes one byte to the port; unclaimed ports ignore it.
