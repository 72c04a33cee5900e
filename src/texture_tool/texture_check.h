#pragma once
// Whether the demo will load a texture file, why not, and how the tunnel
// will look with it: the header read the way the demo's loader reads it,
// then the demo's own loader, palette and renderer on frame 0.

struct TextureLook {
    int width;            // texels per row
    int height;           // rows
    int distinct_colours; // all of them, also beyond the 256 the demo keeps
    int colours;          // the colours the demo keeps (at most 256)
    int shade_levels;     // palette entries per colour
    int visible_pixels;   // of frame 0's 64000, those not black on the VGA
};

int texture_look(const char *path, TextureLook *look, char *why, int why_size);
// Any time. 0 when the demo loads the file, with look filled in; -1 when it
// will not, with the reason (one short lower-case phrase) in why.

int texture_header_blank(int c);
// Any time. 1 when the demo's header reading takes the byte c for
// whitespace (space, 9 to 13), else 0.

int texture_check(const char *path);
// Any time. Prints the verdict for path on standard output: 0 when the demo
// will load it, 1 when it will not.
