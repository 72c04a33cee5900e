// The capture display: a recording monitor on the emulated VGA together with
// a keyboard that presses a key once the wanted frames are recorded. The
// adapter shows it video memory and the DAC at every console question in mode
// 0x13; the first showing after a switch to 0x13 is the cleared memory before
// any frame, so it is skipped, and each later one holds the frame presented
// just before that question. Frames go either into one looping animated GIF
// (written as they arrive) or into one PNG or PPM file per frame, named from a
// pattern holding one %d. Every file is written under a temporary name in its
// own directory and renamed only when complete.
#include "platform/display.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/screen.h"
#include "platform/pc.h"

namespace {

enum CaptureKind { CAPTURE_GIF, CAPTURE_PNG, CAPTURE_PPM };

enum : int { CAPTURE_PATH_MAX = 4096, CAPTURE_ERROR_MAX = 256 };

struct CaptureState {
    CaptureKind kind = CAPTURE_GIF;
    const char *output = nullptr;   // as configured; never copied, never a format
    int number_at = 0;              // pattern: offset of the '%'
    int number_end = 0;             // pattern: offset just past the 'd'
    int number_width = 0;           // pattern: zero-padded width, 0 for plain %d
    char directory[CAPTURE_PATH_MAX] = {}; // where the files (and temporaries) go
    int frames_wanted = 0;
    int delay_cs = 3;
    int progress = 0;
    int progress_shown = 0;         // a progress line is on stderr, needing its newline
    int mode = 0x03;
    int skip_next = 0;              // the next refresh shows memory no frame has reached
    int captured = 0;
    int failed = 0;
    char error_path[CAPTURE_PATH_MAX] = {};   // the file that could not be written
    char error_reason[CAPTURE_ERROR_MAX] = {}; // why
    mode_t file_mode = 0644;        // what a plainly created file would get
    GifFileType *gif = nullptr;
    char gif_temp[CAPTURE_PATH_MAX] = {};
    char frame_temp[CAPTURE_PATH_MAX] = {}; // the frame file being written
    // Set while the named temporary exists on disk, so that an interrupted
    // recording removes it and leaves no partial file behind.
    volatile sig_atomic_t gif_temp_live = 0;
    volatile sig_atomic_t frame_temp_live = 0;
    int handlers = 0;               // the interrupt handlers below are installed
    struct sigaction previous[3] = {};
    int gif_started = 0;            // screen descriptor and loop extension written
    uint8_t gif_palette[768] = {};  // the global colour map
    uint8_t indices[SCREEN_PIXELS] = {};
    uint8_t rgb[SCREEN_PIXELS * 3] = {};
};

CaptureState g_capture;

const int INTERRUPTS[3] = {SIGINT, SIGTERM, SIGHUP};

// Ctrl-C, kill or a closed terminal while recording: the temporaries go, the
// files already complete stay, and the program ends by the signal as usual.
void on_interrupt(int signal_number)
{
    if (g_capture.gif_temp_live)
        unlink(g_capture.gif_temp);
    if (g_capture.frame_temp_live)
        unlink(g_capture.frame_temp);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_interrupt_handlers(void)
{
    if (g_capture.handlers)
        return;
    for (int i = 0; i < 3; ++i) {
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        sigaction(INTERRUPTS[i], nullptr, &g_capture.previous[i]);
        if (g_capture.previous[i].sa_handler == SIG_IGN)
            continue; // a background job's ignored Ctrl-C stays ignored
        action.sa_handler = on_interrupt;
        sigaction(INTERRUPTS[i], &action, nullptr);
    }
    g_capture.handlers = 1;
}

void remove_interrupt_handlers(void)
{
    if (!g_capture.handlers)
        return;
    for (int i = 0; i < 3; ++i)
        sigaction(INTERRUPTS[i], &g_capture.previous[i], nullptr);
    g_capture.handlers = 0;
}

// Remembers the first failure; it is reported once, by close.
void fail_because(const char *path, const char *reason)
{
    if (g_capture.failed)
        return;
    g_capture.failed = 1;
    std::snprintf(g_capture.error_path, sizeof g_capture.error_path, "%s", path);
    std::snprintf(g_capture.error_reason, sizeof g_capture.error_reason, "%s", reason);
}

void fail(const char *path, int error)
{
    fail_because(path, std::strerror(error));
}

int ends_with(const char *text, size_t length, const char *suffix)
{
    size_t n = std::strlen(suffix);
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

// Accepts "name.gif", or a pattern with exactly one "%d" or "%0Nd" (N from 1
// to 9) in its file name and no other '%', ending in ".png" or ".ppm".
int parse_output(const char *output)
{
    size_t length = std::strlen(output);
    const char *slash = std::strrchr(output, '/');
    size_t name_at = slash ? static_cast<size_t>(slash - output) + 1 : 0;
    if (name_at == length) {
        std::fprintf(stderr, "tunnel-record: output names a directory: %s\n", output);
        return -1;
    }
    if (slash) {
        size_t dir_length = slash == output ? 1 : static_cast<size_t>(slash - output);
        if (dir_length >= sizeof g_capture.directory) {
            std::fprintf(stderr, "tunnel-record: output path too long: %s\n", output);
            return -1;
        }
        std::memcpy(g_capture.directory, output, dir_length);
        g_capture.directory[dir_length] = '\0';
    } else {
        std::strcpy(g_capture.directory, ".");
    }

    const char *percent = std::strchr(output, '%');
    if (!percent) {
        if (!ends_with(output, length, ".gif")) {
            std::fprintf(stderr,
                         "tunnel-record: unknown output format: %s (use .gif, or a frame "
                         "pattern with %%d ending in .png or .ppm)\n",
                         output);
            return -1;
        }
        g_capture.kind = CAPTURE_GIF;
        return 0;
    }

    size_t at = static_cast<size_t>(percent - output);
    size_t i = at + 1;
    int width = 0;
    if (output[i] == '0' && output[i + 1] >= '1' && output[i + 1] <= '9') {
        width = output[i + 1] - '0';
        i += 2;
    }
    if (at < name_at || output[i] != 'd' || std::strchr(output + i, '%')) {
        std::fprintf(stderr,
                     "tunnel-record: bad frame pattern: %s (one %%d or %%0Nd in the file "
                     "name, N from 1 to 9, and no other %%)\n",
                     output);
        return -1;
    }
    if (ends_with(output, length, ".png")) {
        g_capture.kind = CAPTURE_PNG;
    } else if (ends_with(output, length, ".ppm")) {
        g_capture.kind = CAPTURE_PPM;
    } else {
        std::fprintf(stderr, "tunnel-record: a frame pattern must end in .png or .ppm: %s\n",
                     output);
        return -1;
    }
    g_capture.number_at = static_cast<int>(at);
    g_capture.number_end = static_cast<int>(i + 1);
    g_capture.number_width = width;
    return 0;
}

// The file name of frame n under the pattern; -1 when it would not fit.
int frame_path(int n, char *path, size_t size)
{
    const char *out = g_capture.output;
    char number[32];
    std::snprintf(number, sizeof number, "%0*d", g_capture.number_width, n);
    int written = std::snprintf(path, size, "%.*s%s%s", g_capture.number_at, out, number,
                                out + g_capture.number_end);
    return written < 0 || static_cast<size_t>(written) >= size ? -1 : 0;
}

// Creates an empty temporary file in the output directory, with the mode a
// plainly created file would get. The descriptor, or -1 with errno set.
int make_temp(const char *final_path, char *temp, size_t size)
{
    const char *slash = std::strrchr(final_path, '/');
    const char *base = slash ? slash + 1 : final_path;
    int written = std::snprintf(temp, size, "%s/.%s.XXXXXX", g_capture.directory, base);
    if (written < 0 || static_cast<size_t>(written) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkstemp(temp);
    if (fd < 0)
        return -1;
    if (fchmod(fd, g_capture.file_mode) != 0) {
        int error = errno;
        close(fd);
        unlink(temp);
        errno = error;
        return -1;
    }
    return fd;
}

// make_temp with the interrupts held off until the new file is marked live,
// so that no interrupt can fall between its creation and its marking.
int make_live_temp(const char *final_path, char *temp, size_t size, volatile sig_atomic_t *live)
{
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (int sig : INTERRUPTS)
        sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    int fd = make_temp(final_path, temp, size);
    *live = fd >= 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return fd;
}

void expand_rgb(const uint8_t *palette)
{
    for (int k = 0; k < SCREEN_PIXELS; ++k) {
        const uint8_t *entry = palette + 3 * g_capture.indices[k];
        g_capture.rgb[3 * k] = entry[0];
        g_capture.rgb[3 * k + 1] = entry[1];
        g_capture.rgb[3 * k + 2] = entry[2];
    }
}

int write_ppm(FILE *file, const uint8_t *palette)
{
    expand_rgb(palette);
    std::fprintf(file, "P6\n%d %d\n255\n", SCREEN_WIDTH, SCREEN_HEIGHT);
    std::fwrite(g_capture.rgb, 1, sizeof g_capture.rgb, file);
    return std::ferror(file) ? -1 : 0;
}

void png_failed(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

// An indexed PNG with all 256 palette entries and a 5:6 pixel aspect, so the
// 320x200 picture shows at the 4:3 of the screen it was made for.
int write_png(FILE *file, const uint8_t *palette)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed,
                                              png_warned);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = palette[3 * i];
        colours[i].green = palette[3 * i + 1];
        colours[i].blue = palette[3 * i + 2];
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        png_write_row(png, g_capture.indices + y * SCREEN_WIDTH);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::ferror(file) ? -1 : 0;
}

void write_frame_file(const uint8_t *palette)
{
    char path[CAPTURE_PATH_MAX];
    char *temp = g_capture.frame_temp;
    if (frame_path(g_capture.captured, path, sizeof path) != 0) {
        fail(g_capture.output, ENAMETOOLONG);
        return;
    }
    int fd = make_live_temp(path, temp, sizeof g_capture.frame_temp, &g_capture.frame_temp_live);
    if (fd < 0) {
        fail(path, errno);
        return;
    }
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        unlink(temp);
        g_capture.frame_temp_live = 0;
        fail(path, error);
        return;
    }
    errno = EIO;
    int status = g_capture.kind == CAPTURE_PNG ? write_png(file, palette)
                                               : write_ppm(file, palette);
    int error = errno;
    if (std::fclose(file) != 0 && status == 0) {
        status = -1;
        error = errno;
    }
    if (status == 0 && std::rename(temp, path) != 0) {
        status = -1;
        error = errno;
    }
    if (status != 0) {
        unlink(temp);
        fail(path, error);
    }
    g_capture.frame_temp_live = 0;
}

// Removes the frame files this recording has completed, so a failed run does
// not leave a shorter sequence that looks whole.
void remove_frame_files(void)
{
    char path[CAPTURE_PATH_MAX];
    for (int n = 0; n < g_capture.captured; ++n) {
        if (frame_path(n, path, sizeof path) == 0)
            unlink(path);
    }
}

int gif_fail(int error)
{
    const char *why = GifErrorString(error);
    fail_because(g_capture.output, why ? why : "GIF encoder error");
    return -1;
}

ColorMapObject *gif_colour_map(const uint8_t *palette)
{
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].Red = palette[3 * i];
        colours[i].Green = palette[3 * i + 1];
        colours[i].Blue = palette[3 * i + 2];
    }
    return GifMakeMapObject(256, colours);
}

