// The terminal display's picture encoder: nearest-neighbour sampling of the
// 320x200 picture into half-block cells, and the differential output of the
// cells against what the terminal already shows.
#include "term_encode.h"

#include "common/alloc.h"
#include "common/screen.h"

#include <cstring>

namespace {

const uint32_t UNKNOWN = 0xFFFFFFFFu; // no colour, cell or position is known

// Longest code a cell can need: a cursor position (ESC [ rrrrr ; ccccc H),
// two 24-bit colours in one code, and the 3-byte half block.
const size_t CELL_MAX = 14 + 38 + 3;
const size_t FRAME_EXTRA = 32; // the clear at the start of a full redraw

struct CellColours {
    uint32_t top; // background: the upper pixel row
    uint32_t bottom; // foreground: the lower pixel row
};

// Colour code parameters of one colour, e.g. "48;5;196" or "38;2;1;2;3".
struct ColourCode {
    char text[20];
    uint8_t length;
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

void make_code(ColourCode *code, unsigned layer, const unsigned *parts, int count)
{
    char *p = code->text;
    p += append_number(p, layer);
    for (int i = 0; i < count; ++i) {
        *p++ = ';';
        p += append_number(p, parts[i]);
    }
    code->length = static_cast<uint8_t>(p - code->text);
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

} // namespace

struct TermScreen {
    int term_cols;
    int term_rows;
    int truecolour;
    TermFit fit;
    int *source_col;       // fit.cols picture columns sampled per cell column
    int *source_row;       // 2*fit.rows picture rows sampled per pixel row
    CellColours *cells;    // fit.cols*fit.rows, what each cell shows
    int cleared;           // the terminal has been cleared since invalidation
    int cursor_row;        // where the terminal's cursor is, -1 unknown
    int cursor_col;
    uint32_t background;   // colours currently set, UNKNOWN when not known
    uint32_t foreground;
    uint32_t value[256];   // per palette index: the colour as the terminal gets it
    ColourCode back_code[256];
    ColourCode fore_code[256];
};

int term_fit(int term_cols, int term_rows, TermFit *fit)
{
    if (term_cols < 1 || term_rows < 1)
        return -1;
    // W columns by 2H square-ish pixel rows at 4:3: W = 8H/3, rounded.
    int rows = term_rows;
    int cols = (16 * rows + 3) / 6;
    if (cols > term_cols) {
        cols = term_cols;
        rows = (3 * cols + 4) / 8; // H = 3W/8, rounded
        if (rows > term_rows)
            rows = term_rows;
    }
    if (cols < 1)
        cols = 1;
    if (rows < 1)
        rows = 1;
    fit->cols = cols;
    fit->rows = rows;
    fit->left = (term_cols - cols) / 2;
    fit->top = (term_rows - rows) / 2;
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

TermScreen *term_screen_create(int term_cols, int term_rows, int truecolour)
{
    TermFit fit;
    if (term_fit(term_cols, term_rows, &fit) != 0)
        return nullptr;
    TermScreen *screen = static_cast<TermScreen *>(mem_alloc(sizeof(TermScreen)));
    if (screen == nullptr)
        return nullptr;
    std::memset(screen, 0, sizeof *screen);
    screen->source_col = static_cast<int *>(mem_alloc(sizeof(int) * fit.cols));
    screen->source_row = static_cast<int *>(mem_alloc(sizeof(int) * 2 * fit.rows));
    screen->cells = static_cast<CellColours *>(
        mem_alloc(sizeof(CellColours) * static_cast<size_t>(fit.cols) * fit.rows));
    if (screen->source_col == nullptr || screen->source_row == nullptr || screen->cells == nullptr) {
        term_screen_free(screen);
        return nullptr;
    }
    screen->term_cols = term_cols;
    screen->term_rows = term_rows;
    screen->truecolour = truecolour != 0;
    screen->fit = fit;
    // Nearest neighbour: each cell samples the picture at its centre.
    for (int x = 0; x < fit.cols; ++x)
        screen->source_col[x] = (2 * x + 1) * SCREEN_WIDTH / (2 * fit.cols);
    for (int y = 0; y < 2 * fit.rows; ++y)
        screen->source_row[y] = (2 * y + 1) * SCREEN_HEIGHT / (4 * fit.rows);
    term_screen_invalidate(screen);
    return screen;
}

void term_screen_free(TermScreen *screen)
{
    if (screen == nullptr)
        return;
    mem_free(screen->source_col);
    mem_free(screen->source_row);
    mem_free(screen->cells);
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

// How each palette entry reaches the terminal this frame, and its codes.
void prepare_colours(TermScreen *screen, const uint8_t *palette_rgb8)
{
    for (int i = 0; i < 256; ++i) {
        unsigned r = palette_rgb8[3 * i];
        unsigned g = palette_rgb8[3 * i + 1];
        unsigned b = palette_rgb8[3 * i + 2];
        uint32_t value;
        unsigned parts[4];
        int count;
        if (screen->truecolour) {
            value = (r << 16) | (g << 8) | b;
            parts[0] = 2;
            parts[1] = r;
            parts[2] = g;
            parts[3] = b;
            count = 4;
        } else {
            value = static_cast<uint32_t>(term_colour_256(static_cast<int>(r), static_cast<int>(g),
                                                          static_cast<int>(b)));
            parts[0] = 5;
            parts[1] = value;
            count = 2;
        }
        if (value == screen->value[i] && screen->back_code[i].length != 0)
            continue; // codes already made for this colour
        screen->value[i] = value;
        make_code(&screen->back_code[i], 48, parts, count);
        make_code(&screen->fore_code[i], 38, parts, count);
    }
}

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
    prepare_colours(screen, palette_rgb8);
    if (!screen->cleared) {
        // Default colours first, so the clear leaves the letterbox in them.
        static const char clear[] = "\x1b[0m\x1b[2J";
        out = put(out, clear, sizeof clear - 1);
        screen->cleared = 1;
        screen->background = UNKNOWN;
        screen->foreground = UNKNOWN;
        screen->cursor_row = -1;
    }
    const TermFit &fit = screen->fit;
    for (int row = 0; row < fit.rows; ++row) {
        const uint8_t *upper = pixels + screen->source_row[2 * row] * SCREEN_WIDTH;
        const uint8_t *lower = pixels + screen->source_row[2 * row + 1] * SCREEN_WIDTH;
        CellColours *cell = screen->cells + static_cast<size_t>(row) * fit.cols;
        for (int col = 0; col < fit.cols; ++col, ++cell) {
            int source = screen->source_col[col];
            uint8_t top_index = upper[source];
            uint8_t bottom_index = lower[source];
            uint32_t top = screen->value[top_index];
            uint32_t bottom = screen->value[bottom_index];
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
                    out = put(out, screen->back_code[top_index].text, screen->back_code[top_index].length);
                if (need_back && need_fore)
                    *out++ = ';';
                if (need_fore)
                    out = put(out, screen->fore_code[bottom_index].text,
                              screen->fore_code[bottom_index].length);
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
            if (++screen->cursor_col >= screen->term_cols)
                screen->cursor_row = -1;
        }
    }
    return static_cast<size_t>(out - start);
}
