// All-or-nothing output through a temporary file in the target's folder.
//
// The temporary file's name is kept in a fixed buffer so that a signal
// handler can remove it with unlink, which is safe to call there; the
// handler then restores the signal's default action and raises it again, so
// the program still ends the way the signal means. Signals that were ignored
// when the program started stay ignored (a write past the file size limit
// then fails with EFBIG, which the ordinary failure path handles).
#include "output_file.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int k_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU};
enum : int { SIGNAL_COUNT = sizeof k_signals / sizeof k_signals[0] };

struct OutputState {
    char target[PATH_MAX] = {};     // the file that the rename replaces
    char temp[PATH_MAX + 16] = {};  // the temporary file beside it
    volatile sig_atomic_t temp_live = 0; // temp exists and is ours to remove
    FILE *stream = nullptr;
    bool target_exists = false;
    struct stat target_stat = {};
    bool handlers_set = false;
    struct sigaction previous[SIGNAL_COUNT] = {};
};

OutputState g_output;

void remove_on_signal(int sig)
{
    if (g_output.temp_live)
        unlink(g_output.temp);
    g_output.temp_live = 0;
    signal(sig, SIG_DFL);
    raise(sig);
}

void arm_signals(void)
{
    struct sigaction action = {};
    action.sa_handler = remove_on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : k_signals)
        sigaddset(&action.sa_mask, s);
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(k_signals[i], nullptr, &g_output.previous[i]);
        if (g_output.previous[i].sa_handler != SIG_IGN)
            sigaction(k_signals[i], &action, nullptr);
    }
    g_output.handlers_set = true;
}

void disarm_signals(void)
{
    if (!g_output.handlers_set)
        return;
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        sigaction(k_signals[i], &g_output.previous[i], nullptr);
    g_output.handlers_set = false;
}

void block_signals(sigset_t *old)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : k_signals)
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, old);
}

void remove_temp(void)
{
    sigset_t old;
    block_signals(&old);
    if (g_output.temp_live)
        unlink(g_output.temp);
    g_output.temp_live = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The target's path with a symbolic link followed, so that the link stays
// and its file is replaced; false after printing why.
bool resolve_target(const char *path)
{
    struct stat link_stat;
    if (lstat(path, &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
        char *real = realpath(path, nullptr);
        if (real == nullptr) {
            std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", path, std::strerror(errno));
            return false;
        }
        bool fits = std::strlen(real) < sizeof g_output.target;
        if (fits)
            std::strcpy(g_output.target, real);
        std::free(real);
        if (!fits) {
            std::fprintf(stderr, "tunnel-texture: cannot write %s: path too long\n", path);
            return false;
        }
        return true;
    }
    if (std::strlen(path) >= sizeof g_output.target) {
        std::fprintf(stderr, "tunnel-texture: cannot write %s: path too long\n", path);
        return false;
    }
    std::strcpy(g_output.target, path);
    return true;
}

} // namespace

FILE *output_open(const char *path)
{
    if (path[0] == '\0') {
        std::fprintf(stderr, "tunnel-texture: empty output name\n");
        return nullptr;
    }
    if (!resolve_target(path))
        return nullptr;
    g_output.target_exists = stat(g_output.target, &g_output.target_stat) == 0;
    if (g_output.target_exists && !S_ISREG(g_output.target_stat.st_mode)) {
        std::fprintf(stderr, "tunnel-texture: cannot write %s: not a regular file\n", path);
        return nullptr;
    }
    // "DIR/.NAME.XXXXXX" beside the target.
    const char *slash = std::strrchr(g_output.target, '/');
    size_t dir_len = slash ? size_t(slash - g_output.target + 1) : 0;
    std::snprintf(g_output.temp, sizeof g_output.temp, "%.*s.%s.XXXXXX", int(dir_len),
                  g_output.target, g_output.target + dir_len);

    arm_signals();
    sigset_t old;
    block_signals(&old);
    int fd = mkstemp(g_output.temp);
    int saved_errno = errno;
    if (fd >= 0)
        g_output.temp_live = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        disarm_signals();
        std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", path, std::strerror(saved_errno));
        return nullptr;
    }
    g_output.stream = fdopen(fd, "wb");
    if (g_output.stream == nullptr) {
        saved_errno = errno;
        close(fd);
        remove_temp();
        disarm_signals();
        std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", path, std::strerror(saved_errno));
        return nullptr;
    }
    return g_output.stream;
}

int output_commit(void)
{
    FILE *stream = g_output.stream;
    if (stream == nullptr)
        return -1;
    g_output.stream = nullptr;
    int fd = fileno(stream);
    int failure = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream))
        failure = errno ? errno : EIO;
    if (failure == 0) {
        mode_t mode;
        if (g_output.target_exists) {
            mode = g_output.target_stat.st_mode & 07777;
            // Keep the owner too where we may (as root); otherwise it is ours.
            if (fchown(fd, g_output.target_stat.st_uid, g_output.target_stat.st_gid) != 0)
                mode &= 0777; // no set-id bits on a file of another owner
        } else {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(fd, mode) != 0 || fsync(fd) != 0)
            failure = errno;
    }
    if (std::fclose(stream) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && rename(g_output.temp, g_output.target) != 0)
        failure = errno;
    if (failure != 0) {
        remove_temp();
        disarm_signals();
        std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", g_output.target, std::strerror(failure));
        return -1;
    }
    g_output.temp_live = 0;
    disarm_signals();
    return 0;
}

void output_abandon(void)
{
    if (g_output.stream == nullptr)
        return;
    std::fclose(g_output.stream);
    g_output.stream = nullptr;
    remove_temp();
    disarm_signals();
}
