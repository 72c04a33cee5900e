// placeholder until the window display lands
#include "platform/display.h"
const DisplayBackend display_window = {"window", nullptr, nullptr, nullptr, nullptr, nullptr};
