// The display that shows nothing. Its keyboard is standard input: a key is
// waiting when a byte is ready there or the input has ended (end of file,
// hang-up, an error or a closed descriptor all count, so that a demo whose
// input can never deliver a key still ends). Standard input is never read.
//
// When standard input is a terminal, one line on standard error says that
// nothing is shown and that any key ends the demo, and the terminal takes
// single keys without echo from power-on to power-off, as it does for the
// terminal display, so one key press is waiting at once. Its settings are
// put back without flushing (the key stays for the shell) at close, at
// exit, before SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the program, and
// while Ctrl-Z has it stopped. A signal the program was started with
// ignored stays ignored.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "display/display_none.h"
#include "term_settings.h"

namespace {

int say_nothing_shown(const char *key)
{
    std::fprintf(stderr, "tunnel: nothing is shown in this terminal; press %s to end\n", key);
    return 0;
}

int none_open(int)
{
    if (!isatty(STDIN_FILENO))
        return 0;
    if (term_settings_save() != 0)
        return say_nothing_shown("Enter");
    term_signals_install(nullptr, nullptr);
    if (term_settings_single_keys() != 0) {
        term_signals_remove();
        return say_nothing_shown("Enter"); // the terminal still delivers whole lines
    }
    return say_nothing_shown("any key");
}

int none_set_mode(int)
{
    return 0;
}

void none_refresh(const uint8_t *, const uint8_t *)
{
}

int none_key_waiting(void)
{
    pollfd fd = {};
    fd.fd = 0;
    fd.events = POLLIN;
    const int n = poll(&fd, 1, 0);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : 1;
    return n > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int none_close(void)
{
    term_settings_restore();
    term_signals_remove();
    return 0;
}

} // namespace

const DisplayBackend display_none = {
    "none", none_open, none_set_mode, none_refresh, none_key_waiting, none_close,
};
