// The emulated PC beneath the display module: the DAC's 8-bit expansion and
// port handling, the BIOS mode set, the DPMI host's refusals, the linear
// address space, the configuration from the environment, the console
// question with its pacing, and the "none" display's keyboard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/console.h"
#include "display/display_none.h"
#include "machine/dpmi.h"
#include "machine/linear.h"
#include "machine/pc.h"
#include "machine/machine_internal.h"
#include "machine/probe.h"
#include "machine/ports.h"
#include "machine/vga_adapter.h"
#include "support/dpmi_call.h"

namespace {

// A display that remembers what the machine asked of it.
struct FakeDisplay {
    std::vector<int> modes;
    // What the display answers to a mode set; -1 stands for a display that cannot show the mode.
    int set_mode_result = 0;
    int refreshes = 0;
    // The pointer as handed over, not a copy, so a test can check that the display is given video
    // memory itself.
    const uint8_t *video_memory = nullptr;
    uint8_t palette[768] = {};
    int key = 0;
};
FakeDisplay g_fake;

// The backend is a table of plain function pointers, so the lambdas capture nothing and keep their
// state in g_fake.
const DisplayBackend fake_display = {
    "fake",
    [](int) { return 0; },
    [](int mode) {
        g_fake.modes.push_back(mode);
        return g_fake.set_mode_result;
    },
    [](const uint8_t *vram, const uint8_t *rgb) {
        ++g_fake.refreshes;
        g_fake.video_memory = vram;
        std::memcpy(g_fake.palette, rgb, sizeof g_fake.palette);
    },
    [] { return g_fake.key; },
    [] { return 0; },
};

// A clock that only moves when the test moves it; sleeping jumps to the deadline.
struct FakeClock {
    // Nanoseconds, like the deadlines.
    int64_t now = 0;
    // Every deadline asked for, including one already past, so an empty list proves that no sleep
    // was requested.
    std::vector<int64_t> sleeps;
    int reads = 0;
};
FakeClock g_clock;

int64_t fake_now(void)
{
    ++g_clock.reads;
    return g_clock.now;
}

void fake_sleep_until(int64_t deadline)
{
    g_clock.sleeps.push_back(deadline);
    // A past deadline leaves the clock alone, so time does not run backwards.
    if (deadline > g_clock.now)
        g_clock.now = deadline;
}

// Runs body with standard input replaced by the read end of a fresh pipe.
template <typename Body>
void with_stdin_pipe(Body body)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    // Descriptor 0 is now the only read end. The write end belongs to body, which must close it;
    // doing so inside body is also how it produces end of input.
    close(fds[0]);
    body(fds[1]);
    dup2(saved, 0);
    close(saved);
}

// Each test gets a machine freshly powered on, unpaced and attached to the fake display. The fakes
// are globals, so they are reset before power-on and nothing recorded by an earlier test remains.
class PcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fake = FakeDisplay();
        g_clock = FakeClock();
        power_on(0);
    }
    void TearDown() override
    {
        pc_power_off();
        pc_console_clock(nullptr, nullptr);
    }
    static void power_on(int fps)
    {
        PcConfig config;
        config.fps = fps;
        ASSERT_EQ(pc_power_on(&config, &fake_display), 0);
    }
    // Runs video interrupt 0x10 with eax and returns the block as the BIOS left it. Carry reports
    // only whether the host could simulate the interrupt, so it is clear even when the BIOS
    // refuses the mode; that answer is in the returned eax.
    static RealModeCallStructure bios(uint32_t eax)
    {
        RealModeCallStructure block;
        std::memset(&block, 0, sizeof block);
        block.eax = eax;
        const DpmiRegisters regs = dpmi_call(0x0300, 0x10, 0, 0, 0, &block);
        EXPECT_EQ(regs.carry, 0u);
        return block;
    }
    // Maps physical memory through DPMI function 0x0800 and returns its linear address. Address
    // and size each travel as two 16-bit halves: 0xA0000 goes as 0x000A and 0x0000, 64000 as 0 and
    // 0xFA00. Only the low halves of the returned registers count, hence the masks.
    static uint32_t map(uint32_t physical, uint32_t size)
    {
        const DpmiRegisters r = dpmi_call(0x0800, physical >> 16, physical & 0xFFFF, size >> 16, size & 0xFFFF);
        EXPECT_EQ(r.carry, 0u);
        return ((r.ebx & 0xFFFF) << 16) | (r.ecx & 0xFFFF);
    }
};

