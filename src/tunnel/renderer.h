#pragma once
// The frame renderer: maps the texture onto the tunnel through the mapping
// tables, shifted by the frame time, and darkens it with depth by adding a
// shade offset to each texel's palette index. Integer-only per frame.
#include <cstdint>

struct Framebuffer;
struct Texture;

void tunnel_bind(Framebuffer *frame, const Texture *texture, int32_t shade_levels);
// After precalc_tunnel_mapping succeeded and the texture's pixels are loaded
// (the end of start-up). Keeps the three for every later frame and prepares
// whatever per-pixel work does not change between frames. Allocates nothing
// and cannot fail; bound before the tables exist, no frame is composed.

void tunnel_unbind(void);
// At shutdown, before the Framebuffer and the texture are freed. Forgets
// them: later frames compose and present nothing until the next tunnel_bind.

void tunnel_render_frame(uint32_t frame_time);
// After tunnel_bind. Composes the frame for that frame time into the bound
// Framebuffer; presents nothing and leaves the frame time alone. Leaves the
// Framebuffer untouched while the texture has no pixels or a size below 1x1.

void tunnel_draw_frame(void);
// After tunnel_bind, in mode 0x13. Composes the frame for the current frame
// time, presents it with present_frame, then adds 33 to the frame time.

uint32_t tunnel_frame_time(void);
// Any time. The frame time of the next frame to be drawn (0 at start).

void tunnel_set_frame_time(uint32_t frame_time);
// Tests and tools only.
