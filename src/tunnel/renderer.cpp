// placeholder until the renderer lands
#include "tunnel/renderer.h"
void tunnel_bind(Framebuffer *, const Texture *, int32_t) {}
void tunnel_render_frame(uint32_t) {}
void tunnel_draw_frame(void) {}
uint32_t tunnel_frame_time(void) { return 0; }
void tunnel_set_frame_time(uint32_t) {}
