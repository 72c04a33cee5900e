/*
 * Arms a single allocation failure, counted from zero, and checks that only that request and a
 * zero-size one return null.
 */
#include <gtest/gtest.h>

#include "common/alloc.h"

TEST(Alloc, ArmedFailureHitsExactlyTheNthAllocation)
{
    mem_fail_nth(1);
    void *first = mem_alloc(16);
    void *second = mem_alloc(16);
    void *third = mem_alloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    mem_free(first);
    mem_free(third);
    EXPECT_EQ(mem_alloc(0), nullptr);
}
