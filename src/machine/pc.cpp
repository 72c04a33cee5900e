// The emulated PC as a whole: its configuration from the environment, and
// power on and off. Power-on resets the machine (video memory, the DAC with
// the default palette, text mode, no mappings, an empty request log) and
// opens the display behind the VGA adapter.
#include "platform/pc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display.h"
#include "platform/pc_internal.h"
#include "platform/pc_record.h"
#include "platform/vga_adapter.h"

namespace {

struct PcState {
    const DisplayBackend *display = nullptr; // open between power on and off
    int fps = 70;
};

PcState g_pc;

// TUNNEL_DISPLAY: unset or empty is the automatic choice.
int parse_display(const char *text, PcDisplayKind *kind)
{
    if (!text || !*text)
        *kind = PC_DISPLAY_AUTO;
    else if (std::strcmp(text, "window") == 0)
        *kind = PC_DISPLAY_WINDOW;
    else if (std::strcmp(text, "terminal") == 0)
        *kind = PC_DISPLAY_TERMINAL;
    else if (std::strcmp(text, "none") == 0)
        *kind = PC_DISPLAY_NONE;
    else
        return -1;
    return 0;
}

// TUNNEL_FPS: decimal digits only, 0 to 1000; unset or empty keeps the default.
int parse_fps(const char *text, int *fps)
{
    if (!text || !*text)
        return 0;
    int value = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        value = value * 10 + (*c - '0');
        if (value > 1000)
            return -1;
    }
    *fps = value;
    return 0;
}

int env_set(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

const DisplayBackend *choose_display(const PcConfig *config)
{
    switch (config->display) {
    case PC_DISPLAY_NONE: return &display_none;
    case PC_DISPLAY_WINDOW: return &display_window;
    case PC_DISPLAY_TERMINAL: return &display_terminal;
    case PC_DISPLAY_CAPTURE: return &display_capture;
    case PC_DISPLAY_AUTO: break;
    }
    return nullptr;
}

void reset_machine(const PcConfig *config)
{
    pc_power_off();
    vga_adapter_reset();
    vga_bios_reset();
    pc_host_refuse_mappings(0);
    linear_reset();
    console_reset();
    pc_record_clear();
    g_pc.fps = config->fps;
}

} // namespace

int pc_config_from_env(PcConfig *config)
{
    const char *display_text = std::getenv("TUNNEL_DISPLAY");
    const char *fps_text = std::getenv("TUNNEL_FPS");
    PcDisplayKind kind = config->display;
    int fps = config->fps;
    if (parse_display(display_text, &kind) != 0) {
        std::fprintf(stderr, "tunnel: unknown TUNNEL_DISPLAY \"%s\" (use window, terminal or none)\n",
                     display_text);
        return -1;
    }
    if (parse_fps(fps_text, &fps) != 0) {
        std::fprintf(stderr, "tunnel: bad TUNNEL_FPS \"%s\" (use a whole number from 0 to 1000)\n",
                     fps_text);
        return -1;
    }
    config->display = kind;
    config->fps = fps;
    return 0;
}

int pc_power_on(const PcConfig *config)
{
    reset_machine(config);
    const DisplayBackend *display = choose_display(config);
    if (display) {
        if (display->open(config) != 0)
            return -1;
        g_pc.display = display;
        return 0;
    }
    // The automatic choice: a window where a desktop is reachable, else the
    // terminal when both ends of it are one, else nothing. A display opened
    // with PC_DISPLAY_AUTO is only being tried and fails silently.
    if ((env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) &&
        display_window.open(config) == 0) {
        g_pc.display = &display_window;
        return 0;
    }
    if (isatty(0) && isatty(1) && display_terminal.open(config) == 0) {
        g_pc.display = &display_terminal;
        return 0;
    }
    g_pc.display = &display_none;
    return display_none.open(config);
}

int pc_power_off(void)
{
    const DisplayBackend *display = g_pc.display;
    g_pc.display = nullptr;
    if (!display || !display->close)
        return 0;
    return display->close() == 0 ? 0 : -1;
}

int pc_power_on_with(const PcConfig *config, const DisplayBackend *backend)
{
    reset_machine(config);
    if (backend && backend->open && backend->open(config) != 0)
        return -1;
    g_pc.display = backend;
    return 0;
}

const DisplayBackend *pc_display(void)
{
    return g_pc.display;
}

int pc_fps(void)
{
    return g_pc.fps;
}
