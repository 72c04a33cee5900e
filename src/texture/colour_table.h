#pragma once
// The texture's distinct colours (at most 256, in order of first appearance)
// and the palette of shade ramps built from them: every colour owns a run of
// palette entries climbing from black up to the colour.
#include <cstdint>

enum : int32_t { COLOUR_SLOTS = 256, PALETTE_ENTRIES = 256 };

struct ColourTable {
    uint8_t rgb[COLOUR_SLOTS][3];
    int32_t count;
};

struct Palette {
    uint8_t rgb[PALETTE_ENTRIES][3];
    int32_t count;
};

int colour_add(int red, int green, int blue);
// Any time; channels taken modulo 256. Appends the colour: 0, or -1 when the
// table already holds 256 colours. Does not look for duplicates.

int colour_find(int red, int green, int blue);
// Any time; channels taken modulo 256. The first slot holding the colour, or -1.

int build_shade_palette(void);
// After the colours have been added. Builds the palette, the ramp base indices
// and the shade levels: the new entry count, or -1 when the table is empty.
// Up to 128 colours get back-to-back ramps of 256 / count entries; 129 to 256
// colours get one entry each, the colour itself, at its own slot index.

const uint8_t *palette_entries(void);
// Any time. The palette's 256 entries as red, green, blue bytes back to back.

int palette_size(void);
// Any time. The palette's entry count (0 before a build).

int colour_to_index(int red, int green, int blue);
// After build_shade_palette. The colour's ramp base index, or -1 when absent.

int shade_level_count(void);
// Any time. Palette entries per colour (0 before a build).

int colour_count(void);
// Any time. The number of colours in the table.

const ColourTable *colour_table(void);
// Any time. The colour table itself, for reading (slots 0..count-1 in order).

int colour_ramp_base(int slot);
// After build_shade_palette. That slot's ramp base index, or -1 for a slot
// outside 0..colour_count()-1.

void colour_table_reset(void);
// Tests and tools only: back to the program-start state (everything zero).
