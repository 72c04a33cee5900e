// placeholder until the colour table lands
#include "texture/colour_table.h"
int colour_add(int, int, int) { return -1; }
int colour_find(int, int, int) { return -1; }
int build_shade_palette(void) { return -1; }
const uint8_t *palette_entries(void) { static uint8_t p[PALETTE_ENTRIES * 3]; return p; }
int palette_size(void) { return 0; }
int colour_to_index(int, int, int) { return -1; }
int shade_level_count(void) { return 0; }
int colour_count(void) { return 0; }
void colour_table_reset(void) {}
