// placeholder until the terminal display lands
#include "platform/display.h"
const DisplayBackend display_terminal = {"terminal", nullptr, nullptr, nullptr, nullptr, nullptr};
