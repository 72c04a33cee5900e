// tunnel-texture: makes a texture for the demo out of any common picture, and
// tells whether the demo will load a given file and how the tunnel will look.
#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "common/number.h"
#include "picture.h"
#include "texture_check.h"
#include "texture_write.h"

namespace {

// Turns a command line into one of two jobs: converting a picture, or checking a file with
// texture_check. main parses the options into an Options record and refuses combinations and
// operand counts that don't fit the job. convert then runs a straight chain of read, optional
// resize, size limit, write, and a last load of the written file through the demo's loader. Each
// step prints its own reason on failure, so the callers only pass on an exit status. The report
// goes to standard output, which main flushes before it trusts the status.
enum : int {
    EXIT_DONE = 0,     // converted, or the demo loads the checked file
    EXIT_FAILED = 1,   // the conversion failed, or the demo will not load it
    EXIT_USAGE = 2,    // bad command line
    MIN_COLOURS = 2,
    MAX_COLOURS = 256,
    MAX_SIDE = 65536,
};
// 16777216 texels, such as 4096x4096. It is a long long like the products compared with it, since
// two sides of 65536 multiply to 4294967296, more than an int holds.
const long long MAX_TEXELS = 1ll << 24;

const char k_usage[] =
    "usage: tunnel-texture IN OUT.ppm [--colours N] [--size WxH]\n"
    "       tunnel-texture --check FILE\n";

const char k_help[] =
    "Makes a texture for the tunnel demo: reads the picture IN (PNG, JPEG, GIF,\n"
    "BMP, TGA, PSD, HDR, or PPM/PGM/PBM/PAM of any depth, plain or binary, with\n"
    "comments), quantizes it to N colours and writes OUT as the binary PPM the\n"
    "demo loads (\"P6\", maximum value 255, no comments). OUT is replaced only\n"
    "once complete, keeping its permission bits; on a failure it stays as it was.\n"
    "\n"
    "  -c, --colours N  at most N colours, 2 to 256 (default 8). Fewer colours\n"
    "                   shade deeper: the tunnel is mostly lit up to 16 colours,\n"
    "                   nearly black from 37, black from 52 to 128, and unshaded\n"
    "                   from 129.\n"
    "  -s, --size WxH   resize to W x H texels first (each 1 to 65536, at most\n"
    "                   16777216 in all); default: the picture's own size.\n"
    "      --check FILE say whether the demo will load FILE and why not, or its\n"
    "                   colours, shade levels and the share of frame 0 that is\n"
    "                   not black.\n"
    "  -h, --help       this text.\n"
    "\n"
    "Exit status: 0 written, or the demo loads FILE; 1 the conversion failed, or\n"
    "the demo will not load FILE; 2 bad command line.\n";

struct Options {
    int colours = 8;
    int width = 0; // 0: keep the picture's size
    int height = 0;
    bool check = false;
};

// Prints the message, with the offending value when there is one, and then the short usage. It
// returns the exit status so that main can leave with a single return statement.
int usage_error(const char *message, const char *value)
{
    if (value != nullptr)
        std::fprintf(stderr, "tunnel-texture: %s: %s\n", message, value);
    else
        std::fprintf(stderr, "tunnel-texture: %s\n", message);
    std::fputs(k_usage, stderr);
    return EXIT_USAGE;
}

// "WxH" (or "WXH"), each side 1 to MAX_SIDE and at most MAX_TEXELS in all.
bool parse_size(const char *text, int *width, int *height)
{
    const char *x = std::strpbrk(text, "xX");
    char side[16];
    // The copy needs room for its ending zero, so at most 15 characters may stand before the x. A
    // text without an x fails here too.
    if (x == nullptr || size_t(x - text) >= sizeof side)
        return false;
    std::memcpy(side, text, size_t(x - text));
    side[x - text] = '\0';
    int w = 0, h = 0;
    // The sides are checked one by one before they are multiplied. 8192x2048 gives exactly
    // 16777216 and passes, while 8192x2049 is refused although both sides are in range. The
    // caller's values are written only after every test has passed.
    if (parse_whole_number(side, 1, MAX_SIDE, &w) != 0 || parse_whole_number(x + 1, 1, MAX_SIDE, &h) != 0 ||
        (long long)w * h > MAX_TEXELS)
        return false;
    *width = w;
    *height = h;
    return true;
}

int convert(const char *in, const char *out, const Options &options)
{
    Picture picture;
    if (picture_read(in, &picture) != 0)
        return EXIT_FAILED;
    // A width of 0 means no --size was given, because parse_size accepts no side below 1.
    if (options.width > 0 && picture_resize(&picture, options.width, options.height) != 0) {
        picture_free(&picture);
        return EXIT_FAILED;
    }
    // Tested after the resize, so a larger picture can still be used when --size brings it under
    // the limit.
    if ((long long)picture.width * picture.height > MAX_TEXELS) {
        std::fprintf(stderr, "tunnel-texture: %s: picture too large for a texture: %dx%d (at most %lld "
                     "texels; use --size)\n", in, int(picture.width), int(picture.height), MAX_TEXELS);
        picture_free(&picture);
        return EXIT_FAILED;
    }
    int written = texture_write(&picture, options.colours, out);
    picture_free(&picture);
    if (written != 0)
        return EXIT_FAILED;
    // Read back through the demo's loader: what the user gets.
    TextureLook look;
    char why[256];
    // By now the output has been written, so a refusal here fails the run but leaves the new file
    // in place.
    if (texture_look(out, &look, why, sizeof why) != 0) {
        std::fprintf(stderr, "tunnel-texture: %s: written, but the demo will not load it: %s\n", out, why);
        return EXIT_FAILED;
    }
    // The share is taken of 64000 pixels: 16000 visible ones print as 25.0%.
    std::printf("%s: %dx%d, %d colour%s, %d shade level%s, frame 0 %.1f%% not black\n", out, look.width,
                look.height, look.colours, look.colours == 1 ? "" : "s", look.shade_levels,
                look.shade_levels == 1 ? "" : "s",
                100.0 * look.visible_pixels / 64000);
    return EXIT_DONE;
}

} // namespace