TEST(DacTo8Bit, EverySixBitValueScalesRounded)
{
    for (unsigned v = 0; v < 64; ++v) {
        SCOPED_TRACE(v);
        // Adding 31, half of 63 rounded down, turns the truncating division into rounding: 13
        // gives (3315 + 31) / 63 = 53, where the exact value is 52.6.
        EXPECT_EQ(dac_to_8bit(static_cast<uint8_t>(v)), (v * 255 + 31) / 63);
        // Strictly greater, so no two DAC levels merge into one 8-bit level.
        if (v > 0) {
            EXPECT_GT(dac_to_8bit(static_cast<uint8_t>(v)), dac_to_8bit(static_cast<uint8_t>(v - 1)));
        }
    }
    EXPECT_EQ(dac_to_8bit(0), 0);
    EXPECT_EQ(dac_to_8bit(21), 85);
    EXPECT_EQ(dac_to_8bit(42), 170);
    EXPECT_EQ(dac_to_8bit(63), 255);
}

TEST_F(PcTest, DacPortsStepThroughTriplesMaskToSixBitsAndWrap)
{
    port_out8(0x3C8, 254);
    // Nine bytes fill entries 254, 255 and, past the end, 0, which leaves the index at 1. The
    // middle triple has bits above the low six: 0xFF becomes 63, 0x40 becomes 0 and 0x7F becomes
    // 63.
    const uint8_t bytes[] = {1, 2, 3, 0xFF, 0x40, 0x7F, 10, 20, 30};
    for (uint8_t b : bytes)
        port_out8(0x3C9, b);
    EXPECT_EQ(std::vector<int>(pc_dac_entry(254), pc_dac_entry(254) + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::vector<int>(pc_dac_entry(255), pc_dac_entry(255) + 3), (std::vector<int>{63, 0, 63}));
    EXPECT_EQ(std::vector<int>(pc_dac_entry(0), pc_dac_entry(0) + 3), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(pc_dac_write_index(), 1);

    // A new index abandons a half-written entry.
    port_out8(0x3C8, 5);
    port_out8(0x3C9, 9);
    port_out8(0x3C9, 9);
    port_out8(0x3C8, 6);
    port_out8(0x3C9, 7);
    port_out8(0x3C9, 8);
    port_out8(0x3C9, 9);
    // Entry 5 received two of its three bytes and still holds its default colour, so a triple
    // takes effect only when complete.
    EXPECT_EQ(std::memcmp(pc_dac_entry(5), vga_default_palette[5], 3), 0);
    EXPECT_EQ(std::vector<int>(pc_dac_entry(6), pc_dac_entry(6) + 3), (std::vector<int>{7, 8, 9}));

    // Other ports are logged and change nothing.
    pc_record_clear();
    port_out8(0x3C7, 3);
    // One byte begins a triple without finishing it, so the index stays at 7, where completing
    // entry 6 left it.
    port_out8(0x3C9, 1);
    EXPECT_EQ(pc_dac_write_index(), 7);
    ASSERT_EQ(pc_record_count(), 2);
    EXPECT_EQ(pc_record_entry(0)->port, 0x3C7);
    EXPECT_EQ(pc_record_entry(0)->value, 3);
}

TEST_F(PcTest, BiosModeSetClearsMemoryLoadsDefaultPaletteAndTellsTheDisplay)
{
    for (int mode : {0x13, 0x03}) {
        SCOPED_TRACE(mode);
        // Dirties the full 64 KiB, not just the 64000 visible bytes, since the mode set must clear
        // all of it.
        std::memset(pc_video_memory(), 0xEE, 0x10000);
        port_out8(0x3C8, 0);
        for (int i = 0; i < 3 * 40; ++i)
            port_out8(0x3C9, 33);
        // The loop filled entries 0 to 39; this extra byte leaves entry 40 half-written. Were the
        // position within the triple to survive the mode set, the 60, 61, 62 below would land one
        // component off.
        port_out8(0x3C9, 1);

        const RealModeCallStructure back = bios(static_cast<uint32_t>(mode));
        EXPECT_EQ(static_cast<uint32_t>(back.eax), static_cast<uint32_t>(mode));
        EXPECT_EQ(pc_video_mode(), mode);
        EXPECT_EQ(g_fake.modes.back(), mode);
        for (int k = 0; k < 0x10000; ++k)
            ASSERT_EQ(pc_video_memory()[k], 0) << "byte " << k;
        EXPECT_EQ(pc_dac_write_index(), 0);
        // The write index starts a fresh triple too.
        port_out8(0x3C9, 60);
        port_out8(0x3C9, 61);
        port_out8(0x3C9, 62);
        EXPECT_EQ(std::vector<int>(pc_dac_entry(0), pc_dac_entry(0) + 3), (std::vector<int>{60, 61, 62}));
        // Starts at 1 because entry 0 has just been overwritten with 60, 61, 62.
        for (int i = 1; i < 256; ++i)
            ASSERT_EQ(std::memcmp(pc_dac_entry(i), vga_default_palette[i], 3), 0) << "entry " << i;
    }
    // Well-known entries of the default palette.
    const uint8_t(*p)[3] = vga_default_palette;
    EXPECT_EQ(std::vector<int>(p[0], p[0] + 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(std::vector<int>(p[1], p[1] + 3), (std::vector<int>{0, 0, 42}));
    EXPECT_EQ(std::vector<int>(p[6], p[6] + 3), (std::vector<int>{42, 21, 0}));
    EXPECT_EQ(std::vector<int>(p[15], p[15] + 3), (std::vector<int>{63, 63, 63}));
    EXPECT_EQ(p[16][0], 0);
    EXPECT_EQ(p[31][0], 63);
    for (int i = 16; i < 32; ++i) {
        EXPECT_TRUE(p[i][0] == p[i][1] && p[i][1] == p[i][2]) << "grey " << i;
        if (i > 16) {
            EXPECT_GT(p[i][0], p[i - 1][0]) << "grey ramp climbs at " << i;
        }
    }
}

TEST_F(PcTest, BiosLeavesUnknownRequestsAsTheyCame)
{
    // None of these is a plain request for mode 0x13 or 0x03. 0x93 is 0x13 with bit 7 set, and
    // 0x1013 has 0x13 in its low byte but a different function number in AH, so a check of the low
    // byte alone would take it for a mode set.
    for (uint32_t eax : {0x12u, 0x93u, 0x0F00u, 0x1013u}) {
        SCOPED_TRACE(eax);
        std::memset(pc_video_memory(), 0xEE, 16);
        RealModeCallStructure block;
        // A non-zero fill makes a write to any field of the block show up in the comparison, even
        // a write of zero.
        std::memset(&block, 0x11, sizeof block);
        block.eax = eax;
        const RealModeCallStructure sent = block;
        const DpmiRegisters regs = dpmi_call(0x0300, 0x10, 0, 0, 0, &block);
        EXPECT_EQ(regs.carry, 0u);
        EXPECT_EQ(std::memcmp(&block, &sent, sizeof block), 0);
        EXPECT_EQ(pc_video_memory()[0], 0xEE);
        EXPECT_EQ(pc_video_mode(), 0x03);
    }
    EXPECT_TRUE(g_fake.modes.empty());
}

TEST_F(PcTest, BiosRefusesGraphicsTheDisplayCannotShow)
{
    g_fake.set_mode_result = -1;
    // The mode number does not come back, which is how a caller tells that the set failed. The
    // current mode stays as it was.
    EXPECT_EQ(static_cast<uint32_t>(bios(0x13).eax), 0x100u);
    EXPECT_EQ(pc_video_mode(), 0x03);
    EXPECT_EQ(static_cast<uint32_t>(bios(0x03).eax), 0x03u) << "text mode is never refused";
}

TEST_F(PcTest, DpmiHostRefusesWhatItDoesNotHave)
{
    RealModeCallStructure block;
    std::memset(&block, 0, sizeof block);
    const DpmiRegisters unknown = dpmi_call(0x0501, 1, 2);
    EXPECT_EQ(unknown.carry, 1u);
    // 0x8001 is DPMI's error code for an unsupported function.
    EXPECT_EQ(unknown.eax & 0xFFFF, 0x8001u);
    EXPECT_EQ(dpmi_call(0x0300, 0x21, 0, 0, 0, &block).carry, 1u) << "no handler for interrupt 0x21";
    EXPECT_EQ(dpmi_call(0x0300, 0x10).carry, 1u) << "no call structure";
    EXPECT_EQ(dpmi_call(0x0801, 0x0040, 0x0000).carry, 1u) << "nothing mapped there";

    struct Region {
        uint32_t physical, size;
        int ok;
    };
    // The mappable window is the 64 KiB from 0xA0000 to 0xAFFFF. The rows test both edges: one
    // byte at 0xAFFFF fits and two do not, and two bytes from 0x9FFFF start one too early. An
    // empty region is refused, and so is the last row, whose end does not fit in 32 bits.
    const Region regions[] = {
        {0xA0000, 64000, 1},   {0xA0000, 0x10000, 1}, {0xAFFFF, 1, 1},
        {0xB8000, 4000, 0},    {0x9FFFF, 2, 0},       {0xA0000, 0x10001, 0},
        {0xAFFFF, 2, 0},       {0xA0000, 0, 0},       {0xFFFFFFFF, 0xFFFFFFFF, 0},
    };
    for (const Region &r : regions) {
        SCOPED_TRACE(r.physical);
        SCOPED_TRACE(r.size);
        const uint32_t bx = r.physical >> 16, cx = r.physical & 0xFFFF;
        const DpmiRegisters out = dpmi_call(0x0800, bx, cx, r.size >> 16, r.size & 0xFFFF);
        EXPECT_EQ(out.carry, r.ok ? 0u : 1u);
        if (r.ok) {
            const uint32_t linear = ((out.ebx & 0xFFFF) << 16) | (out.ecx & 0xFFFF);
            // The mapping points into the emulated video memory at the same offset as the physical
            // address has from 0xA0000.
            EXPECT_EQ(linear_pointer(linear, r.size), pc_video_memory() + (r.physical - 0xA0000));
        } else {
            // A refusal leaves BX:CX as sent, so a caller that ignores carry would take the
            // physical address for a linear one.
            EXPECT_EQ(out.ebx, bx);
            EXPECT_EQ(out.ecx, cx);
        }
    }
}

TEST_F(PcTest, LinearPointerResolvesOnlyRangesInsideOneLiveMapping)
{
    const uint32_t a = map(0xA0000, 64000);
    ASSERT_NE(a, 0u);
    // Mappings start on a 4096-byte page boundary.
    EXPECT_EQ(a % 4096, 0u);
    struct Range {
        uint32_t linear, size;
        int ok;
    };
    // A range must lie wholly inside the mapping: a + 1 with 64000 bytes runs one past its end.
    // With size 0xFFFFFFFF the 32-bit sum wraps to a - 1, so a bounds check that simply adds the
    // two would let it through. The physical address 0xA0000 is not itself a linear address.
    const Range ranges[] = {
        {a, 64000, 1},     {a + 63999, 1, 1}, {a + 100, 63900, 1}, {a + 1, 64000, 0},
        {a + 64000, 1, 0}, {a - 1, 1, 0},     {a, 0xFFFFFFFF, 0},   {0, 1, 0},
        {0xA0000, 1, 0},
    };
    for (const Range &r : ranges) {
        SCOPED_TRACE(r.linear - a);
        EXPECT_EQ(linear_pointer(r.linear, r.size),
                  r.ok ? pc_video_memory() + (r.linear - a) : nullptr);
    }
    // Two mappings are two ranges: none spans from one into the next.
    const uint32_t b = map(0xA0000, 64000);
    // Strictly greater leaves at least one unmapped byte between the two. The size b - a + 1 in
    // the next check reaches from a across that gap to the first byte of b.
    EXPECT_GT(b, a + 64000);
    EXPECT_EQ(linear_pointer(a, b - a + 1), nullptr);

    EXPECT_EQ(dpmi_call(0x0801, a >> 16, a & 0xFFFF).carry, 0u);
    EXPECT_EQ(linear_pointer(a, 1), nullptr) << "freed";
    EXPECT_EQ(dpmi_call(0x0801, a >> 16, a & 0xFFFF).carry, 1u) << "freed twice";
    EXPECT_NE(linear_pointer(b, 64000), nullptr);
    const uint32_t c = map(0xA0000, 64000);
    EXPECT_NE(c, a) << "a freed address never comes back";
    // Three were made in this test and the first was freed, which leaves b and c. The refused
    // second free must not lower the count.
    EXPECT_EQ(pc_live_mappings(), 2);
}

TEST_F(PcTest, PowerOnResetsTheMachine)
{
    bios(0x13);
    map(0xA0000, 64000);
    std::memset(pc_video_memory(), 0x33, 0x10000);
    port_out8(0x3C8, 9);
    // Both hooks are left switched on, so the mode set and the mapping after the next power-on
    // succeed only if that power-on clears them.
    pc_bios_fail_mode_sets(1);
    pc_host_refuse_mappings(1);
    pc_power_off();
    EXPECT_EQ(pc_power_off(), 0) << "twice is harmless";

    power_on(0);
    EXPECT_EQ(pc_record_count(), 0);
    EXPECT_EQ(pc_video_mode(), 0x03);
    EXPECT_EQ(pc_live_mappings(), 0);
    EXPECT_EQ(pc_dac_write_index(), 0);
    EXPECT_EQ(pc_video_memory()[123], 0);
    // The entries lie one after another, so 768 bytes from entry 0 compare the whole palette.
    EXPECT_EQ(std::memcmp(pc_dac_entry(0), vga_default_palette[0], 768), 0);
    EXPECT_EQ(static_cast<uint32_t>(bios(0x13).eax), 0x13u) << "test hooks are off again";
    EXPECT_NE(map(0xA0000, 64000), 0u);
}

class EnvTest : public ::testing::Test {
protected:
    // The environment belongs to the process, so a value left behind would reach later tests.
    void TearDown() override
    {
        unsetenv("TUNNEL_FPS");
    }
    static void set(const char *name, const char *value)
    {
        // A null value means unset, which is a different case from a variable set to the empty
        // string; both must give the default rate.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
};

TEST_F(EnvTest, FpsFromTheEnvironment)
{
    struct Case {
        const char *fps;
        int result;
        int rate;
    };
    // The accepted form is digits only, from 0 to 1000. Library conversions such as strtol would
    // also take "+5" and " 70" and stop quietly at the x of "70x", so those rows pin the stricter
    // rule. The last row is too large for a 64-bit integer. Refused rows expect 70, the rate a new
    // PcConfig starts with.
    const Case cases[] = {
        {nullptr, 0, 70},
        {"", 0, 70},
        {"0", 0, 0},
        {"1000", 0, 1000},
        {"007", 0, 7},
        {"abc", -1, 70},
        {"-1", -1, 70},
        {"+5", -1, 70},
        {"1001", -1, 70},
        {"70x", -1, 70},
        {" 70", -1, 70},
        {"99999999999999999999", -1, 70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fps ? c.fps : "(unset)");
        set("TUNNEL_FPS", c.fps);
        PcConfig config;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pc_config_from_env(&config), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.fps, c.rate) << "a refused setting changes nothing";
        if (c.result == 0) {
            EXPECT_EQ(err, "");
        } else {
            ASSERT_FALSE(err.empty());
            // The first newline is also the last character, so the message is exactly one line.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
            EXPECT_EQ(err.rfind("tunnel: ", 0), 0u) << err;
        }
    }
    set("TUNNEL_FPS", "abc");
    PcConfig config;
    testing::internal::CaptureStderr();
    pc_config_from_env(&config);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tunnel: bad TUNNEL_FPS \"abc\" (use a whole number from 0 to 1000)\n");
}

TEST_F(PcTest, ConsoleShowsVideoMemoryThroughTheDacOnlyInMode13)
{
    g_fake.key = 0;
    EXPECT_EQ(console_key_waiting(), 0);
    EXPECT_EQ(g_fake.refreshes, 0) << "text mode shows nothing";

    bios(0x13);
    // Entry 3 is set to 63, 21, 1. In the palette given to the display it occupies bytes 9 to 11,
    // expanded to 255, 85 and (255 + 31) / 63 = 4.
    port_out8(0x3C8, 3);
    port_out8(0x3C9, 63);
    port_out8(0x3C9, 21);
    port_out8(0x3C9, 1);
    g_fake.key = 1;
    EXPECT_EQ(console_key_waiting(), 1);
    EXPECT_EQ(g_fake.refreshes, 1);
    EXPECT_EQ(g_fake.video_memory, pc_video_memory());
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(g_fake.palette[i], dac_to_8bit(pc_dac_entry(i / 3)[i % 3])) << i;
    EXPECT_EQ(g_fake.palette[9], 255);
    EXPECT_EQ(g_fake.palette[10], 85);
    EXPECT_EQ(g_fake.palette[11], 4);

    pc_power_off();
    pc_console_clock(fake_now, fake_sleep_until);
    EXPECT_NE(console_key_waiting(), 0) << "powered off: a key, so nothing runs unstoppable";
}

TEST_F(PcTest, ConsolePacesToAbsoluteTicksAndResynchronisesWhenFarBehind)
{
    const int64_t s = 1000000000;
    // Replaces the unpaced machine from SetUp with one paced at 70 frames a second.
    power_on(70);
    pc_console_clock(fake_now, fake_sleep_until);
    g_clock.now = 5 * s;
    console_key_waiting(); // tick 0: now
    EXPECT_TRUE(g_clock.sleeps.empty());
    for (int k = 1; k <= 70; ++k) {
        g_clock.now += 1000; // the frame took 1 us
        console_key_waiting();
    }
    ASSERT_EQ(g_clock.sleeps.size(), 70u);
    // Tick k is due at the start plus k * s / 70, computed from the start each time. Adding a
    // truncated step of 14285714 ns 70 times would reach only 999999980 ns, 20 short of the full
    // second checked next.
    EXPECT_EQ(g_clock.sleeps[0], 5 * s + s / 70);
    EXPECT_EQ(g_clock.sleeps[69], 6 * s) << "70 ticks are one second exactly, no drift";

    // Two ticks late: catch up without sleeping.
    g_clock.sleeps.clear();
    // The last tick was number 70, at 6 s. The clock now stands 1 us past tick 72, so the
    // questions for ticks 71 and 72 return at once, and the third waits for tick 73.
    g_clock.now = 6 * s + 2 * s / 70 + 1000;
    console_key_waiting();
    console_key_waiting();
    EXPECT_TRUE(g_clock.sleeps.empty());
    console_key_waiting();
    ASSERT_EQ(g_clock.sleeps.size(), 1u);
    EXPECT_EQ(g_clock.sleeps[0], 6 * s + 3 * s / 70);

    // Far behind: count afresh from now rather than burst.
    g_clock.sleeps.clear();
    // About 94 s behind. The first question becomes the new tick 0 and does not sleep; the second
    // waits for one tick after it, where keeping the old schedule would let thousands of overdue
    // frames through without a pause.
    g_clock.now = 100 * s;
    console_key_waiting();
    EXPECT_TRUE(g_clock.sleeps.empty());
    console_key_waiting();
    ASSERT_EQ(g_clock.sleeps.size(), 1u);
    EXPECT_EQ(g_clock.sleeps[0], 100 * s + s / 70);

    // Unpaced: the clock is not even read.
    g_clock = FakeClock();
    power_on(0);
    pc_console_clock(fake_now, fake_sleep_until);
    for (int k = 0; k < 5; ++k)
        console_key_waiting();
    EXPECT_EQ(g_clock.reads, 0);
    EXPECT_TRUE(g_clock.sleeps.empty());
}

TEST(DisplayNone, KeyIsAByteOrTheEndOfStandardInputAndIsNeverRead)
{
    with_stdin_pipe([](int writer) {
        EXPECT_EQ(display_none.key_waiting(), 0) << "empty pipe";
        ASSERT_EQ(write(writer, "k", 1), 1);
        EXPECT_NE(display_none.key_waiting(), 0) << "a byte is ready";
        EXPECT_NE(display_none.key_waiting(), 0) << "and still there";
        // Reading the byte here proves that the two questions above only looked at the input and
        // left it in the pipe.
        char c = 0;
        ASSERT_EQ(read(0, &c, 1), 1);
        EXPECT_EQ(c, 'k');
        EXPECT_EQ(display_none.key_waiting(), 0) << "taken away by someone else";
        close(writer);
        // End of input counts as a key, so a program whose input has gone away still gets told to
        // stop.
        EXPECT_NE(display_none.key_waiting(), 0) << "end of input";
    });
    // Keeps a duplicate, because descriptor 0 is really closed for the next check and has to be
    // put back for the tests that follow.
    const int saved = dup(0);
    close(0);
    EXPECT_NE(display_none.key_waiting(), 0) << "no standard input at all";
    dup2(saved, 0);
    close(saved);
}

} // namespace
