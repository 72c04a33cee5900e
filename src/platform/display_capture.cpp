// placeholder until the capture display lands
#include "platform/display.h"
const DisplayBackend display_capture = {"capture", nullptr, nullptr, nullptr, nullptr, nullptr};