int main(int argc, char **argv)
{
    // Lies above every character code, so the long-only option cannot be mistaken for a short one
    // in the switch.
    enum { OPT_CHECK = 1000 };
    static const struct option long_options[] = {
        {"colours", required_argument, nullptr, 'c'},
        {"colors", required_argument, nullptr, 'c'},
        {"size", required_argument, nullptr, 's'},
        {"check", no_argument, nullptr, OPT_CHECK},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // The defaults can't show whether an option was typed, as with --colours 8, so these flags
    // record it for the --check test below.
    bool colours_given = false, size_given = false;
    // Silences getopt's own messages. The colon that starts the option string makes a missing
    // value come back as ':' rather than '?', so the two errors get different texts.
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":c:s:h", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'c':
            if (parse_whole_number(optarg, MIN_COLOURS, MAX_COLOURS, &options.colours) != 0)
                return usage_error("--colours wants a whole number from 2 to 256", optarg);
            colours_given = true;
            break;
        case 's':
            if (!parse_size(optarg, &options.width, &options.height))
                return usage_error("--size wants WxH, each 1 to 65536, at most 16777216 texels", optarg);
            size_given = true;
            break;
        case OPT_CHECK:
            options.check = true;
            break;
        case 'h':
            std::fputs(k_usage, stdout);
            std::fputs("\n", stdout);
            std::fputs(k_help, stdout);
            // Help ends the run at once, before operands are counted, and still fails if the text
            // could not be written out.
            return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
        case ':':
            return usage_error("option needs a value", argv[optind - 1]);
        default:
            return usage_error("unknown option", argv[optind - 1]);
        }
    }
    // GNU getopt_long moves operands behind the options, so options may also follow IN and OUT.
    // From optind on, only operands are left.
    const int operands = argc - optind;
    int status;
    if (options.check) {
        if (colours_given || size_given)
            return usage_error("--check takes no --colours or --size", nullptr);
        if (operands != 1)
            return usage_error("--check takes one FILE", nullptr);
        status = texture_check(argv[optind]);
    } else {
        if (operands != 2)
            return usage_error(operands < 2 ? "IN and OUT are needed" : "too many arguments", nullptr);
        status = convert(argv[optind], argv[optind + 1], options);
    }
    // Standard output is buffered, so a full disk or closed pipe may show up only at this flush.
    // Such an error replaces even a successful status.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tunnel-texture: cannot write to standard output\n");
        return EXIT_FAILED;
    }
    return status;
}
