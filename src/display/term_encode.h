#pragma once
// The terminal display's picture encoder. A terminal cell shows two pixel
// rows with the lower half block: the cell's background colour is the upper
// row and its foreground colour the lower row. Each half cell shows the
// average, in linear light, of the picture's pixels it covers. The encoder
// keeps a record of what the terminal already shows and writes only what
// differs: cursor moves where a run of unchanged cells is skipped, colour
// codes where the colour changes, one character per changed cell; each frame
// is wrapped in the synchronized-update markers, so that terminals that know
// them show it whole.
#include <cstddef>
#include <cstdint>

// The colours a terminal can show, as the encoder writes them: the 8 basic
// colours (30-37, 40-47), those and their 8 bright ones (90-97, 100-107),
// the xterm 256-colour palette (38;5;N), or 24-bit colour (38;2;R;G;B).
enum TermColours : int {
    TERM_COLOURS_8 = 8,
    TERM_COLOURS_16 = 16,
    TERM_COLOURS_256 = 256,
    TERM_COLOURS_DIRECT = 1 << 24,
};

// A terminal's size in cells and the shape of one cell, width to height in
// any unit (its pixels where the terminal reports them, else 1 by 2).
struct TermShape {
    int cols;
    int rows;
    int cell_width;
    int cell_height;
};

// More cells than this show nothing more of the 320x200 picture (one column
// and two pixel rows a cell): the picture never takes more, whatever the
// terminal's size.
const int TERM_MAX_COLS = 320;
const int TERM_MAX_ROWS = 100;

// Where the 320x200 picture sits in a terminal, in cells: cols x rows cells
// at 4:3 for the cell shape, centred.
struct TermFit {
    int cols;
    int rows;
    int left; // first column, 0-based
    int top;  // first row, 0-based
};

int term_fit(const TermShape *shape, TermFit *fit);
// Any time. The largest 4:3 picture of at most TERM_MAX_COLS x TERM_MAX_ROWS
// cells that fits the terminal, centred: 0, or -1 when the terminal has no
// cells or the cell shape is not positive.

int term_colour_256(int red, int green, int blue);
// Any time. The xterm colour nearest to the 8-bit channels, among the 6x6x6
// cube (16..231) and the 24-step grey ramp (232..255).

int term_colour_16(int red, int green, int blue, int count);
// Any time; count is 8 or 16. The nearest of the first count basic colours,
// taken as the VGA text palette the Linux console also uses: 0..count-1.

void term_basic_rgb(int index, uint8_t rgb[3]);
// Any time; index 0..15. The colour term_colour_16 takes that basic colour
// to be.

struct TermScreen;

TermScreen *term_screen_create(const TermShape *shape, int colours);
// Any time; colours is one of TermColours. A record of a terminal of that
// shape that shows nothing known yet (the first frame clears it to black and
// draws every cell); null when term_fit refuses the shape, colours is not
// one of TermColours, or the record cannot be allocated.

void term_screen_free(TermScreen *screen);
// Any time; null does nothing.

size_t term_screen_capacity(const TermScreen *screen);
// After term_screen_create. The most bytes term_encode_frame can produce for
// this screen: the size its output buffer must have. Bounded whatever the
// terminal's size.

void term_screen_invalidate(TermScreen *screen);
// After term_screen_create. Forgets what the terminal shows: the next frame
// clears the terminal and draws every cell.

size_t term_encode_frame(TermScreen *screen, const uint8_t *pixels, const uint8_t *palette_rgb8,
                         char *out);
// After term_screen_create. Encodes the 64000 palette indices seen through
// the 256 RGB entries into out (term_screen_capacity bytes) as the changes
// from what the terminal shows, and records the result as shown: the number
// of bytes, 0 when nothing changed. The bytes must all reach the terminal.

const char TERM_SYNC_END[] = "\x1b[?2026l";
// Ends a synchronized update: what a frame cut short must be followed by.
