#pragma once
// What the recorder's output name asks for: one animated GIF ("x.gif"), one
// video ("x.mp4", "x.webm"), or one image file a frame, named from a pattern
// with one "%d" or "%0Nd". Any other '%' is an ordinary character, except
// that "%%" stands for one '%'.
#include <cstddef>

#include "output/output_file.h"

enum OutputKind { OUTPUT_GIF, OUTPUT_PNG, OUTPUT_PPM, OUTPUT_MP4, OUTPUT_WEBM };

struct OutputName {
    OutputKind kind = OUTPUT_GIF;
    const char *text = nullptr;            // as given; never copied, never a format
    char path[OUTPUT_PATH_MAX] = {};       // text with each "%%" made '%': the GIF's name
    int number_at = 0;                     // pattern: offset in path of the number's place
    int number_end = 0;                    // pattern: offset in path of what follows it
    int number_width = 0;                  // pattern: zero-padded width, 0 for plain %d
    char directory[OUTPUT_PATH_MAX] = {};  // where the files (and temporaries) go
};

int output_name_parse(const char *text, OutputName *name);
// Any time. Fills name from text: 0, or -1 after printing a one-line error.

int output_name_frame(const OutputName *name, int n, char *path, size_t size);
// After output_name_parse of a pattern. The file name of frame n: 0, or -1
// when it does not fit in size bytes.
