#include <gtest/gtest.h>

#include <initializer_list>

#include "common/alloc.h"
#include "common/screen.h"
#include "tunnel/tunnel_mapping.h"

namespace {

class TunnelMappingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tunnel_mapping_release();
        ASSERT_EQ(precalc_tunnel_mapping(), 0);
        map = tunnel_mapping();
        ASSERT_NE(map->angle, nullptr);
        ASSERT_NE(map->depth, nullptr);
    }
    void TearDown() override { mem_fail_nth(-1); }

    int32_t angle(int col, int row) const { return map->angle[row * SCREEN_WIDTH + col]; }
    int32_t depth(int col, int row) const { return map->depth[row * SCREEN_WIDTH + col]; }

    const TunnelMapping *map = nullptr;
};

TEST_F(TunnelMappingTest, NamedEntries)
{
    struct Case {
        int col, row;
        int32_t angle, depth;
    };
    const Case cases[] = {
        {0, 0, 26, 306},        // top left corner
        {319, 199, 153, 308},   // bottom right corner
        {319, 0, 101, 307},     // top right corner
        {0, 199, 229, 307},     // bottom left corner
        {160, 100, 191, 0},     // centre: special angle, infinite depth
        {161, 100, 127, 61200}, // just right of the centre
        {159, 100, 255, 61200}, // just left of the centre
        {0, 100, 255, 382},     // left end of the centre row
        {319, 100, 127, 384},   // right end of the centre row
        {0, 99, 0, 382},        // where the angle steps from 255 back to 0
        {160, 0, 63, 510},      // straight above, d exactly 2
        {160, 199, 191, 515},   // straight below
        {160, 99, 63, 51000},   // just above the centre
        {160, 101, 191, 51000}, // just below the centre
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "column " << c.col << ", row " << c.row);
        EXPECT_EQ(angle(c.col, c.row), c.angle);
        EXPECT_EQ(depth(c.col, c.row), c.depth);
    }
}

TEST_F(TunnelMappingTest, WholeTableCountsAndRanges)
{
    int angle_255 = 0, angle_0 = 0, depth_0 = 0;
    for (int row = 0; row < SCREEN_HEIGHT; ++row) {
        for (int col = 0; col < SCREEN_WIDTH; ++col) {
            SCOPED_TRACE(::testing::Message() << "column " << col << ", row " << row);
            int32_t a = angle(col, row);
            int32_t d = depth(col, row);
            ASSERT_GE(a, 0);
            ASSERT_LE(a, 255);
            if (a == 255) {
                ++angle_255;
                EXPECT_EQ(row, 100);
                EXPECT_LT(col, 160);
            }
            angle_0 += a == 0;
            if (d == 0) {
                ++depth_0;
                EXPECT_EQ(col, 160);
                EXPECT_EQ(row, 100);
            } else {
                ASSERT_GE(d, 306);
                ASSERT_LE(d, 61200);
            }
        }
    }
    EXPECT_EQ(angle_255, 160);
    EXPECT_EQ(angle_0, 189);
    EXPECT_EQ(depth_0, 1);
    for (int row = 0; row < SCREEN_HEIGHT; ++row)
        ASSERT_EQ(angle(160, row), row < 100 ? 63 : 191) << "row " << row;
}

// Every entry pinned at once: any change of a constant, a rounding point or
// the arc tangent's treatment shows here even where the named entries agree.
TEST_F(TunnelMappingTest, TableChecksum)
{
    uint32_t hash = 2166136261u; // FNV-1a over both tables, little-endian bytes
    for (const int32_t *table : {map->angle, map->depth}) {
        for (int k = 0; k < SCREEN_PIXELS; ++k) {
            uint32_t value = static_cast<uint32_t>(table[k]);
            for (int byte = 0; byte < 4; ++byte) {
                hash ^= (value >> (8 * byte)) & 0xFFu;
                hash *= 16777619u;
            }
        }
    }
    EXPECT_EQ(hash, 3874645666u);
}

TEST_F(TunnelMappingTest, AllocationFailureLeavesNoTables)
{
    // 0: the angle table fails; 1: the depth table fails after the angle
    // table was allocated (a leak of it shows under the leak checker).
    for (int nth : {0, 1}) {
        SCOPED_TRACE(nth);
        tunnel_mapping_release();
        mem_fail_nth(nth);
        EXPECT_EQ(precalc_tunnel_mapping(), -1);
        EXPECT_EQ(tunnel_mapping()->angle, nullptr);
        EXPECT_EQ(tunnel_mapping()->depth, nullptr);
        mem_fail_nth(-1);
    }
    // A later attempt succeeds and gives the same tables.
    ASSERT_EQ(precalc_tunnel_mapping(), 0);
    EXPECT_EQ(tunnel_mapping()->depth[100 * SCREEN_WIDTH + 161], 61200);
}

} // namespace
