// The terminal display's choice of colours from terminfo entries and
// COLORTERM: the entries Debian ships with every system, and entries of our
// own compiled with tic for the capabilities the system ones lack.
#include <gtest/gtest.h>

#include "display/term_colours.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Terminfo source text: an entry's names start at column one and its capabilities follow on
// tab-indented lines. RGB appears once as a flag and once as a number, and t-named-direct claims
// only 8 colours, so its name alone can give direct colour.
const char OWN_ENTRIES[] =
    "t-mono|a terminal without colours,\n\tcols#80, lines#24,\n"
    "t-8|a terminal of eight colours,\n\tcolors#8, pairs#64,\n"
    "t-16|a terminal of sixteen colours,\n\tcolors#16, pairs#256,\n"
    "t-88|a terminal of 88 colours,\n\tcolors#88, pairs#7744,\n"
    "t-256|a terminal of 256 colours,\n\tcolors#256, pairs#0x10000,\n"
    "t-rgb|a terminal that says RGB,\n\tcolors#256, RGB,\n"
    "t-rgb-bits|a terminal that gives RGB as bits,\n\tcolors#256, RGB#8,\n"
    "t-tc|a terminal that says Tc,\n\tcolors#256, Tc,\n"
    "t-million|a terminal of 2 to the 24 colours,\n\tcolors#0x1000000,\n"
    "t-named-direct|a terminal whose name says direct colour,\n\tcolors#8, pairs#64,\n";

// SetUp compiles the entries into a temporary directory and puts it at the head of TERMINFO_DIRS,
// where the lookup under test finds them by name. TearDown removes the directory.
class TermColours : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        // dir_ is set only once that has worked, which is why TearDown tests it before rm.
        char pattern[] = "/tmp/tunnel_terminfo_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string source = dir_ + "/entries.src";
        std::FILE *file = std::fopen(source.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(OWN_ENTRIES, file);
        // Closing flushes the buffered text; tic runs as a separate process and would otherwise
        // read an incomplete file.
        std::fclose(file);
        // -x makes tic keep capabilities outside the standard set, which RGB and Tc are.
        const std::string command = "tic -x -o '" + dir_ + "' '" + source + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "tic could not compile the entries";
        // Our entries first, then the system's.
        const char *before = std::getenv("TERMINFO_DIRS");
        // A variable set to an empty string is kept apart from an unset one. The value is copied
        // because setenv below may invalidate the pointer from getenv.
        had_dirs_ = before != nullptr;
        if (had_dirs_)
            old_dirs_ = before;
        setenv("TERMINFO_DIRS", (dir_ + ":/etc/terminfo:/lib/terminfo:/usr/share/terminfo").c_str(), 1);
    }
    void TearDown() override
    {
        if (had_dirs_)
            setenv("TERMINFO_DIRS", old_dirs_.c_str(), 1);
        else
            unsetenv("TERMINFO_DIRS");
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
    std::string old_dirs_;
    bool had_dirs_ = false;
};

TEST_F(TermColours, ChosenFromTheEntryAndColorterm)
{
    struct Case {
        const char *term;
        const char *colorterm;
        int expected;
    };
    // COLORTERM lifts vt100 to direct colour but not dumb, and "yes" changes nothing. A count
    // between two modes rounds down, so 88 gives 16 colours. Unknown names fall back to 256 unless
    // they carry the word direct: no-such-direct256 counts, no-such-directory does not.
    const Case cases[] = {
        // Debian's own entries.
        {"dumb", nullptr, 0},
        {"dumb", "truecolor", 0},
        {"vt100", nullptr, 0},
        {"vt100", "truecolor", TERM_COLOURS_DIRECT},
        {"linux", nullptr, TERM_COLOURS_8},
        {"xterm", nullptr, TERM_COLOURS_8},
        {"screen", nullptr, TERM_COLOURS_8},
        {"xterm-256color", nullptr, TERM_COLOURS_256},
        {"xterm-256color", "24bit", TERM_COLOURS_DIRECT},
        {"xterm-256color", "yes", TERM_COLOURS_256},
        {"tmux-256color", nullptr, TERM_COLOURS_256},
        // Our own entries.
        {"t-mono", nullptr, 0},
        {"t-8", nullptr, TERM_COLOURS_8},
        {"t-16", nullptr, TERM_COLOURS_16},
        {"t-88", nullptr, TERM_COLOURS_16},
        {"t-256", nullptr, TERM_COLOURS_256},
        {"t-rgb", nullptr, TERM_COLOURS_DIRECT},
        {"t-rgb-bits", nullptr, TERM_COLOURS_DIRECT},
        {"t-tc", nullptr, TERM_COLOURS_DIRECT},
        {"t-million", nullptr, TERM_COLOURS_DIRECT},
        {"t-named-direct", nullptr, TERM_COLOURS_DIRECT},
        // Terminals that terminfo does not describe.
        {"no-such-terminal", nullptr, TERM_COLOURS_256},
        {"no-such-direct", nullptr, TERM_COLOURS_DIRECT},
        {"no-such-direct256", nullptr, TERM_COLOURS_DIRECT},
        {"no-such-directory", nullptr, TERM_COLOURS_256},
        {"../../etc/passwd", nullptr, TERM_COLOURS_256},
        {"", nullptr, TERM_COLOURS_256},
        {nullptr, nullptr, TERM_COLOURS_256},
        {nullptr, "truecolor", TERM_COLOURS_DIRECT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(term_colours_of_terminal(c.term, c.colorterm, -1), c.expected)
            << "TERM=" << (c.term ? c.term : "(unset)") << " COLORTERM=" << (c.colorterm ? c.colorterm : "(unset)");
}

} // namespace
