// The pixmap texture loader. A binary PPM is read twice: the first pass
// checks the header and offers every texel's colour to the colour table, the
// second stores each texel as its colour's ramp base index. Only the pixel
// block is allocated; the RGB texels are never held in memory.
//
// The texel bytes are read in large blocks into a buffer on the stack, but
// with the meaning of one byte read at a time: a pass never asks the stream
// for more bytes than it still has reads to make, a read that fails without
// reaching the end of the file counts as the byte 255 (also where it cuts a
// block short), and the first pass fails as soon as a texel's three reads
// have run into the end of the file.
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

// What the read after a block's last byte gives.
enum BlockEnd {
    BLOCK_FULL,   // a new block
    BLOCK_FAILED, // the read that failed and cut the block short
    BLOCK_AT_END, // the end of the file, which cut the block short
};

// One pass's reads over the texel bytes.
struct ByteReader {
    FILE *file;
    uint8_t *block;
    size_t pos;         // next unread byte in block
    size_t len;         // bytes in block
    uint64_t reads_due; // reads this pass will still make, the current one included
    BlockEnd block_end; // what follows the block's bytes
    bool at_eof;        // a read has met the end of the file
    FILE *copy;         // null, or where every byte value read is written too
    bool copy_failed;   // a write to copy fell short
};

ByteReader byte_reader(FILE *file, uint8_t *block, uint64_t reads, FILE *copy)
{
    return ByteReader{file, block, 0, 0, reads, BLOCK_FULL, false, copy, false};
}

void copy_bytes(ByteReader *r, const uint8_t *bytes, size_t count)
{
    if (r->copy != nullptr && count > 0 && fwrite(bytes, 1, count, r->copy) != count)
        r->copy_failed = true;
}

// The block is used up. fread stops short only at the end of the file or at
// a read that failed; the bytes before either are real and come first. A
// failed read then counts as one byte 255 and reading goes on after it (the
// error indicator is cleared, so that it is not taken for the next failure);
// once the end is met every further read gives 255, as getc's sticky end
// does.
int refill_and_read(ByteReader *r)
{
    const uint8_t failed = 255;
    size_t want = r->reads_due < uint64_t(READ_BLOCK) ? size_t(r->reads_due) : size_t(READ_BLOCK);
    --r->reads_due;
    r->pos = 0;
    r->len = 0;
    if (r->block_end == BLOCK_AT_END) {
        r->at_eof = true;
        return failed;
    }
    if (r->block_end == BLOCK_FAILED) {
        r->block_end = BLOCK_FULL;
        return failed;
    }
    r->len = fread(r->block, 1, want, r->file);
    if (r->len < want) {
        if (feof(r->file)) {
            r->block_end = BLOCK_AT_END;
        } else {
            // An error, or a short count with neither indicator (no read of
            // this library's does that): one read that failed.
            clearerr(r->file);
            r->block_end = BLOCK_FAILED;
        }
    }
    copy_bytes(r, r->block, r->len);
    if (r->block_end == BLOCK_FAILED)
        copy_bytes(r, &failed, 1);
    if (r->len > 0)
        return r->block[r->pos++];
    // This very read is the one that failed or met the end.
    if (r->block_end == BLOCK_AT_END)
        r->at_eof = true;
    else
        r->block_end = BLOCK_FULL;
    return failed;
}

inline int read_byte(ByteReader *r)
{
    if (r->pos < r->len) {
        --r->reads_due;
        return r->block[r->pos++];
    }
    return refill_and_read(r);
}

// Fails the first pass: the message, then the record goes with its stream
// (no pixels yet) and with the copy, if one was begun.
Texture *fail_open(Texture *texture, FILE *copy, const char *message, const char *path)
{
    fprintf(stderr, message, path);
    if (copy != nullptr)
        fclose(copy);
    texture_free(texture);
    return nullptr;
}

// The first pass over an opened record's stream: the header, then every
// texel's colour offered to the colour table, then back to the first pixel
// byte for the second pass.
//
// A stream that cannot seek (a pipe, a FIFO, a terminal) cannot be read a
// second time, so this pass also writes every byte value it reads to an
// anonymous temporary file, and the second pass reads that file instead.
// The header is read from the stream itself, and only the bytes the pass
// reads are copied, so nothing after the last texel is taken from the pipe.
// What is copied is what the pass counted: a read that fails on the stream
// counts as 255 here as always, and that 255 is what the copy holds, so the
// second pass sees exactly the bytes the first one saw (a file read twice
// could fail at other points the second time; a pipe has no second time).
// A write to the copy that fails (disk full, file-size limit) means the
// copy cannot be made, and the texture cannot be loaded.
Texture *first_pass(Texture *texture, const char *path)
{
    if (!read_header(texture->file, &texture->width, &texture->height))
        return fail_open(texture, nullptr, "invalid pixmap: %s\n", path);
    long first_pixel = ftell(texture->file);
    FILE *copy = nullptr;
    if (first_pixel < 0) {
        copy = tmpfile();
        if (copy == nullptr)
            return fail_open(texture, nullptr, "failed to copy texture to a temporary file: %s\n",
                             path);
    }

    int64_t texels = int64_t(texture->width) * texture->height;
    uint8_t block[READ_BLOCK];
    ByteReader reader = byte_reader(texture->file, block, uint64_t(texels) * 3, copy);
    uint32_t last_key = 0;
    for (int64_t i = 0; i < texels; ++i) {
        int red = read_byte(&reader);
        int green = read_byte(&reader);
        int blue = read_byte(&reader);
        if (reader.at_eof)
            return fail_open(texture, copy, "unexpected EOF while reading: %s\n", path);
        // A run of one colour asks the table once: the answer cannot change.
        uint32_t key = uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
        if (i > 0 && key == last_key)
            continue;
        last_key = key;
        if (colour_find(red, green, blue) < 0)
            colour_add(red, green, blue);
    }
    if (copy != nullptr) {
        if (reader.copy_failed || fflush(copy) != 0 || ferror(copy))
            return fail_open(texture, copy, "failed to copy texture to a temporary file: %s\n",
                             path);
        fclose(texture->file);
        texture->file = copy; // the record owns the copy from here on
        first_pixel = 0;
    }
    if (fseek(texture->file, first_pixel, SEEK_SET) != 0)
        return fail_open(texture, nullptr, "failed to seek in texture: %s\n", path);
    return texture;
}

Texture *new_texture(FILE *file)
{
    Texture *texture = static_cast<Texture *>(mem_alloc(sizeof(Texture)));
    if (texture == nullptr)
        return nullptr;
    texture->width = 0;
    texture->height = 0;
    texture->pixels = nullptr;
    texture->file = file;
    return texture;
}

} // namespace

Texture *texture_open(const char *path)
{
    Texture *texture = new_texture(nullptr);
    if (texture == nullptr)
        return nullptr;
    texture->file = fopen(path, "rb");
    if (texture->file == nullptr) {
        fprintf(stderr, "failed to open texture: %s\n", path);
        mem_free(texture);
        return nullptr;
    }
    return first_pass(texture, path);
}

Texture *texture_open_stream(FILE *file, const char *path)
{
    Texture *texture = new_texture(file);
    if (texture == nullptr) {
        fclose(file);
        return nullptr;
    }
    return first_pass(texture, path);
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
    ByteReader reader = byte_reader(texture->file, block, uint64_t(texels) * 3, nullptr);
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
