// The terminal display: the emulated VGA's picture drawn in the terminal the
// program runs in, and the terminal's keyboard as the console's keyboard.
//
// What it models: a monitor and a keyboard. The monitor is the terminal's
// alternate screen, entered at the switch to mode 0x13 and left at the switch
// back to text mode, so the shell's screen comes back as it was. The keyboard
// is standard input, switched from power-on to non-canonical, no-echo input
// so that a single key press is waiting at once; it is only ever polled,
// never read, and its settings are restored without flushing, so the key that
// ended the demo stays waiting for the shell.
//
// The terminal is never left broken: close(), an exit handler, and handlers
// for SIGINT, SIGTERM, SIGHUP and SIGQUIT all restore the settings, leave the
// alternate screen and show the cursor; a signal then ends the program with
// its default action. Ctrl-Z (SIGTSTP) hands the terminal back the same way
// while the program is stopped and takes it again when it continues. A
// signal that the program was started with ignored stays ignored. Writes
// to a terminal raise no SIGPIPE; a terminal that hung up (EIO) ends the
// demo as a key does.
//
// The picture takes the colours the terminal's terminfo entry and COLORTERM
// allow, and the cell shape the terminal reports in pixels (else cells twice
// as tall as wide); however large the terminal, the picture takes at most
// as many cells as it has information for, centred on black.
//
// Frames go out from a writer thread through a private non-blocking
// descriptor of the terminal (O_NONBLOCK there does not reach the shell).
// The console question only copies video memory and the palette into the
// latest-frame slot; the writer encodes the latest frame against what the
// terminal already shows and hands it over in one write while the terminal
// takes it. A frame that arrives while one is being written replaces the one
// waiting, so a slow terminal costs frames, never the emulated PC's pace.
#include "display/display_terminal.h"
#include "term_colours.h"
#include "term_encode.h"
#include "term_settings.h"

#include "common/alloc.h"
#include "common/screen.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char ENTER_GRAPHICS[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
// Ends a synchronized update that a frame cut short may have left open.
const char LEAVE_GRAPHICS[] = "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?1049l";
const int DEFAULT_COLS = 80; // a terminal that reports no size
const int DEFAULT_ROWS = 24;
const size_t SNAPSHOT_SIZE = SCREEN_PIXELS + 768; // video memory, then the palette
const int WAIT_MS = 50;      // one wait for a terminal that takes nothing
const int PATIENCE = 20;     // waits before the restore gives up on the terminal

struct TerminalState {
    // Shared with the signal handlers and the writer thread.
    volatile sig_atomic_t graphics = 0; // alternate screen entered, cursor hidden
    volatile sig_atomic_t stopped_graphics = 0; // graphics was on when Ctrl-Z came
    std::atomic<int> gone{0};           // the terminal hung up: nothing more to write
    std::atomic<int> quit{0};           // the writer must stop at once
    std::atomic<int> hold{0};           // the writer must not write (suspended)
    std::atomic<int> redraw{0};         // the terminal's picture was disturbed
    std::atomic<int> writing{0};        // the writer is inside a write to the terminal
    int out_fd = -1;                    // the terminal, opened anew with O_NONBLOCK

    int colours = 0;                    // the TermColours the picture is drawn in

    // The latest-frame slot, guarded by lock.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    pthread_t writer = {};
    int writer_running = 0;
    uint8_t *latest = nullptr;          // SNAPSHOT_SIZE bytes from the last refresh
    uint8_t *working = nullptr;         // the writer's copy of the frame it encodes
    int frame_waiting = 0;              // latest holds a frame not yet taken
    unsigned long skipped = 0;          // frames replaced before the writer took them

    // The writer's own.
    TermScreen *screen = nullptr;       // what the terminal shows, for its shape below
    TermShape screen_shape = {};
    char *buffer = nullptr;             // the encoded frame
    size_t buffer_size = 0;
    unsigned long frames = 0;           // frames the terminal took whole
    unsigned long long bytes = 0;       // frame bytes the terminal took
    struct timespec first_frame = {};
    struct timespec last_frame = {};

    const char *stats_path = nullptr;   // TUNNEL_TERMINAL_STATS: where to append output figures
};
TerminalState g_term;

