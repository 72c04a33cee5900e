// The trace of the emulated PC: one line for each request that the program
// makes of the machine, decoded in the hardware's own terms (trace_decode),
// in the phase of the run it belongs to.
//
// The console questions cut the run into frames: start-up lasts up to the
// first question, each "no key" opens the next frame, which ends with the
// next question, and a key waiting leads into shutdown. Frames 0 to 2 are
// written in full, one line a request; after them, frames whose lines are the
// same make one run, written as a single line with its frame numbers when a
// frame of another shape comes or the program ends. Lines go through a
// buffer that is written out when full, at least twice a second between
// frames, and at the end, so the trace costs the demo next to nothing.
#include "trace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "probe.h"
#include "trace_decode.h"

namespace {

enum : int {
    OUT_CAPACITY = 64 * 1024,
    LINE_CAPACITY = TRACE_LINE_CAPACITY,
    FRAME_TEXT_CAPACITY = 8 * 1024, // one frame's lines, to compare with the run
    FULL_FRAMES = 3,                // frames 0 to 2 are always written in full
    PATH_CAPACITY = 1024,
    TRACED_SIGNALS = 4,
};
const int TRACED_SIGNAL[TRACED_SIGNALS] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int64_t NS_PER_SECOND = 1000000000;
const int64_t FLUSH_EVERY_NS = NS_PER_SECOND / 2;

enum TracePhase {
    PHASE_START, // before the first console question
    PHASE_FRAME, // after a "no key": the program draws a frame
    PHASE_END,   // after a key waiting: shutdown
};

struct TraceCounts {
    long real_mode = 0; // DPMI 0x0300
    long maps = 0;      // DPMI 0x0800
    long frees = 0;     // DPMI 0x0801
    long other_dpmi = 0;
    long index_writes = 0; // port 0x3C8
    long data_writes = 0;  // port 0x3C9
    long other_ports = 0;
    long copies = 0;
    long questions = 0;
    long failed = 0;
    long long bytes_copied = 0;
    long entries = 0; // complete DAC triples
    long frames = 0;  // frames opened by a "no key"
};

struct TraceState {
    int fd = -1;
    int own_fd = 0; // a file opened here, closed at the end (not standard error)
    int all = 0;    // TUNNEL_TRACE_ALL: every frame in full
    char path[PATH_CAPACITY] = {};
    int write_error = 0; // errno of the first failed write; nothing more is written

    char out[OUT_CAPACITY] = {};
    int out_len = 0;
    volatile sig_atomic_t busy = 0; // the buffers are changing: a signal leaves them be
    int64_t last_flush = 0;

    int powered = 0;
    TracePhase phase = PHASE_START;
    long frame = 0; // the frame being drawn
    TraceCounts counts;

    // The frame being drawn, while it may still join a run: its lines.
    char frame_text[FRAME_TEXT_CAPACITY] = {};
    int frame_len = 0;
    int spilled = 0; // too long to compare: written in full as it goes

    // The open run of frames of one shape.
    int run_open = 0;
    long run_first = 0;
    long run_last = 0;
    char run_shape[FRAME_TEXT_CAPACITY] = {}; // its frame's lines
    int run_shape_len = 0;
    char run_line[FRAME_TEXT_CAPACITY + 64] = {}; // "frames A to B so far: ..."
    int run_line_len = 0;
    long run_line_last = 0; // the last frame that run_line tells of
    // The last frame of the open run that a signal already wrote out, so far,
    // when the program carried on after it (-1 when none): the run's line
    // then goes on from the frame after it, and no frame is told of twice.
    long run_out_to = -1;

    // DAC data bytes of the triple under way.
    uint8_t dac_bytes[3] = {};
    int dac_count = 0;
    int dac_entry = 0;

    int64_t mode13_since = -1; // when mode 0x13 was set, -1 when not in it
    int64_t mode13_ns = 0;

    char last[LINE_CAPACITY] = {};          // the last request's line
    char first_failure[LINE_CAPACITY] = {}; // the first refused request's line

    int handlers = 0;
    struct sigaction previous[TRACED_SIGNALS] = {};
};

TraceState g_trace;

int64_t now_ns(void)
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec;
}

// ---- output ----------------------------------------------------------------

