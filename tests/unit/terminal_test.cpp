// The terminal display's encoder: colour choice, picture fit, and the
// differential output checked against a small model of a terminal that
// replays the bytes.
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "common/screen.h"
#include "display/term_encode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(TermColour, NearestOfCubeAndGreyRamp)
{
    struct Case {
        int r, g, b;
        int expected;
    };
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
    const int values[] = {0, 1, 3, 4, 47, 48, 114, 115, 116, 154, 155, 194, 195, 234, 235, 243, 244, 255};
    for (int r : values)
        for (int g : values)
            for (int b : values) {
                int best = 1 << 30;
                for (int index = 16; index < 256; ++index)
                    best = std::min(best, distance(index, r, g, b));
                int chosen = term_colour_256(r, g, b);
                ASSERT_GE(chosen, 16);
                ASSERT_LE(chosen, 255);
                EXPECT_EQ(distance(chosen, r, g, b), best) << r << "," << g << "," << b;
            }
}

TEST(TermFit, LargestCentredFourToThree)
{
    struct Case {
        int cols, rows;
        TermFit expected;
    };
    const Case cases[] = {
        {160, 50, {133, 50, 13, 0}},
        {80, 24, {64, 24, 8, 0}},
        {200, 100, {200, 75, 0, 12}},
        {40, 10, {27, 10, 6, 0}},
        {1, 1, {1, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        TermFit fit = {};
        ASSERT_EQ(term_fit(c.cols, c.rows, &fit), 0);
        EXPECT_EQ(fit.cols, c.expected.cols) << c.cols << "x" << c.rows;
        EXPECT_EQ(fit.rows, c.expected.rows) << c.cols << "x" << c.rows;
        EXPECT_EQ(fit.left, c.expected.left) << c.cols << "x" << c.rows;
        EXPECT_EQ(fit.top, c.expected.top) << c.cols << "x" << c.rows;
    }
    TermFit fit = {};
    EXPECT_EQ(term_fit(0, 24, &fit), -1);
    EXPECT_EQ(term_fit(80, 0, &fit), -1);
}

// A terminal that understands what the encoder writes: cursor position and
// forward, colour codes, the clear, a space and the lower half block.
struct ModelTerminal {
    int cols, rows;
    std::vector<uint32_t> top, bottom; // what each cell shows
    int row = 0, col = 0;
    uint32_t back = 0xFFFFFFFFu, fore = 0xFFFFFFFFu;
    int colour_codes = 0;
    int cells_written = 0;

    ModelTerminal(int c, int r) : cols(c), rows(r), top(c * r, 1u << 31), bottom(c * r, 1u << 31) {}

    void put(uint32_t upper, uint32_t lower)
    {
        ASSERT_LT(row, rows);
        ASSERT_LT(col, cols);
        top[row * cols + col] = upper;
        bottom[row * cols + col] = lower;
        ++col;
        ++cells_written;
    }

    void feed(const std::string &bytes)
    {
        size_t i = 0;
        while (i < bytes.size()) {
            if (bytes.compare(i, 3, "\xe2\x96\x84") == 0) {
                put(back, fore);
                i += 3;
            } else if (bytes[i] == ' ') {
                put(back, back);
                ++i;
            } else if (bytes[i] == '\x1b') {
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
                    std::fill(top.begin(), top.end(), 0xFFFFFFFEu);
                    std::fill(bottom.begin(), bottom.end(), 0xFFFFFFFEu);
                } else {
                    ++colour_codes;
                    for (size_t a = 0; a < args.size();) {
                        if (args[a] == 0) {
                            back = fore = 0xFFFFFFFFu;
                            ++a;
                            continue;
                        }
                        ASSERT_TRUE(args[a] == 48 || args[a] == 38);
                        uint32_t &target = args[a] == 48 ? back : fore;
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
                i = end + 1;
            } else {
                FAIL() << "unexpected byte " << static_cast<int>(static_cast<unsigned char>(bytes[i]));
            }
        }
    }
};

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

void fill_random(Frame *frame, unsigned seed, int colours)
{
    srand(seed);
    for (uint8_t &pixel : frame->pixels)
        pixel = static_cast<uint8_t>(rand() % colours * (256 / colours));
}

struct Encoder {
    TermScreen *screen;
    std::string buffer;
    Encoder(int cols, int rows, int truecolour) : screen(term_screen_create(cols, rows, truecolour))
    {
        buffer.resize(screen != nullptr ? term_screen_capacity(screen) : 0);
    }
    ~Encoder() { term_screen_free(screen); }
    std::string encode(const Frame &frame)
    {
        size_t n = term_encode_frame(screen, frame.pixels.data(), frame.palette.data(), &buffer[0]);
        EXPECT_LE(n, buffer.size());
        return buffer.substr(0, n);
    }
};

// What a cell of the fitted picture must show: the picture sampled at the
// cell's centre, upper and lower half, as the terminal gets the colours.
void expect_shows(const ModelTerminal &term, const Frame &frame, int truecolour)
{
    TermFit fit;
    ASSERT_EQ(term_fit(term.cols, term.rows, &fit), 0);
    auto colour = [&](int x, int y) {
        const uint8_t *rgb = &frame.palette[3 * frame.pixels[y * SCREEN_WIDTH + x]];
        return truecolour ? static_cast<uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2])
                          : static_cast<uint32_t>(term_colour_256(rgb[0], rgb[1], rgb[2]));
    };
    int mismatches = 0;
    for (int r = 0; r < fit.rows; ++r)
        for (int c = 0; c < fit.cols; ++c) {
            int x = (2 * c + 1) * SCREEN_WIDTH / (2 * fit.cols);
            int upper = (4 * r + 1) * SCREEN_HEIGHT / (4 * fit.rows);
            int lower = (4 * r + 3) * SCREEN_HEIGHT / (4 * fit.rows);
            size_t cell = static_cast<size_t>(fit.top + r) * term.cols + fit.left + c;
            if (term.top[cell] != colour(x, upper) || term.bottom[cell] != colour(x, lower))
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(TermEncode, ReplayedFramesShowTheLatestPicture)
{
    struct Case {
        int cols, rows, truecolour;
    };
    const Case cases[] = {{160, 50, 0}, {160, 50, 1}, {80, 24, 0}, {200, 100, 1}, {40, 10, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " truecolour " +
                     std::to_string(c.truecolour));
        Encoder encoder(c.cols, c.rows, c.truecolour);
        ASSERT_NE(encoder.screen, nullptr);
        ModelTerminal term(c.cols, c.rows);
        Frame frame = grey_ramp_frame();
        for (unsigned seed = 1; seed <= 4; ++seed) {
            fill_random(&frame, seed, seed == 3 ? 2 : 16);
            term.feed(encoder.encode(frame));
            expect_shows(term, frame, c.truecolour);
        }
    }
}

TEST(TermEncode, UnchangedFrameWritesNothingAndChangedCellsAlone)
{
    Encoder encoder(160, 50, 0);
    ASSERT_NE(encoder.screen, nullptr);
    ModelTerminal term(160, 50);
    Frame frame = grey_ramp_frame();
    fill_random(&frame, 7, 16);
    std::string first = encoder.encode(frame);
    EXPECT_EQ(first.compare(0, 8, "\x1b[0m\x1b[2J"), 0) << "a first frame starts from a cleared terminal";
    term.feed(first);
    EXPECT_EQ(term.cells_written, 133 * 50);

    EXPECT_EQ(encoder.encode(frame), "");

    // Two pixels in cells far apart, and one palette change that the
    // 256-colour terminal cannot tell from the old colour.
    frame.pixels[1 * SCREEN_WIDTH + 1] = 255;       // sampled by the top left cell
    frame.pixels[199 * SCREEN_WIDTH + 318] = 255;   // and by the bottom right one
    frame.palette[3 * 16] = 17;
    term.cells_written = 0;
    std::string second = encoder.encode(frame);
    term.feed(second);
    EXPECT_EQ(term.cells_written, 2);
    expect_shows(term, frame, 0);
}

TEST(TermEncode, ColourCodesOnlyWhereTheColourChanges)
{
    struct Case {
        int truecolour;
        const char *code;
    };
    const Case cases[] = {{0, "\x1b[48;5;196;38;5;21m"}, {1, "\x1b[48;2;255;0;0;38;2;0;0;255m"}};
    for (const Case &c : cases) {
        Encoder encoder(160, 50, c.truecolour);
        ASSERT_NE(encoder.screen, nullptr);
        ModelTerminal term(160, 50);
        Frame frame;
        frame.palette[3 * 1] = 255; // red
        frame.palette[3 * 2 + 2] = 255; // blue
        // Alternate pixel rows red and blue: every cell is red over blue.
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            for (int x = 0; x < SCREEN_WIDTH; ++x)
                frame.pixels[y * SCREEN_WIDTH + x] = static_cast<uint8_t>(1 + (y * 50 * 2 / SCREEN_HEIGHT) % 2);
        std::string bytes = encoder.encode(frame);
        term.feed(bytes);
        EXPECT_EQ(term.colour_codes, 2) << "the reset before the clear, then one code for the whole picture";
        EXPECT_NE(bytes.find(c.code), std::string::npos);
        expect_shows(term, frame, c.truecolour);

        // A cell of one colour is drawn as a space on that background.
        std::fill(frame.pixels.begin(), frame.pixels.end(), 2);
        term.colour_codes = 0;
        bytes = encoder.encode(frame);
        term.feed(bytes);
        EXPECT_EQ(term.colour_codes, 1);
        EXPECT_EQ(bytes.find("\xe2\x96\x84"), std::string::npos);
        expect_shows(term, frame, c.truecolour);
    }
}

TEST(TermEncode, RefusedAllocationGivesNoScreen)
{
    for (int n = 0; n < 4; ++n) {
        mem_fail_nth(n);
        TermScreen *screen = term_screen_create(80, 24, 0);
        mem_fail_nth(-1);
        EXPECT_EQ(screen, nullptr) << "allocation " << n;
        term_screen_free(screen);
    }
    EXPECT_EQ(term_screen_create(0, 0, 0), nullptr);
}

} // namespace
