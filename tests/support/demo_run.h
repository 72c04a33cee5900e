#pragma once
// The whole demo run for a unit test, on the emulated PC behind a display of
// the test's choosing.
#include <string>

#include "display/display.h"

int demo_run_fresh(const DisplayBackend *display, const char *program, const std::string &texture);
// In a forked child only (it powers the machine on and off for good). From
// the state a fresh program starts in (start-up leaves the tables, the colour
// table and the frame time behind), runs the demo named program on texture
// behind display: the demo's status, or 90 when the machine does not power
// on, 91 when it does not power off.
