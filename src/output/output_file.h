#pragma once
// Output files that appear whole or not at all, for the recorder and the
// texture tool. Each file is written under a short hidden temporary name
// (".tr-XXXXXX") in its own directory and renamed over the real name only
// when complete. A temporary that exists on disk sits in one of two slots, so
// that a signal that ends the program (Ctrl-C, Ctrl-\, kill, a closed
// terminal or pipe, a timer) removes it before the program ends by that
// signal.
#include <cstddef>

enum OutputSlot : int {
    OUTPUT_SLOT_RUN = 0,   // a file written across the whole run (a GIF, a video, a texture)
    OUTPUT_SLOT_FRAME = 1, // the one frame file being written
    OUTPUT_SLOTS = 2,
};

enum : int { OUTPUT_PATH_MAX = 4096 };

void output_signals_install(void);
// Before the first temporary. From now on every signal whose default action
// ends the process first removes the live temporaries and then ends it by
// that signal, except that the first SIGINT only asks the recording to stop
// (see output_stop_requested) and a file-size limit passed by a write of this
// process is left to that write, which fails with EFBIG. A signal ignored at
// start stays ignored. These are a recording's rules: the recording is kept.

void output_signals_install_all(void);
// Before the first temporary, in place of output_signals_install, for an
// output that a Ctrl-C abandons. Every signal whose default action ends the
// process removes the live temporaries and then ends it by that signal: the
// first SIGINT too, and a file-size limit passed by a write of this process.
// A signal ignored at start stays ignored.

void output_signals_remove(void);
// After the last temporary. Puts the earlier signal actions back.

int output_stop_requested(void);
// Any time. 1 once a first SIGINT since output_signals_install has asked the
// recording to stop after the frame in progress, else 0 (always 0 after
// output_signals_install_all).

int output_temp_create(int slot, const char *directory, const char *final_path);
// After output_signals_install. Creates an empty temporary for final_path in
// directory, with the permission bits of the file it will replace or, when
// there is none, the mode a plainly created file would get, and marks it live
// in slot: its descriptor, or -1 with errno set.

const char *output_temp_path(int slot);
// Any time. The slot's temporary name ("" when none was made).

int output_temp_commit(int slot, const char *final_path);
// After output_temp_create and the file's close. Renames the temporary over
// final_path: 0, or -1 with errno set (the temporary is then removed).

void output_temp_discard(int slot);
// Any time. Removes the slot's temporary if it is live.
