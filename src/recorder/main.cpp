// tunnel-record: runs the demo, unpaced, on the emulated PC with the capture
// display, which records N frames exactly as presented (every K-th from frame
// 0; by default as many as make a seamless loop) and then presses a key. The driver runs as the demo's own, so start-up failures give
// the demo's lines and its status 1; problems of the recorder's own (options,
// the output) give one line and status 2.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture.h"
#include "common/descriptors.h"
#include "common/number.h"
#include "frame_loop.h"
#include "frame_scale.h"
#include "driver/driver.h"
#include "machine/pc.h"

namespace {

const char USAGE[] =
    "usage: tunnel-record [-n|--frames N | --loop] [--step K] [--scale S]\n"
    "                     [-o|--output FILE] [--delay CS] [TEXTURE]\n"
    "\n"
    "Runs the tunnel demo on TEXTURE (default data/wall2.ppm, a binary PPM) and\n"
    "records its frames from the first on, exactly as the VGA shows them.\n"
    "\n"
    "  -n, --frames N     frames to record, 1 to 1000000\n"
    "      --loop         record the fewest frames that play in a loop with no\n"
    "                     visible jump (62 with --step 1, 31 with --step 2); the\n"
    "                     default when -n is not given\n"
    "      --step K       record every K-th frame (frames 0, K, 2K, ...), 1 to\n"
    "                     1000 (default 1); --step 2 with --delay 3 plays a GIF\n"
    "                     at the demo's own pace\n"
    "      --scale S      write frames larger: N (1 to 12) repeats each pixel N\n"
    "                     times across and down; 4:3 makes it 5 across and 6\n"
    "                     down, 1600x1200 with square pixels (the default for\n"
    "                     videos; a video with N is 320N x 240N, square pixels)\n"
    "  -o, --output FILE  FILE ending in .gif: one looping animated GIF\n"
    "                     (default tunnel.gif); .mp4 (H.264) or .webm (VP9): a\n"
    "                     video at 70 frames a second (70/K with --step K); a\n"
    "                     pattern with one %d or %0Nd ending in .png or .ppm,\n"
    "                     e.g. frame%03d.png: one image per frame, from 0;\n"
    "                     %% stands for one %, any other % is itself\n"
    "      --delay CS     GIF frame delay in hundredths of a second, 1 to 65535\n"
    "                     (default 3)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Exit status: 0 when recorded, 1 when the demo's start-up fails, 2 for a bad\n"
    "command line or an output that cannot be written, 130 when Ctrl-C stopped\n"
    "the recording early (the frames recorded so far are kept).\n";

enum : int { OPTION_DELAY = 256, OPTION_LOOP, OPTION_STEP, OPTION_SCALE };

const option LONG_OPTIONS[] = {
    {"frames", required_argument, nullptr, 'n'},
    {"output", required_argument, nullptr, 'o'},
    {"delay", required_argument, nullptr, OPTION_DELAY},
    {"loop", no_argument, nullptr, OPTION_LOOP},
    {"step", required_argument, nullptr, OPTION_STEP},
    {"scale", required_argument, nullptr, OPTION_SCALE},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct RecordOptions {
    CaptureSettings capture;
    int frames_given = 0;
    int loop_given = 0;
    char *texture = nullptr; // argv's own text, handed on as the demo's argument
};

// 0 to run, 1 after printing the help, -1 after printing an error line.
int parse_options(int argc, char **argv, RecordOptions *options)
{
    opterr = 0; // the messages below are the recorder's own
    int c;
    // Options and the texture may come in any order; the leading ':' tells a
    // missing value apart from an unknown option.
    while ((c = getopt_long(argc, argv, ":n:o:h", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
        case 'n':
            if (parse_whole_number(optarg, 1, 1000000, &options->capture.frames) != 0) {
                std::fprintf(stderr, "tunnel-record: bad frame count: %s (use 1 to 1000000)\n",
                             optarg);
                return -1;
            }
            options->frames_given = 1;
            break;
        case OPTION_LOOP:
            options->loop_given = 1;
            break;
        case OPTION_STEP:
            if (parse_whole_number(optarg, 1, FRAME_LOOP_STEP_MAX, &options->capture.step) != 0) {
                std::fprintf(stderr, "tunnel-record: bad step: %s (use 1 to %d)\n", optarg,
                             FRAME_LOOP_STEP_MAX);
                return -1;
            }
            break;
        case OPTION_SCALE:
            if (frame_scale_parse(optarg, &options->capture.scale) != 0) {
                std::fprintf(stderr, "tunnel-record: bad scale: %s (use 4:3 or 1 to %d)\n",
                             optarg, FRAME_SCALE_MAX);
                return -1;
            }
            options->capture.scale_given = 1;
            break;
        case OPTION_DELAY:
            if (parse_whole_number(optarg, 1, 65535, &options->capture.delay_cs) != 0) {
                std::fprintf(stderr, "tunnel-record: bad delay: %s (use 1 to 65535)\n", optarg);
                return -1;
            }
            break;
        case 'o':
            if (!optarg[0]) {
                std::fprintf(stderr, "tunnel-record: empty output file name\n");
                return -1;
            }
            options->capture.output = optarg;
            break;
        case 'h':
            std::fputs(USAGE, stdout);
            return 1;
        case ':':
            std::fprintf(stderr, "tunnel-record: option %s needs a value\n", argv[optind - 1]);
            return -1;
        default:
            if (optopt > 0 && optopt < 256)
                std::fprintf(stderr, "tunnel-record: unknown option: -%c (see --help)\n", optopt);
            else
                std::fprintf(stderr, "tunnel-record: unknown option: %s (see --help)\n",
                             argv[optind - 1]);
            return -1;
        }
    }
    if (optind < argc)
        options->texture = argv[optind++];
    if (optind < argc) {
        std::fprintf(stderr, "tunnel-record: unexpected argument: %s\n", argv[optind]);
        return -1;
    }
    if (options->frames_given && options->loop_given) {
        std::fprintf(stderr, "tunnel-record: -n and --loop cannot go together\n");
        return -1;
    }
    if (!options->frames_given)
        options->capture.frames = frame_loop_length(options->capture.step);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A closed standard error would otherwise be the first output file's
    // descriptor, and a message would land in the recording.
    if (standard_descriptors_open() != 0) {
        std::fprintf(stderr, "tunnel-record: cannot open /dev/null: %s\n", std::strerror(errno));
        return 2;
    }
    RecordOptions options;
    const int parsed = parse_options(argc, argv, &options);
    if (parsed != 0)
        return parsed > 0 ? 0 : 2;

    if (pc_trace_from_env() != 0)
        return 2;
    options.capture.progress = isatty(STDERR_FILENO);
    capture_configure(&options.capture);
    PcConfig config;
    config.fps = 0;
    if (pc_power_on(&config, &display_capture) != 0) {
        pc_power_off();
        return 2;
    }

    // The driver sees the command line the demo would: the program and,
    // when given, the texture path.
    char *demo_argv[3] = {argv[0], options.texture, nullptr};
    int status = tunnel_main(options.texture ? 2 : 1, demo_argv);
    if (pc_power_off() != 0)
        status = 2;
    else if (status == 0 && capture_interrupted())
        status = 130; // as a shell reports a command ended by Ctrl-C
    return status;
}
