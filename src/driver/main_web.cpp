// The demo's program in a web browser: powers on the emulated PC with the
// page's canvas behind it, runs the driver on it, and powers it off again.
// A page has no environment, so the machine keeps its own 70 Hz.
//
// The program runs under ASYNCIFY: main unwinds to the page at every tick of
// the machine's clock and resumes after it, so a value returned from main
// would reach nobody. exit() hands the status to the page.
#include <cstdlib>

#include "display/display_web.h"
#include "driver/driver.h"
#include "machine/pc.h"

int main(int argc, char **argv)
{
    PcConfig config;
    if (pc_power_on(&config, &display_web) != 0) {
        pc_power_off();
        std::exit(2);
    }
    int status = tunnel_main(argc, argv);
    if (pc_power_off() != 0 && status == 0)
        status = 1;
    std::exit(status);
}
