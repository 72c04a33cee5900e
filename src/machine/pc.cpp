// The emulated PC as a whole: its configuration from the environment, and
// power on and off. Power-on resets the machine (video memory, the DAC with
// the default palette, text mode, no mappings, an empty request log) and
// opens the display behind the VGA adapter.
#include "machine/pc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/number.h"
#include "display/display.h"
#include "machine_internal.h"
#include "probe.h"
#include "trace.h"
#include "vga_adapter.h"

namespace {

struct Pc {
    const DisplayBackend *display = nullptr; // open between power on and off
    int fps = 70;
};

Pc g_pc;

int close_display(void)
{
    const DisplayBackend *display = g_pc.display;
    g_pc.display = nullptr;
    if (!display)
        return 0;
    return display->close() == 0 ? 0 : -1;
}

void reset_machine(const PcConfig *config)
{
    close_display(); // the trace stays open: power-on may try several displays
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
    // TUNNEL_FPS: unset or empty keeps the default.
    const char *fps_text = std::getenv("TUNNEL_FPS");
    if (fps_text && *fps_text && parse_whole_number(fps_text, 0, 1000, &config->fps) != 0) {
        std::fprintf(stderr, "tunnel: bad TUNNEL_FPS \"%s\" (use a whole number from 0 to 1000)\n",
                     fps_text);
        return -1;
    }
    return pc_trace_from_env();
}

int pc_trace_from_env(void)
{
    // TUNNEL_TRACE_ALL: unset or empty means 0.
    const char *all_text = std::getenv("TUNNEL_TRACE_ALL");
    int all = 0;
    if (all_text && *all_text && parse_whole_number(all_text, 0, 1, &all) != 0) {
        std::fprintf(stderr, "tunnel: bad TUNNEL_TRACE_ALL \"%s\" (use 0 or 1)\n", all_text);
        return -1;
    }
    const char *path = std::getenv("TUNNEL_TRACE");
    if (!path || !*path)
        return 0;
    return pc_trace_open(path, all);
}

int pc_trace_open(const char *path, int all)
{
    if (trace_open(path, all) != 0) {
        std::fprintf(stderr, "tunnel: cannot open TUNNEL_TRACE \"%s\": %s\n", path,
                     std::strerror(errno));
        return -1;
    }
    return 0;
}

int pc_power_on(const PcConfig *config, const DisplayBackend *display)
{
    reset_machine(config);
    if (display->open(config->display_quiet) != 0) {
        trace_power_on(display->name, config->fps, 0);
        return -1;
    }
    g_pc.display = display;
    trace_power_on(display->name, config->fps, 1);
    return 0;
}

int pc_power_off(void)
{
    // The trace first: its signal handlers came after the display's.
    const int traced = trace_close();
    const int closed = close_display();
    return traced == 0 && closed == 0 ? 0 : -1;
}

const DisplayBackend *pc_display(void)
{
    return g_pc.display;
}

int pc_fps(void)
{
    return g_pc.fps;
}
