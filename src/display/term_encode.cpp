// The terminal display's picture encoder: a box filter of the 320x200
// picture into half-block cells, in linear light, the mapping of each half
// cell to the terminal's colours, and the differential output of the cells
// against what the terminal already shows.
#include "term_encode.h"

#include "common/alloc.h"
#include "common/screen.h"

#include <cmath>
#include <cstring>

namespace {

const uint32_t UNKNOWN = 0xFFFFFFFFu; // no colour, cell or position is known

// Longest code a cell can need: a cursor position (ESC [ rrrrr ; ccccc H),
// two 24-bit colours in one code, and the 3-byte half block.
const size_t CELL_MAX = 14 + 38 + 3;
// The markers around a frame, and the clear to black at the start of a full
// redraw.
const size_t FRAME_EXTRA = 64;

const char SYNC_BEGIN[] = "\x1b[?2026h";

// Linear light in 16 bits. A half cell's weights add up to exactly
// SCREEN_WIDTH * SCREEN_HEIGHT (see make_taps), so its sum of weighted
// linear values is at most 65535 * 64000, which fits in 32 bits.
const uint32_t LINEAR_MAX = 65535;
const uint32_t CELL_WEIGHT = SCREEN_WIDTH * SCREEN_HEIGHT;

// The nearest of 8 or 16 colours takes a search; the colours of one frame
// repeat in the next, so recent answers are kept by colour (an empty slot
// holds a value no colour gives).
const int BASIC_CACHE_BITS = 16;
const size_t BASIC_CACHE_SIZE = size_t{1} << BASIC_CACHE_BITS;
const uint32_t BASIC_CACHE_EMPTY = 0xFFFFFFFFu;

struct CellColours {
    uint32_t top;    // background: the upper pixel row
    uint32_t bottom; // foreground: the lower pixel row
};

// One source pixel column (or row) and how much of it an output column (or
// half row) covers.
struct Tap {
    uint16_t source;
    uint16_t weight;
};

// The VGA text palette, in the ANSI order of the colour codes.
const uint8_t BASIC_RGB[16][3] = {
    {0, 0, 0},      {170, 0, 0},    {0, 170, 0},    {170, 85, 0},
    {0, 0, 170},    {170, 0, 170},  {0, 170, 170},  {170, 170, 170},
    {85, 85, 85},   {255, 85, 85},  {85, 255, 85},  {255, 255, 85},
    {85, 85, 255},  {255, 85, 255}, {85, 255, 255}, {255, 255, 255},
};

int append_number(char *out, unsigned value)
{
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

int nearest_cube_level(int value)
{
    if (value < 48)
        return 0;
    if (value < 115)
        return 1;
    return (value - 35) / 40;
}

int square(int value)
{
    return value * value;
}

double srgb_to_linear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linear_to_srgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

} // namespace

struct TermScreen {
    TermShape shape;
    int colours;
    TermFit fit;
    Tap *col_taps;          // per cell column, col_count[x] taps in a row
    uint16_t *col_count;
    Tap *row_taps;          // per half row, row_count[h] taps in a row
    uint16_t *row_count;
    uint32_t *row_sums;     // per picture row and cell column: weighted linear R, G, B
    uint32_t *column_sums;  // per cell column: one half row's sums, R, G, B
    uint32_t *half;         // per half row and cell column: the terminal colour value
    CellColours *cells;     // fit.cols*fit.rows, what each cell shows
    int cleared;            // the terminal has been cleared since invalidation
    int cursor_row;         // where the terminal's cursor is, -1 unknown
    int cursor_col;
    uint32_t background;    // colours currently set, UNKNOWN when not known
    uint32_t foreground;
    uint32_t black;         // the value of black among the terminal's colours
    uint16_t linear[256];   // 8-bit sRGB channel to linear light
    uint16_t palette[256][3]; // this frame's palette in linear light
    uint8_t *to_srgb;       // LINEAR_MAX + 1 entries: linear light to the nearest 8-bit channel
    uint32_t *basic_cache;  // 8 or 16 colours: BASIC_CACHE_SIZE recent choices, rgb << 8 | index
};

int term_fit(const TermShape *shape, TermFit *fit)
{
    if (shape->cols < 1 || shape->rows < 1 || shape->cell_width < 1 || shape->cell_height < 1)
        return -1;
    const long long cw = shape->cell_width;
    const long long ch = shape->cell_height;
    const int max_cols = shape->cols < TERM_MAX_COLS ? shape->cols : TERM_MAX_COLS;
    const int max_rows = shape->rows < TERM_MAX_ROWS ? shape->rows : TERM_MAX_ROWS;
    // C columns of width cw by R rows of height ch at 4:3: 3*C*cw = 4*R*ch,
    // rounded to the nearest cell.
    long long rows = max_rows;
    long long cols = (8 * rows * ch + 3 * cw) / (6 * cw);
    if (cols > max_cols) {
        cols = max_cols;
        rows = (6 * cols * cw + 4 * ch) / (8 * ch);
        if (rows > max_rows)
            rows = max_rows;
    }
    if (cols < 1)
        cols = 1;
    if (rows < 1)
        rows = 1;
    fit->cols = static_cast<int>(cols);
    fit->rows = static_cast<int>(rows);
    fit->left = (shape->cols - fit->cols) / 2;
    fit->top = (shape->rows - fit->rows) / 2;
    return 0;
}

int term_colour_256(int red, int green, int blue)
{
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    int r = nearest_cube_level(red);
    int g = nearest_cube_level(green);
    int b = nearest_cube_level(blue);
    int cube_distance = square(red - level[r]) + square(green - level[g]) + square(blue - level[b]);

    // The grey nearest to a colour is the one nearest to its mean channel:
    // level 8 + 10i for i = floor((mean - 3) / 10), in whole numbers.
    int sum = red + green + blue;
    int grey = sum < 9 ? 0 : (sum - 9) / 30;
    if (grey > 23)
        grey = 23;
    int shade = 8 + 10 * grey;
    int grey_distance = square(red - shade) + square(green - shade) + square(blue - shade);

    if (grey_distance < cube_distance)
        return 232 + grey;
    return 16 + 36 * r + 6 * g + b;
}

int term_colour_16(int red, int green, int blue, int count)
{
    int best = 0;
    int best_distance = 1 << 30;
    for (int i = 0; i < count && i < 16; ++i) {
        int distance = square(red - BASIC_RGB[i][0]) + square(green - BASIC_RGB[i][1]) +
                       square(blue - BASIC_RGB[i][2]);
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

void term_basic_rgb(int index, uint8_t rgb[3])
{
    for (int c = 0; c < 3; ++c)
        rgb[c] = BASIC_RGB[index & 15][c];
}

namespace {

// The taps of `outputs` cells over `inputs` source pixels: output o covers
// [o*inputs, (o+1)*inputs) and source i covers [i*outputs, (i+1)*outputs),
// in units of 1/outputs of a source pixel, so every weight is a whole number
// and each output's weights add up to exactly `inputs`. Needs outputs <=
// inputs; taps has room for inputs + outputs.
void make_taps(int inputs, int outputs, Tap *taps, uint16_t *count)
{
    Tap *tap = taps;
    for (int o = 0; o < outputs; ++o) {
        const long start = static_cast<long>(o) * inputs;
        const long end = start + inputs;
        int taken = 0;
        for (long i = start / outputs; i * outputs < end; ++i) {
            long from = i * outputs > start ? i * outputs : start;
            long to = (i + 1) * outputs < end ? (i + 1) * outputs : end;
            tap->source = static_cast<uint16_t>(i);
            tap->weight = static_cast<uint16_t>(to - from);
            ++tap;
            ++taken;
        }
        count[o] = static_cast<uint16_t>(taken);
    }
}

void make_light_tables(TermScreen *screen)
{
    for (int v = 0; v < 256; ++v)
        screen->linear[v] = static_cast<uint16_t>(std::lround(srgb_to_linear(v / 255.0) * LINEAR_MAX));
    for (uint32_t v = 0; v <= LINEAR_MAX; ++v) {
        long code = std::lround(linear_to_srgb(static_cast<double>(v) / LINEAR_MAX) * 255.0);
        screen->to_srgb[v] = static_cast<uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
    }
}

// A colour as the terminal gets it: its 24 bits, or its palette index.
uint32_t terminal_value(const TermScreen *screen, int red, int green, int blue)
{
    switch (screen->colours) {
    case TERM_COLOURS_DIRECT:
        return static_cast<uint32_t>(red << 16 | green << 8 | blue);
    case TERM_COLOURS_256:
        return static_cast<uint32_t>(term_colour_256(red, green, blue));
    default: {
        const uint32_t rgb = static_cast<uint32_t>(red << 16 | green << 8 | blue);
        uint32_t &slot = screen->basic_cache[(rgb * 2654435761u) >> (32 - BASIC_CACHE_BITS)];
        if (slot != BASIC_CACHE_EMPTY && slot >> 8 == rgb)
            return slot & 0xFF;
        const uint32_t index = static_cast<uint32_t>(term_colour_16(red, green, blue, screen->colours));
        slot = rgb << 8 | index;
        return index;
    }
    }
}

// The parameters of a colour code for one layer (background or foreground).
char *colour_code(const TermScreen *screen, char *out, int background, uint32_t value)
{
    if (screen->colours == TERM_COLOURS_DIRECT || screen->colours == TERM_COLOURS_256) {
        *out++ = background ? '4' : '3';
        *out++ = '8';
        *out++ = ';';
        if (screen->colours == TERM_COLOURS_256) {
            *out++ = '5';
            *out++ = ';';
            return out + append_number(out, value);
        }
        *out++ = '2';
        for (int shift = 16; shift >= 0; shift -= 8) {
            *out++ = ';';
            out += append_number(out, (value >> shift) & 0xFF);
        }
        return out;
    }
    unsigned base = value < 8 ? (background ? 40 : 30) : (background ? 100 - 8 : 90 - 8);
    return out + append_number(out, base + value);
}

// Box filter: every half cell's average colour in linear light, mapped to
// the terminal's colours, into screen->half.
void filter_picture(TermScreen *screen, const uint8_t *pixels, const uint8_t *palette_rgb8)
{
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            screen->palette[i][c] = screen->linear[palette_rgb8[3 * i + c]];

    const int cols = screen->fit.cols;
    // Across: each picture row into the cell columns.
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        const uint8_t *source = pixels + y * SCREEN_WIDTH;
        uint32_t *sum = screen->row_sums + static_cast<size_t>(y) * cols * 3;
        const Tap *tap = screen->col_taps;
        for (int x = 0; x < cols; ++x, sum += 3) {
            uint32_t r = 0, g = 0, b = 0;
            for (int k = screen->col_count[x]; k > 0; --k, ++tap) {
                const uint16_t *colour = screen->palette[source[tap->source]];
                r += tap->weight * uint32_t{colour[0]};
                g += tap->weight * uint32_t{colour[1]};
                b += tap->weight * uint32_t{colour[2]};
            }
            sum[0] = r;
            sum[1] = g;
            sum[2] = b;
        }
    }
    // Down: the picture rows into each half row.
    const Tap *tap = screen->row_taps;
    for (int h = 0; h < 2 * screen->fit.rows; ++h) {
        uint32_t *total = screen->column_sums;
        std::memset(total, 0, sizeof(uint32_t) * 3 * cols);
        for (int k = screen->row_count[h]; k > 0; --k, ++tap) {
            const uint32_t *sum = screen->row_sums + static_cast<size_t>(tap->source) * cols * 3;
            const uint32_t weight = tap->weight;
            for (int i = 0; i < 3 * cols; ++i)
                total[i] += weight * sum[i];
        }
        uint32_t *value = screen->half + static_cast<size_t>(h) * cols;
        for (int x = 0; x < cols; ++x, total += 3) {
            int r = screen->to_srgb[(total[0] + CELL_WEIGHT / 2) / CELL_WEIGHT];
            int g = screen->to_srgb[(total[1] + CELL_WEIGHT / 2) / CELL_WEIGHT];
            int b = screen->to_srgb[(total[2] + CELL_WEIGHT / 2) / CELL_WEIGHT];
            value[x] = terminal_value(screen, r, g, b);
        }
    }
}

} // namespace

TermScreen *term_screen_create(const TermShape *shape, int colours)
{
    TermFit fit;
    if (term_fit(shape, &fit) != 0)
        return nullptr;
    if (colours != TERM_COLOURS_8 && colours != TERM_COLOURS_16 && colours != TERM_COLOURS_256 &&
        colours != TERM_COLOURS_DIRECT)
        return nullptr;
    TermScreen *screen = static_cast<TermScreen *>(mem_alloc(sizeof(TermScreen)));
    if (screen == nullptr)
        return nullptr;
    std::memset(screen, 0, sizeof *screen);
    const size_t cols = static_cast<size_t>(fit.cols);
    const size_t halves = 2 * static_cast<size_t>(fit.rows);
    screen->col_taps = static_cast<Tap *>(mem_alloc(sizeof(Tap) * (SCREEN_WIDTH + cols)));
    screen->col_count = static_cast<uint16_t *>(mem_alloc(sizeof(uint16_t) * cols));
    screen->row_taps = static_cast<Tap *>(mem_alloc(sizeof(Tap) * (SCREEN_HEIGHT + halves)));
    screen->row_count = static_cast<uint16_t *>(mem_alloc(sizeof(uint16_t) * halves));
    screen->row_sums = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * 3 * cols * SCREEN_HEIGHT));
    screen->column_sums = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * 3 * cols));
    screen->half = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * cols * halves));
    screen->cells = static_cast<CellColours *>(mem_alloc(sizeof(CellColours) * cols * fit.rows));
    screen->to_srgb = static_cast<uint8_t *>(mem_alloc(LINEAR_MAX + 1));
    const int basic = colours == TERM_COLOURS_8 || colours == TERM_COLOURS_16;
    if (basic)
        screen->basic_cache = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * BASIC_CACHE_SIZE));
    if ((basic && screen->basic_cache == nullptr) || screen->col_taps == nullptr || screen->col_count == nullptr || screen->row_taps == nullptr ||
        screen->row_count == nullptr || screen->row_sums == nullptr || screen->column_sums == nullptr ||
        screen->half == nullptr || screen->cells == nullptr || screen->to_srgb == nullptr) {
        term_screen_free(screen);
        return nullptr;
    }
    screen->shape = *shape;
    screen->colours = colours;
    screen->fit = fit;
    make_taps(SCREEN_WIDTH, fit.cols, screen->col_taps, screen->col_count);
    make_taps(SCREEN_HEIGHT, 2 * fit.rows, screen->row_taps, screen->row_count);
    make_light_tables(screen);
    if (basic)
        for (size_t i = 0; i < BASIC_CACHE_SIZE; ++i)
            screen->basic_cache[i] = BASIC_CACHE_EMPTY;
    screen->black = terminal_value(screen, 0, 0, 0);
    term_screen_invalidate(screen);
    return screen;
}

