// The pixmap texture loader. A binary PPM is read twice: the first pass
// checks the header and offers every texel's colour to the colour table, the
// second stores each texel as its colour's ramp base index. Only the pixel
// block is allocated; the RGB texels are never held in memory.
//
// The texel bytes are read in large blocks into a buffer on the stack, but
// with the meaning of one byte read at a time: a pass never asks the stream
// for more bytes than it still has reads to make, a read that fails without
// reaching the end of the file counts as the byte 255, and the first pass
// fails as soon as a texel's three reads have run into the end of the file.
#include "texture/texture.h"

#include "common/alloc.h"
#include "texture/colour_table.h"

namespace {

// Largest width or height whose texels the renderer addresses exactly.
enum : int32_t { MAX_TEXTURE_DIMENSION = 16843009 };
enum : int32_t { READ_BLOCK = 1 << 16 };

bool is_blank(int c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Consumes a run of whitespace bytes, of any length, none included.
void skip_blanks(FILE *file)
{
    int c;
    do
        c = getc(file);
    while (is_blank(c));
    if (c != EOF)
        ungetc(c, file);
}

// Matches the bytes of text; false at the first byte that differs, which
// stays unread.
bool match_literal(FILE *file, const char *text)
{
    for (; *text != '\0'; ++text) {
        int c = getc(file);
        if (c != (unsigned char)*text) {
            if (c != EOF)
                ungetc(c, file);
            return false;
        }
    }
    return true;
}

// Optional whitespace, an optional sign, one or more digits; the byte after
// the last digit stays unread. False when there is no digit or when the value
// lies outside the signed 32-bit range (its digits are consumed all the same).
bool read_number(FILE *file, int32_t *value)
{
    skip_blanks(file);
    int c = getc(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(file);
    }
    if (!is_digit(c)) {
        if (c != EOF)
            ungetc(c, file);
        return false;
    }
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    bool in_range = true;
    for (; is_digit(c); c = getc(file)) {
        if (in_range) {
            magnitude = magnitude * 10 + uint64_t(c - '0');
            in_range = magnitude <= limit;
        }
    }
    if (c != EOF)
        ungetc(c, file);
    if (!in_range)
        return false;
    *value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    return true;
}

// "P6", width, height and "255", each element led by optional whitespace,
// then all whitespace that follows. True when the header matched and gives a
// texture the renderer can address: both dimensions 1..16843009 and
// width * height within the signed 32-bit range.
bool read_header(FILE *file, int32_t *width, int32_t *height)
{
    if (!match_literal(file, "P6"))
        return false;
    skip_blanks(file);
    if (!read_number(file, width))
        return false;
    skip_blanks(file);
    if (!read_number(file, height))
        return false;
    skip_blanks(file);
    if (!match_literal(file, "255"))
        return false;
    skip_blanks(file);
    if (*width < 1 || *height < 1 || *width > MAX_TEXTURE_DIMENSION ||
        *height > MAX_TEXTURE_DIMENSION)
        return false;
    return int64_t(*width) * int64_t(*height) <= INT32_MAX;
}

// One pass's reads over the texel bytes.
struct ByteReader {
    FILE *file;
    uint8_t *block;
    size_t pos;         // next unread byte in block
    size_t len;         // bytes in block
    uint64_t reads_due; // reads this pass will still make, the current one included
    bool at_eof;        // a read has met the end of the file
};

int refill_and_read(ByteReader *r)
{
    size_t want = r->reads_due < uint64_t(READ_BLOCK) ? size_t(r->reads_due) : size_t(READ_BLOCK);
    --r->reads_due;
    r->pos = 0;
    r->len = fread(r->block, 1, want, r->file);
    if (r->len > 0)
        return r->block[r->pos++];
    if (feof(r->file))
        r->at_eof = true;
    return 255; // a failed read counts as 255
}

inline int read_byte(ByteReader *r)
{
    if (r->pos < r->len) {
        --r->reads_due;
        return r->block[r->pos++];
    }
    return refill_and_read(r);
}

} // namespace

Texture *texture_open(const char *path)
{
    Texture *texture = static_cast<Texture *>(mem_alloc(sizeof(Texture)));
    if (texture == nullptr)
        return nullptr;
    texture->width = 0;
    texture->height = 0;
    texture->pixels = nullptr;
    texture->file = fopen(path, "rb");
    if (texture->file == nullptr) {
        fprintf(stderr, "failed to open texture: %s\n", path);
        mem_free(texture);
        return nullptr;
    }
    if (!read_header(texture->file, &texture->width, &texture->height)) {
        fprintf(stderr, "invalid pixmap: %s\n", path);
        texture_free(texture); // its stream with it; no pixels yet
        return nullptr;
    }
    long first_pixel = ftell(texture->file);

    int64_t texels = int64_t(texture->width) * texture->height;
    uint8_t block[READ_BLOCK];
    ByteReader reader = {texture->file, block, 0, 0, uint64_t(texels) * 3, false};
    uint32_t last_key = 0;
    for (int64_t i = 0; i < texels; ++i) {
        int red = read_byte(&reader);
        int green = read_byte(&reader);
        int blue = read_byte(&reader);
        if (reader.at_eof) {
            fprintf(stderr, "unexpected EOF while reading: %s\n", path);
            texture_free(texture); // its stream with it; no pixels yet
            return nullptr;
        }
        // A run of one colour asks the table once: the answer cannot change.
        uint32_t key = uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
        if (i > 0 && key == last_key)
            continue;
        last_key = key;
        if (colour_find(red, green, blue) < 0)
            colour_add(red, green, blue);
    }
    fseek(texture->file, first_pixel, SEEK_SET);
    return texture;
}

uint8_t *texture_load_pixels(Texture *texture)
{
    if (texture->pixels != nullptr)
        return texture->pixels;
    if (texture->file == nullptr)
        return nullptr;
    int64_t texels = int64_t(texture->width) * texture->height;
    texture->pixels = static_cast<uint8_t *>(mem_alloc(size_t(texels > 0 ? texels : 0)));
    if (texture->pixels == nullptr)
        return nullptr;

    uint8_t block[READ_BLOCK];
    ByteReader reader = {texture->file, block, 0, 0, uint64_t(texels) * 3, false};
    uint32_t last_key = 0;
    uint8_t last_index = 0;
    for (int64_t i = 0; i < texels; ++i) {
        int red = read_byte(&reader);
        int green = read_byte(&reader);
        int blue = read_byte(&reader);
        uint32_t key = uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
        if (i == 0 || key != last_key) {
            int index = colour_to_index(red, green, blue);
            last_index = uint8_t(index < 0 ? 0 : index);
            last_key = key;
        }
        texture->pixels[i] = last_index;
    }
    fclose(texture->file);
    texture->file = nullptr;
    return texture->pixels;
}

void texture_free(Texture *texture)
{
    if (texture == nullptr)
        return;
    if (texture->file != nullptr)
        fclose(texture->file);
    mem_free(texture->pixels);
    mem_free(texture);
}
