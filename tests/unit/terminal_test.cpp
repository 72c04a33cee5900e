// The terminal display's encoder: colour choice, picture fit, the box
// filter checked against an area average in floating point, and the
// differential output checked against a small model of a terminal that
// replays the bytes.
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "common/screen.h"
#include "display/term_encode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks fixed examples first, then compares the chosen index with a search over all 240 cube and
// grey entries. Comparing distances rather than indices lets either entry win a tie.
TEST(TermColour, NearestOfCubeAndGreyRamp)
{
    struct Case {
        int r, g, b;
        int expected;
    };
    // 47,48,114 shows why both sets must be tried: grey 238 is 68,68,68 at squared distance 441 +
    // 400 + 2116 = 2957, while the nearest cube colour 0,95,95 is at 2209 + 2209 + 361 = 4779.
    const Case cases[] = {
        {0, 0, 0, 16},         {255, 255, 255, 231}, {255, 0, 0, 196},   {0, 255, 0, 46},
        {0, 0, 255, 21},       {95, 135, 175, 67},   {128, 128, 128, 244}, {10, 10, 10, 232},
        {238, 238, 238, 255},  {47, 48, 114, 238},   {114, 116, 0, 64},  {200, 30, 30, 160},
        {250, 250, 240, 231},  {90, 92, 88, 240},
    };
    for (const Case &c : cases)
        EXPECT_EQ(term_colour_256(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;

    // Around every boundary between levels the choice is at the least distance.
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    // Indices 16 to 231 are a 6 x 6 x 6 cube with red as the most significant digit: 67 - 16 = 51
    // gives digits 1, 2, 3 and so 95,135,175. From 232 on, greys rise in steps of 10 from 8 to
    // 238.
    auto xterm_rgb = [](int index, int rgb[3]) {
        if (index >= 232) {
            rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (index - 232);
        } else {
            rgb[0] = level[(index - 16) / 36];
            rgb[1] = level[(index - 16) / 6 % 6];
            rgb[2] = level[(index - 16) % 6];
        }
    };
    auto distance = [&](int index, int r, int g, int b) {
        int rgb[3];
        xterm_rgb(index, rgb);
        return (r - rgb[0]) * (r - rgb[0]) + (g - rgb[1]) * (g - rgb[1]) + (b - rgb[2]) * (b - rgb[2]);
    };
    // Holds values at or next to the midpoints between cube levels, which are 47.5, 115, 155, 195
    // and 235, where a wrong rounding would pick the farther level.
    const int values[] = {0, 1, 3, 4, 47, 48, 114, 115, 116, 154, 155, 194, 195, 234, 235, 243, 244, 255};
    for (int r : values)
        for (int g : values)
            for (int b : values) {
                int best = 1 << 30;
                // Indices 0 to 15 are left out, as their colours vary between terminals.
                for (int index = 16; index < 256; ++index)
                    best = std::min(best, distance(index, r, g, b));
                int chosen = term_colour_256(r, g, b);
                ASSERT_GE(chosen, 16);
                ASSERT_LE(chosen, 255);
                EXPECT_EQ(distance(chosen, r, g, b), best) << r << "," << g << "," << b;
            }
}

TEST(TermColour, NearestBasicColour)
{
    struct Case {
        int r, g, b, count;
        int expected;
    };
    // The count limits the choice: 255,90,90 is bright red 9 among 16 colours, but among 8 it goes
    // to 3, since indices 8 to 15 are not available.
    const Case cases[] = {
        {0, 0, 0, 16, 0},       {255, 255, 255, 16, 15}, {255, 255, 255, 8, 7},  {255, 0, 0, 16, 1},
        {255, 90, 90, 16, 9},   {255, 90, 90, 8, 3},     {90, 90, 90, 16, 8},    {90, 90, 90, 8, 3},
        {160, 90, 10, 16, 3},   {0, 0, 200, 8, 4},       {128, 128, 128, 16, 7}, {180, 180, 180, 8, 7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(term_colour_16(c.r, c.g, c.b, c.count), c.expected)
            << c.r << "," << c.g << "," << c.b << " of " << c.count;
    // Every choice is at the least distance among the colours allowed.
    for (int count : {8, 16})
        for (int r = 0; r < 256; r += 17)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 51) {
                    // Distances use the colours that term_basic_rgb reports, so this proves the
                    // choice consistent with them, not the colours themselves. The steps 17, 15
                    // and 51 divide 255, so both ends of each channel are covered.
                    auto distance = [&](int index) {
                        uint8_t rgb[3];
                        term_basic_rgb(index, rgb);
                        return (r - rgb[0]) * (r - rgb[0]) + (g - rgb[1]) * (g - rgb[1]) +
                               (b - rgb[2]) * (b - rgb[2]);
                    };
                    int best = 1 << 30;
                    for (int i = 0; i < count; ++i)
                        best = std::min(best, distance(i));
                    int chosen = term_colour_16(r, g, b, count);
                    ASSERT_GE(chosen, 0);
                    ASSERT_LT(chosen, count);
                    EXPECT_EQ(distance(chosen), best) << r << "," << g << "," << b << " of " << count;
                }
}

TEST(TermFit, LargestCentredFourToThree)
{
    struct Case {
        TermShape shape;
        TermFit expected;
    };
    // A 4:3 picture on cells of 1 by 2 needs cols = rows * 2 * 4 / 3: 50 rows give 133.3, rounded
    // to 133, with (160 - 133) / 2 = 13 columns to the left. When that is too wide the width
    // decides: 200 columns give 200 * 3 / 4 / 2 = 75 rows. Neither side falls below one cell, and
    // the upper limit is one column per pixel and one cell per two pixel rows, 320 by 100.
    const Case cases[] = {
        {{160, 50, 1, 2}, {133, 50, 13, 0}},
        {{80, 24, 1, 2}, {64, 24, 8, 0}},
        {{200, 100, 1, 2}, {200, 75, 0, 12}},
        {{40, 10, 1, 2}, {27, 10, 6, 0}},
        {{1, 1, 1, 2}, {1, 1, 0, 0}},
        // Cells of the shape the terminal reports in pixels: 160 x 6 by 48 x 15.
        {{160, 50, 6, 15}, {160, 48, 0, 1}},
        {{80, 24, 10, 10}, {32, 24, 24, 0}},
        {{80, 24, 8, 16}, {64, 24, 8, 0}},
        // However large the terminal, no more cells than the picture fills.
        {{65535, 65535, 1, 2}, {267, 100, 32634, 32717}},
        {{1000, 1000, 10, 10}, {133, 100, 433, 450}},
        {{65535, 65535, 20, 1}, {7, 100, 32764, 32717}},
        {{65535, 65535, 1, 20}, {320, 12, 32607, 32761}},
    };
    for (const Case &c : cases) {
        const TermShape &s = c.shape;
        SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows) + " cells " +
                     std::to_string(s.cell_width) + ":" + std::to_string(s.cell_height));
        TermFit fit = {};
        ASSERT_EQ(term_fit(&s, &fit), 0);
        EXPECT_EQ(fit.cols, c.expected.cols);
        EXPECT_EQ(fit.rows, c.expected.rows);
        EXPECT_EQ(fit.left, c.expected.left);
        EXPECT_EQ(fit.top, c.expected.top);
    }
    const TermShape refused[] = {{0, 24, 1, 2}, {80, 0, 1, 2}, {80, 24, 0, 2}, {80, 24, 1, 0}};
    for (const TermShape &s : refused) {
        TermFit fit = {};
        EXPECT_EQ(term_fit(&s, &fit), -1);
    }
}

// A terminal that understands what the encoder writes: cursor position and
// forward, colour codes, the clear (filling with the background colour set),
// the synchronized-update markers, a space and the lower half block.
struct ModelTerminal {
    int cols, rows;
    // One entry for each half of a cell, row by row, in the form terminal_value returns: a palette
    // index, or red, green and blue packed into 24 bits.
    std::vector<uint32_t> top, bottom; // what each cell shows
    int row = 0, col = 0;
    // All ones stands for the terminal's default colour, which no palette index or 24-bit colour
    // can equal.
    uint32_t back = 0xFFFFFFFFu, fore = 0xFFFFFFFFu;
    int colour_codes = 0;
    int cells_written = 0;
    int in_update = 0; // inside CSI ? 2026 h ... l

    // Cells start at a value that is no colour, so one that is neither cleared nor drawn fails the
    // comparison, even where black is expected.
    ModelTerminal(int c, int r) : cols(c), rows(r), top(c * r, 1u << 31), bottom(c * r, 1u << 31) {}

    // Draws one cell and moves right. There is no wrap: after the last column col equals cols, and
    // another cell without a new position fails. A fatal assertion here leaves only put, so feed
    // goes on parsing.
    void put(uint32_t upper, uint32_t lower)
    {
        ASSERT_TRUE(in_update) << "cells are drawn inside a synchronized update";
        ASSERT_LT(row, rows);
        ASSERT_LT(col, cols);
        top[row * cols + col] = upper;
        bottom[row * cols + col] = lower;
        ++col;
        ++cells_written;
    }

    // Interprets one frame's bytes. Cursor, colours and cell contents carry over to the next call,
    // which lets the tests replay differential output. The two 2026 markers are matched before the
    // general escape branch because their final letters are not among those it searches for.
    void feed(const std::string &bytes)
    {
        size_t i = 0;
        while (i < bytes.size()) {
            if (bytes.compare(i, 3, "\xe2\x96\x84") == 0) {
                // The glyph paints the lower half in the foreground colour, which leaves the
                // background showing above.
                put(back, fore);
                i += 3;
            } else if (bytes[i] == ' ') {
                put(back, back);
                ++i;
            } else if (bytes.compare(i, 8, "\x1b[?2026h") == 0) {
                ASSERT_FALSE(in_update);
                in_update = 1;
                i += 8;
            } else if (bytes.compare(i, 8, "\x1b[?2026l") == 0) {
                ASSERT_TRUE(in_update);
                in_update = 0;
                i += 8;
            } else if (bytes[i] == '\x1b') {
                ASSERT_TRUE(in_update);
                ASSERT_EQ(bytes[i + 1], '[');
                size_t end = bytes.find_first_of("HCmJ", i + 2);
                ASSERT_NE(end, std::string::npos);
                std::vector<int> args;
                std::string text = bytes.substr(i + 2, end - i - 2);
                size_t p = 0;
                while (p < text.size()) {
                    args.push_back(std::atoi(text.c_str() + p));
                    size_t semi = text.find(';', p);
                    p = semi == std::string::npos ? text.size() : semi + 1;
                }
                char final_byte = bytes[end];
                if (final_byte == 'H') {
                    ASSERT_EQ(args.size(), 2u);
                    row = args[0] - 1;
                    col = args[1] - 1;
                } else if (final_byte == 'C') {
                    col += args.empty() ? 1 : args[0];
                } else if (final_byte == 'J') {
                    // A clear takes the current background and leaves cells_written alone, so that
                    // count covers drawn cells only. The parameter is not examined.
                    std::fill(top.begin(), top.end(), back);
                    std::fill(bottom.begin(), bottom.end(), back);
                } else {
                    ++colour_codes;
                    // One sequence may set several things, so each branch advances past what it
                    // used. In 48;5;196;38;5;21 the first three numbers set the background to 196
                    // and the next three the foreground to 21.
                    for (size_t a = 0; a < args.size();) {
                        // Basic codes become indices through the last digit: 41 is background 1,
                        // 94 is foreground 8 + 4 = 12.
                        int code = args[a];
                        if (code == 0) {
                            back = fore = 0xFFFFFFFFu;
                            ++a;
                        } else if ((code >= 30 && code <= 37) || (code >= 40 && code <= 47)) {
                            (code >= 40 ? back : fore) = static_cast<uint32_t>(code % 10);
                            ++a;
                        } else if ((code >= 90 && code <= 97) || (code >= 100 && code <= 107)) {
                            (code >= 100 ? back : fore) = static_cast<uint32_t>(8 + code % 10);
                            ++a;
                        } else {
                            ASSERT_TRUE(code == 48 || code == 38) << code;
                            uint32_t &target = code == 48 ? back : fore;
                            if (args[a + 1] == 5) {
                                target = static_cast<uint32_t>(args[a + 2]);
                                a += 3;
                            } else {
                                ASSERT_EQ(args[a + 1], 2);
                                target = static_cast<uint32_t>(args[a + 2] << 16 | args[a + 3] << 8 | args[a + 4]);
                                a += 5;
                            }
                        }
                    }
                }
                i = end + 1;
            } else {
                FAIL() << "unexpected byte " << static_cast<int>(static_cast<unsigned char>(bytes[i]));
            }
        }
        EXPECT_FALSE(in_update) << "every frame ends its synchronized update";
    }
};

// A picture and its palette of 256 red, green, blue triples. All zeros at first, so index 0 is
// black until a test changes it.
struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(SCREEN_PIXELS, 0);
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
};

