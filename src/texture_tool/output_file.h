#pragma once
// Writing a file so that it is either all there or not there at all: the
// bytes go to a temporary file beside it, which is renamed over the target
// only once complete and on disk. A failure, or a signal that ends the
// program, removes the temporary file and leaves an existing target as it was.
#include <cstdio>

FILE *output_open(const char *path);
// Once at a time. Creates the temporary file beside path (following a
// symbolic link to its target) and arms the removal on signals: the stream to
// write to, or null after printing why (a target that exists but is not a
// regular file is refused).

int output_commit(void);
// After output_open and the writes. Flushes, syncs, gives the file the
// existing target's permission bits and owner (or the usual ones for a new
// file) and renames it over the target: 0, or -1 after printing why, with the
// temporary file removed.

void output_abandon(void);
// After output_open. Closes and removes the temporary file; the target stays
// as it was. Does nothing when no output is open.
