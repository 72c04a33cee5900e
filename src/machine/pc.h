#pragma once
// The emulated PC that the demo runs on: a DPMI host, a VGA BIOS, a VGA
// adapter and a console, with a display of the program's choice behind the
// adapter. Programs power it on before running the driver and off afterwards.

struct DisplayBackend;

struct PcConfig {
    int fps = 70;          // frame ticks per second; 0 = unpaced
    int display_quiet = 0; // the display is only being tried: it fails silently
};

int pc_config_from_env(PcConfig *config);
// Before pc_power_on. Applies TUNNEL_FPS: 0, or -1 after printing a one-line
// error for a value it does not accept.

int pc_power_on(const PcConfig *config, const DisplayBackend *display);
// Once, at program start. Resets the machine and opens the display, which is
// then behind the VGA until power-off: 0, or -1 after the display has said why.

int pc_power_off(void);
// Once, before the program ends (also safe after a failed power-on). Closes
// the display: 0, or -1 when the display could not finish its work (a
// recording that could not be written), after printing why.
