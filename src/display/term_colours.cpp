// The terminal's colours from its terminfo entry. The terminfo header
// defines a macro for every capability name, so it is kept to this file.
#include "term_colours.h"

#include <cstring>

#include <term.h>

int term_colours_choose(const TermColourFacts *facts)
{
    const char *term = facts->term;
    if (term != nullptr && std::strcmp(term, "dumb") == 0)
        return 0;
    const char *colorterm = facts->colorterm;
    if (colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return TERM_COLOURS_DIRECT;
    if (term != nullptr) {
        // xterm-direct, and its variants xterm-direct2, -direct16, -direct256.
        const char *direct = std::strstr(term, "-direct");
        if (direct != nullptr && direct[7 + std::strspn(direct + 7, "0123456789")] == '\0')
            return TERM_COLOURS_DIRECT;
    }
    if (!facts->described)
        return TERM_COLOURS_256; // what nearly every terminal of today shows
    if (facts->rgb || facts->colours >= TERM_COLOURS_DIRECT)
        return TERM_COLOURS_DIRECT;
    if (facts->colours >= 256)
        return TERM_COLOURS_256;
    if (facts->colours >= 16)
        return TERM_COLOURS_16;
    if (facts->colours >= 8)
        return TERM_COLOURS_8;
    return 0;
}

int term_colours_of_terminal(const char *term, const char *colorterm, int fd)
{
    TermColourFacts facts = {term, colorterm, 0, -1, 0};
    int error = 0;
    if (term != nullptr && term[0] != '\0' && setupterm(term, fd, &error) == 0) {
        facts.described = 1;
        facts.colours = tigetnum("colors");
        // RGB is a flag in most entries, a number of bits in a few.
        facts.rgb = tigetflag("RGB") > 0 || tigetnum("RGB") > 0 || tigetflag("Tc") > 0;
        del_curterm(cur_term);
    }
    return term_colours_choose(&facts);
}