// The screen descriptor with the first frame's palette as the global colour
// map, then the application extension that makes viewers loop forever.
int gif_start(const uint8_t *palette)
{
    GifFileType *gif = g_capture.gif;
    ColorMapObject *map = gif_colour_map(palette);
    if (!map)
        return gif_fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    EGifSetGifVersion(gif, true);
    int status = EGifPutScreenDesc(gif, SCREEN_WIDTH, SCREEN_HEIGHT, 8, 0, map);
    GifFreeMapObject(map);
    if (status != GIF_OK)
        return gif_fail(gif->Error);
    static const unsigned char loop_forever[3] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, loop_forever) != GIF_OK ||
        EGifPutExtensionTrailer(gif) != GIF_OK)
        return gif_fail(gif->Error);
    std::memcpy(g_capture.gif_palette, palette, sizeof g_capture.gif_palette);
    g_capture.gif_started = 1;
    return 0;
}

// One frame: its delay, then the image, with a local colour map only when the
// palette differs from the global one.
void gif_frame(const uint8_t *palette)
{
    GifFileType *gif = g_capture.gif;
    if (!g_capture.gif_started && gif_start(palette) != 0)
        return;
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = g_capture.delay_cs;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK) {
        gif_fail(gif->Error);
        return;
    }
    ColorMapObject *local = nullptr;
    if (std::memcmp(palette, g_capture.gif_palette, sizeof g_capture.gif_palette) != 0) {
        local = gif_colour_map(palette);
        if (!local) {
            gif_fail(E_GIF_ERR_NOT_ENOUGH_MEM);
            return;
        }
    }
    int status = EGifPutImageDesc(gif, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, false, local);
    GifFreeMapObject(local);
    if (status != GIF_OK) {
        gif_fail(gif->Error);
        return;
    }
    if (EGifPutLine(gif, g_capture.indices, SCREEN_PIXELS) != GIF_OK)
        gif_fail(gif->Error);
}

