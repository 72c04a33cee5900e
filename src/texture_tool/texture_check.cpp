// The texture check.
//
// The demo's loader only says "invalid pixmap" for any header it does not
// take, so the header is read here a second time, by the same rules ("P6",
// width, height and the literal "255", each led by optional whitespace, then
// all whitespace after it; no comments), but stopping at the first rule that
// fails to name it. A file that passes is then loaded by the demo's own
// loader and palette build, and frame 0 (frame time 0) is composed by the
// demo's own renderer, so that the figures are the demo's.
//
// A pixel counts as visible when its palette entry is not black as the VGA's
// DAC shows it, six bits a channel: an entry whose channels are all below 4
// is black on the screen. Entries past the palette are never programmed;
// only the centre pixel can reach one, and it is counted as black.
#include "texture_check.h"
#include "picture.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "common/screen.h"
#include "texture/colour_table.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"

namespace {

// Largest width or height the demo takes, as its loader.
enum : int32_t { MAX_TEXTURE_DIMENSION = 16843009 };
// The most of a stream copied to be checked.
const long long MAX_STREAM_COPY = 1ll << 30;

struct Header {
    int32_t width = 0;
    int32_t height = 0;
    long first_pixel = 0;    // where the demo's pixel data starts
    long after_maxval = 0;   // the byte just after the "255"
};

void skip_blanks(FILE *file)
{
    int c;
    do
        c = getc(file);
    while (texture_header_blank(c));
    if (c != EOF)
        ungetc(c, file);
}

int peek(FILE *file)
{
    int c = getc(file);
    if (c != EOF)
        ungetc(c, file);
    return c;
}

// Optional sign and digits, like the loader; 1 read, 0 no digits, -1 out of
// the signed 32-bit range.
int read_number(FILE *file, int64_t *value)
{
    int c = getc(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(file);
    }
    if (c < '0' || c > '9') {
        if (c != EOF)
            ungetc(c, file);
        return 0;
    }
    int64_t magnitude = 0;
    for (; c >= '0' && c <= '9'; c = getc(file))
        if (magnitude <= INT64_C(1) << 40)
            magnitude = magnitude * 10 + (c - '0');
    if (c != EOF)
        ungetc(c, file);
    *value = negative ? -magnitude : magnitude;
    return magnitude > (negative ? INT64_C(2147483648) : INT64_C(2147483647)) ? -1 : 1;
}

void say(char *why, int size, const char *text)
{
    std::snprintf(why, size_t(size), "%s", text);
}

// What a file that does not start with "P6" is, in why.
void say_not_p6(char *why, int size, int c0, int c1, const uint8_t *start, size_t n)
{
    const char *format = picture_format_name(start, n);
    if (texture_header_blank(c0))
        say(why, size, "whitespace before the \"P6\" at the start");
    else if (c0 == 'P' && c1 == '3')
        say(why, size, "plain (text) PPM, P3; the demo reads only binary P6");
    else if (c0 == 'P' && (c1 == '1' || c1 == '4'))
        say(why, size, "a PBM bitmap, not a colour PPM (P6)");
    else if (c0 == 'P' && (c1 == '2' || c1 == '5'))
        say(why, size, "a PGM greyscale picture, not a colour PPM (P6)");
    else if (c0 == 'P' && c1 == '7')
        say(why, size, "a PAM picture, not a PPM (P6)");
    else if (format != nullptr)
        std::snprintf(why, size_t(size), "a %s picture, not a PPM", format);
    else
        say(why, size, "not a PPM (no \"P6\" at the start)");
}

// One header element that should be a number: why it is not, or null.
const char *expect_number(FILE *file, const char *name, int64_t *value, char *why, int size)
{
    skip_blanks(file);
    int c = peek(file);
    if (c == '#')
        return "a comment in the header; the demo reads no comments";
    if (c == EOF) {
        std::snprintf(why, size_t(size), "the header ends before the %s", name);
        return why;
    }
    int got = read_number(file, value);
    if (got == 0) {
        std::snprintf(why, size_t(size), "bad header: no %s", name);
        return why;
    }
    if (got < 0) {
        std::snprintf(why, size_t(size), "bad size: the %s is out of range", name);
        return why;
    }
    return nullptr;
}

// The header as the demo reads it: true, or false with why.
bool read_header(FILE *file, Header *h, char *why, int size)
{
    uint8_t start[8] = {};
    size_t n = std::fread(start, 1, sizeof start, file);
    std::rewind(file);
    int c0 = getc(file), c1 = getc(file);
    if (c0 != 'P' || c1 != '6') {
        if (n == 0)
            say(why, size, "an empty file");
        else
            say_not_p6(why, size, c0, c1, start, n);
        return false;
    }
    int64_t width = 0, height = 0;
    const char *problem = expect_number(file, "width", &width, why, size);
    if (problem == nullptr)
        problem = expect_number(file, "height", &height, why, size);
    if (problem != nullptr) {
        if (problem != why)
            say(why, size, problem);
        return false;
    }
    skip_blanks(file);
    int c = peek(file);
    if (c == '#') {
        say(why, size, "a comment in the header; the demo reads no comments");
        return false;
    }
    if (!(getc(file) == '2' && getc(file) == '5' && getc(file) == '5')) {
        std::fseek(file, 0, SEEK_SET);
        // Read the maximum value again from its start to name it.
        getc(file), getc(file);
        skip_blanks(file);
        int64_t ignored;
        read_number(file, &ignored);
        skip_blanks(file);
        read_number(file, &ignored);
        skip_blanks(file);
        int64_t maxval = 0;
        int got = read_number(file, &maxval);
        if (got != 0 && maxval > 255 && maxval <= 65535)
            std::snprintf(why, size_t(size), "16-bit PPM (maximum value %lld); the demo needs 255",
                          (long long)maxval);
        else if (got != 0)
            std::snprintf(why, size_t(size), "maximum value %lld; the demo needs 255", (long long)maxval);
        else
            say(why, size, "bad header: no maximum value");
        return false;
    }
    h->after_maxval = std::ftell(file);
    skip_blanks(file);
    h->first_pixel = std::ftell(file);
    if (width < 1 || height < 1) {
        std::snprintf(why, size_t(size), "bad size: %lldx%lld; both must be at least 1",
                      (long long)width, (long long)height);
        return false;
    }
    if (width > MAX_TEXTURE_DIMENSION || height > MAX_TEXTURE_DIMENSION || width * height > INT32_MAX) {
        std::snprintf(why, size_t(size), "bad size: %lldx%lld is more than the demo addresses",
                      (long long)width, (long long)height);
        return false;
    }
    h->width = int32_t(width);
    h->height = int32_t(height);
    return true;
}

// Enough pixel bytes after the header: true, or false with why.
bool check_data(FILE *file, const Header &h, char *why, int size)
{
    std::fseek(file, 0, SEEK_END);
    long end = std::ftell(file);
    int64_t need = int64_t(h.width) * h.height * 3;
    if (int64_t(end) - h.first_pixel >= need)
        return true;
    if (int64_t(end) - (h.after_maxval + 1) >= need)
        say(why, size, "the first pixel bytes have whitespace values, which the demo takes as part "
                       "of the header (it then reports an unexpected end of file)");
    else
        std::snprintf(why, size_t(size), "too short: %lld of %lld pixel bytes (the demo reports an "
                      "unexpected end of file)", (long long)(end - h.first_pixel), (long long)need);
    return false;
}

// All distinct colours of the pixel data, also past the 256 the demo keeps.
int count_distinct(FILE *file, const Header &h)
{
    uint8_t *seen = static_cast<uint8_t *>(std::calloc(size_t(1) << 21, 1));
    if (seen == nullptr)
        return -1;
    std::fseek(file, h.first_pixel, SEEK_SET);
    int64_t left = int64_t(h.width) * h.height;
    int distinct = 0;
    uint8_t block[3 * 4096];
    while (left > 0) {
        size_t want = size_t(left < 4096 ? left : 4096);
        size_t got = std::fread(block, 3, want, file);
        if (got == 0)
            break;
        for (size_t i = 0; i < got; ++i) {
            uint32_t key = uint32_t(block[3 * i]) << 16 | uint32_t(block[3 * i + 1]) << 8 | block[3 * i + 2];
            uint8_t bit = uint8_t(1u << (key & 7));
            if (!(seen[key >> 3] & bit)) {
                seen[key >> 3] |= bit;
                ++distinct;
            }
        }
        left -= int64_t(got);
    }
    std::free(seen);
    return distinct;
}

// A stream that cannot seek (a pipe, a FIFO), which the demo reads too,
// copied to an anonymous temporary file to be checked like a file: the copy
// at its start, or null with why. A stream that does not start with "P6"
// is copied only as far as naming what it is takes.
FILE *copy_stream(FILE *in, char *why, int size)
{
    FILE *copy = std::tmpfile();
    if (copy == nullptr) {
        std::snprintf(why, size_t(size), "cannot make a temporary copy of the stream: %s",
                      std::strerror(errno));
        return nullptr;
    }
    uint8_t block[1 << 16];
    long long copied = 0;
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, got, copy) != got) {
            std::snprintf(why, size_t(size), "cannot make a temporary copy of the stream: %s",
                          std::strerror(errno));
            std::fclose(copy);
            return nullptr;
        }
        if (copied == 0 && got >= 2 && (block[0] != 'P' || block[1] != '6'))
            break;
        copied += (long long)got;
        if (copied > MAX_STREAM_COPY) {
            say(why, size, "a stream of more than 1 GiB; check it as a file");
            std::fclose(copy);
            return nullptr;
        }
    }
    if (std::ferror(in) || std::fflush(copy) != 0) {
        std::snprintf(why, size_t(size), "cannot read the stream: %s", std::strerror(errno));
        std::fclose(copy);
        return nullptr;
    }
    std::rewind(copy);
    return copy;
}

