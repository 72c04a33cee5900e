// The display module against the emulated PC's request record: the register
// images of the mode switch and the mapping, the failure answer, the DAC port
// byte sequences, and the frame copy with its guards.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "common/screen.h"
#include "machine/dpmi.h"
#include "display/display_none.h"
#include "machine/pc.h"
#include "machine/probe.h"
#include "vga/vga.h"

namespace {

// Calls the display module on a freshly powered emulated PC, then checks both the requests it made
// and the state it left. Two helpers filter the machine's record by kind, and most tests clear
// that record just before the call they measure, so that preparation does not count. The module
// remembers its mapping address beyond a power cycle, which is why SetUp may have to switch back
// to text mode first. The frame tests fill video memory with a known byte to tell a copy from
// none.
class VgaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PcConfig config;
        config.fps = 0;
        ASSERT_EQ(pc_power_on(&config, &display_none), 0);
        if (vga_video_memory() != 0) { // left mapped by an earlier test
            set_video_mode(0x03);
            // The clean-up switch makes requests of its own; left in the record, they would upset
            // tests that count calls from the start.
            pc_record_clear();
        }
    }
    void TearDown() override { pc_power_off(); }

    // The pointers lead into the machine's own record, so use them before the next
    // pc_record_clear() and fetch a new list after it.
    static std::vector<const PcRequest *> dpmi_requests()
    {
        std::vector<const PcRequest *> out;
        for (int i = 0; i < pc_record_count(); ++i)
            if (pc_record_entry(i)->kind == PC_REQUEST_DPMI)
                out.push_back(pc_record_entry(i));
        return out;
    }

    // Keeps port and value in the order written, so one comparison checks the order, the number
    // and the content of the writes.
    static std::vector<std::pair<int, int>> port_writes()
    {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < pc_record_count(); ++i)
            if (pc_record_entry(i)->kind == PC_REQUEST_PORT)
                out.emplace_back(pc_record_entry(i)->port, pc_record_entry(i)->value);
        return out;
    }

    // The image a mode switch should send: EAX set, all else zero. Clearing the whole block first
    // lets the tests compare it with memcmp.
    static RealModeCallStructure mode_block(uint32_t eax)
    {
        RealModeCallStructure block;
        std::memset(&block, 0, sizeof block);
        block.eax = eax;
        return block;
    }
};

TEST_F(VgaTest, SwitchTo13AsksTheBiosThenMaps64000BytesAtA0000)
{
    ASSERT_EQ(set_video_mode(0x13), 0);
    const auto calls = dpmi_requests();
    ASSERT_EQ(calls.size(), 2u);

    const PcRequest &irq = *calls[0];
    EXPECT_EQ(irq.in.eax, 0x0300u);
    // Just the low 16 bits are compared here, because the interrupt number and flags travel in BX.
    EXPECT_EQ(irq.in.ebx & 0xFFFF, 0x0010u); // BL = 0x10, BH = 0
    EXPECT_EQ(irq.in.ecx & 0xFFFF, 0u);
    ASSERT_TRUE(irq.has_block);
    const RealModeCallStructure expected = mode_block(0x13);
    EXPECT_EQ(std::memcmp(&irq.block_in, &expected, sizeof expected), 0)
        << "only EAX may be set in the register image";

    // The numbers are passed as 16-bit halves: BX:CX = 0x000A:0x0000 is address 0xA0000, SI:DI =
    // 0x0000:0xFA00 is 64000 bytes.
    const PcRequest &map = *calls[1];
    EXPECT_EQ(map.in.eax, 0x0800u);
    EXPECT_EQ(map.in.ebx, 0x000Au);
    EXPECT_EQ(map.in.ecx, 0x0000u);
    EXPECT_EQ(map.in.esi, 0x0000u);
    EXPECT_EQ(map.in.edi, 0xFA00u);
    EXPECT_EQ(map.out.carry, 0u);
    const uint32_t returned = ((map.out.ebx & 0xFFFF) << 16) | (map.out.ecx & 0xFFFF);
    EXPECT_NE(returned, 0u);
    EXPECT_EQ(vga_video_memory(), returned);
    EXPECT_TRUE(vga_frame_buffer_mapped());
    EXPECT_EQ(pc_video_mode(), 0x13);
}