void term_screen_free(TermScreen *screen)
{
    if (screen == nullptr)
        return;
    mem_free(screen->col_taps);
    mem_free(screen->col_count);
    mem_free(screen->row_taps);
    mem_free(screen->row_count);
    mem_free(screen->row_sums);
    mem_free(screen->column_sums);
    mem_free(screen->half);
    mem_free(screen->cells);
    mem_free(screen->to_srgb);
    mem_free(screen->basic_cache);
    mem_free(screen);
}

size_t term_screen_capacity(const TermScreen *screen)
{
    return static_cast<size_t>(screen->fit.cols) * screen->fit.rows * CELL_MAX + FRAME_EXTRA;
}

void term_screen_invalidate(TermScreen *screen)
{
    size_t count = static_cast<size_t>(screen->fit.cols) * screen->fit.rows;
    for (size_t i = 0; i < count; ++i)
        screen->cells[i] = CellColours{UNKNOWN, UNKNOWN};
    screen->cleared = 0;
    screen->cursor_row = -1;
    screen->cursor_col = -1;
    screen->background = UNKNOWN;
    screen->foreground = UNKNOWN;
}

namespace {

char *put(char *out, const char *text, size_t length)
{
    std::memcpy(out, text, length);
    return out + length;
}

char *move_cursor(TermScreen *screen, char *out, int row, int col)
{
    if (screen->cursor_row == row && screen->cursor_col == col)
        return out;
    *out++ = '\x1b';
    *out++ = '[';
    if (screen->cursor_row == row && screen->cursor_col >= 0 && screen->cursor_col < col) {
        int forward = col - screen->cursor_col;
        if (forward > 1)
            out += append_number(out, static_cast<unsigned>(forward));
        *out++ = 'C';
    } else {
        out += append_number(out, static_cast<unsigned>(row + 1));
        *out++ = ';';
        out += append_number(out, static_cast<unsigned>(col + 1));
        *out++ = 'H';
    }
    screen->cursor_row = row;
    screen->cursor_col = col;
    return out;
}

} // namespace

