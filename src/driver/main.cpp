// The demo's program: chooses the display that the environment asks for,
// powers on the emulated PC with it, runs the driver on it, and powers it off
// again.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/descriptors.h"
#include "display/display_none.h"
#include "display/display_terminal.h"
#include "display/display_window.h"
#include "driver/driver.h"
#include "machine/pc.h"

namespace {

int env_set(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// TUNNEL_DISPLAY: a display named outright, or null for the automatic choice
// (unset or empty); -1 after a one-line error for an unknown name.
int named_display(const DisplayBackend **display)
{
    const char *text = std::getenv("TUNNEL_DISPLAY");
    *display = nullptr;
    if (!text || !*text)
        return 0;
    const DisplayBackend *const known[] = {&display_window, &display_terminal, &display_none};
    for (const DisplayBackend *d : known) {
        if (std::strcmp(text, d->name) == 0) {
            *display = d;
            return 0;
        }
    }
    std::fprintf(stderr, "tunnel: unknown TUNNEL_DISPLAY \"%s\" (use window, terminal or none)\n",
                 text);
    return -1;
}

// The automatic choice: a window where a desktop is reachable, else the
// terminal when both ends of it are one, else nothing. A display tried here
// fails silently and the next one is tried.
int power_on_automatic(PcConfig *config)
{
    config->display_quiet = 1;
    if ((env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) &&
        pc_power_on(config, &display_window) == 0)
        return 0;
    if (isatty(0) && isatty(1) && pc_power_on(config, &display_terminal) == 0)
        return 0;
    config->display_quiet = 0;
    return pc_power_on(config, &display_none);
}

// The window's title: the program and the texture's file name, which is the
// driver's built-in one or the first argument, as the driver takes it.
void title_window(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : tunnel_texture_path();
    const char *slash = std::strrchr(path, '/');
    const char *file = slash && slash[1] ? slash + 1 : path;
    char title[256];
    std::snprintf(title, sizeof title, "tunnel - %s", file);
    window_set_title(title);
}

} // namespace

int main(int argc, char **argv)
{
    if (standard_descriptors_open() != 0) {
        std::fprintf(stderr, "tunnel: cannot open /dev/null: %s\n", std::strerror(errno));
        return 2;
    }
    // Past the file-size limit (ulimit -f) a write of the trace or of a
    // screenshot then fails with EFBIG, which each reports in its own line,
    // instead of the limit's signal ending the demo at once, with the trace
    // cut short and the terminal left as the display had set it.
    std::signal(SIGXFSZ, SIG_IGN);
    PcConfig config;
    const DisplayBackend *display = nullptr;
    if (named_display(&display) != 0 || pc_config_from_env(&config) != 0 ||
        window_scale_from_env() != 0)
        return 2;
    title_window(argc, argv);
    const int powered = display ? pc_power_on(&config, display) : power_on_automatic(&config);
    if (powered != 0) {
        pc_power_off();
        return 2;
    }
    int status = tunnel_main(argc, argv);
    if (pc_power_off() != 0 && status == 0)
        status = 1;
    return status;
}
