#pragma once
// The emulated PC that the demo runs on: a DPMI host, a VGA BIOS, a VGA
// adapter and a console, with a real display behind the adapter. Programs
// power it on before running the driver and off afterwards.

enum PcDisplayKind {
    PC_DISPLAY_AUTO,     // window if one can open, else terminal, else none
    PC_DISPLAY_NONE,     // shows nothing; a key is a byte on standard input
    PC_DISPLAY_WINDOW,   // a desktop window
    PC_DISPLAY_TERMINAL, // half-block characters in the terminal
    PC_DISPLAY_CAPTURE,  // records presented frames to files (the recorder)
};

struct PcConfig {
    PcDisplayKind display = PC_DISPLAY_AUTO;
    int fps = 70;                          // frame ticks per second; 0 = unpaced
    const char *capture_output = nullptr;  // capture: "x.gif" or a pattern with one %d
    int capture_frames = 100;              // capture: frames to record, then a key
    int capture_delay_cs = 3;              // capture: GIF frame delay, 1/100 s
    int capture_progress = 0;              // capture: report progress on stderr
};

int pc_config_from_env(PcConfig *config);
// Before pc_power_on. Applies TUNNEL_DISPLAY and TUNNEL_FPS: 0, or -1 after
// printing a one-line error for a value it does not accept.

int pc_power_on(const PcConfig *config);
// Once, at program start. Starts the machine and its display: 0, or -1 after
// printing a one-line error.

int pc_power_off(void);
// Once, before the program ends (also safe after a failed power-on). Stops
// the display and restores the terminal: 0, or -1 when the display could not
// finish its work (a capture that could not be written), after printing why.
