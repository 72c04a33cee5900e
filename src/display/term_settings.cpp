// The keyboard of the displays that run in a terminal, and the signals that
// put it back. A signal handler hands the terminal back (the display's own
// part first, through its hook, then the keyboard's settings) and then takes
// the signal's default action from inside the handler: the program ends by
// the signal as it would have without the handler, or, for Ctrl-Z, stops
// until SIGCONT and then takes the terminal again.
#include "term_settings.h"

#include <cerrno>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

const int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}; // the last one stops
const int SIGNAL_COUNT = sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0];

struct TermSettings {
    volatile sig_atomic_t single_on = 0; // single keys are on; saved settings below
    struct termios saved = {};           // the terminal's settings as found
    struct termios single = {};          // single keys, no echo
    void (*hand_back)(int stopping) = nullptr; // the display's part, before the settings
    void (*take_again)(void) = nullptr;        // the display's part after SIGCONT
    struct sigaction previous[SIGNAL_COUNT] = {};
    int handled[SIGNAL_COUNT] = {};      // our handler is installed (the signal was not ignored)
    int handlers = 0;                    // the signal handlers are installed
    int exit_hook = 0;                   // the exit handler is registered
};
TermSettings g_settings;

void hand_back_all(int stopping)
{
    if (g_settings.hand_back != nullptr)
        g_settings.hand_back(stopping);
    term_settings_restore();
}

void at_exit_hand_back(void)
{
    hand_back_all(0);
}

void on_signal(int signal_number);

// The action of our handler, with every handled signal held off while it
// runs. Reads and writes that a handled signal interrupts start again: a
// Ctrl-Z and fg while a texture streams in from a pipe must not look like a
// failed read to the loader.
struct sigaction handler_action(void)
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : HANDLED_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    return action;
}

// Takes the signal's default action now, from inside its handler: ends the
// program, or stops it until SIGCONT. Then blocks the signal again and puts
// the handler back.
void take_default_action(int signal_number)
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    const struct sigaction action = handler_action();
    sigaction(signal_number, &action, nullptr);
}

void on_signal(int signal_number)
{
    const int saved_errno = errno;
    const int had_single = g_settings.single_on;
    hand_back_all(signal_number == SIGTSTP);
    take_default_action(signal_number);
    // Only a stop comes back here, at SIGCONT: the terminal is taken again.
    if (had_single && tcsetattr(STDIN_FILENO, TCSANOW, &g_settings.single) == 0)
        g_settings.single_on = 1;
    if (g_settings.take_again != nullptr)
        g_settings.take_again();
    errno = saved_errno;
}

} // namespace

int term_settings_save(void)
{
    if (tcgetattr(STDIN_FILENO, &g_settings.saved) != 0)
        return -1;
    struct termios &single = g_settings.single;
    single = g_settings.saved;
    single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // Ctrl-S would stop the terminal's output until Ctrl-Q, and a picture
    // with it; without flow control it is a key like any other.
    single.c_iflag &= ~static_cast<tcflag_t>(IXON);
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    return 0;
}

int term_settings_single_keys(void)
{
    // On before the change, so that a signal during it puts the settings back.
    g_settings.single_on = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_settings.single) != 0) {
        g_settings.single_on = 0;
        return -1;
    }
    return 0;
}

void term_settings_restore(void)
{
    if (g_settings.single_on) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_settings.saved);
        g_settings.single_on = 0;
    }
}

// A signal that is ignored (as `trap '' INT` or nohup leave it) is left
// ignored: whoever started the program did not want it to act on it.
void term_signals_install(void (*hand_back)(int stopping), void (*take_again)(void))
{
    g_settings.hand_back = hand_back;
    g_settings.take_again = take_again;
    const struct sigaction action = handler_action();
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        g_settings.handled[i] = 0;
        if (sigaction(HANDLED_SIGNALS[i], nullptr, &g_settings.previous[i]) != 0 ||
            g_settings.previous[i].sa_handler == SIG_IGN)
            continue;
        g_settings.handled[i] = sigaction(HANDLED_SIGNALS[i], &action, nullptr) == 0;
    }
    g_settings.handlers = 1;
    if (!g_settings.exit_hook) {
        std::atexit(at_exit_hand_back);
        g_settings.exit_hook = 1;
    }
}

void term_signals_remove(void)
{
    if (!g_settings.handlers)
        return;
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (g_settings.handled[i])
            sigaction(HANDLED_SIGNALS[i], &g_settings.previous[i], nullptr);
        g_settings.handled[i] = 0;
    }
    g_settings.handlers = 0;
    g_settings.hand_back = nullptr;
    g_settings.take_again = nullptr;
}

void term_signals_add(sigset_t *set)
{
    for (int sig : HANDLED_SIGNALS)
        sigaddset(set, sig);
}
