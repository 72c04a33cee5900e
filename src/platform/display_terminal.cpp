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
// its default action. Frames go out through a private non-blocking
// descriptor of the terminal: a frame that the terminal has not taken yet is
// finished first and newer frames are skipped meanwhile, so a slow terminal
// costs frames, never the emulated PC's pace.
#include "platform/display.h"
#include "platform/pc.h"
#include "platform/term_encode.h"

#include "common/alloc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char ENTER_GRAPHICS[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
const char LEAVE_GRAPHICS[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
const int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];
const int DEFAULT_COLS = 80; // a terminal that reports no size
const int DEFAULT_ROWS = 24;

struct TerminalState {
    volatile sig_atomic_t raw = 0;      // keyboard settings changed, saved ones below
    volatile sig_atomic_t graphics = 0; // alternate screen entered, cursor hidden
    volatile sig_atomic_t gone = 0;     // the terminal hung up: nothing more to write
    int out_fd = -1;                    // the terminal, opened anew with O_NONBLOCK
    int truecolour = 0;
    int exit_hook = 0;                  // the exit handler is registered
    struct termios saved = {};
    struct sigaction previous[SIGNAL_COUNT] = {};
    int handlers = 0;                   // the signal handlers are installed
    TermScreen *screen = nullptr;      // what the terminal shows, for its size below
    int screen_cols = 0;
    int screen_rows = 0;
    char *buffer = nullptr;             // the frame on its way to the terminal
    size_t buffer_size = 0;
    size_t pending_start = 0;           // bytes [start, end) not yet taken
    size_t pending_end = 0;
    const char *stats_path = nullptr;   // TUNNEL_TERMINAL_STATS: where to report output figures
    unsigned long frames = 0;           // frames handed to the terminal
    unsigned long skipped = 0;          // refreshes while a frame was still pending
    unsigned long long bytes = 0;       // frame bytes taken by the terminal
    struct timespec first_frame = {};
    struct timespec last_frame = {};
};
TerminalState g_term;

// Writes all of the bytes, waiting for the terminal a short while at most;
// safe in a signal handler. Marks the terminal gone when it has hung up.
void write_with_patience(const char *bytes, size_t length)
{
    int tries = 0;
    while (length > 0 && !g_term.gone) {
        ssize_t written = write(g_term.out_fd, bytes, length);
        if (written > 0) {
            bytes += written;
            length -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && tries++ < 20) {
            struct pollfd out = {g_term.out_fd, POLLOUT, 0};
            poll(&out, 1, 50);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            g_term.gone = 1;
        return;
    }
}

// Puts the terminal back as the program found it; safe in a signal handler.
// Whatever part of a frame the terminal has not taken is dropped: the escape
// that follows ends any code cut short.
void restore_terminal(void)
{
    if (g_term.graphics) {
        write_with_patience(LEAVE_GRAPHICS, sizeof LEAVE_GRAPHICS - 1);
        g_term.graphics = 0;
    }
    if (g_term.raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_term.saved);
        g_term.raw = 0;
    }
}

void on_fatal_signal(int signal_number)
{
    int saved_errno = errno;
    restore_terminal();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    errno = saved_errno; // reached only when the default action is to continue
}

void at_exit_restore(void)
{
    restore_terminal();
}

void install_handlers(void)
{
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : HANDLED_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        sigaction(HANDLED_SIGNALS[i], &action, &g_term.previous[i]);
    g_term.handlers = 1;
}

void remove_handlers(void)
{
    if (!g_term.handlers)
        return;
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        sigaction(HANDLED_SIGNALS[i], &g_term.previous[i], nullptr);
    g_term.handlers = 0;
}

int refuse(const PcConfig *config, const char *why)
{
    if (config == nullptr || config->display != PC_DISPLAY_AUTO)
        std::fprintf(stderr, "terminal display: %s\n", why);
    return -1;
}

// Hands the terminal as much of the pending frame as it takes without waiting.
void flush_pending(void)
{
    while (g_term.pending_start < g_term.pending_end && !g_term.gone) {
        ssize_t written = write(g_term.out_fd, g_term.buffer + g_term.pending_start,
                                g_term.pending_end - g_term.pending_start);
        if (written > 0) {
            g_term.pending_start += static_cast<size_t>(written);
            g_term.bytes += static_cast<unsigned long long>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            g_term.gone = 1;
        }
    }
    if (g_term.pending_start >= g_term.pending_end)
        g_term.pending_start = g_term.pending_end = 0;
}

