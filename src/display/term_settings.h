#pragma once
// The keyboard of the displays that run in a terminal (none and terminal):
// standard input switched to single keys without echo, and the signals that
// must put its settings back. Private to the displays. One display holds it
// at a time, from its open to its close.
#include <csignal>

int term_settings_save(void);
// At a display's open, with standard input a terminal. Reads its settings
// and prepares single keys from them (no whole lines, no echo, no Ctrl-S
// flow control, one byte at a time): 0, or -1 when they cannot be read.

int term_settings_single_keys(void);
// After term_settings_save and term_signals_install. Switches standard input
// to single keys: 0, or -1 with its settings as they were.

void term_settings_restore(void);
// Any time; safe in a signal handler. Puts the saved settings back, without
// flushing the keys waiting, if single keys are on.

void term_signals_install(void (*hand_back)(int stopping), void (*take_again)(void));
// After term_settings_save. SIGINT, SIGTERM, SIGHUP and SIGQUIT then call
// hand_back(0), restore the settings and end the program by the signal's
// default action; SIGTSTP (Ctrl-Z) calls hand_back(1), restores the settings
// and stops the program, and at SIGCONT takes single keys again if they were
// on and calls take_again. A signal ignored at start stays ignored. The exit
// of the program (once registered, for good) calls hand_back(0) and restores
// the settings too. Either hook may be null; both must be safe in a signal
// handler.

void term_signals_remove(void);
// At a display's close or failed open. Puts the earlier signal actions back
// and forgets the hooks; the exit still restores the settings if they are
// not back by then.

void term_signals_add(sigset_t *set);
// Any time. Adds the handled signals to set (for a thread that must leave
// them to the program's own thread).
