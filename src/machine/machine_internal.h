#pragma once
// Inside the emulated PC: what its parts need of one another.
#include <cstdint>

struct DisplayBackend;

const DisplayBackend *pc_display(void);
// Any time. The display opened at power-on, or null when none is open.

int pc_fps(void);
// Any time. Frame ticks per second from the power-on configuration; 0 = unpaced.

void console_reset(void);
// At power-on. Forgets the frame clock; the next question starts it afresh.

void linear_reset(void);
// At power-on. Drops every mapping and restarts address allocation.

uint32_t linear_map(uint8_t *host, uint32_t size);
// Any time. A new live mapping of size bytes at host: its linear address
// (page-aligned, never 0), or 0 when no address is left.

int linear_unmap(uint32_t linear);
// Any time. Frees the live mapping that starts at linear: 0, or -1 if none does.

void pc_record_dpmi(const struct PcRequest *request);
// Called by the DPMI host once per call.

void pc_record_port(uint16_t port, uint8_t value);
// Called by the port bus once per write.

void pc_record_memory(uint32_t linear, uint32_t size, int mapped);
// Called by the linear address space once per pointer handed out (or refused).

void pc_record_console(int answer);
// Called by the console once per question, with its answer.

typedef void (*PortWriter)(uint8_t value);

void port_bus_claim(uint16_t port, PortWriter writer);
// At reset. Routes writes to port to writer (null releases it).
