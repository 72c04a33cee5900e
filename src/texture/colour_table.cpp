// The colour table and the palette of shade ramps.
//
// The table keeps at most 256 colours in the order they were added. Lookups
// go through a small open-addressing index from the 24-bit colour to the
// first slot that holds it, so that a texture's two loading passes do not
// scan the table once per texel; the answer is the same as a scan from slot 0
// because only a colour's first slot is ever entered in the index.
#include "texture/colour_table.h"

namespace {

// Four buckets per slot keeps probe runs short even with a full table.
enum : int32_t { INDEX_BUCKETS = 1024 };

struct ColourState {
    ColourTable table = {};
    Palette palette = {};
    int32_t ramp_base[COLOUR_SLOTS] = {}; // palette index of each slot's black end
    int32_t shade_levels = 0;             // palette entries per colour; 0 before a build
    uint16_t bucket[INDEX_BUCKETS] = {};  // first slot holding a colour, plus 1; 0 = empty
};

uint32_t colour_key(int red, int green, int blue)
{
    return (uint32_t(red) & 0xFFu) << 16 | (uint32_t(green) & 0xFFu) << 8 |
           (uint32_t(blue) & 0xFFu);
}

uint32_t bucket_of(uint32_t key)
{
    return (key * 0x9E3779B1u) >> 22; // top 10 bits: 0..INDEX_BUCKETS-1
}

ColourState g_colour;

uint32_t slot_key(int32_t slot)
{
    const uint8_t *rgb = g_colour.table.rgb[slot];
    return colour_key(rgb[0], rgb[1], rgb[2]);
}

// The bucket that holds the key's first slot, or the empty bucket where it
// would go.
uint32_t probe(uint32_t key)
{
    uint32_t b = bucket_of(key);
    while (g_colour.bucket[b] != 0 && slot_key(g_colour.bucket[b] - 1) != key)
        b = (b + 1) & (INDEX_BUCKETS - 1);
    return b;
}

} // namespace

int colour_add(int red, int green, int blue)
{
    ColourTable &t = g_colour.table;
    if (t.count >= COLOUR_SLOTS)
        return -1;
    int32_t slot = t.count;
    t.rgb[slot][0] = uint8_t(red);
    t.rgb[slot][1] = uint8_t(green);
    t.rgb[slot][2] = uint8_t(blue);
    t.count = slot + 1;
    uint32_t b = probe(colour_key(red, green, blue));
    if (g_colour.bucket[b] == 0) // a repeat keeps pointing at the earlier slot
        g_colour.bucket[b] = uint16_t(slot + 1);
    return 0;
}

int colour_find(int red, int green, int blue)
{
    uint32_t b = probe(colour_key(red, green, blue));
    return int(g_colour.bucket[b]) - 1;
}

int build_shade_palette(void)
{
    const ColourTable &t = g_colour.table;
    Palette &p = g_colour.palette;
    if (t.count == 0)
        return -1;
    int32_t levels = int32_t(256u / uint32_t(t.count));
    g_colour.shade_levels = levels;
    if (levels < 2) {
        // 129 to 256 colours leave one entry per colour: the palette is the
        // colours themselves, unshaded, and colour i sits at index i.
        for (int32_t i = 0; i < t.count; ++i) {
            for (int c = 0; c < 3; ++c)
                p.rgb[i][c] = t.rgb[i][c];
            g_colour.ramp_base[i] = i;
        }
        p.count = t.count;
        return p.count;
    }
    p.count = 0;
    for (int32_t i = 0; i < t.count; ++i) {
        g_colour.ramp_base[i] = p.count;
        uint32_t step[3];
        uint16_t acc[3] = {0, 0, 0}; // at most v * 256 <= 65280: never wraps
        for (int c = 0; c < 3; ++c)
            step[c] = (uint32_t(t.rgb[i][c]) * 256u) / uint32_t(levels - 1);
        for (int32_t j = 0; j < levels; ++j) {
            for (int c = 0; c < 3; ++c) {
                p.rgb[p.count][c] = uint8_t(acc[c] >> 8);
                acc[c] = uint16_t(acc[c] + step[c]);
            }
            ++p.count;
        }
    }
    return p.count;
}

const uint8_t *palette_entries(void)
{
    return &g_colour.palette.rgb[0][0];
}

int palette_size(void)
{
    return g_colour.palette.count;
}

int colour_to_index(int red, int green, int blue)
{
    int slot = colour_find(red, green, blue);
    return slot < 0 ? -1 : g_colour.ramp_base[slot];
}

int shade_level_count(void)
{
    return g_colour.shade_levels;
}

int colour_count(void)
{
    return g_colour.table.count;
}

const ColourTable *colour_table(void)
{
    return &g_colour.table;
}

int colour_ramp_base(int slot)
{
    if (slot < 0 || slot >= g_colour.table.count)
        return -1;
    return g_colour.ramp_base[slot];
}

void colour_table_reset(void)
{
    g_colour = ColourState{};
}
