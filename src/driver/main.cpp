// The demo's program: powers on the emulated PC with the display that the
// environment asks for, runs the driver on it, and powers it off again.
#include "driver/driver.h"
#include "platform/pc.h"

int main(int argc, char **argv)
{
    PcConfig config;
    if (pc_config_from_env(&config) != 0)
        return 2;
    if (pc_power_on(&config) != 0) {
        pc_power_off();
        return 2;
    }
    int status = tunnel_main(argc, argv);
    if (pc_power_off() != 0 && status == 0)
        status = 1;
    return status;
}