void terminal_size(int *cols, int *rows)
{
    struct winsize size = {};
    if (ioctl(g_term.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        *cols = size.ws_col;
        *rows = size.ws_row;
    } else {
        *cols = DEFAULT_COLS;
        *rows = DEFAULT_ROWS;
    }
}

// Keeps the screen record and the buffer sized for the terminal as it is now;
// a new size starts from a cleared terminal. 0, or -1 when out of memory.
int follow_size(void)
{
    int cols, rows;
    terminal_size(&cols, &rows);
    if (g_term.screen != nullptr && cols == g_term.screen_cols && rows == g_term.screen_rows)
        return 0;
    term_screen_free(g_term.screen);
    g_term.screen = term_screen_create(cols, rows, g_term.truecolour);
    g_term.screen_cols = cols;
    g_term.screen_rows = rows;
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

int terminal_open(const PcConfig *config)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return refuse(config, "standard input and output must both be terminals");
    struct termios raw;
    if (tcgetattr(STDIN_FILENO, &g_term.saved) != 0)
        return refuse(config, "cannot read the terminal's settings");

    // A description of our own, so that O_NONBLOCK does not reach the shell.
    g_term.out_fd = -1;
    const char *name = ttyname(STDOUT_FILENO);
    if (name != nullptr)
        g_term.out_fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (g_term.out_fd < 0)
        return refuse(config, "cannot open the terminal for output");

    raw = g_term.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_term.gone = 0;
    g_term.graphics = 0;
    install_handlers();
    if (!g_term.exit_hook) {
        std::atexit(at_exit_restore);
        g_term.exit_hook = 1;
    }
    g_term.raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        g_term.raw = 0;
        remove_handlers();
        close(g_term.out_fd);
        g_term.out_fd = -1;
        return refuse(config, "cannot change the terminal's settings");
    }
    const char *colourterm = std::getenv("COLORTERM");
    g_term.truecolour = colourterm != nullptr &&
                        (std::strcmp(colourterm, "truecolor") == 0 || std::strcmp(colourterm, "24bit") == 0);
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
        g_term.pending_start = g_term.pending_end = 0;
        if (g_term.screen != nullptr)
            term_screen_invalidate(g_term.screen);
        if (!g_term.graphics) {
            g_term.graphics = 1;
            write_with_patience(ENTER_GRAPHICS, sizeof ENTER_GRAPHICS - 1);
        }
        return 0;
    }
    // Text mode: whatever of a frame is still pending is dropped.
    g_term.pending_start = g_term.pending_end = 0;
    if (g_term.graphics) {
        write_with_patience(LEAVE_GRAPHICS, sizeof LEAVE_GRAPHICS - 1);
        g_term.graphics = 0;
    }
    return 0;
}

void terminal_refresh(const uint8_t *video_memory, const uint8_t *palette_rgb8)
{
    if (!g_term.graphics || g_term.gone)
        return;
    flush_pending();
    if (g_term.pending_end != 0) {
        ++g_term.skipped;
        return;
    }
    if (follow_size() != 0)
        return;
    size_t length = term_encode_frame(g_term.screen, video_memory, palette_rgb8, g_term.buffer);
    if (g_term.frames == 0)
        clock_gettime(CLOCK_MONOTONIC, &g_term.first_frame);
    clock_gettime(CLOCK_MONOTONIC, &g_term.last_frame);
    ++g_term.frames;
    g_term.pending_start = 0;
    g_term.pending_end = length;
    flush_pending();
}

int terminal_key_waiting(void)
{
    if (g_term.gone)
        return 1;
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&in, 1, 0);
    if (ready < 0)
        return 0;
    // A byte ready, or a terminal that hung up: either ends the demo.
    return ready > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int terminal_close(void)
{
    restore_terminal();
    remove_handlers();
    write_stats();
    term_screen_free(g_term.screen);
    g_term.screen = nullptr;
    mem_free(g_term.buffer);
    g_term.buffer = nullptr;
    g_term.buffer_size = 0;
    g_term.pending_start = g_term.pending_end = 0;
    if (g_term.out_fd >= 0)
        close(g_term.out_fd);
    g_term.out_fd = -1;
    return 0;
}

} // namespace

const DisplayBackend display_terminal = {"terminal", terminal_open, terminal_set_mode, terminal_refresh,
                                         terminal_key_waiting, terminal_close};
