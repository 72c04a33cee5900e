#pragma once
// Output files that appear whole or not at all. Each file is written under a
// hidden temporary name in its own directory and renamed over the real name
// only when complete. A temporary that exists on disk sits in one of two
// slots, so that an interrupted recording (Ctrl-C, kill, a closed terminal)
// removes it before the program ends by the signal.
#include <cstddef>

enum OutputSlot : int {
    OUTPUT_SLOT_RUN = 0,   // a file written across the whole run (the GIF)
    OUTPUT_SLOT_FRAME = 1, // the one frame file being written
    OUTPUT_SLOTS = 2,
};

enum : int { OUTPUT_PATH_MAX = 4096 };

void output_signals_install(void);
// Before the first temporary. Removes the live temporaries on SIGINT, SIGTERM
// and SIGHUP, then ends by the signal; a signal ignored at start stays ignored.

void output_signals_remove(void);
// After the last temporary. Puts the earlier signal actions back.

int output_temp_create(int slot, const char *directory, const char *final_path);
// After output_signals_install. Creates an empty temporary for final_path in
// directory, with the mode a plainly created file would get, and marks it
// live in slot: its descriptor, or -1 with errno set.

const char *output_temp_path(int slot);
// Any time. The slot's temporary name ("" when none was made).

int output_temp_commit(int slot, const char *final_path);
// After output_temp_create and the file's close. Renames the temporary over
// final_path: 0, or -1 with errno set (the temporary is then removed).

void output_temp_discard(int slot);
// Any time. Removes the slot's temporary if it is live.
