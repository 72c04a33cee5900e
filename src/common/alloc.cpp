#include "common/alloc.h"

#include <cstdlib>

namespace {
struct AllocState {
    int fail_countdown = -1; // allocations still to succeed before one fails; -1 = none armed
};
AllocState g_alloc;
} // namespace

void *mem_alloc(size_t size)
{
    if (g_alloc.fail_countdown == 0) {
        g_alloc.fail_countdown = -1;
        return nullptr;
    }
    if (g_alloc.fail_countdown > 0)
        --g_alloc.fail_countdown;
    if (size == 0)
        return nullptr;
    return std::malloc(size);
}

void mem_free(void *block)
{
    std::free(block);
}

void mem_fail_nth(int n)
{
    g_alloc.fail_countdown = n < 0 ? -1 : n;
}