bool shows_black(const uint8_t *rgb)
{
    return (rgb[0] >> 2) == 0 && (rgb[1] >> 2) == 0 && (rgb[2] >> 2) == 0;
}

// Loads file (at its start, taken over and closed) with the demo's loader
// and composes frame 0: the number of visible pixels, or -1 when the loader
// or an allocation fails.
int render_frame0(FILE *file, const char *path, TextureLook *look)
{
    colour_table_reset();
    if (precalc_tunnel_mapping() != 0) {
        std::fclose(file);
        return -1;
    }
    Texture *texture = texture_open_stream(file, path);
    if (texture == nullptr)
        return -1;
    Framebuffer *frame = static_cast<Framebuffer *>(std::malloc(sizeof(Framebuffer)));
    if (frame == nullptr || build_shade_palette() < 0 || texture_load_pixels(texture) == nullptr) {
        std::free(frame);
        texture_free(texture);
        return -1;
    }
    look->colours = colour_count();
    look->shade_levels = shade_level_count();
    tunnel_bind(frame, texture, shade_level_count());
    tunnel_render_frame(0);
    const uint8_t *entries = palette_entries();
    const int programmed = palette_size();
    int visible = 0;
    for (int k = 0; k < SCREEN_PIXELS; ++k) {
        int index = frame->pixel[k];
        if (index < programmed && !shows_black(entries + 3 * index))
            ++visible;
    }
    tunnel_bind(nullptr, nullptr, 0);
    std::free(frame);
    texture_free(texture);
    return visible;
}

} // namespace