Frame grey_ramp_frame()
{
    Frame frame;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            frame.palette[3 * i + c] = static_cast<uint8_t>(i);
    return frame;
}

// A palette of many hues, so that every kind of terminal colour is met.
Frame colourful_frame()
{
    // Green and blue wrap modulo 256: entry 100 is 100, 700 - 512 = 188 and 255 - 300 + 256 = 211.
    Frame frame;
    for (int i = 0; i < 256; ++i) {
        frame.palette[3 * i] = static_cast<uint8_t>(i);
        frame.palette[3 * i + 1] = static_cast<uint8_t>(i * 7);
        frame.palette[3 * i + 2] = static_cast<uint8_t>(255 - i * 3);
    }
    return frame;
}

// Spreads the indices evenly over the palette: 16 colours give multiples of 16 up to 240, 2 give 0
// and 128. colours must lie between 1 and 256, and the fixed seed makes a failure repeatable.
void fill_random(Frame *frame, unsigned seed, int colours)
{
    srand(seed);
    for (uint8_t &pixel : frame->pixels)
        pixel = static_cast<uint8_t>(rand() % colours * (256 / colours));
}

// Holds a screen and an output buffer of its full capacity, and frees the screen at the end.
// Creation can fail and leave screen null, so tests assert on it before the first encode.
struct Encoder {
    TermScreen *screen;
    std::string buffer;
    Encoder(int cols, int rows, int colours, int cell_width = 1, int cell_height = 2)
    {
        const TermShape shape = {cols, rows, cell_width, cell_height};
        screen = term_screen_create(&shape, colours);
        buffer.resize(screen != nullptr ? term_screen_capacity(screen) : 0);
    }
    ~Encoder() { term_screen_free(screen); }
    // Later calls give only the changes since the previous frame, so a model has to be fed every
    // result in order. The returned copy does not change when the buffer is reused.
    std::string encode(const Frame &frame)
    {
        size_t n = term_encode_frame(screen, frame.pixels.data(), frame.palette.data(), &buffer[0]);
        EXPECT_LE(n, buffer.size());
        return buffer.substr(0, n);
    }
};

