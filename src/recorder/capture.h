#pragma once
// The recorder's display: a recording monitor on the emulated VGA with a
// keyboard that presses a key once the wanted frames are recorded.
#include "display/display.h"
#include "frame_scale.h"

struct CaptureSettings {
    const char *output = "tunnel.gif"; // "x.gif", "x.mp4", "x.webm" or a pattern with one %d
    int frames = 100;                   // frames to record, then a key
    int step = 1;                       // record every step-th frame, from frame 0
    int delay_cs = 3;                   // GIF frame delay, 1/100 s
    FrameScale scale;                   // how much larger the frames are written
    int scale_given = 0;                // 0: videos 4:3, everything else unscaled
    int progress = 0;                   // report progress on standard error
};

void capture_configure(const CaptureSettings *settings);
// Before the capture display is opened. What the next recording writes; the
// settings (and the output text) must outlive the recording.

int capture_interrupted(void);
// After the capture display is closed. 1 when a first Ctrl-C ended the
// recording before its last frame and the frames recorded were kept, else 0.

extern const DisplayBackend display_capture;
