// The display that shows nothing. Its keyboard is standard input: a key is
// waiting when a byte is ready there or the input has ended (end of file,
// hang-up, an error or a closed descriptor all count, so that a demo whose
// input can never deliver a key still ends). Standard input is never read.
#include <poll.h>

#include <cerrno>

#include "display/display_none.h"

namespace {

int none_open(int)
{
    return 0;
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
    return 0;
}

} // namespace

const DisplayBackend display_none = {
    "none", none_open, none_set_mode, none_refresh, none_key_waiting, none_close,
};
