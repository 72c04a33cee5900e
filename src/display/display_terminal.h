#pragma once
// The display that draws the picture in the terminal with half-block
// characters; its keyboard is the terminal's.
#include "display/display.h"

extern const DisplayBackend display_terminal;
