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
// Before pc_power_on. Applies TUNNEL_FPS, then TUNNEL_TRACE and
// TUNNEL_TRACE_ALL as pc_trace_from_env does: 0, or -1 after printing a
// one-line error for a value it does not accept or a trace it cannot open.

int pc_trace_from_env(void);
// Before pc_power_on. TUNNEL_TRACE=FILE ("-" for standard error; unset or
// empty for none) opens the trace of the machine's requests, every frame in
// full with TUNNEL_TRACE_ALL=1: 0, or -1 after printing a one-line error.

int pc_trace_open(const char *path, int all);
// Before pc_power_on. Opens the trace on path ("-" is standard error),
// replacing any trace open before: 0, or -1 after printing a one-line error.
// Power-off writes the summary and closes it.

int pc_power_on(const PcConfig *config, const DisplayBackend *display);
// Once, at program start. Resets the machine and opens the display, which is
// then behind the VGA until power-off: 0, or -1 after the display has said why.

int pc_power_off(void);
// Once, before the program ends (also safe after a failed power-on). Ends
// the trace, then closes the display: 0, or -1 when the trace could not be
// written or the display could not finish its work (a recording that could
// not be written), after printing why.
