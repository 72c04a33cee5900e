#pragma once
// How big the recorder writes its frames. The VGA's 320x200 picture fills a
// 4:3 screen, so each of its pixels is 5 wide to 6 tall. "--scale N" repeats
// every pixel into an N x N block (the pixels stay 5:6); "--scale 4:3" into a
// 5 x 6 block, 1600x1200 with square pixels.
#include <cstdint>

enum : int { FRAME_SCALE_MAX = 12 };

struct FrameScale {
    int factor = 1;     // N of "--scale N"; 0 for "4:3"
};

int frame_scale_parse(const char *text, FrameScale *scale);
// Any time. "4:3" or a whole number 1 to FRAME_SCALE_MAX: 0 with *scale set,
// or -1 (and *scale untouched).

int frame_scale_is_square(const FrameScale *scale);
// Any time. 1 when the scaled picture files have square pixels ("4:3").

void frame_scale_picture_size(const FrameScale *scale, int *width, int *height);
// Any time. The size of a scaled picture file: 320N x 200N, or 1600x1200.

void frame_scale_video_size(const FrameScale *scale, int *width, int *height);
// Any time. The size of a scaled video, always square pixels at exactly 4:3:
// 320N x 240N, or 1600x1200 for "4:3".

void frame_enlarge(const uint8_t *indices, int width, int height, uint8_t *out);
// Any time; width at least 320 and height at least 200. Fills out (width x
// height) with the 320x200 frame, each output pixel taking the frame's pixel
// under it: whole factors give blocks of one pixel each.
