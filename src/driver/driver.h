#pragma once
// The demo driver: start-up in its fixed order, the frame loop that runs until
// a key is waiting, and shutdown. Runs on a powered-on emulated PC.

int tunnel_main(int argc, char **argv);
// After pc_power_on. Runs the whole demo: 0 after a key ended it, 1 when
// start-up failed (its lines already on standard error).

int tunnel_init(void);
// Called by tunnel_main. 0 when the frame loop can run, -1 after its message.

void tunnel_shutdown(void);
// Called by tunnel_main after the frame loop.

const char *tunnel_texture_path(void);
// Any time. The texture path in use: the built-in "data/wall2.ppm" or the
// first command-line argument itself (the same pointer, never a copy).
