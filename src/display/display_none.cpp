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
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "display/display_none.h"

namespace {

const int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}; // the last one stops
const int SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];

struct NoneState {
    volatile sig_atomic_t keys = 0;  // the terminal takes single keys; saved settings below
    struct termios saved = {};       // the terminal's settings as found
    struct termios single = {};      // single keys, no echo
    struct sigaction previous[SIGNAL_COUNT] = {};
    int handled[SIGNAL_COUNT] = {};  // our handler is installed
    int exit_hook = 0;               // the exit handler is registered
};
NoneState g_none;

// Safe in a signal handler.
void give_back_keyboard(void)
{
    if (g_none.keys) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_none.saved);
        g_none.keys = 0;
    }
}

void at_exit_give_back(void)
{
    give_back_keyboard();
}

// The signal's default action, now: ends the program, or stops it until
// SIGCONT. The handler is installed again afterwards.
void take_default_action(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    action.sa_handler = handler;
    for (int sig : HANDLED_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    sigaction(signal_number, &action, nullptr);
}

void on_signal(int signal_number)
{
    int saved_errno = errno;
    int had_keys = g_none.keys;
    give_back_keyboard();
    take_default_action(signal_number, on_signal);
    // Only a stop comes back here, at SIGCONT: single keys again.
    if (had_keys && tcsetattr(STDIN_FILENO, TCSANOW, &g_none.single) == 0)
        g_none.keys = 1;
    errno = saved_errno;
}

void install_handlers(void)
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : HANDLED_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        g_none.handled[i] = 0;
        if (sigaction(HANDLED_SIGNALS[i], nullptr, &g_none.previous[i]) != 0 ||
            g_none.previous[i].sa_handler == SIG_IGN)
            continue;
        g_none.handled[i] = sigaction(HANDLED_SIGNALS[i], &action, nullptr) == 0;
    }
}

void remove_handlers(void)
{
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (g_none.handled[i])
            sigaction(HANDLED_SIGNALS[i], &g_none.previous[i], nullptr);
        g_none.handled[i] = 0;
    }
}

int say_nothing_shown(const char *key)
{
    std::fprintf(stderr, "tunnel: nothing is shown in this terminal; press %s to end\n", key);
    return 0;
}

int none_open(int)
{
    if (!isatty(STDIN_FILENO))
        return 0;
    if (tcgetattr(STDIN_FILENO, &g_none.saved) != 0)
        return say_nothing_shown("Enter");
    g_none.single = g_none.saved;
    g_none.single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    g_none.single.c_iflag &= ~static_cast<tcflag_t>(IXON); // Ctrl-S is a key too
    g_none.single.c_cc[VMIN] = 1;
    g_none.single.c_cc[VTIME] = 0;
    install_handlers();
    if (!g_none.exit_hook) {
        std::atexit(at_exit_give_back);
        g_none.exit_hook = 1;
    }
    g_none.keys = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_none.single) != 0) {
        g_none.keys = 0;
        remove_handlers();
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
    give_back_keyboard();
    remove_handlers();
    return 0;
}

} // namespace

const DisplayBackend display_none = {
    "none", none_open, none_set_mode, none_refresh, none_key_waiting, none_close,
};
