// The shortest run of recorded frames that plays as an endless flight. A
// frame time t shows the depth offset (t >> 3) & 255 and the angle offset
// (t >> 6) & 31 (the texture repeats every 32 angle units), so the picture
// repeats every 2048 units of frame time. Recording every step-th frame moves
// t by 33 * step between two recorded frames, which moves the two offsets by
// one of two or three pairs of amounts (the eighths of 33 * step do not come
// out even). When the run is played in a loop, the return from its last frame
// to frame 0 is one more step: it shows no jump exactly when it moves the
// offsets by one of those same pairs. With one frame a step (33 units), 62
// frames reach t = 2013 and the return of 35 units moves the offsets by 5 and
// 1, as the step from t = 31 to 64 does.
#include "frame_loop.h"

#include <cstdint>

namespace {

enum : uint32_t {
    FRAME_TIME_STEP = 33,   // the demo advances its frame time so per frame
    PICTURE_PERIOD = 2048,  // frame times this far apart show the same picture
    DEPTH_OFFSETS = 256,
    ANGLE_OFFSETS = 32,
};

// How far the picture moves from frame time a to frame time b, as one number:
// depth offset change (mod 256) and angle offset change (mod 32).
uint32_t picture_move(uint32_t a, uint32_t b)
{
    const uint32_t depth = ((b >> 3) - (a >> 3)) % DEPTH_OFFSETS;
    const uint32_t angle = ((b >> 6) - (a >> 6)) % ANGLE_OFFSETS;
    return depth * ANGLE_OFFSETS + angle;
}

struct FrameLoop {
    bool step_move[DEPTH_OFFSETS * ANGLE_OFFSETS] = {};
};

FrameLoop g_loop;

} // namespace

int frame_loop_length(int step)
{
    if (step < 1 || step > FRAME_LOOP_STEP_MAX)
        return -1;
    const uint32_t stride = (FRAME_TIME_STEP * static_cast<uint32_t>(step)) % PICTURE_PERIOD;
    // Recorded frame times modulo 2048 come back to 0 after this many frames.
    uint32_t period = 1;
    while ((stride * period) % PICTURE_PERIOD != 0)
        ++period;
    for (bool &seen : g_loop.step_move)
        seen = false;
    for (uint32_t n = 0; n < period; ++n) {
        const uint32_t t = (stride * n) % PICTURE_PERIOD;
        g_loop.step_move[picture_move(t, t + stride)] = true;
    }
    // The run of n frames ends at frame time stride * (n - 1); the return
    // goes on to the next multiple of 2048, which shows frame 0. With n equal
    // to the period the return is an ordinary step, so the search ends.
    for (uint32_t n = 1; n <= period; ++n) {
        const uint32_t last = (stride * (n - 1)) % PICTURE_PERIOD;
        if (g_loop.step_move[picture_move(last, PICTURE_PERIOD)])
            return static_cast<int>(n);
    }
    return static_cast<int>(period);
}
