#pragma once
// What the recorder's output name asks for: one animated GIF ("x.gif"), one
// video ("x.mp4", "x.webm"), or one image file a frame, named from a pattern
// with one "%d" or "%0Nd".
#include <cstddef>

#include "output_file.h"

enum OutputKind { OUTPUT_GIF, OUTPUT_PNG, OUTPUT_PPM, OUTPUT_MP4, OUTPUT_WEBM };

struct OutputName {
    OutputKind kind = OUTPUT_GIF;
    const char *text = nullptr;            // as given; never copied, never a format
    int number_at = 0;                     // pattern: offset of the '%'
    int number_end = 0;                    // pattern: offset just past the 'd'
    int number_width = 0;                  // pattern: zero-padded width, 0 for plain %d
    char directory[OUTPUT_PATH_MAX] = {};  // where the files (and temporaries) go
};

int output_name_parse(const char *text, OutputName *name);
// Any time. Fills name from text: 0, or -1 after printing a one-line error.

int output_name_frame(const OutputName *name, int n, char *path, size_t size);
// After output_name_parse of a pattern. The file name of frame n: 0, or -1
// when it does not fit in size bytes.