double to_linear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Inverse of to_linear: half of full light, 0.5, becomes 0.735, which is 188 of 255.
double to_srgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The area average, in linear light, of the picture over one half cell of a
// fitted picture: 8-bit channels, not rounded.
void box_average(const Frame &frame, const TermFit &fit, int col, int half_row, double rgb[3])
{
    // Edges may fall inside pixels. With 133 columns a box is 320 / 133 = 2.406 pixels wide, so
    // column 0 takes pixels 0 and 1 whole and 0.406 of pixel 2.
    const double x0 = col * double(SCREEN_WIDTH) / fit.cols, x1 = (col + 1) * double(SCREEN_WIDTH) / fit.cols;
    const double y0 = half_row * double(SCREEN_HEIGHT) / (2 * fit.rows);
    const double y1 = (half_row + 1) * double(SCREEN_HEIGHT) / (2 * fit.rows);
    double sum[3] = {0, 0, 0}, area = 0;
    for (int y = int(y0); y < y1 && y < SCREEN_HEIGHT; ++y)
        for (int x = int(x0); x < x1 && x < SCREEN_WIDTH; ++x) {
            double w = (std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                       (std::min(y1, y + 1.0) - std::max(y0, double(y)));
            const uint8_t *p = &frame.palette[3 * frame.pixels[y * SCREEN_WIDTH + x]];
            for (int c = 0; c < 3; ++c)
                sum[c] += w * to_linear(p[c] / 255.0);
            area += w;
        }
    for (int c = 0; c < 3; ++c)
        rgb[c] = 255.0 * to_srgb(sum[c] / area);
}

// Gives the number ModelTerminal stores for a colour, so that expected and shown values compare
// directly. In the last case colours itself is passed on as the count.
uint32_t terminal_value(int colours, int r, int g, int b)
{
    if (colours == TERM_COLOURS_DIRECT)
        return static_cast<uint32_t>(r << 16 | g << 8 | b);
    if (colours == TERM_COLOURS_256)
        return static_cast<uint32_t>(term_colour_256(r, g, b));
    return static_cast<uint32_t>(term_colour_16(r, g, b, colours));
}

// Whether the terminal shows a colour of the average within one step of
// each 8-bit channel (the encoder's fixed point may round either way).
bool shows_average(uint32_t shown, int colours, const double rgb[3])
{
    // The tolerance is applied before the colour is reduced to the terminal's palette. Near a
    // boundary one step in a channel can select quite another index, so a margin on the indices
    // themselves would not do.
    int base[3];
    for (int c = 0; c < 3; ++c)
        base[c] = static_cast<int>(std::lround(rgb[c]));
    for (int dr = -1; dr <= 1; ++dr)
        for (int dg = -1; dg <= 1; ++dg)
            for (int db = -1; db <= 1; ++db) {
                int r = std::clamp(base[0] + dr, 0, 255), g = std::clamp(base[1] + dg, 0, 255);
                int b = std::clamp(base[2] + db, 0, 255);
                if (terminal_value(colours, r, g, b) == shown)
                    return true;
            }
    return false;
}

// What a cell of the fitted picture must show: the box average of its upper
// and lower half, as the terminal gets the colours; and black around it.
void expect_shows(const ModelTerminal &term, const Frame &frame, int colours, int cell_width = 1,
                  int cell_height = 2)
{
    // The fit is worked out again from the model's size, so the cell shape passed in must be the
    // one the encoder was created with.
    TermFit fit;
    const TermShape shape = {term.cols, term.rows, cell_width, cell_height};
    ASSERT_EQ(term_fit(&shape, &fit), 0);
    int mismatches = 0;
    for (int r = 0; r < fit.rows; ++r)
        for (int c = 0; c < fit.cols; ++c) {
            size_t cell = static_cast<size_t>(fit.top + r) * term.cols + fit.left + c;
            double upper[3], lower[3];
            // Half rows number twice as fine as cells: cell row r covers 2r above and 2r + 1
            // below.
            box_average(frame, fit, c, 2 * r, upper);
            box_average(frame, fit, c, 2 * r + 1, lower);
            if (!shows_average(term.top[cell], colours, upper) || !shows_average(term.bottom[cell], colours, lower))
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    // Black in the terminal's own numbering, 16 with 256 colours and 0 otherwise. Margins are
    // compared exactly, and cells that were never cleared also count as stray.
    const uint32_t black = terminal_value(colours, 0, 0, 0);
    int stray = 0;
    for (int r = 0; r < term.rows; ++r)
        for (int c = 0; c < term.cols; ++c) {
            bool inside = r >= fit.top && r < fit.top + fit.rows && c >= fit.left && c < fit.left + fit.cols;
            size_t cell = static_cast<size_t>(r) * term.cols + c;
            if (!inside && (term.top[cell] != black || term.bottom[cell] != black))
                ++stray;
        }
    EXPECT_EQ(stray, 0) << "the margins are black";
}

const int ALL_COLOURS[] = {TERM_COLOURS_8, TERM_COLOURS_16, TERM_COLOURS_256, TERM_COLOURS_DIRECT};

TEST(TermEncode, ReplayedFramesShowTheLatestPicture)
{
    struct Case {
        int cols, rows, cell_width, cell_height;
    };
    // 330 x 110 exceeds the largest picture, 267 x 100, so there are margins on all four sides;
    // 100 x 40 has square cells.
    const Case cases[] = {{160, 50, 1, 2}, {80, 24, 1, 2}, {200, 100, 1, 2}, {40, 10, 1, 2},
                          {160, 50, 6, 15}, {330, 110, 1, 2}, {100, 40, 9, 9}};
    for (const Case &c : cases)
        for (int colours : ALL_COLOURS) {
            SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " cells " +
                         std::to_string(c.cell_width) + ":" + std::to_string(c.cell_height) + ", " +
                         std::to_string(colours) + " colours");
            Encoder encoder(c.cols, c.rows, colours, c.cell_width, c.cell_height);
            ASSERT_NE(encoder.screen, nullptr);
            // One encoder and one model serve all four frames, so frames 2 to 4 are checked as
            // updates on top of what the terminal already shows.
            ModelTerminal term(c.cols, c.rows);
            for (unsigned seed = 1; seed <= 4; ++seed) {
                Frame frame = seed % 2 ? grey_ramp_frame() : colourful_frame();
                fill_random(&frame, seed, seed == 3 ? 2 : 16);
                term.feed(encoder.encode(frame));
                expect_shows(term, frame, colours, c.cell_width, c.cell_height);
            }
        }
}

TEST(TermEncode, AveragesInLinearLight)
{
    // One colour everywhere is that colour exactly; black and white pixels
    // in a checkerboard are half the light of white (188, not 128); a
    // one-pixel line in every eighth column is not lost between samples.
    Encoder encoder(160, 50, TERM_COLOURS_DIRECT);
    ASSERT_NE(encoder.screen, nullptr);
    ModelTerminal term(160, 50);
    Frame frame;
    frame.palette[3 * 1] = 200;
    frame.palette[3 * 1 + 1] = 100;
    frame.palette[3 * 1 + 2] = 7;
    frame.palette[3 * 2] = frame.palette[3 * 2 + 1] = frame.palette[3 * 2 + 2] = 255;
    std::fill(frame.pixels.begin(), frame.pixels.end(), 1);
    term.feed(encoder.encode(frame));
    TermFit fit = {};
    const TermShape shape = {160, 50, 1, 2};
    ASSERT_EQ(term_fit(&shape, &fit), 0);
    auto cell = [&](int r, int c) { return static_cast<size_t>(fit.top + r) * 160 + fit.left + c; };
    for (int r = 0; r < fit.rows; ++r)
        for (int c = 0; c < fit.cols; ++c) {
            // This is 200, 100, 7 in hexadecimal. There is no tolerance: averaging equal pixels
            // must give back the same colour.
            ASSERT_EQ(term.top[cell(r, c)], 0xC86407u);
            ASSERT_EQ(term.bottom[cell(r, c)], 0xC86407u);
        }

    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            frame.pixels[y * SCREEN_WIDTH + x] = static_cast<uint8_t>((x + y) % 2 ? 2 : 0);
    term.feed(encoder.encode(frame));
    int grey_cells = 0;
    for (int r = 0; r < fit.rows; ++r)
        for (int c = 0; c < fit.cols; ++c)
            for (uint32_t v : {term.top[cell(r, c)], term.bottom[cell(r, c)]}) {
                // A half cell is exactly two pixel rows high here, so black and white balance in
                // every pixel column even though the box width is fractional. The result is half
                // light, with a small range for rounding.
                int red = v >> 16, green = v >> 8 & 255, blue = v & 255;
                grey_cells += red == green && green == blue && red >= 186 && red <= 189;
            }
    EXPECT_EQ(grey_cells, 2 * fit.rows * fit.cols);

    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            frame.pixels[y * SCREEN_WIDTH + x] = static_cast<uint8_t>(x % 8 == 3 ? 2 : 0);
    term.feed(encoder.encode(frame));
    for (int c = 0; c < fit.cols; ++c) {
        // In column 1 the box runs from 2.406 to 4.812 and contains pixel 3 whole, so the share is
        // 1 / 2.406 = 0.416 and the expected value 173.
        double covered = 0; // the share of the cell column that is line
        const double x0 = c * 320.0 / fit.cols, x1 = (c + 1) * 320.0 / fit.cols;
        for (int x = 3; x < SCREEN_WIDTH; x += 8)
            covered += std::max(0.0, std::min(x1, x + 1.0) - std::max(x0, double(x))) / (x1 - x0);
        int expected = static_cast<int>(std::lround(255 * to_srgb(covered)));
        int shown = static_cast<int>(term.top[cell(0, c)] >> 16);
        EXPECT_NEAR(shown, expected, 1) << "column " << c;
    }
}

TEST(TermEncode, UnchangedFrameWritesNothingAndChangedCellsAlone)
{
    Encoder encoder(160, 50, TERM_COLOURS_256);
    ASSERT_NE(encoder.screen, nullptr);
    ModelTerminal term(160, 50);
    Frame frame = grey_ramp_frame();
    fill_random(&frame, 7, 16);
    std::string first = encoder.encode(frame);
    // Begins the update, resets attributes and sets background 16, then clears. The background has
    // to come before the clear, which fills the margins with it.
    const std::string start = "\x1b[?2026h\x1b[0;48;5;16m\x1b[2J";
    EXPECT_EQ(first.compare(0, start.size(), start), 0)
        << "a first frame starts from a terminal cleared to black";
    term.feed(first);
    // The margins come from the clear, so just the 133 x 50 picture cells are drawn.
    EXPECT_EQ(term.cells_written, 133 * 50);

    EXPECT_EQ(encoder.encode(frame), "");

    // Two pixels in cells far apart, and a change to a palette entry that no
    // pixel shows.
    frame.pixels[1 * SCREEN_WIDTH + 1] = 255;       // in the top left cell
    frame.pixels[199 * SCREEN_WIDTH + 318] = 255;   // and in the bottom right one
    // fill_random produced multiples of 16, and only 255 was added above, so index 3 occurs
    // nowhere.
    frame.palette[3 * 3] = 250;
    term.cells_written = 0;
    std::string second = encoder.encode(frame);
    term.feed(second);
    EXPECT_EQ(term.cells_written, 2);
    expect_shows(term, frame, TERM_COLOURS_256);
}

TEST(TermEncode, ColourCodesOnlyWhereTheColourChanges)
{
    struct Case {
        int colours;
        const char *code;
    };
    // The sequences give background before foreground. Red is over blue, so the background is red:
    // 101 and 94 are bright red and bright blue, 41 and 34 the plain ones.
    const Case cases[] = {{TERM_COLOURS_256, "\x1b[48;5;196;38;5;21m"},
                          {TERM_COLOURS_DIRECT, "\x1b[48;2;255;0;0;38;2;0;0;255m"},
                          {TERM_COLOURS_16, "\x1b[101;94m"},
                          {TERM_COLOURS_8, "\x1b[41;34m"}};
    // Runs parallel to cases, since the loop finds its entry by the position of c; the two must
    // stay in the same order.
    const uint8_t reds[][3] = {{255, 0, 0}, {255, 0, 0}, {255, 85, 85}, {200, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours");
        const uint8_t *red = reds[&c - cases];
        Encoder encoder(160, 50, c.colours);
        ASSERT_NE(encoder.screen, nullptr);
        ModelTerminal term(160, 50);
        Frame frame;
        for (int i = 0; i < 3; ++i) {
            frame.palette[3 * 1 + i] = red[i];     // red
            frame.palette[3 * 2 + i] = red[2 - i]; // blue
        }
        // Alternate pairs of pixel rows red and blue: every cell is red over blue.
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            for (int x = 0; x < SCREEN_WIDTH; ++x)
                frame.pixels[y * SCREEN_WIDTH + x] = static_cast<uint8_t>(1 + (y * 50 * 2 / SCREEN_HEIGHT) % 2);
        // y * 100 / 200 changes every two pixel rows, the height of a half cell at 50 rows, so no
        // box mixes the two colours.
        std::string bytes = encoder.encode(frame);
        term.feed(bytes);
        EXPECT_EQ(term.colour_codes, 2) << "the black before the clear, then one code for the whole picture";
        EXPECT_NE(bytes.find(c.code), std::string::npos);
        expect_shows(term, frame, c.colours);

        // A cell of one colour is drawn as a space on that background.
        std::fill(frame.pixels.begin(), frame.pixels.end(), 2);
        term.colour_codes = 0;
        bytes = encoder.encode(frame);
        term.feed(bytes);
        EXPECT_EQ(term.colour_codes, 1);
        EXPECT_EQ(bytes.find("\xe2\x96\x84"), std::string::npos);
        expect_shows(term, frame, c.colours);
    }
}

TEST(TermEncode, LargestTerminalIsBoundedAndCentred)
{
    // A terminal that claims 65535 x 65535 cells gets the picture's most
    // cells, in the middle, and a buffer of the same bound.
    Encoder largest(65535, 65535, TERM_COLOURS_DIRECT);
    // This is the largest fit for cells of 1 by 2, so both screens hold the same picture size.
    Encoder most(267, 100, TERM_COLOURS_DIRECT);
    ASSERT_NE(largest.screen, nullptr);
    ASSERT_NE(most.screen, nullptr);
    EXPECT_EQ(term_screen_capacity(largest.screen), term_screen_capacity(most.screen));
    Frame frame = colourful_frame();
    fill_random(&frame, 5, 16);
    std::string bytes = largest.encode(frame);
    ASSERT_LE(bytes.size(), term_screen_capacity(largest.screen));
    // These are 32717 + 1 and 32634 + 1, the top and left of the fit counted from one; the last
    // row is 32717 + 99 + 1 = 32817.
    EXPECT_NE(bytes.find("\x1b[32718;32635H"), std::string::npos) << "the first cell, centred";
    EXPECT_NE(bytes.find("\x1b[32817;32635H"), std::string::npos) << "the last row";
    EXPECT_EQ(bytes.find("\x1b[32819;"), std::string::npos) << "nothing below the picture";
}

TEST(TermEncode, RefusedAllocationGivesNoScreen)
{
    // Failures are numbered from zero. For all ten to give null, creation must make at least ten
    // allocations; if it comes to make fewer, this bound has to shrink with it.
    for (int n = 0; n < 10; ++n) {
        mem_fail_nth(n);
        const TermShape shape = {80, 24, 1, 2};
        TermScreen *screen = term_screen_create(&shape, TERM_COLOURS_256);
        // Disarms the failure so that a count not reached cannot hit a later allocation.
        mem_fail_nth(-1);
        EXPECT_EQ(screen, nullptr) << "allocation " << n;
        term_screen_free(screen);
    }
    const TermShape none = {0, 0, 1, 2};
    EXPECT_EQ(term_screen_create(&none, TERM_COLOURS_256), nullptr);
    const TermShape fine = {80, 24, 1, 2};
    EXPECT_EQ(term_screen_create(&fine, 7), nullptr);
}

} // namespace
