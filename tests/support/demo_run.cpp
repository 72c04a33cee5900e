// The demo run whole in a test's child process.
#include "support/demo_run.h"

#include "driver/driver.h"
#include "machine/pc.h"
#include "texture/colour_table.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"

// Clears the colour table, the tunnel tables and the frame time that an earlier start-up left
// behind, then runs tunnel_main between powering the machine on and off.
int demo_run_fresh(const DisplayBackend *display, const char *program, const std::string &texture)
{
    colour_table_reset();
    tunnel_mapping_release();
    tunnel_set_frame_time(0);
    PcConfig config;
    config.fps = 0;
    if (pc_power_on(&config, display) != 0)
        return 90;
    // argv takes non-const pointers, so the program name goes into a writable copy.
    std::string name = program;
    char *argv[] = {&name[0], const_cast<char *>(texture.c_str()), nullptr};
    const int status = tunnel_main(2, argv);
    if (pc_power_off() != 0)
        return 91;
    return status;
}
