// The recorder's output name: its format, its directory and the place of the
// frame number in a pattern.
#include "output_name.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

int ends_with(const char *text, size_t length, const char *suffix)
{
    const size_t n = std::strlen(suffix);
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

} // namespace

// Accepts "name.gif", "name.mp4", "name.webm", or a pattern with exactly one
// "%d" or "%0Nd" (N from 1 to 9) in its file name and no other '%', ending in
// ".png" or ".ppm".
int output_name_parse(const char *text, OutputName *name)
{
    *name = OutputName{};
    name->text = text;
    const size_t length = std::strlen(text);
    const char *slash = std::strrchr(text, '/');
    const size_t name_at = slash ? static_cast<size_t>(slash - text) + 1 : 0;
    if (name_at == length) {
        std::fprintf(stderr, "tunnel-record: output names a directory: %s\n", text);
        return -1;
    }
    if (slash) {
        const size_t dir_length = slash == text ? 1 : static_cast<size_t>(slash - text);
        if (dir_length >= sizeof name->directory) {
            std::fprintf(stderr, "tunnel-record: output path too long: %s\n", text);
            return -1;
        }
        std::memcpy(name->directory, text, dir_length);
        name->directory[dir_length] = '\0';
    } else {
        std::strcpy(name->directory, ".");
    }

    const char *percent = std::strchr(text, '%');
    if (!percent) {
        if (ends_with(text, length, ".mp4")) {
            name->kind = OUTPUT_MP4;
        } else if (ends_with(text, length, ".webm")) {
            name->kind = OUTPUT_WEBM;
        } else if (ends_with(text, length, ".gif")) {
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

    const size_t at = static_cast<size_t>(percent - text);
    size_t i = at + 1;
    int width = 0;
    if (text[i] == '0' && text[i + 1] >= '1' && text[i + 1] <= '9') {
        width = text[i + 1] - '0';
        i += 2;
    }
    if (at < name_at || text[i] != 'd' || std::strchr(text + i, '%')) {
        std::fprintf(stderr,
                     "tunnel-record: bad frame pattern: %s (one %%d or %%0Nd in the file "
                     "name, N from 1 to 9, and no other %%)\n",
                     text);
        return -1;
    }
    if (ends_with(text, length, ".png")) {
        name->kind = OUTPUT_PNG;
    } else if (ends_with(text, length, ".ppm")) {
        name->kind = OUTPUT_PPM;
    } else {
        std::fprintf(stderr, "tunnel-record: a frame pattern must end in .png or .ppm: %s\n",
                     text);
        return -1;
    }
    name->number_at = static_cast<int>(at);
    name->number_end = static_cast<int>(i + 1);
    name->number_width = width;
    return 0;
}

int output_name_frame(const OutputName *name, int n, char *path, size_t size)
{
    char digits[16];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n);
    const size_t count = static_cast<size_t>(r.ptr - digits);
    const size_t pad = static_cast<size_t>(name->number_width) > count
                           ? static_cast<size_t>(name->number_width) - count
                           : 0;
    const size_t head = static_cast<size_t>(name->number_at);
    const char *tail = name->text + name->number_end;
    const size_t tail_length = std::strlen(tail);
    if (head + pad + count + tail_length >= size)
        return -1;
    char *out = path;
    std::memcpy(out, name->text, head);
    out += head;
    std::memset(out, '0', pad);
    out += pad;
    std::memcpy(out, digits, count);
    out += count;
    std::memcpy(out, tail, tail_length + 1);
    return 0;
}