TEST_F(VgaTest, SwitchTo03FreesTheMappingAndMapsNothing)
{
    ASSERT_EQ(set_video_mode(0x13), 0);
    // Saved now because the module's address reads 0 after the switch to text mode.
    const uint32_t mapped = vga_video_memory();
    pc_record_clear();

    ASSERT_EQ(set_video_mode(0x03), 0);
    const auto calls = dpmi_requests();
    ASSERT_EQ(calls.size(), 2u);
    const RealModeCallStructure expected = mode_block(0x03);
    EXPECT_EQ(calls[0]->in.eax, 0x0300u);
    EXPECT_EQ(std::memcmp(&calls[0]->block_in, &expected, sizeof expected), 0);
    // The release comes second, after the BIOS call, and must name the address the mapping gave,
    // split into high and low halves.
    EXPECT_EQ(calls[1]->in.eax, 0x0801u);
    EXPECT_EQ(calls[1]->in.ebx, mapped >> 16);
    EXPECT_EQ(calls[1]->in.ecx, mapped & 0xFFFF);
    EXPECT_EQ(calls[1]->out.carry, 0u);

    EXPECT_EQ(vga_video_memory(), 0u);
    EXPECT_FALSE(vga_frame_buffer_mapped());
    // The module forgetting its address is not enough; the machine must agree that no mapping is
    // left.
    EXPECT_EQ(pc_live_mappings(), 0);
    EXPECT_EQ(pc_video_mode(), 0x03);
}

// The host refuses the mapping (carry set, BX:CX as passed in): video_memory
// stays 0, and the switch back to text mode asks the BIOS alone, freeing
// nothing.
TEST_F(VgaTest, RefusedMappingKeepsNothingAndTextModeFreesNothing)
{
    pc_host_refuse_mappings(1);
    // The switch reports success although no memory was mapped: the result speaks for the BIOS
    // mode only. Whether frames can be shown is answered by vga_frame_buffer_mapped().
    ASSERT_EQ(set_video_mode(0x13), 0);
    pc_host_refuse_mappings(0);
    auto calls = dpmi_requests();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]->in.eax, 0x0800u);
    EXPECT_EQ(calls[1]->out.carry, 1u);
    EXPECT_EQ(calls[1]->out.ebx & 0xFFFF, 0x000Au) << "BX:CX come back as passed";
    EXPECT_EQ(vga_video_memory(), 0u);
    EXPECT_EQ(pc_live_mappings(), 0);

    pc_record_clear();
    ASSERT_EQ(set_video_mode(0x03), 0);
    calls = dpmi_requests();
    ASSERT_EQ(calls.size(), 1u) << "no 0x0801 request";
    EXPECT_EQ(calls[0]->in.eax, 0x0300u);
    const RealModeCallStructure expected = mode_block(0x03);
    EXPECT_EQ(std::memcmp(&calls[0]->block_in, &expected, sizeof expected), 0);
    EXPECT_EQ(vga_video_memory(), 0u);
    EXPECT_EQ(pc_video_mode(), 0x03);
}

