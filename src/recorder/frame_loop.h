#pragma once
// Which runs of the demo's frames loop without a visible jump. The picture of
// a frame follows its frame time through the depth offset (bits 3 to 10) and
// the angle offset (bits 6 to 10: around the tunnel it repeats every 32 angle
// units), so it repeats every 2048 time units and moves in steps of 8.

enum : int { FRAME_LOOP_STEP_MAX = 1000 };

int frame_loop_length(int step);
// Any time; step from 1 to FRAME_LOOP_STEP_MAX. The fewest frames, taking
// every step-th frame from frame 0, whose return from the last one to the
// first moves the tunnel's depth and angle offsets exactly as one of the
// steps between two recorded frames does: that count, or -1 for a bad step.
