#pragma once
// Inside the emulated PC: the trace's decoding of a request into one line in
// the hardware's terms, apart from the trace's frames, runs and output.
#include <cstdint>

struct PcRequest;

enum : int { TRACE_LINE_CAPACITY = 768 }; // a decoded line, its ending zero included

int trace_describe_dpmi(const PcRequest *request, char *line);
// Any time, for a DPMI request. Writes its line into line (TRACE_LINE_CAPACITY
// bytes): 1 when it was refused (a carry from the host, or the BIOS's failure
// answer to a mode set), else 0.

int trace_mode_set_by(const PcRequest *request);
// Any time, for a DPMI request. The mode that a served BIOS mode set of a
// known mode switched to, else -1.

void trace_describe_port(uint16_t port, uint8_t value, char *line);
// Any time, for a write to any port but 0x3C9. Writes its line into line.

void trace_describe_dac(const uint8_t *bytes, int count, int entry, char *line);
// Any time, for count (1 to 3) bytes sent to port 0x3C9 from DAC write index
// entry. Writes their line into line: the entry programmed, or left as it was.

int trace_describe_copy(const PcRequest *request, char *line);
// Any time, for a frame copy. Writes its line into line: 1 when it was
// refused (not mapped), else 0.
