// The capture display: a recording monitor on the emulated VGA together with
// a keyboard that presses a key once the wanted frames are recorded. The
// adapter shows it video memory and the DAC at every console question in mode
// 0x13; the first showing after a switch to 0x13 is the cleared memory before
// any frame, so it is skipped, and each later one holds the frame presented
// just before that question. Every step-th of those frames is recorded,
// enlarged as asked, either into one looping animated GIF or one video (both
// written as frames arrive) or into one PNG or PPM file per frame, named from
// a pattern holding one %d. Every file is written under a temporary name in
// its own directory and renamed only when complete.
#include "capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "common/alloc.h"
#include "common/screen.h"
#include "frame_scale.h"
#include "image/still_image.h"
#include "image_files.h"
#include "output/output_file.h"
#include "output_name.h"
#include "video_file.h"

namespace {

enum : int { CAPTURE_ERROR_MAX = 256 };

// Everything of one recording; open starts from a fresh one.
struct CaptureRun {
    OutputName name;
    int frames_wanted = 0;
    int step = 1;
    int delay_cs = 3;
    int width = SCREEN_WIDTH;       // of the written frames
    int height = SCREEN_HEIGHT;
    int square = 0;                 // the written frames have square pixels
    int progress = 0;
    int progress_shown = 0;         // a progress line is on stderr, needing its newline
    int mode = 0x03;
    int skip_next = 0;              // the next refresh shows memory no frame has reached
    int presented = 0;              // frames shown so far, recorded or not
    int captured = 0;
    int failed = 0;
    int interrupted = 0;            // a first Ctrl-C ended it early; what was recorded is kept
    char error_path[OUTPUT_PATH_MAX] = {};     // the file that could not be written
    char error_reason[CAPTURE_ERROR_MAX] = {}; // why
    GifWriter *gif = nullptr;
    VideoWriter *video = nullptr;
    uint8_t *enlarged = nullptr;    // width x height, when larger than the VGA's
    uint8_t indices[SCREEN_PIXELS] = {};
};

struct Capture {
    CaptureSettings settings;
    CaptureRun run;
};

Capture g_capture;

// One file for the whole run (GIF or video), not one a frame.
int single_file(OutputKind kind)
{
    return kind == OUTPUT_GIF || kind == OUTPUT_MP4 || kind == OUTPUT_WEBM;
}

// The frame as it is written: the VGA's own, or enlarged.
const uint8_t *written_frame(void)
{
    return g_capture.run.enlarged ? g_capture.run.enlarged : g_capture.run.indices;
}

// Remembers the first failure; it is reported once, by close.
void fail_because(const char *path, const char *reason)
{
    CaptureRun &run = g_capture.run;
    if (run.failed)
        return;
    run.failed = 1;
    std::snprintf(run.error_path, sizeof run.error_path, "%s", path);
    std::snprintf(run.error_reason, sizeof run.error_reason, "%s", reason);
}

void fail(const char *path, int error)
{
    fail_because(path, std::strerror(error));
}

// A failure of the GIF encoder: the system's reason when a write gave one
// (a full disk, the file-size limit), else the encoder's.
void fail_gif(const char *path, int error, const char *why)
{
    if (error != 0)
        fail(path, error);
    else
        fail_because(path, why);
}

void write_frame_file(const uint8_t *palette)
{
    CaptureRun &run = g_capture.run;
    char path[OUTPUT_PATH_MAX];
    if (output_name_frame(&run.name, run.captured, path, sizeof path) != 0) {
        fail(run.name.path, ENAMETOOLONG);
        return;
    }
    const int fd = output_temp_create(OUTPUT_SLOT_FRAME, run.name.directory, path);
    if (fd < 0) {
        fail(path, errno);
        return;
    }
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        close(fd);
        output_temp_discard(OUTPUT_SLOT_FRAME);
        fail(path, error);
        return;
    }
    errno = EIO;
    int status = run.name.kind == OUTPUT_PNG
                     ? png_write(file, run.width, run.height, run.square, written_frame(), palette)
                     : ppm_write(file, run.width, run.height, written_frame(), palette);
    int error = errno;
    if (std::fclose(file) != 0 && status == 0) {
        status = -1;
        error = errno;
    }
    if (status == 0 && output_temp_commit(OUTPUT_SLOT_FRAME, path) != 0) {
        status = -1;
        error = errno;
    }
    if (status != 0) {
        output_temp_discard(OUTPUT_SLOT_FRAME);
        fail(path, error);
    }
}

