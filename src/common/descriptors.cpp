// Standard descriptors made safe to use: a closed one is filled with
// /dev/null.
#include "common/descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

int standard_descriptors_open(void)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself: those below it are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened < 0)
            return -1;
        if (opened != fd) {
            const int moved = dup2(opened, fd);
            close(opened);
            if (moved != fd)
                return -1;
        }
    }
    return 0;
}