// Writes bytes to the terminal without ever waiting long. Stops, for the
// writer, when it is told to quit or hold; and after `patience` waits of
// WAIT_MS for a terminal that takes nothing (-1: no limit). Marks the
// terminal gone when it hung up. Returns the bytes the terminal took. Safe
// in a signal handler.
size_t write_terminal(const char *bytes, size_t length, int patience, int for_writer)
{
    size_t taken = 0;
    int waits = 0;
    while (taken < length && !g_term.gone.load()) {
        if (for_writer && (g_term.quit.load() || g_term.hold.load()))
            break;
        ssize_t written = write(g_term.out_fd, bytes + taken, length - taken);
        if (written > 0) {
            taken += static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (patience >= 0 && waits++ >= patience)
                break;
            struct pollfd out = {g_term.out_fd, POLLOUT, 0};
            poll(&out, 1, WAIT_MS);
        } else {
            g_term.gone.store(1);
        }
    }
    return taken;
}

// Stops the writer's output where it is (for good, or while suspended);
// safe in a signal handler. The writer notices the flag before its next
// write, and a write under way is waited for, so nothing of a frame follows
// what is written next.
void silence_writer(std::atomic<int> *flag)
{
    flag->store(1);
    for (int i = 0; i < PATIENCE * WAIT_MS && g_term.writing.load(); ++i)
        poll(nullptr, 0, 1);
}

// The shell's screen back, once the writer is silent; safe in a signal
// handler. Whatever part of a frame the terminal has not taken is dropped:
// the escape that follows ends any code cut short. The keyboard's settings
// follow (term_settings).
void hand_back_screen(void)
{
    if (g_term.out_fd >= 0)
        tcflow(g_term.out_fd, TCOON); // output stopped by the user: let it go again
    if (g_term.graphics) {
        write_terminal(LEAVE_GRAPHICS, sizeof LEAVE_GRAPHICS - 1, PATIENCE, 0);
        g_term.graphics = 0;
    }
}

// The display's part of handing the terminal back at a signal or the exit:
// the writer stops for good, or, for Ctrl-Z, holds while the program is
// stopped.
void on_hand_back(int stopping)
{
    if (stopping)
        g_term.stopped_graphics = g_term.graphics;
    silence_writer(stopping ? &g_term.hold : &g_term.quit);
    hand_back_screen();
}

// After Ctrl-Z, when the program continues: the picture again, redrawn.
void on_take_again(void)
{
    if (g_term.stopped_graphics) {
        write_terminal(ENTER_GRAPHICS, sizeof ENTER_GRAPHICS - 1, PATIENCE, 0);
        g_term.graphics = 1;
    }
    g_term.redraw.store(1);
    g_term.hold.store(0);
}

// Puts the terminal back as the program found it.
void restore_terminal(void)
{
    on_hand_back(0);
    term_settings_restore();
}

// A display that is only being tried stays quiet when it cannot open.
int refuse(int quiet, const char *why)
{
    if (!quiet)
        std::fprintf(stderr, "tunnel: terminal display: %s\n", why);
    return -1;
}

