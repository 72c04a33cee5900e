/*
 * Fills the colour table through colour_add, has build_shade_palette turn each slot into a
 * brightness ramp, and compares lookups and palette bytes with worked-out values. The 256 palette
 * entries are shared equally, so n colours get 256 / n levels each, rounded down, and slot i's
 * ramp starts at i times that. The table outlives a test, hence the reset around each one and
 * inside loops over several cases. Colours must be added before the build, and the build must
 * precede checks of the ramps.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "texture/colour_table.h"

namespace {

// Channels are int rather than bytes so that a test can pass values outside 0 to 255, such as 300
// or -212.
struct Rgb {
    int r, g, b;
};

class ColourTableTest : public ::testing::Test {
protected:
    void SetUp() override { colour_table_reset(); }
    void TearDown() override { colour_table_reset(); }
};

// A failed ASSERT_EQ leaves only this helper: the remaining colours are not added, but the calling
// test goes on, already marked as failed.
void add_all(const std::vector<Rgb> &colours)
{
    for (const Rgb &c : colours)
        ASSERT_EQ(colour_add(c.r, c.g, c.b), 0);
}

// n distinct colours: the red channel alone tells them apart.
std::vector<Rgb> distinct_colours(int n)
{
    // Holds up to n = 256; colour 256 would come out as (256, 11, -1), which modulo 256 is colour
    // 0 again.
    std::vector<Rgb> colours;
    for (int i = 0; i < n; ++i)
        colours.push_back({i, (i * 37 + 11) & 255, 255 - i});
    return colours;
}

int entry(int index, int channel)
{
    return palette_entries()[index * 3 + channel];
}

TEST_F(ColourTableTest, BuildGivesLevelsBasesAndEntryCount)
{
    struct Case {
        int colours;
        int levels;
        int entry_count;
    };
    // Levels round down, so some entries can stay unused: 3 colours get 256 / 3 = 85 levels and
    // fill 3 * 85 = 255 entries, while 129 colours get one level each and fill 129.
    const Case cases[] = {
        {1, 256, 256}, {2, 128, 256}, {3, 85, 255}, {5, 51, 255},
        {128, 2, 256}, {129, 1, 129}, {256, 1, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colours);
        colour_table_reset();
        std::vector<Rgb> colours = distinct_colours(c.colours);
        add_all(colours);
        EXPECT_EQ(build_shade_palette(), c.entry_count);
        EXPECT_EQ(palette_size(), c.entry_count);
        EXPECT_EQ(shade_level_count(), c.levels);
        for (int i = 0; i < c.colours; ++i) {
            const Rgb &col = colours[size_t(i)];
            int base = i * c.levels;
            ASSERT_EQ(colour_to_index(col.r, col.g, col.b), base) << "colour " << i;
            ASSERT_EQ(colour_ramp_base(i), base);
            // Each ramp starts black, except a single-entry ramp, which is the colour.
            int top = c.levels == 1 ? 0 : c.levels - 1;
            if (c.levels > 1) {
                ASSERT_EQ(entry(base, 0) + entry(base, 1) + entry(base, 2), 0);
            }
            // Longer ramps are left out because they may stop one short of the colour, as 200 over
            // 85 levels does at 199.
            if (c.levels <= 2) { // the ramp ends in exactly the colour
                ASSERT_EQ(entry(base + top, 0), col.r);
                ASSERT_EQ(entry(base + top, 1), col.g);
                ASSERT_EQ(entry(base + top, 2), col.b);
            }
        }
        for (int k = c.entry_count; k < PALETTE_ENTRIES; ++k)
            ASSERT_EQ(entry(k, 0) + entry(k, 1) + entry(k, 2), 0) << "entry " << k;
    }
}

TEST_F(ColourTableTest, EntriesPastTheCountKeepTheirContents)
{
    add_all({{255, 255, 255}});
    ASSERT_EQ(build_shade_palette(), 256);
    ASSERT_EQ(entry(255, 0), 255);
    // Without a reset these join white as slots 1 and 2, so the second build fills only 3 * 85 =
    // 255 entries. Entry 255 must still hold the white that topped the first build's 256-level
    // ramp.
    add_all({{1, 2, 3}, {4, 5, 6}});
    ASSERT_EQ(build_shade_palette(), 255);
    EXPECT_EQ(entry(255, 0), 255);
    EXPECT_EQ(entry(255, 1), 255);
    EXPECT_EQ(entry(255, 2), 255);
}

TEST_F(ColourTableTest, RampsClimbFromBlackToTheColour)
{
    std::vector<int> ramp_255(256), ramp_128(256);
    for (int j = 0; j < 256; ++j) {
        ramp_255[size_t(j)] = j;
        // At j = 255 this gives 127, one below the channel's 128.
        ramp_128[size_t(j)] = j / 2;
    }
    struct Sample {
        int j, value;
    };
    struct Case {
        const char *name;
        std::vector<Rgb> colours;
        int colour, channel;
        std::vector<int> prefix;     // entries 0, 1, 2, ... of the ramp
        std::vector<Sample> samples; // further entries
    };
    const std::vector<Rgb> three = {{200, 255, 7}, {200, 100, 7}, {0, 0, 0}};
    // Expected values can fall one below the exact j * c / 84. For 200, entry 83 is 197.6 cut to
    // 197, but entry 42, exactly 100, is 99, and entry 84 is 199. Likewise 7 reaches 1 at entry
    // 13, not 12.
    const Case cases[] = {
        {"200 of 85", three, 0, 0, {0, 2, 4, 7, 9, 11}, {{42, 99}, {83, 197}, {84, 199}}},
        {"255 of 85", three, 0, 1, {0, 3, 6, 9}, {{84, 254}}},
        {"7 of 85", three, 0, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {{84, 6}}},
        {"(200,100,7) red", three, 1, 0, {}, {{84, 199}}},
        {"(200,100,7) green", three, 1, 1, {}, {{84, 99}}},
        {"(200,100,7) blue", three, 1, 2, {}, {{84, 6}}},
        {"0 of 85", three, 2, 0, std::vector<int>(85, 0), {}},
        {"255 of 256", {{255, 128, 0}}, 0, 0, ramp_255, {}},
        {"128 of 256", {{255, 128, 0}}, 0, 1, ramp_128, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        colour_table_reset();
        add_all(c.colours);
        ASSERT_GT(build_shade_palette(), 0);
        int base = colour_ramp_base(c.colour);
        for (size_t j = 0; j < c.prefix.size(); ++j)
            EXPECT_EQ(entry(base + int(j), c.channel), c.prefix[j]) << "entry " << j;
        for (const Sample &s : c.samples)
            EXPECT_EQ(entry(base + s.j, c.channel), s.value) << "entry " << s.j;
        // Every ramp climbs: no entry is darker than the one before it.
        for (int j = 1; j < shade_level_count(); ++j)
            ASSERT_GE(entry(base + j, c.channel), entry(base + j - 1, c.channel));
    }
}

TEST_F(ColourTableTest, FullTableRefusesMoreAndChangesNothing)
{
    add_all(distinct_colours(256));
    EXPECT_EQ(colour_add(7, 7, 7), -1);
    EXPECT_EQ(colour_count(), 256);
    EXPECT_EQ(colour_find(7, 7, 7), -1);
    // The last slot, (255, 230, 0), is still found after the refused add.
    EXPECT_EQ(colour_find(255, (255 * 37 + 11) & 255, 0), 255);
}

TEST_F(ColourTableTest, RepeatedColourIsFoundAtItsFirstSlot)
{
    add_all({{9, 8, 7}, {1, 2, 3}, {9, 8, 7}, {1, 2, 3}});
    EXPECT_EQ(colour_count(), 4);
    EXPECT_EQ(colour_find(9, 8, 7), 0);
    EXPECT_EQ(colour_find(1, 2, 3), 1);
    ASSERT_EQ(build_shade_palette(), 256);
    // Repeats take slots of their own, so four slots get 64 levels each, and the first (1, 2, 3),
    // in slot 1, starts at 64.
    EXPECT_EQ(colour_to_index(1, 2, 3), 64);
}

TEST_F(ColourTableTest, ChannelsCountModulo256)
{
    ASSERT_EQ(colour_add(300, -1, 263), 0); // stored as (44, 255, 7)
    EXPECT_EQ(colour_table()->rgb[0][0], 44);
    EXPECT_EQ(colour_table()->rgb[0][1], 255);
    EXPECT_EQ(colour_table()->rgb[0][2], 7);
    ASSERT_EQ(colour_add(1, 1, 1), 0);
    ASSERT_EQ(build_shade_palette(), 256);
    // Each is (44, 255, 7) modulo 256: -212 + 256 = 44, 511 - 256 = 255 and -249 + 256 = 7.
    const Rgb same[] = {{44, 255, 7}, {300, 511, 7}, {-212, -1, 263}, {556, 255, -249}};
    for (const Rgb &c : same) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_EQ(colour_find(c.r, c.g, c.b), 0);
        EXPECT_EQ(colour_to_index(c.r, c.g, c.b), 0);
        EXPECT_EQ(colour_to_index(c.r + 213, c.g + 2, c.b + 250), 128); // (1, 1, 1)
    }
    EXPECT_EQ(colour_find(45, 255, 7), -1);
    EXPECT_EQ(colour_to_index(45, 255, 7), -1);
}

TEST_F(ColourTableTest, EmptyBuildFailsAndChangesNothing)
{
    EXPECT_EQ(build_shade_palette(), -1);
    EXPECT_EQ(palette_size(), 0);
    EXPECT_EQ(shade_level_count(), 0);
    for (int k = 0; k < PALETTE_ENTRIES * 3; ++k)
        ASSERT_EQ(palette_entries()[k], 0);
}

// The lookup must answer exactly what a scan from slot 0 answers, whatever
// the colours, repeats included, and whether or not the table is full.
TEST_F(ColourTableTest, LookupMatchesAScanFromSlotZero)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20; ++round) {
        colour_table_reset();
        std::vector<Rgb> added;
        // Between 1 and 300 colours, so some rounds can run past the 256 slots and have adds
        // refused.
        int n = 1 + int(rng() % 300);
        for (int i = 0; i < n; ++i) {
            // Few distinct values per channel so that repeats are common.
            Rgb c = (i > 0 && rng() % 4 == 0) ? added[rng() % added.size()]
                                              : Rgb{byte(rng) & 0x1F, byte(rng) & 0x3, byte(rng)};
            // Only accepted colours are mirrored, which keeps positions in added equal to slot
            // numbers.
            if (colour_add(c.r, c.g, c.b) == 0)
                added.push_back(c);
        }
        // Comparing raw channels is enough here, since the generated values all lie within 0 to
        // 255 and need no wrapping.
        auto scan = [&](const Rgb &c) {
            for (size_t i = 0; i < added.size(); ++i)
                if (added[i].r == c.r && added[i].g == c.g && added[i].b == c.b)
                    return int(i);
            return -1;
        };
        for (const Rgb &c : added)
            ASSERT_EQ(colour_find(c.r, c.g, c.b), scan(c));
        // At most 256 of the 32 * 4 * 256 = 32768 possible colours are stored, so these probes
        // mainly test the -1 answer.
        for (int k = 0; k < 500; ++k) {
            Rgb c = {byte(rng) & 0x1F, byte(rng) & 0x3, byte(rng)};
            ASSERT_EQ(colour_find(c.r, c.g, c.b), scan(c));
        }
    }
}

} // namespace
