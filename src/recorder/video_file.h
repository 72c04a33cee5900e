#pragma once
// The recorder's videos, through FFmpeg's libraries: H.264 in MP4 or VP9 in
// WebM, yuv420p with square pixels, at the demo's 70 frames a second (or 70/K
// when every K-th frame is recorded), at a constant quality that keeps the
// bricks sharp.
#include <cstdint>

enum VideoKind { VIDEO_MP4, VIDEO_WEBM };

struct VideoWriter;

VideoWriter *video_writer_open(const char *path, VideoKind kind, int width, int height,
                               int frame_step, const char **why);
// Any time; width and height even. Starts the video in the file at path (an
// existing temporary: always a plain local file, whatever the name holds),
// width x height, one frame every frame_step seventieths of a second. Null
// with *why set when the encoder or the file cannot start.

int video_writer_frame(VideoWriter *video, const uint8_t *indices, const uint8_t *palette_rgb8,
                       const char **why);
// After video_writer_open. Encodes one width x height frame of palette
// indices with its 256 RGB entries: 0, or -1 with *why set.

int video_writer_close(VideoWriter *video, int finish, const char **why);
// After video_writer_open; null does nothing. With finish, encodes what is
// held back and completes the file; without, only stops. Frees the writer
// either way: 0, or -1 with *why set when the file could not be completed.