void reset_state(void)
{
    g_capture.kind = CAPTURE_GIF;
    g_capture.output = nullptr;
    g_capture.number_at = 0;
    g_capture.number_end = 0;
    g_capture.number_width = 0;
    g_capture.directory[0] = '\0';
    g_capture.frames_wanted = 0;
    g_capture.delay_cs = 3;
    g_capture.progress = 0;
    g_capture.progress_shown = 0;
    g_capture.mode = 0x03;
    g_capture.skip_next = 0;
    g_capture.captured = 0;
    g_capture.failed = 0;
    g_capture.error_path[0] = '\0';
    g_capture.error_reason[0] = '\0';
    g_capture.gif = nullptr;
    g_capture.gif_temp[0] = '\0';
    g_capture.gif_temp_live = 0;
    g_capture.frame_temp_live = 0;
    g_capture.gif_started = 0;
}

int capture_open(const PcConfig *config)
{
    reset_state();
    if (!config->capture_output || !config->capture_output[0]) {
        std::fprintf(stderr, "tunnel-record: no output file given\n");
        return -1;
    }
    if (config->capture_frames < 0 || config->capture_delay_cs < 0 ||
        config->capture_delay_cs > 65535) {
        std::fprintf(stderr, "tunnel-record: bad frame count or delay\n");
        return -1;
    }
    g_capture.output = config->capture_output;
    g_capture.frames_wanted = config->capture_frames;
    g_capture.delay_cs = config->capture_delay_cs;
    g_capture.progress = config->capture_progress;
    if (parse_output(g_capture.output) != 0)
        return -1;

    mode_t mask = umask(0);
    umask(mask);
    g_capture.file_mode = static_cast<mode_t>(0666 & ~mask);

    struct stat info;
    if (g_capture.kind == CAPTURE_GIF && stat(g_capture.output, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "tunnel-record: output names a directory: %s\n", g_capture.output);
        return -1;
    }

    // Proves now that the directory takes new files, so an unwritable output
    // fails before anything runs. The GIF keeps its temporary; a pattern's
    // probe is removed again.
    char first[CAPTURE_PATH_MAX];
    const char *name = g_capture.output;
    if (g_capture.kind != CAPTURE_GIF) {
        if (frame_path(0, first, sizeof first) != 0) {
            std::fprintf(stderr, "tunnel-record: output path too long: %s\n", g_capture.output);
            return -1;
        }
        name = first;
    }
    install_interrupt_handlers();
    volatile sig_atomic_t *live = g_capture.kind == CAPTURE_GIF ? &g_capture.gif_temp_live
                                                                : &g_capture.frame_temp_live;
    char *probe = g_capture.kind == CAPTURE_GIF ? g_capture.gif_temp : g_capture.frame_temp;
    int fd = make_live_temp(name, probe, CAPTURE_PATH_MAX, live);
    if (fd < 0) {
        remove_interrupt_handlers();
        std::fprintf(stderr, "tunnel-record: cannot write %s: %s\n", name, std::strerror(errno));
        return -1;
    }
    if (g_capture.kind != CAPTURE_GIF) {
        close(fd);
        unlink(probe);
        *live = 0;
        return 0;
    }
    int error = 0;
    g_capture.gif = EGifOpenFileHandle(fd, &error);
    if (!g_capture.gif) {
        close(fd);
        unlink(probe);
        *live = 0;
        remove_interrupt_handlers();
        const char *why = GifErrorString(error);
        std::fprintf(stderr, "tunnel-record: cannot write %s: %s\n", name,
                     why ? why : "GIF encoder error");
        return -1;
    }
    return 0;
}