int texture_header_blank(int c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

int texture_look(const char *path, TextureLook *look, char *why, int why_size)
{
    *look = TextureLook{0, 0, 0, 0, 0, 0};
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::snprintf(why, size_t(why_size), "cannot open it: %s", std::strerror(errno));
        return -1;
    }
    struct stat st = {};
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        say(why, why_size, "a directory");
        std::fclose(file);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        FILE *copy = copy_stream(file, why, why_size);
        std::fclose(file);
        if (copy == nullptr)
            return -1;
        file = copy;
    }
    Header header;
    bool ok = read_header(file, &header, why, why_size) && check_data(file, header, why, why_size);
    if (!ok) {
        std::fclose(file);
        return -1;
    }
    look->width = header.width;
    look->height = header.height;
    look->distinct_colours = count_distinct(file, header);
    std::rewind(file);
    look->visible_pixels = render_frame0(file, path, look);
    if (look->visible_pixels < 0 || look->distinct_colours < 0) {
        say(why, why_size, "the demo's loader failed on it (see above), or memory ran out");
        return -1;
    }
    return 0;
}

int texture_check(const char *path)
{
    TextureLook look;
    char why[256];
    if (texture_look(path, &look, why, sizeof why) != 0) {
        std::printf("%s: the demo will not load it: %s\n", path, why);
        return 1;
    }
    std::printf("%s: the demo loads it\n", path);
    std::printf("size: %dx%d\n", look.width, look.height);
    if (look.distinct_colours > look.colours)
        std::printf("colours: %d (only the first %d count; the others are drawn with palette entry 0)\n",
                    look.distinct_colours, look.colours);
    else
        std::printf("colours: %d\n", look.colours);
    std::printf("shade levels: %d%s\n", look.shade_levels,
                look.shade_levels == 1 ? " (unshaded: the texture in its own colours)" : "");
    std::printf("frame 0: %.1f%% of the screen not black\n", 100.0 * look.visible_pixels / SCREEN_PIXELS);
    if (look.shade_levels > 1 && look.shade_levels <= 6)
        std::printf("hint: with this many colours the tunnel is nearly all black; 16 colours or fewer "
                    "shade deeply (tunnel-texture IN OUT.ppm --colours 8)\n");
    return 0;
}
