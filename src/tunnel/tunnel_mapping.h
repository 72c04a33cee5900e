#pragma once
// The tunnel mapping: for every screen pixel, which point on the inside of
// the tube it shows, as an angle entry (0..255) and a depth entry
// (306..61200, 0 at the centre pixel). Computed once, read-only afterwards.
#include <cstdint>

struct TunnelMapping {
    int32_t *angle; // 64000 entries in screen order, null until computed
    int32_t *depth; // 64000 entries in screen order, null until computed
};

int precalc_tunnel_mapping(void);
// Once, at start-up. Allocates and fills both tables; 0 on success, -1 when an
// allocation fails (then nothing stays allocated). Prints nothing. A call
// while the tables exist keeps them and returns 0.

const TunnelMapping *tunnel_mapping(void);
// Any time. The module's tables; both null before a successful precalc.

void tunnel_mapping_release(void);
// Tests and tools only: frees the tables so that precalc can run again.
