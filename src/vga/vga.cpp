// placeholder until the display module lands
#include "vga/vga.h"
int set_video_mode(int32_t) { return -1; }
void set_dac_entries(int32_t, const int32_t *, int32_t) {}
void set_dac_entry(int32_t, int32_t, int32_t, int32_t) {}
void present_frame(const Framebuffer *) {}
void real_mode_interrupt(uint32_t, RealModeCallStructure *) {}
uint32_t map_physical(uint32_t, uint32_t) { return 0; }
void unmap_physical(uint32_t) {}
uint32_t vga_video_memory(void) { return 0; }
int vga_frame_buffer_mapped(void) { return 0; }
