#pragma once
// Writing OUT so that it is either all there or not there at all: the bytes
// go to a temporary file beside it (the shared all-or-nothing output files),
// which is renamed over OUT only once complete and on disk. A failure, or a
// signal that ends the program, Ctrl-C included, removes the temporary file
// and leaves an existing OUT as it was.
#include <cstdio>

FILE *texture_output_open(const char *path);
// Once at a time. Creates the temporary file beside path (following a
// symbolic link to its target) and arms the removal on signals: the stream to
// write to, or null after printing why (a target that exists but is not a
// regular file is refused).

int texture_output_commit(void);
// After texture_output_open and the writes. Flushes, syncs, gives the file
// the existing target's permission bits and owner (or the usual ones for a
// new file) and renames it over the target: 0, or -1 after printing why, with
// the temporary file removed.

void texture_output_abandon(void);
// After texture_output_open. Closes and removes the temporary file; the
// target stays as it was. Does nothing when no output is open.