void release_run(void)
{
    mem_free(g_capture.run.enlarged);
    g_capture.run.enlarged = nullptr;
}

int capture_open(int)
{
    g_capture.run = CaptureRun{};
    CaptureRun &run = g_capture.run;
    const CaptureSettings &settings = g_capture.settings;
    if (!settings.output || !settings.output[0]) {
        std::fprintf(stderr, "tunnel-record: no output file given\n");
        return -1;
    }
    if (settings.frames < 0 || settings.delay_cs < 0 || settings.delay_cs > 65535 ||
        settings.step < 1 || settings.scale.factor < 0 ||
        settings.scale.factor > FRAME_SCALE_MAX) {
        std::fprintf(stderr, "tunnel-record: bad frame count, step, delay or scale\n");
        return -1;
    }
    run.frames_wanted = settings.frames;
    run.step = settings.step;
    run.delay_cs = settings.delay_cs;
    run.progress = settings.progress;
    if (output_name_parse(settings.output, &run.name) != 0)
        return -1;
    const int is_video = run.name.kind == OUTPUT_MP4 || run.name.kind == OUTPUT_WEBM;
    if (is_video) {
        FrameScale video_scale;
        video_scale.factor = 0; // 4:3 unless asked otherwise
        if (settings.scale_given)
            video_scale = settings.scale;
        frame_scale_video_size(&video_scale, &run.width, &run.height);
        run.square = 1;
    } else if (settings.scale_given) {
        frame_scale_picture_size(&settings.scale, &run.width, &run.height);
        run.square = frame_scale_is_square(&settings.scale);
    }
    if (run.width != SCREEN_WIDTH || run.height != SCREEN_HEIGHT) {
        run.enlarged = static_cast<uint8_t *>(
            mem_alloc(static_cast<size_t>(run.width) * static_cast<size_t>(run.height)));
        if (!run.enlarged) {
            std::fprintf(stderr, "tunnel-record: not enough memory for %dx%d frames\n",
                         run.width, run.height);
            return -1;
        }
    }

    struct stat info;
    if (single_file(run.name.kind) && stat(run.name.path, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "tunnel-record: output names a directory: %s\n", settings.output);
        release_run();
        return -1;
    }

    // Proves now that the directory takes new files, so an unwritable output
    // fails before anything runs. The GIF keeps its temporary; a pattern's
    // probe is removed again.
    char first[OUTPUT_PATH_MAX];
    char last[OUTPUT_PATH_MAX];
    const char *name = run.name.path;
    const char *longest = run.name.path;
    if (!single_file(run.name.kind)) {
        const int last_frame = run.frames_wanted > 1 ? run.frames_wanted - 1 : 0;
        if (output_name_frame(&run.name, 0, first, sizeof first) != 0 ||
            output_name_frame(&run.name, last_frame, last, sizeof last) != 0) {
            std::fprintf(stderr, "tunnel-record: output path too long: %s\n", settings.output);
            release_run();
            return -1;
        }
        name = first;
        longest = last; // the frame numbers only grow longer
    }
    // Everything is written under a short temporary name, so a real name
    // longer than its folder takes would fail only at the rename, after the
    // whole recording. The folder's own lookup tells now.
    struct stat probe;
    if (stat(longest, &probe) != 0 && errno == ENAMETOOLONG) {
        std::fprintf(stderr, "tunnel-record: cannot write %s: %s\n", longest,
                     std::strerror(ENAMETOOLONG));
        release_run();
        return -1;
    }
    output_signals_install();
    const int slot = single_file(run.name.kind) ? OUTPUT_SLOT_RUN : OUTPUT_SLOT_FRAME;
    const int fd = output_temp_create(slot, run.name.directory, name);
    if (fd < 0) {
        output_signals_remove();
        std::fprintf(stderr, "tunnel-record: cannot write %s: %s\n", name, std::strerror(errno));
        release_run();
        return -1;
    }
    if (!single_file(run.name.kind)) {
        close(fd);
        output_temp_discard(slot);
        return 0;
    }
    const char *why = "";
    if (is_video) {
        // The video is written through the temporary's name; the encoder is
        // started now, so that a missing one fails before anything runs.
        close(fd);
        run.video = video_writer_open(output_temp_path(slot),
                                      run.name.kind == OUTPUT_MP4 ? VIDEO_MP4 : VIDEO_WEBM,
                                      run.width, run.height, run.step, &why);
        if (run.video)
            return 0;
    } else {
        run.gif = gif_writer_open(fd, run.width, run.height, run.square, run.delay_cs, &why);
        if (run.gif)
            return 0;
        close(fd);
    }
    output_temp_discard(slot);
    output_signals_remove();
    std::fprintf(stderr, "tunnel-record: cannot write %s: %s\n", name, why);
    release_run();
    return -1;
}

