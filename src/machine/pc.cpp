// The emulated PC as a whole: its configuration from the environment, and
// power on and off. Power-on resets the machine (video memory, the DAC with
// the default palette, text mode, no mappings, an empty request log) and
// opens the display behind the VGA adapter.
#include "machine/pc.h"

#include <cstdio>
#include <cstdlib>

#include "common/number.h"
#include "display/display.h"
#include "machine_internal.h"
#include "probe.h"
#include "vga_adapter.h"

namespace {

struct Pc {
    const DisplayBackend *display = nullptr; // open between power on and off
    int fps = 70;
};

Pc g_pc;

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
    // TUNNEL_FPS: unset or empty keeps the default.
    const char *fps_text = std::getenv("TUNNEL_FPS");
    if (fps_text && *fps_text && parse_whole_number(fps_text, 0, 1000, &config->fps) != 0) {
        std::fprintf(stderr, "tunnel: bad TUNNEL_FPS \"%s\" (use a whole number from 0 to 1000)\n",
                     fps_text);
        return -1;
    }
    return 0;
}

int pc_power_on(const PcConfig *config, const DisplayBackend *display)
{
    reset_machine(config);
    if (display->open(config->display_quiet) != 0)
        return -1;
    g_pc.display = display;
    return 0;
}

int pc_power_off(void)
{
    const DisplayBackend *display = g_pc.display;
    g_pc.display = nullptr;
    if (!display)
        return 0;
    return display->close() == 0 ? 0 : -1;
}

const DisplayBackend *pc_display(void)
{
    return g_pc.display;
}

int pc_fps(void)
{
    return g_pc.fps;
}