int capture_set_mode(int mode)
{
    g_capture.mode = mode;
    if (mode == 0x13)
        g_capture.skip_next = 1;
    return 0;
}

void capture_refresh(const uint8_t *video_memory, const uint8_t *palette_rgb8)
{
    if (g_capture.mode != 0x13)
        return;
    if (g_capture.skip_next) {
        g_capture.skip_next = 0;
        return;
    }
    if (g_capture.failed || g_capture.captured >= g_capture.frames_wanted)
        return;
    std::memcpy(g_capture.indices, video_memory, SCREEN_PIXELS);
    if (g_capture.kind == CAPTURE_GIF)
        gif_frame(palette_rgb8);
    else
        write_frame_file(palette_rgb8);
    if (g_capture.failed)
        return;
    ++g_capture.captured;
    if (g_capture.progress) {
        std::fprintf(stderr, "\rrecording frame %d/%d", g_capture.captured,
                     g_capture.frames_wanted);
        std::fflush(stderr);
        g_capture.progress_shown = 1;
    }
}

int capture_key_waiting(void)
{
    // A failed write ends the run at once: nothing more can be kept.
    return g_capture.failed || g_capture.captured >= g_capture.frames_wanted;
}

int finish_capture(void)
{
    if (g_capture.progress_shown) {
        std::fputc('\n', stderr);
        g_capture.progress_shown = 0;
    }
    if (g_capture.gif) {
        int error = 0;
        int status = EGifCloseFile(g_capture.gif, &error);
        g_capture.gif = nullptr;
        if (status != GIF_OK && g_capture.captured > 0)
            gif_fail(error);
        // With no frame recorded (start-up failed) there is nothing to keep.
        if (g_capture.failed || g_capture.captured == 0) {
            unlink(g_capture.gif_temp);
        } else if (std::rename(g_capture.gif_temp, g_capture.output) != 0) {
            fail(g_capture.output, errno);
            unlink(g_capture.gif_temp);
        }
        g_capture.gif_temp_live = 0;
        g_capture.gif_temp[0] = '\0';
    } else if (g_capture.failed) {
        remove_frame_files();
    }
    if (g_capture.failed) {
        std::fprintf(stderr, "tunnel-record: cannot write %s: %s\n", g_capture.error_path,
                     g_capture.error_reason);
        return -1;
    }
    return 0;
}

int capture_close(void)
{
    int status = finish_capture();
    remove_interrupt_handlers();
    return status;
}

} // namespace

const DisplayBackend display_capture = {
    "capture", capture_open, capture_set_mode, capture_refresh, capture_key_waiting, capture_close,
};