size_t term_encode_frame(TermScreen *screen, const uint8_t *pixels, const uint8_t *palette_rgb8,
                         char *out)
{
    char *start = out;
    filter_picture(screen, pixels, palette_rgb8);
    out = put(out, SYNC_BEGIN, sizeof SYNC_BEGIN - 1);
    char *changes = out;
    if (!screen->cleared) {
        // The clear fills the terminal with the background colour set, so
        // the margins around the picture are black, as the window's are.
        out = put(out, "\x1b[0;", 4);
        out = colour_code(screen, out, 1, screen->black);
        out = put(out, "m\x1b[2J", 5);
        screen->cleared = 1;
        screen->background = screen->black;
        screen->foreground = UNKNOWN;
        screen->cursor_row = -1;
    }
    const TermFit &fit = screen->fit;
    for (int row = 0; row < fit.rows; ++row) {
        const uint32_t *upper = screen->half + static_cast<size_t>(2 * row) * fit.cols;
        const uint32_t *lower = upper + fit.cols;
        CellColours *cell = screen->cells + static_cast<size_t>(row) * fit.cols;
        for (int col = 0; col < fit.cols; ++col, ++cell) {
            uint32_t top = upper[col];
            uint32_t bottom = lower[col];
            if (cell->top == top && cell->bottom == bottom)
                continue;
            cell->top = top;
            cell->bottom = bottom;
            out = move_cursor(screen, out, fit.top + row, fit.left + col);

            // A cell of one colour is a space on that background; otherwise
            // the lower half block, background above and foreground below.
            int need_back = screen->background != top;
            int need_fore = top != bottom && screen->foreground != bottom;
            if (need_back || need_fore) {
                *out++ = '\x1b';
                *out++ = '[';
                if (need_back)
                    out = colour_code(screen, out, 1, top);
                if (need_back && need_fore)
                    *out++ = ';';
                if (need_fore)
                    out = colour_code(screen, out, 0, bottom);
                *out++ = 'm';
                screen->background = top;
                if (need_fore)
                    screen->foreground = bottom;
            }
            if (top == bottom) {
                *out++ = ' ';
            } else {
                *out++ = '\xe2';
                *out++ = '\x96';
                *out++ = '\x84';
            }
            // Past the last column the cursor waits to wrap: no longer known.
            if (++screen->cursor_col >= screen->shape.cols)
                screen->cursor_row = -1;
        }
    }
    if (out == changes)
        return 0;
    out = put(out, TERM_SYNC_END, sizeof TERM_SYNC_END - 1);
    return static_cast<size_t>(out - start);
}
