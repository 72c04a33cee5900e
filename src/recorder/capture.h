#pragma once
// The recorder's display: a recording monitor on the emulated VGA with a
// keyboard that presses a key once the wanted frames are recorded.
#include "display/display.h"

struct CaptureSettings {
    const char *output = "tunnel.gif"; // "x.gif" or a pattern with one %d
    int frames = 100;                   // frames to record, then a key
    int delay_cs = 3;                   // GIF frame delay, 1/100 s
    int progress = 0;                   // report progress on standard error
};

void capture_configure(const CaptureSettings *settings);
// Before the capture display is opened. What the next recording writes; the
// settings (and the output text) must outlive the recording.

int capture_interrupted(void);
// After the capture display is closed. 1 when a first Ctrl-C ended the
// recording before its last frame and the frames recorded were kept, else 0.

extern const DisplayBackend display_capture;
