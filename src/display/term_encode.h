#pragma once
// The terminal display's picture encoder. A terminal cell shows two pixel
// rows with the lower half block: the cell's background colour is the upper
// row and its foreground colour the lower row. The encoder keeps a record of
// what the terminal already shows and writes only what differs: cursor moves
// where a run of unchanged cells is skipped, colour codes where the colour
// changes, one character per changed cell.
#include <cstddef>
#include <cstdint>

// Where the 320x200 picture sits in a terminal, in cells: cols x rows cells,
// that is cols x (2*rows) pixels of about square shape, at 4:3, centred.
struct TermFit {
    int cols;
    int rows;
    int left; // first column, 0-based
    int top;  // first row, 0-based
};

int term_fit(int term_cols, int term_rows, TermFit *fit);
// Any time. The largest 4:3 picture that fits a terminal of that many cells
// (a cell taken as twice as tall as wide), centred: 0, or -1 when the
// terminal has no cells.

int term_colour_256(int red, int green, int blue);
// Any time. The xterm colour nearest to the 8-bit channels, among the 6x6x6
// cube (16..231) and the 24-step grey ramp (232..255).

struct TermScreen;

TermScreen *term_screen_create(int term_cols, int term_rows, int truecolour);
// Any time. A record of a terminal of that size that shows nothing known yet
// (the first frame clears it and draws every cell), using 24-bit colour codes
// when truecolour is non-zero and the 256-colour codes otherwise; null when
// the terminal has no cells or the record cannot be allocated.

void term_screen_free(TermScreen *screen);
// Any time; null does nothing.

size_t term_screen_capacity(const TermScreen *screen);
// After term_screen_create. The most bytes term_encode_frame can produce for
// this screen: the size its output buffer must have.

void term_screen_invalidate(TermScreen *screen);
// After term_screen_create. Forgets what the terminal shows: the next frame
// clears the terminal and draws every cell.

size_t term_encode_frame(TermScreen *screen, const uint8_t *pixels, const uint8_t *palette_rgb8,
                         char *out);
// After term_screen_create. Encodes the 64000 palette indices seen through
// the 256 RGB entries into out (term_screen_capacity bytes) as the changes
// from what the terminal shows, and records the result as shown: the number
// of bytes, 0 when nothing changed. The bytes must all reach the terminal.