// Async-signal-safe: writes everything or records the error and gives up.
void write_all(const char *data, size_t size)
{
    if (g_trace.fd < 0 || g_trace.write_error)
        return;
    while (size > 0) {
        const ssize_t n = write(g_trace.fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            g_trace.write_error = n < 0 ? errno : EIO;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void flush(void)
{
    g_trace.busy = 1;
    write_all(g_trace.out, static_cast<size_t>(g_trace.out_len));
    g_trace.out_len = 0;
    g_trace.busy = 0;
    g_trace.last_flush = now_ns();
}

void put(const char *text, size_t size)
{
    if (size > static_cast<size_t>(OUT_CAPACITY - g_trace.out_len))
        flush();
    if (size > static_cast<size_t>(OUT_CAPACITY)) {
        write_all(text, size);
        return;
    }
    g_trace.busy = 1;
    std::memcpy(g_trace.out + g_trace.out_len, text, size);
    g_trace.out_len += static_cast<int>(size);
    g_trace.busy = 0;
}

void put_text(const char *text)
{
    put(text, std::strlen(text));
}

// One whole line, printf-style, newline added.
void put_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void put_line(const char *format, ...)
{
    char line[LINE_CAPACITY + 128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof line) - 2)
        n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    put(line, static_cast<size_t>(n));
}

// ---- frames and runs ---------------------------------------------------------

void put_prefixed(const char *prefix, const char *text, size_t size)
{
    put_text(prefix);
    put(text, size);
    put("\n", 1);
}

// Writes lines ('\n' after each) of one frame in full.
void put_frame_lines(long frame, const char *text, int size)
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "frame %ld: ", frame);
    int start = 0;
    for (int i = 0; i < size; ++i) {
        if (text[i] != '\n')
            continue;
        put_prefixed(prefix, text + start, static_cast<size_t>(i - start));
        start = i + 1;
    }
}

// The open run's first frame not yet in the file.
long run_unwritten_first(void)
{
    return g_trace.run_out_to >= g_trace.run_first ? g_trace.run_out_to + 1 : g_trace.run_first;
}

// "frames FIRST to B: " and the run's lines joined by ", ", newline added.
int format_run(char *out, int capacity, long first, const char *label)
{
    int n = std::snprintf(out, static_cast<size_t>(capacity), "frames %ld to %ld%s: ", first,
                          g_trace.run_last, label);
    for (int i = 0; i < g_trace.run_shape_len && n < capacity - 3; ++i) {
        const char c = g_trace.run_shape[i];
        if (c != '\n') {
            out[n++] = c;
        } else if (i + 1 < g_trace.run_shape_len) {
            out[n++] = ',';
            out[n++] = ' ';
        }
    }
    out[n++] = '\n';
    return n;
}

void update_run_line(void)
{
    g_trace.busy = 1;
    const long first = run_unwritten_first();
    g_trace.run_line_len =
        first <= g_trace.run_last
            ? format_run(g_trace.run_line, static_cast<int>(sizeof g_trace.run_line), first,
                         " so far")
            : 0;
    g_trace.run_line_last = g_trace.run_last;
    g_trace.busy = 0;
}

void close_run(void)
{
    if (!g_trace.run_open)
        return;
    // From here on the run goes out through the buffer alone: a signal no
    // longer writes its line so far.
    g_trace.busy = 1;
    const long first = run_unwritten_first();
    g_trace.run_line_len = 0;
    g_trace.busy = 0;
    if (first == g_trace.run_last) {
        put_frame_lines(first, g_trace.run_shape, g_trace.run_shape_len);
    } else if (first < g_trace.run_last) {
        char line[sizeof g_trace.run_line];
        put(line, static_cast<size_t>(format_run(line, static_cast<int>(sizeof line), first, "")));
    }
    g_trace.busy = 1;
    g_trace.run_open = 0;
    g_trace.run_line_len = 0;
    g_trace.busy = 0;
}

int frame_in_full(void)
{
    return g_trace.all || g_trace.frame < FULL_FRAMES || g_trace.spilled;
}

// One decoded request, in the phase it belongs to.
void emit(const char *line)
{
    std::snprintf(g_trace.last, sizeof g_trace.last, "%s", line);
    const size_t size = std::strlen(line);
    if (g_trace.phase != PHASE_FRAME) {
        close_run(); // the frames are over: their run goes out first
        put_prefixed(g_trace.phase == PHASE_START ? "start-up: " : "shutdown: ", line, size);
        return;
    }
    if (!frame_in_full() && g_trace.frame_len + static_cast<int>(size) + 1 > FRAME_TEXT_CAPACITY) {
        // Too long to compare with a run: this frame goes out in full.
        close_run();
        put_frame_lines(g_trace.frame, g_trace.frame_text, g_trace.frame_len);
        g_trace.frame_len = 0;
        g_trace.spilled = 1;
    }
    if (frame_in_full()) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "frame %ld: ", g_trace.frame);
        put_prefixed(prefix, line, size);
        return;
    }
    std::memcpy(g_trace.frame_text + g_trace.frame_len, line, size);
    g_trace.frame_len += static_cast<int>(size);
    g_trace.frame_text[g_trace.frame_len++] = '\n';
}

