#pragma once
// The console's "is a key waiting" question, as the DOS keyboard status
// service answers it. On the emulated PC this is also where time passes: the
// question waits for the machine's next frame tick and lets the display show
// what video memory holds.

int console_key_waiting(void);
// After pc_power_on. Non-zero when a key is waiting, 0 when none; never blocks
// beyond the pacing and never removes the key.
