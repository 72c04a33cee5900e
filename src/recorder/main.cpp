// tunnel-record: runs the demo, unpaced, on the emulated PC with the capture
// display, which records frames 0 to N-1 exactly as presented and then
// presses a key. The driver runs as the demo's own, so start-up failures give
// the demo's lines and its status 1; problems of the recorder's own (options,
// the output) give one line and status 2.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "driver/driver.h"
#include "platform/pc.h"

namespace {

const char USAGE[] =
    "usage: tunnel-record [-n|--frames N] [-o|--output FILE] [--delay CS] [TEXTURE]\n"
    "\n"
    "Runs the tunnel demo on TEXTURE (default data/wall2.ppm, a binary PPM) and\n"
    "records its first N frames, exactly as the VGA shows them.\n"
    "\n"
    "  -n, --frames N     frames to record, 1 to 1000000 (default 100)\n"
    "  -o, --output FILE  FILE ending in .gif: one looping animated GIF\n"
    "                     (default tunnel.gif); a pattern with one %d or %0Nd\n"
    "                     ending in .png or .ppm, e.g. frame%03d.png: one image\n"
    "                     per frame, numbered from 0\n"
    "      --delay CS     GIF frame delay in hundredths of a second, 1 to 65535\n"
    "                     (default 3)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Exit status: 0 when recorded, 1 when the demo's start-up fails, 2 for a bad\n"
    "command line or an output that cannot be written.\n";

struct RecordOptions {
    int frames = 100;
    int delay_cs = 3;
    const char *output = "tunnel.gif";
    char *texture = nullptr; // argv's own text, handed on as the demo's argument
};

// A decimal number from low to high, digits only; -1 when it is not one.
int parse_number(const char *text, int low, int high, int *value)
{
    if (!text[0])
        return -1;
    long long n = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        n = n * 10 + (*c - '0');
        if (n > high)
            return -1;
    }
    if (n < low)
        return -1;
    *value = static_cast<int>(n);
    return 0;
}

// Matches "-s VALUE", "--long VALUE" and "--long=VALUE". 1 when arg is this
// option (value set, index advanced past a separate value), 0 when it is not,
// -1 after printing why the value is missing.
int take_value(int argc, char **argv, int *index, const char *short_name,
               const char *long_name, const char **value)
{
    const char *arg = argv[*index];
    size_t long_length = std::strlen(long_name);
    if (std::strncmp(arg, long_name, long_length) == 0 && arg[long_length] == '=') {
        *value = arg + long_length + 1;
        return 1;
    }
    if (std::strcmp(arg, long_name) != 0 && !(short_name && std::strcmp(arg, short_name) == 0))
        return 0;
    if (*index + 1 >= argc) {
        std::fprintf(stderr, "tunnel-record: option %s needs a value\n", arg);
        return -1;
    }
    *index += 1;
    *value = argv[*index];
    return 1;
}

// 0 to run, 1 after printing the help, -1 after printing an error line.
int parse_options(int argc, char **argv, RecordOptions *options)
{
    int positional_only = 0;
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        if (positional_only || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            if (options->texture) {
                std::fprintf(stderr, "tunnel-record: unexpected argument: %s\n", arg);
                return -1;
            }
            options->texture = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            positional_only = 1;
            continue;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 1;
        }
        const char *value = nullptr;
        int found = take_value(argc, argv, &i, "-n", "--frames", &value);
        if (found < 0)
            return -1;
        if (found) {
            if (parse_number(value, 1, 1000000, &options->frames) != 0) {
                std::fprintf(stderr, "tunnel-record: bad frame count: %s (use 1 to 1000000)\n",
                             value);
                return -1;
            }
            continue;
        }
        found = take_value(argc, argv, &i, nullptr, "--delay", &value);
        if (found < 0)
            return -1;
        if (found) {
            if (parse_number(value, 1, 65535, &options->delay_cs) != 0) {
                std::fprintf(stderr, "tunnel-record: bad delay: %s (use 1 to 65535)\n", value);
                return -1;
            }
            continue;
        }
        found = take_value(argc, argv, &i, "-o", "--output", &value);
        if (found < 0)
            return -1;
        if (found) {
            if (!value[0]) {
                std::fprintf(stderr, "tunnel-record: empty output file name\n");
                return -1;
            }
            options->output = value;
            continue;
        }
        std::fprintf(stderr, "tunnel-record: unknown option: %s (see --help)\n", arg);
        return -1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    RecordOptions options;
    int parsed = parse_options(argc, argv, &options);
    if (parsed != 0)
        return parsed > 0 ? 0 : 2;

    PcConfig config;
    config.display = PC_DISPLAY_CAPTURE;
    config.fps = 0;
    config.capture_output = options.output;
    config.capture_frames = options.frames;
    config.capture_delay_cs = options.delay_cs;
    config.capture_progress = isatty(STDERR_FILENO);
    if (pc_power_on(&config) != 0) {
        pc_power_off();
        return 2;
    }

    // The driver sees the command line the demo would: the program and,
    // when given, the texture path.
    char *demo_argv[3] = {argv[0], options.texture, nullptr};
    int status = tunnel_main(options.texture ? 2 : 1, demo_argv);
    if (pc_power_off() != 0)
        status = 2;
    return status;
}
