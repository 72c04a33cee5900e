// Temporary output files, their renaming, and their removal when a signal
// ends the program. The recorder and the texture tool differ only in two
// rules, set at install: whether a first Ctrl-C ends the program or asks it
// to stop, and whether a write past the file-size limit ends it or fails.
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signals whose default action ends the process, besides the real-time
// ones (SIGRTMIN to SIGRTMAX), which all do.
const int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
    SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF,
    SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// A fault raised by an instruction: returning from the handler runs the
// instruction again, now under the earlier action (the default, or a
// sanitizer's report), so the crash is reported where it happened.
int is_fault(int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL ||
           signal_number == SIGFPE;
}

struct OutputFiles {
    char temp[OUTPUT_SLOTS][OUTPUT_PATH_MAX] = {};
    // Set while the named temporary exists on disk; read by the handler.
    volatile sig_atomic_t live[OUTPUT_SLOTS] = {};
    volatile sig_atomic_t stop_requested = 0; // a first SIGINT came
    int interrupt_stops = 0;    // a first SIGINT asks to stop instead of ending
    int file_limit_to_write = 0; // an own SIGXFSZ is left to the failing write
    mode_t file_mode = 0; // what a plainly created file gets, once known
    int file_mode_known = 0;
    int handlers = 0;     // the handlers are installed
    int caught[NSIG] = {}; // the handler is installed for this signal
    struct sigaction previous[NSIG] = {};
    sigset_t held = {};   // the caught signals that are not faults
};

OutputFiles g_output;

void remove_live_temporaries(void)
{
    for (int slot = 0; slot < OUTPUT_SLOTS; ++slot)
        if (g_output.live[slot])
            unlink(g_output.temp[slot]);
}

// A signal that ends the program: the temporaries go, the files already
// complete stay, and the program ends by the signal as it would have without
// this handler.
void on_ending_signal(int signal_number, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    // The kernel tells of a write past the file-size limit with a SIGXFSZ
    // from the process itself; the write then fails with EFBIG, which the
    // writer reports like a full disk. Another process's SIGXFSZ ends it.
    if (signal_number == SIGXFSZ && g_output.file_limit_to_write && info &&
        info->si_code == SI_USER && info->si_pid == getpid()) {
        errno = saved_errno;
        return;
    }
    // The first Ctrl-C stops the recording after the frame in progress and
    // keeps what is recorded; a second one abandons it.
    if (signal_number == SIGINT && g_output.interrupt_stops && !g_output.stop_requested) {
        g_output.stop_requested = 1;
        errno = saved_errno;
        return;
    }
    remove_live_temporaries();
    g_output.live[OUTPUT_SLOT_RUN] = 0;
    g_output.live[OUTPUT_SLOT_FRAME] = 0;
    sigaction(signal_number, &g_output.previous[signal_number], nullptr);
    if (is_fault(signal_number) && info && info->si_code > 0) {
        errno = saved_errno;
        return;
    }
    // Blocked while this handler runs, so it ends the program on return.
    raise(signal_number);
    errno = saved_errno;
}

void catch_signal(int signal_number)
{
    if (signal_number <= 0 || signal_number >= NSIG || g_output.caught[signal_number])
        return;
    struct sigaction previous = {};
    if (sigaction(signal_number, nullptr, &previous) != 0)
        return;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
        return; // a background job's ignored Ctrl-C, nohup's SIGHUP: they stay ignored
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = on_ending_signal;
    // A first Ctrl-C returns to the recording, whose writes go on.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(signal_number, &action, nullptr) != 0)
        return;
    g_output.previous[signal_number] = previous;
    g_output.caught[signal_number] = 1;
    if (!is_fault(signal_number))
        sigaddset(&g_output.held, signal_number);
}

mode_t plain_file_mode(void)
{
    if (!g_output.file_mode_known) {
        const mode_t mask = umask(0);
        umask(mask);
        g_output.file_mode = static_cast<mode_t>(0666 & ~mask);
        g_output.file_mode_known = 1;
    }
    return g_output.file_mode;
}

// Creates the temporary with the permission bits of the file it replaces, or
// else the mode a plainly created file would get. Its name has a fixed
// length, so any name that fits in the directory has a temporary that fits
// too.
int make_temp(char *temp, const char *directory, const char *final_path)
{
    const int written = std::snprintf(temp, OUTPUT_PATH_MAX, "%s/.tr-XXXXXX", directory);
    if (written < 0 || written >= OUTPUT_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat existing;
    const mode_t mode = stat(final_path, &existing) == 0 && S_ISREG(existing.st_mode)
                            ? static_cast<mode_t>(existing.st_mode & 0777)
                            : plain_file_mode();
    const int fd = mkstemp(temp);
    if (fd < 0)
        return -1;
    if (fchmod(fd, mode) != 0) {
        const int error = errno;
        close(fd);
        unlink(temp);
        errno = error;
        return -1;
    }
    return fd;
}

void install_signals(int interrupt_stops, int file_limit_to_write)
{
    if (g_output.handlers)
        return;
    g_output.stop_requested = 0;
    g_output.interrupt_stops = interrupt_stops;
    g_output.file_limit_to_write = file_limit_to_write;
    sigemptyset(&g_output.held);
    for (int signal_number : ENDING_SIGNALS)
        catch_signal(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        catch_signal(signal_number);
    g_output.handlers = 1;
}

} // namespace

void output_signals_install(void)
{
    install_signals(1, 1);
}

void output_signals_install_all(void)
{
    install_signals(0, 0);
}

void output_signals_remove(void)
{
    if (!g_output.handlers)
        return;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (g_output.caught[signal_number])
            sigaction(signal_number, &g_output.previous[signal_number], nullptr);
        g_output.caught[signal_number] = 0;
    }
    g_output.handlers = 0;
}

int output_stop_requested(void)
{
    return g_output.stop_requested;
}

int output_temp_create(int slot, const char *directory, const char *final_path)
{
    // The caught signals are held off until the new file is marked live, so
    // that none can fall between its creation and its marking.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &g_output.held, &before);
    const int fd = make_temp(g_output.temp[slot], directory, final_path);
    const int error = errno;
    g_output.live[slot] = fd >= 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return fd;
}

const char *output_temp_path(int slot)
{
    return g_output.temp[slot];
}

int output_temp_commit(int slot, const char *final_path)
{
    if (std::rename(g_output.temp[slot], final_path) != 0) {
        const int error = errno;
        output_temp_discard(slot);
        errno = error;
        return -1;
    }
    g_output.live[slot] = 0;
    return 0;
}

void output_temp_discard(int slot)
{
    if (g_output.live[slot])
        unlink(g_output.temp[slot]);
    g_output.live[slot] = 0;
}
