// Temporary output files, their renaming, and their removal when a signal
// ends the recording.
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

const int INTERRUPTS[3] = {SIGINT, SIGTERM, SIGHUP};

struct OutputFiles {
    char temp[OUTPUT_SLOTS][OUTPUT_PATH_MAX] = {};
    // Set while the named temporary exists on disk; read by the handler.
    volatile sig_atomic_t live[OUTPUT_SLOTS] = {};
    mode_t file_mode = 0; // what a plainly created file gets, once known
    int file_mode_known = 0;
    int handlers = 0;     // the interrupt handlers are installed
    struct sigaction previous[3] = {};
};

OutputFiles g_output;

// Ctrl-C, kill or a closed terminal while recording: the temporaries go, the
// files already complete stay, and the program ends by the signal as usual.
void on_interrupt(int signal_number)
{
    for (int slot = 0; slot < OUTPUT_SLOTS; ++slot)
        if (g_output.live[slot])
            unlink(g_output.temp[slot]);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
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

// Creates the temporary with the mode a plainly created file would get.
int make_temp(char *temp, const char *directory, const char *final_path)
{
    const char *slash = std::strrchr(final_path, '/');
    const char *base = slash ? slash + 1 : final_path;
    const int written = std::snprintf(temp, OUTPUT_PATH_MAX, "%s/.%s.XXXXXX", directory, base);
    if (written < 0 || written >= OUTPUT_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = mkstemp(temp);
    if (fd < 0)
        return -1;
    if (fchmod(fd, plain_file_mode()) != 0) {
        const int error = errno;
        close(fd);
        unlink(temp);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

void output_signals_install(void)
{
    if (g_output.handlers)
        return;
    for (int i = 0; i < 3; ++i) {
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        sigaction(INTERRUPTS[i], nullptr, &g_output.previous[i]);
        if (g_output.previous[i].sa_handler == SIG_IGN)
            continue; // a background job's ignored Ctrl-C stays ignored
        action.sa_handler = on_interrupt;
        sigaction(INTERRUPTS[i], &action, nullptr);
    }
    g_output.handlers = 1;
}

void output_signals_remove(void)
{
    if (!g_output.handlers)
        return;
    for (int i = 0; i < 3; ++i)
        sigaction(INTERRUPTS[i], &g_output.previous[i], nullptr);
    g_output.handlers = 0;
}

int output_temp_create(int slot, const char *directory, const char *final_path)
{
    // The interrupts are held off until the new file is marked live, so that
    // none can fall between its creation and its marking.
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (int sig : INTERRUPTS)
        sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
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