int capture_set_mode(int mode)
{
    g_capture.run.mode = mode;
    if (mode == 0x13)
        g_capture.run.skip_next = 1;
    return 0;
}

void capture_refresh(const uint8_t *video_memory, const uint8_t *palette_rgb8)
{
    CaptureRun &run = g_capture.run;
    if (run.mode != 0x13)
        return;
    if (run.skip_next) {
        run.skip_next = 0;
        return;
    }
    // After a first Ctrl-C no new frame begins.
    if (run.failed || run.captured >= run.frames_wanted || output_stop_requested())
        return;
    // Frames 0, step, 2 * step, ...: each still exactly as presented.
    if (run.presented++ % run.step != 0)
        return;
    std::memcpy(run.indices, video_memory, SCREEN_PIXELS);
    if (run.enlarged)
        frame_enlarge(run.indices, run.width, run.height, run.enlarged);
    if (run.gif) {
        const char *why = "";
        errno = 0;
        if (gif_writer_frame(run.gif, written_frame(), palette_rgb8, &why) != 0)
            fail_gif(run.name.path, errno, why);
    } else if (run.video) {
        const char *why = "";
        if (video_writer_frame(run.video, written_frame(), palette_rgb8, &why) != 0)
            fail_because(run.name.path, why);
    } else {
        write_frame_file(palette_rgb8);
    }
    if (run.failed)
        return;
    ++run.captured;
    if (run.progress) {
        std::fprintf(stderr, "\rrecording frame %d/%d", run.captured, run.frames_wanted);
        std::fflush(stderr);
        run.progress_shown = 1;
    }
}

int capture_key_waiting(void)
{
    // A failed write ends the run at once: nothing more can be kept. A first
    // Ctrl-C ends it after the frame in progress.
    return g_capture.run.failed || g_capture.run.captured >= g_capture.run.frames_wanted ||
           output_stop_requested();
}

int finish_capture(void)
{
    CaptureRun &run = g_capture.run;
    if (run.progress_shown) {
        std::fputc('\n', stderr);
        run.progress_shown = 0;
    }
    if (single_file(run.name.kind)) {
        const char *why = "";
        // A video is completed only when it holds frames and none failed.
        errno = 0;
        const int status = run.gif ? gif_writer_close(run.gif, &why)
                                   : video_writer_close(run.video,
                                                        !run.failed && run.captured > 0, &why);
        const int error = errno;
        run.gif = nullptr;
        run.video = nullptr;
        if (status != 0 && run.captured > 0)
            fail_gif(run.name.path, error, why);
        // With no frame recorded (start-up failed, or a Ctrl-C came first)
        // there is nothing to keep.
        if (run.failed || run.captured == 0)
            output_temp_discard(OUTPUT_SLOT_RUN);
        else if (output_temp_commit(OUTPUT_SLOT_RUN, run.name.path) != 0)
            fail(run.name.path, errno);
    }
    release_run();
    // A series keeps every frame file once it is complete, also when a later
    // one fails: nothing that was there before is removed.
    if (run.failed) {
        std::fprintf(stderr, "tunnel-record: cannot write %s: %s\n", run.error_path,
                     run.error_reason);
        return -1;
    }
    if (output_stop_requested() && run.captured < run.frames_wanted) {
        run.interrupted = 1;
        std::fprintf(stderr, "tunnel-record: interrupted, %d of %d frames kept\n", run.captured,
                     run.frames_wanted);
    }
    return 0;
}

int capture_close(void)
{
    const int status = finish_capture();
    output_signals_remove();
    return status;
}

} // namespace

void capture_configure(const CaptureSettings *settings)
{
    g_capture.settings = *settings;
}

int capture_interrupted(void)
{
    return g_capture.run.interrupted;
}

const DisplayBackend display_capture = {
    "capture", capture_open, capture_set_mode, capture_refresh, capture_key_waiting, capture_close,
};
