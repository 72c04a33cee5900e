// Enlarging the recorder's frames by repeating pixels: no smoothing, so every
// brick edge stays as sharp as the VGA shows it.
#include "frame_scale.h"

#include <cstring>

#include "common/number.h"
#include "common/screen.h"

int frame_scale_parse(const char *text, FrameScale *scale)
{
    if (std::strcmp(text, "4:3") == 0) {
        scale->factor = 0;
        return 0;
    }
    // Parsed into a local first, so that a rejected text leaves the caller's scale as it was.
    int factor = 0;
    if (parse_whole_number(text, 1, FRAME_SCALE_MAX, &factor) != 0)
        return -1;
    scale->factor = factor;
    return 0;
}

int frame_scale_is_square(const FrameScale *scale)
{
    return scale->factor == 0;
}

void frame_scale_picture_size(const FrameScale *scale, int *width, int *height)
{
    if (scale->factor == 0) {
        *width = 5 * SCREEN_WIDTH;
        *height = 6 * SCREEN_HEIGHT;
    } else {
        *width = scale->factor * SCREEN_WIDTH;
        *height = scale->factor * SCREEN_HEIGHT;
    }
}

// The height is taken from the screen's width, not its height: factor 2 gives 640 x 480, where the
// picture file would be 640 x 400. Its 200 rows then spread unevenly over the 480.
void frame_scale_video_size(const FrameScale *scale, int *width, int *height)
{
    if (scale->factor == 0) {
        frame_scale_picture_size(scale, width, height);
    } else {
        *width = scale->factor * SCREEN_WIDTH;
        *height = scale->factor * SCREEN_WIDTH * 3 / 4;
    }
}

void frame_enlarge(const uint8_t *indices, int width, int height, uint8_t *out)
{
    for (int y = 0; y < height; ++y) {
        // Multiplying before the division keeps the fraction: at height 240, output rows 0 and 1
        // both take source row 0, row 2 takes 1 and row 6 takes 5.
        const uint8_t *row = indices + (y * SCREEN_HEIGHT / height) * SCREEN_WIDTH;
        uint8_t *to = out + static_cast<long>(y) * width;
        // A row with the same source as the one above is copied from it; y > 0 keeps to - width
        // inside out.
        if (y > 0 && (y * SCREEN_HEIGHT / height) == ((y - 1) * SCREEN_HEIGHT / height)) {
            std::memcpy(to, to - width, static_cast<size_t>(width));
            continue;
        }
        for (int x = 0; x < width; ++x)
            to[x] = row[x * SCREEN_WIDTH / width];
    }
}
