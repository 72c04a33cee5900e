#pragma once
// Inside the emulated PC: the trace, a readable account of every request the
// program makes of the machine, decoded in the hardware's terms, written as
// the program runs. Fed from the request record; programs reach it through
// pc.h (pc_trace_open, pc_trace_from_env).

struct PcRequest;

int trace_open(const char *path, int all);
// Before pc_power_on. Opens path for the trace ("-" is standard error; an
// existing file is replaced), every frame in full when all is non-zero:
// 0, or -1 with errno set when the file cannot be opened.

void trace_power_on(const char *display_name, int fps, int opened);
// Called by pc_power_on after the display was tried (opened = 1 when it is
// open). Starts a fresh account of the run: counters, frames, mode time.

void trace_request(const PcRequest *request);
// Called by the request record once per request, before the machine serves
// a port write and after it has served anything else.

int trace_close(void);
// Called by pc_power_off before the display closes. Closes the open run of
// frames, writes where the program stopped and the summary, flushes and
// closes the file: 0, or -1 after printing one line when the trace could not
// be written in full. Nothing to do (0) when no trace is open.
