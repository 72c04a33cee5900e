#pragma once
// Standard input, output and error as a program finds them at start.

int standard_descriptors_open(void);
// First thing in main, before any file is opened. Opens /dev/null on each of
// descriptors 0 to 2 that is closed, so that no file the program opens later
// becomes one of them and takes in what is meant for standard output or
// error: 0, or -1 when one is closed and /dev/null cannot be opened.
