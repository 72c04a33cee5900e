// The texture tool's OUT, written all or nothing through the shared output
// files. What is the tool's own: a symbolic link is followed so that the link
// stays and its file is replaced, a target that is not a regular file is
// refused, every failure is one line naming OUT, the file is synced before
// the rename, and a replaced file keeps its owner (where the tool may set it,
// as root) along with its set-id bits. Every signal that ends the program,
// a first Ctrl-C and a passed file-size limit too, removes the temporary.
#include "texture_output.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "output/output_file.h"

namespace {

struct TextureOutput {
    char target[PATH_MAX] = {};    // the file that the rename replaces
    char directory[PATH_MAX] = {}; // its folder, where the temporary goes
    FILE *stream = nullptr;
    bool target_exists = false;
    struct stat target_stat = {};
};

TextureOutput g_texture_output;

// The target's path with a symbolic link followed, so that the link stays
// and its file is replaced; false after printing why.
bool resolve_target(const char *path)
{
    char *target = g_texture_output.target;
    struct stat link_stat;
    if (lstat(path, &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
        char *real = realpath(path, nullptr);
        if (real == nullptr) {
            std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", path, std::strerror(errno));
            return false;
        }
        bool fits = std::strlen(real) < sizeof g_texture_output.target;
        if (fits)
            std::strcpy(target, real);
        std::free(real);
        if (!fits) {
            std::fprintf(stderr, "tunnel-texture: cannot write %s: path too long\n", path);
            return false;
        }
        return true;
    }
    if (std::strlen(path) >= sizeof g_texture_output.target) {
        std::fprintf(stderr, "tunnel-texture: cannot write %s: path too long\n", path);
        return false;
    }
    std::strcpy(target, path);
    return true;
}

// The target's folder: all before its last slash ("/" for a file at the
// root), or "." for a plain name.
void find_directory(void)
{
    const char *target = g_texture_output.target;
    char *directory = g_texture_output.directory;
    const char *slash = std::strrchr(target, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        return;
    }
    const size_t length = slash == target ? 1 : size_t(slash - target);
    std::memcpy(directory, target, length);
    directory[length] = '\0';
}

} // namespace

FILE *texture_output_open(const char *path)
{
    if (path[0] == '\0') {
        std::fprintf(stderr, "tunnel-texture: empty output name\n");
        return nullptr;
    }
    if (!resolve_target(path))
        return nullptr;
    g_texture_output.target_exists =
        stat(g_texture_output.target, &g_texture_output.target_stat) == 0;
    if (g_texture_output.target_exists && !S_ISREG(g_texture_output.target_stat.st_mode)) {
        std::fprintf(stderr, "tunnel-texture: cannot write %s: not a regular file\n", path);
        return nullptr;
    }
    find_directory();

    output_signals_install_all();
    const int fd = output_temp_create(OUTPUT_SLOT_RUN, g_texture_output.directory,
                                      g_texture_output.target);
    if (fd < 0) {
        const int error = errno;
        output_signals_remove();
        std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", path, std::strerror(error));
        return nullptr;
    }
    g_texture_output.stream = fdopen(fd, "wb");
    if (g_texture_output.stream == nullptr) {
        const int error = errno;
        close(fd);
        output_temp_discard(OUTPUT_SLOT_RUN);
        output_signals_remove();
        std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", path, std::strerror(error));
        return nullptr;
    }
    return g_texture_output.stream;
}

int texture_output_commit(void)
{
    FILE *stream = g_texture_output.stream;
    if (stream == nullptr)
        return -1;
    g_texture_output.stream = nullptr;
    const int fd = fileno(stream);
    int failure = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream))
        failure = errno ? errno : EIO;
    // The temporary already has the replaced file's permission bits (or a
    // new file's); keep its owner too where we may, and then its set-id bits.
    if (failure == 0 && g_texture_output.target_exists &&
        fchown(fd, g_texture_output.target_stat.st_uid, g_texture_output.target_stat.st_gid) == 0 &&
        fchmod(fd, g_texture_output.target_stat.st_mode & 07777) != 0)
        failure = errno;
    if (failure == 0 && fsync(fd) != 0)
        failure = errno;
    if (std::fclose(stream) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && output_temp_commit(OUTPUT_SLOT_RUN, g_texture_output.target) != 0)
        failure = errno;
    if (failure != 0) {
        output_temp_discard(OUTPUT_SLOT_RUN);
        output_signals_remove();
        std::fprintf(stderr, "tunnel-texture: cannot write %s: %s\n", g_texture_output.target,
                     std::strerror(failure));
        return -1;
    }
    output_signals_remove();
    return 0;
}

void texture_output_abandon(void)
{
    if (g_texture_output.stream == nullptr)
        return;
    std::fclose(g_texture_output.stream);
    g_texture_output.stream = nullptr;
    output_temp_discard(OUTPUT_SLOT_RUN);
    output_signals_remove();
}
