#pragma once
// What can be read of the emulated PC from outside: the bounded log of the
// requests made of it (DPMI calls with their register images, port writes,
// memory reached through the linear address space, console questions),
// one accessor per fact of its state, and a few test hooks that make the
// machine refuse or fake things.
#include <cstdint>

#include "machine/dpmi.h"

enum PcRequestKind {
    PC_REQUEST_DPMI, // one interrupt 0x31 call
    PC_REQUEST_PORT, // one byte written to an I/O port
    PC_REQUEST_MEMORY,  // size bytes at a linear address reached for writing (a frame copy)
    PC_REQUEST_CONSOLE, // one "is a key waiting" question
};

struct PcRequest {
    PcRequestKind kind = PC_REQUEST_PORT;
    DpmiRegisters in = {};                 // DPMI: the registers as passed in
    DpmiRegisters out = {};                // DPMI: as written back (carry included)
    int has_block = 0;                     // DPMI 0x0300 with a call structure
    // The call structure is packed; aligned here so its 32-bit fields are too.
    alignas(4) RealModeCallStructure block_in = {};  // its image as passed in
    alignas(4) RealModeCallStructure block_out = {}; // its image afterwards
    uint16_t port = 0;                     // PORT: the port
    uint8_t value = 0;                     // PORT: the byte
    uint32_t linear = 0;                   // MEMORY: the linear address
    uint32_t size = 0;                     // MEMORY: the bytes reached
    int result = 0;                        // MEMORY: 1 when mapped; CONSOLE: the answer
};

enum : int { PC_RECORD_CAPACITY = 4096 };

void pc_record_clear(void);
// Any time. Empties the log (power-on does it too).

int pc_record_count(void);
// Any time. Requests logged since the last clear (at most the capacity).

const PcRequest *pc_record_entry(int i);
// Any time. Request i (0 = oldest), or null when i is out of range.

int pc_record_dropped(void);
// Any time. Requests not logged because the log was full.

uint8_t *pc_video_memory(void);
// Any time. The adapter's 64 KiB of video memory (physical 0xA0000 at byte 0).

const uint8_t *pc_dac_entry(int index);
// Any time; index taken modulo 256. DAC entry red, green, blue (6 bits each).

int pc_dac_write_index(void);
// Any time. The DAC's write index.

int pc_video_mode(void);
// Any time. The adapter's current mode (0x03 after power-on).

int pc_live_mappings(void);
// Any time. How many physical mappings the DPMI host holds.

void pc_bios_fail_mode_sets(int on);
// Tests only. While on, the BIOS answers every mode set with EAX = 0x100 and
// changes nothing. Power-on turns it off.

void pc_host_refuse_mappings(int on);
// Tests only. While on, DPMI 0x0800 refuses with the carry flag and leaves
// BX:CX as passed in. Power-on turns it off.

void pc_console_clock(int64_t (*now_ns)(void), void (*sleep_until_ns)(int64_t));
// Tests only. Replaces the console's monotonic clock and its absolute sleep;
// nulls restore the real ones.

uint8_t dac_to_8bit(uint8_t value6);
// Any time. The one expansion of a 6-bit DAC value to 8 bits, (v*255+31)/63,
// through which every display sees the DAC.