void close_frame(void)
{
    if (!frame_in_full()) {
        if (g_trace.run_open && g_trace.run_shape_len == g_trace.frame_len &&
            std::memcmp(g_trace.run_shape, g_trace.frame_text, static_cast<size_t>(g_trace.frame_len)) == 0) {
            g_trace.run_last = g_trace.frame;
        } else {
            close_run();
            g_trace.busy = 1;
            std::memcpy(g_trace.run_shape, g_trace.frame_text, static_cast<size_t>(g_trace.frame_len));
            g_trace.run_shape_len = g_trace.frame_len;
            g_trace.run_first = g_trace.run_last = g_trace.frame;
            g_trace.run_out_to = -1;
            g_trace.run_open = 1;
            g_trace.busy = 0;
        }
        update_run_line();
    }
    g_trace.frame_len = 0;
    g_trace.spilled = 0;
    if (g_trace.out_len > 0 && now_ns() - g_trace.last_flush >= FLUSH_EVERY_NS)
        flush();
}

// ---- the DAC -----------------------------------------------------------------

void emit_dac_bytes(void)
{
    char line[LINE_CAPACITY];
    trace_describe_dac(g_trace.dac_bytes, g_trace.dac_count, g_trace.dac_entry, line);
    emit(line);
    g_trace.dac_count = 0;
}

// A new index or a mode set abandons a triple under way.
void drop_dac_bytes(void)
{
    if (g_trace.dac_count > 0)
        emit_dac_bytes();
}

void trace_port(const PcRequest *r)
{
    char line[LINE_CAPACITY];
    if (r->port == 0x3C8) {
        ++g_trace.counts.index_writes;
        drop_dac_bytes();
        trace_describe_port(r->port, r->value, line);
        emit(line);
        return;
    }
    if (r->port == 0x3C9) {
        ++g_trace.counts.data_writes;
        // Logged before the adapter takes the byte: the write index is still
        // the entry this triple lands in.
        if (g_trace.dac_count == 0)
            g_trace.dac_entry = pc_dac_write_index();
        g_trace.dac_bytes[g_trace.dac_count++] = r->value;
        if (g_trace.dac_count == 3) {
            ++g_trace.counts.entries;
            emit_dac_bytes();
        }
        return;
    }
    ++g_trace.counts.other_ports;
    trace_describe_port(r->port, r->value, line);
    emit(line);
}

// ---- the requests --------------------------------------------------------------

void note_failure(const char *line)
{
    ++g_trace.counts.failed;
    if (!g_trace.first_failure[0])
        std::snprintf(g_trace.first_failure, sizeof g_trace.first_failure, "%s", line);
}

void trace_dpmi(const PcRequest *r)
{
    switch (r->in.eax & 0xFFFF) {
    case 0x0300: ++g_trace.counts.real_mode; break;
    case 0x0800: ++g_trace.counts.maps; break;
    case 0x0801: ++g_trace.counts.frees; break;
    default: ++g_trace.counts.other_dpmi; break;
    }
    const int mode = trace_mode_set_by(r);
    if (mode >= 0) {
        drop_dac_bytes(); // the mode set restarted the DAC
        const int64_t now = now_ns();
        if (mode == 0x13 && g_trace.mode13_since < 0)
            g_trace.mode13_since = now;
        if (mode != 0x13 && g_trace.mode13_since >= 0) {
            g_trace.mode13_ns += now - g_trace.mode13_since;
            g_trace.mode13_since = -1;
        }
    }
    char line[LINE_CAPACITY];
    const int failed = trace_describe_dpmi(r, line);
    if (failed)
        note_failure(line);
    emit(line);
}

void trace_memory(const PcRequest *r)
{
    char line[LINE_CAPACITY];
    ++g_trace.counts.copies;
    if (trace_describe_copy(r, line))
        note_failure(line);
    else
        g_trace.counts.bytes_copied += r->size;
    emit(line);
}

