#pragma once
// The display that shows nothing; its keyboard is standard input.
#include "display/display.h"

extern const DisplayBackend display_none;
