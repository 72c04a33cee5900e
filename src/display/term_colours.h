#pragma once
// Which colours the terminal display can use: from the terminal's terminfo
// entry (ncurses' tinfo library) and COLORTERM.
#include "term_encode.h"

// What is known of a terminal's colours.
struct TermColourFacts {
    const char *term;      // TERM, or null
    const char *colorterm; // COLORTERM, or null
    int described;         // terminfo has an entry for TERM
    int colours;           // the entry's "colors", -1 when it has none
    int rgb;               // the entry has "RGB" or "Tc": it takes 24-bit colour codes
};

int term_colours_choose(const TermColourFacts *facts);
// Any time. The colours to draw with: TERM_COLOURS_DIRECT when COLORTERM
// says "truecolor" or "24bit", the entry has RGB or Tc or at least 2^24
// colours, or TERM ends in "-direct" (a number may follow); else the most of 256, 16 and 8 that
// the entry's colours allow, and 256 for a TERM that terminfo does not
// describe; 0 when the terminal shows fewer than 8 colours (TERM=dumb
// included).

int term_colours_of_terminal(const char *term, const char *colorterm, int fd);
// Any time; fd is the terminal (for terminfo's own size look-up). Reads
// TERM's terminfo entry and chooses as term_colours_choose does.