TEST_F(VgaTest, BiosAnswer0x100FailsEitherSwitchWithoutMappingOrFreeing)
{
    for (int mode : {0x13, 0x03}) {
        SCOPED_TRACE(mode);
        // Text mode needs a live mapping beforehand, so that the address compared below is nonzero
        // and a wrong release would show. For mode 0x13 it starts at 0 and must stay there.
        if (mode == 0x03) {
            ASSERT_EQ(set_video_mode(0x13), 0);
        }
        const uint32_t before = vga_video_memory();
        pc_record_clear();
        // Set only after the preparing switch above, which has to succeed.
        pc_bios_fail_mode_sets(1);
        EXPECT_EQ(set_video_mode(mode), -1);
        pc_bios_fail_mode_sets(0);

        const auto calls = dpmi_requests();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]->in.eax, 0x0300u);
        EXPECT_EQ(static_cast<uint32_t>(calls[0]->block_out.eax), 0x100u);
        EXPECT_EQ(vga_video_memory(), before);
    }
}

TEST_F(VgaTest, DacCallsWriteTheirPortBytes)
{
    // Channels lose their two low bits on the way to the DAC: 255 becomes 63, 128 becomes 32, 3
    // becomes 0, and 252 to 254 all become 63.
    const int32_t three[9] = {255, 128, 3, 4, 8, 12, 252, 253, 254};
    const int32_t odd[3] = {-1, -5, 1023};
    using Writes = std::vector<std::pair<int, int>>;
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas cannot capture the arrays and receive them as
        // arguments.
        void (*call)(const int32_t *three, const int32_t *odd);
        Writes expected;
    };
    // With a count of 0 or -1 the index is still written, but no colour byte follows.
    const Case cases[] = {
        {"one entry", [](const int32_t *, const int32_t *) { set_dac_entry(7, 255, 128, 3); },
         {{0x3C8, 7}, {0x3C9, 63}, {0x3C9, 32}, {0x3C9, 0}}},
        {"count 0", [](const int32_t *t, const int32_t *) { set_dac_entries(5, t, 0); },
         {{0x3C8, 5}}},
        {"count -1", [](const int32_t *t, const int32_t *) { set_dac_entries(5, t, -1); },
         {{0x3C8, 5}}},
        {"three from 10", [](const int32_t *t, const int32_t *) { set_dac_entries(10, t, 3); },
         {{0x3C8, 10}, {0x3C9, 63}, {0x3C9, 32}, {0x3C9, 0}, {0x3C9, 1}, {0x3C9, 2},
          {0x3C9, 3}, {0x3C9, 63}, {0x3C9, 63}, {0x3C9, 63}}},
        // Low 8 bits of the index; channels shifted with their sign, then
        // cut to 8 bits: -1 >> 2 = -1, -5 >> 2 = -2, 1023 >> 2 = 255.
        {"out of range", [](const int32_t *, const int32_t *o) { set_dac_entries(0x1FF, o, 1); },
         {{0x3C8, 0xFF}, {0x3C9, 0xFF}, {0x3C9, 0xFE}, {0x3C9, 0xFF}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pc_record_clear();
        c.call(three, odd);
        EXPECT_EQ(port_writes(), c.expected);
    }
    // The bytes land in the adapter's DAC as well.
    set_dac_entry(7, 255, 128, 3);
    EXPECT_EQ(pc_dac_entry(7)[0], 63);
    EXPECT_EQ(pc_dac_entry(7)[1], 32);
    EXPECT_EQ(pc_dac_entry(7)[2], 0);
}

TEST_F(VgaTest, PaletteThroughSetDacEntryWritesEachIndexThenItsTriple)
{
    ASSERT_EQ(set_video_mode(0x13), 0);
    pc_record_clear();
    const int n = 256;
    // The blue value is a multiple of 4, so the shift gives i % 64 back exactly. Entry 100 is sent
    // as 100, 155, 144 and must arrive as 25, 38, 36.
    for (int i = 0; i < n; ++i)
        set_dac_entry(i, i, 255 - i, 4 * (i % 64));
    const auto writes = port_writes();
    // Four writes per entry, 1024 in all; the indexing below relies on it.
    ASSERT_EQ(writes.size(), static_cast<size_t>(4 * n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[4 * i], std::make_pair(0x3C8, i));
        EXPECT_EQ(writes[4 * i + 1], std::make_pair(0x3C9, i >> 2));
        EXPECT_EQ(writes[4 * i + 2], std::make_pair(0x3C9, (255 - i) >> 2));
        EXPECT_EQ(writes[4 * i + 3], std::make_pair(0x3C9, i % 64));
        EXPECT_EQ(pc_dac_entry(i)[0], i >> 2);
    }
}

TEST_F(VgaTest, PresentFrameCopiesOnlyThroughALiveMapping)
{
    static Framebuffer frame;
    // Neighbouring pixels differ by 7 or 8 before the cut to a byte, so a copy shifted by one
    // pixel would not compare equal.
    for (int k = 0; k < SCREEN_PIXELS; ++k)
        frame.pixel[k] = static_cast<uint8_t>(k * 7 + k / 320 + 1);
    uint8_t *vram = pc_video_memory();
    // Looks at all 65536 bytes, including the 1536 past the 64000 of a frame, and reads the memory
    // anew at each call.
    auto untouched = [vram]() {
        for (int k = 0; k < 0x10000; ++k)
            if (vram[k] != 0x5A)
                return false;
        return true;
    };

    std::memset(vram, 0x5A, 0x10000);
    present_frame(&frame);
    EXPECT_TRUE(untouched()) << "before the first mapping";

    ASSERT_EQ(set_video_mode(0x13), 0);
    // Filled again after the switch, so the bytes past the frame are known whatever the mode
    // change did to the memory.
    std::memset(vram, 0x5A, 0x10000);
    pc_record_clear();
    present_frame(&frame);
    EXPECT_EQ(std::memcmp(vram, frame.pixel, SCREEN_PIXELS), 0);
    for (int k = SCREEN_PIXELS; k < 0x10000; ++k)
        ASSERT_EQ(vram[k], 0x5A) << "byte " << k << " beyond the frame";
    // A frame makes one request, the copy itself: no DPMI call, no port write.
    ASSERT_EQ(pc_record_count(), 1);
    EXPECT_EQ(pc_record_entry(0)->kind, PC_REQUEST_MEMORY);
    EXPECT_EQ(pc_record_entry(0)->linear, vga_video_memory());
    EXPECT_EQ(pc_record_entry(0)->size, 64000u);
    EXPECT_EQ(pc_record_entry(0)->result, 1);

    ASSERT_EQ(set_video_mode(0x03), 0);
    std::memset(vram, 0x5A, 0x10000);
    pc_record_clear();
    present_frame(&frame);
    EXPECT_TRUE(untouched()) << "after the switch back to text mode";
    // Without a mapping the copy is still asked for and recorded; result 0 says that nothing was
    // reached.
    ASSERT_EQ(pc_record_count(), 1);
    EXPECT_EQ(pc_record_entry(0)->kind, PC_REQUEST_MEMORY);
    EXPECT_EQ(pc_record_entry(0)->result, 0) << "recorded as reaching no mapping";

    pc_bios_fail_mode_sets(1);
    EXPECT_EQ(set_video_mode(0x13), -1);
    pc_bios_fail_mode_sets(0);
    // Memory is not refilled here, so the check below covers the refused switch as well as the
    // copy.
    present_frame(&frame);
    EXPECT_TRUE(untouched()) << "after a refused mode switch";

    // A refused mapping hands back BX:CX as they went in (0x000A:0x0000),
    // which is no linear address: nothing is kept.
    pc_host_refuse_mappings(1);
    EXPECT_EQ(set_video_mode(0x13), 0);
    pc_host_refuse_mappings(0);
    EXPECT_EQ(vga_video_memory(), 0u);
    EXPECT_FALSE(vga_frame_buffer_mapped());
    std::memset(vram, 0x5A, 0x10000);
    present_frame(&frame);
    EXPECT_TRUE(untouched()) << "after a refused mapping";
}

} // namespace