// The terminal's size in cells, and the shape of a cell from the size in
// pixels where the terminal reports one (most leave it 0), else 1 by 2.
TermShape terminal_shape(void)
{
    TermShape shape = {DEFAULT_COLS, DEFAULT_ROWS, 1, 2};
    struct winsize size = {};
    if (ioctl(g_term.out_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return shape;
    shape.cols = size.ws_col;
    shape.rows = size.ws_row;
    const int cell_width = size.ws_xpixel / size.ws_col;
    const int cell_height = size.ws_ypixel / size.ws_row;
    if (cell_width > 0 && cell_height > 0) {
        shape.cell_width = cell_width;
        shape.cell_height = cell_height;
    }
    return shape;
}

// The writer's: keeps the screen record and the buffer sized for the
// terminal as it is now; a new size starts from a cleared terminal. 0, or -1
// when out of memory.
int follow_size(void)
{
    TermShape shape = terminal_shape();
    const TermShape &now = g_term.screen_shape;
    if (g_term.screen != nullptr && shape.cols == now.cols && shape.rows == now.rows &&
        shape.cell_width == now.cell_width && shape.cell_height == now.cell_height)
        return 0;
    term_screen_free(g_term.screen);
    g_term.screen = term_screen_create(&shape, g_term.colours);
    g_term.screen_shape = shape;
    if (g_term.screen == nullptr)
        return -1;
    size_t needed = term_screen_capacity(g_term.screen);
    if (needed > g_term.buffer_size) {
        mem_free(g_term.buffer);
        g_term.buffer = static_cast<char *>(mem_alloc(needed));
        g_term.buffer_size = g_term.buffer != nullptr ? needed : 0;
        if (g_term.buffer == nullptr) {
            term_screen_free(g_term.screen);
            g_term.screen = nullptr;
            return -1;
        }
    }
    return 0;
}

void *writer_main(void *)
{
    for (;;) {
        pthread_mutex_lock(&g_term.lock);
        while (!g_term.frame_waiting && !g_term.quit.load())
            pthread_cond_wait(&g_term.wake, &g_term.lock);
        if (g_term.quit.load()) {
            pthread_mutex_unlock(&g_term.lock);
            return nullptr;
        }
        uint8_t *frame = g_term.latest;
        g_term.latest = g_term.working;
        g_term.working = frame;
        g_term.frame_waiting = 0;
        pthread_mutex_unlock(&g_term.lock);

        if (g_term.gone.load() || follow_size() != 0)
            continue;
        if (g_term.redraw.exchange(0))
            term_screen_invalidate(g_term.screen);
        size_t length = term_encode_frame(g_term.screen, frame, frame + SCREEN_PIXELS, g_term.buffer);
        // Announce the write before the last look at quit, so that a restore
        // either sees this write under way or stops it before it starts.
        g_term.writing.store(1);
        size_t taken = write_terminal(g_term.buffer, length, -1, 1);
        g_term.writing.store(0);
        g_term.bytes += taken;
        if (taken < length) {
            g_term.redraw.store(1); // cut short: what the terminal shows is not known
            continue;
        }
        if (g_term.frames++ == 0)
            clock_gettime(CLOCK_MONOTONIC, &g_term.first_frame);
        clock_gettime(CLOCK_MONOTONIC, &g_term.last_frame);
    }
}

// Starts the writer with the fatal signals blocked in it, so that their
// handlers run on the program's own thread. 0, or -1.
int start_writer(void)
{
    if (g_term.writer_running)
        return 0;
    if (g_term.latest == nullptr) {
        g_term.latest = static_cast<uint8_t *>(mem_alloc(SNAPSHOT_SIZE));
        g_term.working = static_cast<uint8_t *>(mem_alloc(SNAPSHOT_SIZE));
        if (g_term.latest == nullptr || g_term.working == nullptr)
            return -1;
    }
    g_term.quit.store(0);
    g_term.hold.store(0);
    g_term.redraw.store(0);
    g_term.frame_waiting = 0;
    if (g_term.screen != nullptr)
        term_screen_invalidate(g_term.screen);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    term_signals_add(&blocked);
    sigaddset(&blocked, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    int failed = pthread_create(&g_term.writer, nullptr, writer_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed != 0)
        return -1;
    g_term.writer_running = 1;
    return 0;
}

void stop_writer(void)
{
    if (!g_term.writer_running)
        return;
    pthread_mutex_lock(&g_term.lock);
    g_term.quit.store(1);
    pthread_cond_signal(&g_term.wake);
    pthread_mutex_unlock(&g_term.lock);
    pthread_join(g_term.writer, nullptr);
    g_term.writer_running = 0;
}

void write_stats(void)
{
    if (g_term.stats_path == nullptr)
        return;
    std::FILE *file = std::fopen(g_term.stats_path, "a");
    if (file == nullptr)
        return;
    double seconds = static_cast<double>(g_term.last_frame.tv_sec - g_term.first_frame.tv_sec) +
                     1e-9 * static_cast<double>(g_term.last_frame.tv_nsec - g_term.first_frame.tv_nsec);
    std::fprintf(file, "frames %lu skipped %lu bytes %llu seconds %.3f\n", g_term.frames,
                 g_term.skipped, g_term.bytes, seconds);
    std::fclose(file);
}

int terminal_open(int quiet)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return refuse(quiet, "standard input and output must both be terminals");
    const char *term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0)
        return refuse(quiet, "a dumb terminal (TERM=dumb) cannot show the picture");
    g_term.colours = term_colours_of_terminal(term, std::getenv("COLORTERM"), STDOUT_FILENO);
    if (g_term.colours == 0) {
        if (!quiet)
            std::fprintf(stderr, "tunnel: terminal display: the terminal (TERM=%s) shows no colours\n", term);
        return -1;
    }
    if (term_settings_save() != 0)
        return refuse(quiet, "cannot read the terminal's settings");

    // A description of our own, so that O_NONBLOCK does not reach the shell.
    const char *name = ttyname(STDOUT_FILENO);
    g_term.out_fd = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (g_term.out_fd < 0)
        return refuse(quiet, "cannot open the terminal for output");

    g_term.gone.store(0);
    g_term.graphics = 0;
    term_signals_install(on_hand_back, on_take_again);
    if (term_settings_single_keys() != 0) {
        term_signals_remove();
        close(g_term.out_fd);
        g_term.out_fd = -1;
        return refuse(quiet, "cannot change the terminal's settings");
    }
    const char *stats = std::getenv("TUNNEL_TERMINAL_STATS");
    g_term.stats_path = stats != nullptr && stats[0] != '\0' ? stats : nullptr;
    g_term.frames = g_term.skipped = 0;
    g_term.bytes = 0;
    return 0;
}

int terminal_set_mode(int mode)
{
    if (g_term.out_fd < 0)
        return -1;
    if (mode == 0x13) {
        if (!g_term.graphics) {
            g_term.graphics = 1;
            write_terminal(ENTER_GRAPHICS, sizeof ENTER_GRAPHICS - 1, PATIENCE, 0);
        }
        if (start_writer() == 0)
            return 0;
        // The mode set is refused: the shell's screen comes back at once, so
        // that start-up's message shows on it.
        write_terminal(LEAVE_GRAPHICS, sizeof LEAVE_GRAPHICS - 1, PATIENCE, 0);
        g_term.graphics = 0;
        return -1;
    }
    // Text mode: the frame on its way is cut short, and the shell's screen
    // comes back.
    stop_writer();
    if (g_term.graphics) {
        write_terminal(LEAVE_GRAPHICS, sizeof LEAVE_GRAPHICS - 1, PATIENCE, 0);
        g_term.graphics = 0;
    }
    return 0;
}

void terminal_refresh(const uint8_t *video_memory, const uint8_t *palette_rgb8)
{
    if (!g_term.writer_running || g_term.gone.load())
        return;
    pthread_mutex_lock(&g_term.lock);
    std::memcpy(g_term.latest, video_memory, SCREEN_PIXELS);
    std::memcpy(g_term.latest + SCREEN_PIXELS, palette_rgb8, 768);
    if (g_term.frame_waiting)
        ++g_term.skipped;
    g_term.frame_waiting = 1;
    pthread_cond_signal(&g_term.wake);
    pthread_mutex_unlock(&g_term.lock);
}

int terminal_key_waiting(void)
{
    if (g_term.gone.load())
        return 1;
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&in, 1, 0);
    // A byte ready, or a terminal that hung up: either ends the demo.
    return ready > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int terminal_close(void)
{
    stop_writer();
    restore_terminal();
    term_signals_remove();
    write_stats();
    term_screen_free(g_term.screen);
    g_term.screen = nullptr;
    mem_free(g_term.buffer);
    g_term.buffer = nullptr;
    g_term.buffer_size = 0;
    mem_free(g_term.latest);
    mem_free(g_term.working);
    g_term.latest = g_term.working = nullptr;
    if (g_term.out_fd >= 0)
        close(g_term.out_fd);
    g_term.out_fd = -1;
    return 0;
}

} // namespace

const DisplayBackend display_terminal = {"terminal", terminal_open, terminal_set_mode, terminal_refresh,
                                         terminal_key_waiting, terminal_close};
