#include "common/alloc.h"

#include <atomic>
#include <cstdlib>

namespace {
struct AllocState {
    // Allocations still to succeed before one fails; -1 = none armed. Atomic
    // because display threads allocate too: exactly one call takes the failure.
    std::atomic<int> fail_countdown{-1};
};
AllocState g_alloc;
} // namespace

void *mem_alloc(size_t size)
{
    int left = g_alloc.fail_countdown.load();
    while (left >= 0 && !g_alloc.fail_countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0)
        return nullptr; // the armed failure; the countdown is now -1, disarmed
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