void trace_console(const PcRequest *r)
{
    ++g_trace.counts.questions;
    emit(r->result ? "console: key waiting" : "console: no key");
    if (g_trace.phase == PHASE_FRAME)
        close_frame();
    if (r->result) {
        g_trace.phase = PHASE_END;
        close_run();
    } else {
        g_trace.phase = PHASE_FRAME;
        g_trace.frame = g_trace.counts.frames++;
    }
}

// ---- signals ---------------------------------------------------------------------

// Decimal digits of v into out, async-signal-safe: their count.
int format_number(char *out, long v)
{
    char digits[24];
    int n = 0;
    const int negative = v < 0;
    unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int k = 0;
    if (negative)
        out[k++] = '-';
    while (n)
        out[k++] = digits[--n];
    return k;
}

// Ctrl-C, kill or a closed terminal: what the buffer holds, the run so far
// and the signal reach the file before the program's own handling of the
// signal (a display's, or the default action) goes on.
void on_signal(int signal_number, siginfo_t *info, void *context)
{
    const int saved_errno = errno;
    int index = 0;
    while (index < TRACED_SIGNALS - 1 && TRACED_SIGNAL[index] != signal_number)
        ++index;
    if (!g_trace.busy) {
        g_trace.busy = 1;
        write_all(g_trace.out, static_cast<size_t>(g_trace.out_len));
        g_trace.out_len = 0;
        if (g_trace.run_open && g_trace.run_line_len > 0) {
            write_all(g_trace.run_line, static_cast<size_t>(g_trace.run_line_len));
            // Should the program carry on (the recorder's first Ctrl-C), the
            // run's later line starts after these frames.
            g_trace.run_out_to = g_trace.run_line_last;
            g_trace.run_line_len = 0;
        }
        g_trace.busy = 0;
    }
    char line[96];
    int n = 0;
    const char head[] = "signal ";
    std::memcpy(line, head, sizeof head - 1);
    n += static_cast<int>(sizeof head - 1);
    n += format_number(line + n, signal_number);
    const char *where = g_trace.phase == PHASE_START ? " during start-up\n"
                        : g_trace.phase == PHASE_END ? " during shutdown\n"
                                                     : " during frame ";
    const size_t where_len = std::strlen(where);
    std::memcpy(line + n, where, where_len);
    n += static_cast<int>(where_len);
    if (g_trace.phase == PHASE_FRAME) {
        n += format_number(line + n, g_trace.frame);
        line[n++] = '\n';
    }
    write_all(line, static_cast<size_t>(n));

    const struct sigaction &previous = g_trace.previous[index];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction)
            previous.sa_sigaction(signal_number, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
        // Taken when this handler returns: the signal is blocked until then.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
    } else if (previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
    }
    errno = saved_errno;
}

void install_handlers(void)
{
    if (g_trace.handlers)
        return;
    for (int i = 0; i < TRACED_SIGNALS; ++i) {
        sigaction(TRACED_SIGNAL[i], nullptr, &g_trace.previous[i]);
        if (!(g_trace.previous[i].sa_flags & SA_SIGINFO) && g_trace.previous[i].sa_handler == SIG_IGN)
            continue; // a background job's ignored Ctrl-C stays ignored
        struct sigaction action = {};
        action.sa_sigaction = on_signal;
        // Interrupted reads and writes go on as they would untraced.
        action.sa_flags = SA_SIGINFO | (g_trace.previous[i].sa_flags & SA_RESTART);
        sigemptyset(&action.sa_mask);
        for (int sig : TRACED_SIGNAL)
            sigaddset(&action.sa_mask, sig);
        sigaction(TRACED_SIGNAL[i], &action, nullptr);
    }
    g_trace.handlers = 1;
}

void remove_handlers(void)
{
    if (!g_trace.handlers)
        return;
    for (int i = 0; i < TRACED_SIGNALS; ++i)
        sigaction(TRACED_SIGNAL[i], &g_trace.previous[i], nullptr);
    g_trace.handlers = 0;
}

void reset_run(void)
{
    g_trace.phase = PHASE_START;
    g_trace.frame = 0;
    g_trace.counts = TraceCounts();
    g_trace.frame_len = 0;
    g_trace.spilled = 0;
    g_trace.run_open = 0;
    g_trace.run_line_len = 0;
    g_trace.run_line_last = 0;
    g_trace.run_out_to = -1;
    g_trace.dac_count = 0;
    g_trace.mode13_since = -1;
    g_trace.mode13_ns = 0;
    g_trace.last[0] = '\0';
    g_trace.first_failure[0] = '\0';
}

