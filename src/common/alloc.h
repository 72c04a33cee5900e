#pragma once
// Heap allocation for the system's records and tables. Every allocation that
// can fail in start-up goes through here, so that tests can make the n-th one
// fail and check that the caller reports it and leaks nothing.
#include <cstddef>

void *mem_alloc(size_t size);
// Any time. Returns size bytes (uninitialised), or null when the heap refuses
// or when a failure has been armed with mem_fail_nth; a size of 0 gives null.

void mem_free(void *block);
// Any time; null does nothing.

void mem_fail_nth(int n);
// Tests only. Makes the n-th allocation from now fail (0 = the next one);
// a negative n disarms it. Only one failure is armed at a time.
