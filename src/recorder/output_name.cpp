// The recorder's output name: its format, its directory and the place of the
// frame number in a pattern.
#include "output_name.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Only the text's letters are folded to lower case, so suffix must itself be lower case: "A.GIF"
// matches ".gif", but no text could match ".GIF".
int ends_with(const char *text, size_t length, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    // Both lengths are unsigned, so without this test length - n would wrap and the loop would
    // read outside the text.
    if (length < n)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[length - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return 0;
    }
    return 1;
}

// One '%' of the text, at text[i]: how many characters it takes up, and what
// it is.
enum PercentKind { PERCENT_ORDINARY, PERCENT_LITERAL, PERCENT_NUMBER, PERCENT_BAD_NUMBER };

// text[i] must be a '%'. Looking ahead is bounded by the terminating zero, which is neither '%', a
// digit nor 'd', so a '%' at the very end comes out as ordinary.
PercentKind read_percent(const char *text, size_t i, size_t *taken, int *width)
{
    *taken = 1;
    *width = 0;
    if (text[i + 1] == '%') {
        *taken = 2;
        return PERCENT_LITERAL;
    }
    size_t j = i + 1;
    while (text[j] >= '0' && text[j] <= '9')
        ++j;
    // Digits not followed by 'd' ask for no number. Taken stays 1, so in "50%20x" only the '%' is
    // used up here and the caller copies "20x" as plain characters.
    if (text[j] != 'd')
        return PERCENT_ORDINARY;
    *taken = j + 1 - i;
    if (j == i + 1)
        return PERCENT_NUMBER;
    // A number with a width: only "%0N" with N from 1 to 9.
    if (j == i + 3 && text[i + 1] == '0' && text[i + 2] >= '1') {
        *width = text[i + 2] - '0';
        return PERCENT_NUMBER;
    }
    // What reaches this point has digits before the 'd' but not the accepted form, such as "%5d",
    // "%00d" or "%010d".
    return PERCENT_BAD_NUMBER;
}

void refuse_pattern(const char *text)
{
    std::fprintf(stderr,
                 "tunnel-record: bad frame pattern: %s (one %%d or %%0Nd in the file "
                 "name, N from 1 to 9)\n",
                 text);
}

} // namespace

// Accepts "name.gif", "name.mp4", "name.webm", or a pattern with exactly one
// "%d" or "%0Nd" (N from 1 to 9) in its file name, ending in ".png" or
// ".ppm". "%%" is one '%'; any other '%' is itself, but one that asks for a
// number in another way ("%5d", "%010d") is refused rather than taken as
// part of a name.
int output_name_parse(const char *text, OutputName *name)
{
    *name = OutputName{};
    name->text = text;
    const size_t text_length = std::strlen(text);
    // This one check bounds the writes below: no '%' form puts more characters into path than it
    // takes from text, and directory is a leading part of path.
    if (text_length >= sizeof name->path) {
        std::fprintf(stderr, "tunnel-record: output path too long: %s\n", text);
        return -1;
    }
    size_t length = 0;
    int numbers = 0;
    for (size_t i = 0; text[i];) {
        if (text[i] != '%') {
            name->path[length++] = text[i++];
            continue;
        }
        size_t taken = 0;
        int width = 0;
        const PercentKind kind = read_percent(text, i, &taken, &width);
        // The count rises only for a well-formed number, because && stops before ++numbers
        // otherwise; the second number is refused.
        if (kind == PERCENT_BAD_NUMBER || (kind == PERCENT_NUMBER && ++numbers > 1)) {
            refuse_pattern(text);
            return -1;
        }
        if (kind == PERCENT_NUMBER) {
            // The number itself leaves nothing in path, so both offsets are equal. "out/f%03d.png"
            // gives path "out/f.png", both offsets 5 and width 3.
            name->number_at = static_cast<int>(length);
            name->number_end = static_cast<int>(length);
            name->number_width = width;
        } else {
            name->path[length++] = '%';
        }
        i += taken;
    }
    name->path[length] = '\0';

    const char *path = name->path;
    const char *slash = std::strrchr(path, '/');
    const size_t name_at = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    // An empty last component is let through when the number stands there: "out/%d" gets past this
    // test and is refused later for its ending. Empty text also stops here.
    if (name_at == length && !(numbers && static_cast<size_t>(name->number_at) == length)) {
        std::fprintf(stderr, "tunnel-record: output names a directory: %s\n", text);
        return -1;
    }
    if (slash) {
        // For a file directly under the root the slash is kept, since cutting it would leave an
        // empty directory.
        const size_t dir_length = slash == path ? 1 : static_cast<size_t>(slash - path);
        std::memcpy(name->directory, path, dir_length);
        name->directory[dir_length] = '\0';
    } else {
        std::strcpy(name->directory, ".");
    }

    if (!numbers) {
        if (ends_with(path, length, ".mp4")) {
            name->kind = OUTPUT_MP4;
        } else if (ends_with(path, length, ".webm")) {
            name->kind = OUTPUT_WEBM;
        } else if (ends_with(path, length, ".gif")) {
            name->kind = OUTPUT_GIF;
        } else {
            std::fprintf(stderr,
                         "tunnel-record: unknown output format: %s (use .gif, .mp4, .webm, "
                         "or a frame pattern with %%d ending in .png or .ppm)\n",
                         text);
            return -1;
        }
        return 0;
    }
    // An offset below name_at puts the number in a directory part: "d%d/x.png" has number_at 1 and
    // name_at 2.
    if (static_cast<size_t>(name->number_at) < name_at) {
        refuse_pattern(text);
        return -1;
    }
    if (ends_with(path, length, ".png")) {
        name->kind = OUTPUT_PNG;
    } else if (ends_with(path, length, ".ppm")) {
        name->kind = OUTPUT_PPM;
    } else {
        std::fprintf(stderr, "tunnel-record: a frame pattern must end in .png or .ppm: %s\n",
                     text);
        return -1;
    }
    return 0;
}

int output_name_frame(const OutputName *name, int n, char *path, size_t size)
{
    // Sixteen characters hold any 32-bit int with its sign, so the conversion cannot run out of
    // room.
    char digits[16];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n);
    const size_t count = static_cast<size_t>(r.ptr - digits);
    // Comparing first keeps the unsigned subtraction from wrapping. With width 3, frame 7 gets two
    // zeros ("007"), while frame 1234 gets none and keeps all its digits.
    const size_t pad = static_cast<size_t>(name->number_width) > count
                           ? static_cast<size_t>(name->number_width) - count
                           : 0;
    const size_t head = static_cast<size_t>(name->number_at);
    const char *tail = name->path + name->number_end;
    const size_t tail_length = std::strlen(tail);
    // Equality is refused too, because the terminating zero needs one more byte.
    if (head + pad + count + tail_length >= size)
        return -1;
    char *out = path;
    std::memcpy(out, name->path, head);
    out += head;
    std::memset(out, '0', pad);
    out += pad;
    std::memcpy(out, digits, count);
    out += count;
    std::memcpy(out, tail, tail_length + 1);
    return 0;
}