void put_ending(void)
{
    if (!g_trace.powered) {
        put_line("power off: the machine never ran");
        return;
    }
    const TraceCounts &c = g_trace.counts;
    if (g_trace.phase == PHASE_START) {
        if (g_trace.first_failure[0])
            put_line("end: stopped during start-up, no frame drawn; first refused request: %s",
                     g_trace.first_failure);
        else if (g_trace.last[0])
            put_line("end: stopped during start-up, no frame drawn; last request: %s", g_trace.last);
        else
            put_line("end: stopped during start-up, before any request of the machine");
    } else if (g_trace.phase == PHASE_FRAME) {
        put_line("end: stopped during frame %ld, with no key waiting", g_trace.frame);
    } else {
        put_line("end: a key was waiting after %ld frames", c.frames);
    }
    int64_t mode13 = g_trace.mode13_ns;
    if (g_trace.mode13_since >= 0)
        mode13 += now_ns() - g_trace.mode13_since;
    put_line("summary: requests: %ld int 0x31 ax=0x0300, %ld ax=0x0800, %ld ax=0x0801, %ld other "
             "int 0x31, %ld port 0x3C8, %ld port 0x3C9, %ld other ports, %ld frame copies, %ld "
             "console questions; %ld refused",
             c.real_mode, c.maps, c.frees, c.other_dpmi, c.index_writes, c.data_writes,
             c.other_ports, c.copies, c.questions, c.failed);
    put_line("summary: %lld bytes copied, %ld palette entries programmed, %ld frames drawn, "
             "%.3f s in mode 0x13",
             c.bytes_copied, c.entries, c.frames, static_cast<double>(mode13) / NS_PER_SECOND);
    put_line("power off");
}

} // namespace

int trace_open(const char *path, int all)
{
    trace_close();
    int fd = STDERR_FILENO;
    int own = 0;
    if (std::strcmp(path, "-") != 0) {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
            return -1;
        if (fd <= STDERR_FILENO) {
            // Standard input, output or error was closed and the file took
            // its number: moved up, so that the program's own messages to
            // standard error never land in the trace.
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            const int saved_errno = errno;
            close(fd);
            if (moved < 0) {
                errno = saved_errno;
                return -1;
            }
            fd = moved;
        }
        own = 1;
    }
    g_trace.fd = fd;
    g_trace.own_fd = own;
    g_trace.all = all != 0;
    std::snprintf(g_trace.path, sizeof g_trace.path, "%s", own ? path : "standard error");
    g_trace.write_error = 0;
    g_trace.out_len = 0;
    g_trace.powered = 0;
    g_trace.last_flush = now_ns();
    reset_run();
    return 0;
}

void trace_power_on(const char *display_name, int fps, int opened)
{
    if (g_trace.fd < 0)
        return;
    close_run();
    reset_run();
    if (!opened) {
        put_line("power on: display %s could not open", display_name);
        return;
    }
    g_trace.powered = 1;
    if (fps > 0)
        put_line("power on: display %s, %d frames a second", display_name, fps);
    else
        put_line("power on: display %s, unpaced", display_name);
    install_handlers();
}

void trace_request(const PcRequest *request)
{
    if (g_trace.fd < 0)
        return;
    switch (request->kind) {
    case PC_REQUEST_DPMI: trace_dpmi(request); break;
    case PC_REQUEST_PORT: trace_port(request); break;
    case PC_REQUEST_MEMORY: trace_memory(request); break;
    case PC_REQUEST_CONSOLE: trace_console(request); break;
    }
}

int trace_close(void)
{
    if (g_trace.fd < 0)
        return 0;
    drop_dac_bytes();
    if (g_trace.phase == PHASE_FRAME && (g_trace.frame_len > 0 || g_trace.spilled)) {
        if (!frame_in_full()) {
            // Cut short: written as it stands, not joined to a run.
            close_run();
            put_frame_lines(g_trace.frame, g_trace.frame_text, g_trace.frame_len);
            g_trace.frame_len = 0;
        }
    }
    close_run();
    put_ending();
    flush();
    remove_handlers();
    int error = g_trace.write_error;
    if (g_trace.own_fd && close(g_trace.fd) != 0 && !error)
        error = errno;
    g_trace.fd = -1;
    g_trace.own_fd = 0;
    g_trace.powered = 0;
    if (error) {
        std::fprintf(stderr, "tunnel: cannot write the trace to %s: %s\n", g_trace.path,
                     std::strerror(error));
        return -1;
    }
    return 0;
}
