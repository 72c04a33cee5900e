// The trace when a signal's earlier handler lets the program carry on, as the
// recorder's first Ctrl-C does: what the signal wrote out is not told again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display/display.h"
#include "machine/console.h"
#include "machine/dpmi.h"
#include "machine/linear.h"
#include "machine/pc.h"
#include "support/dpmi_call.h"

namespace {

// Raises SIGINT four times while the emulated PC records a trace of 20 identical frames, then
// checks the trace file line by line. The test's own handler is in place before the trace opens,
// so it is the earlier one the signal is passed on to, and it merely counts, which lets the loop
// go on. The display's answers come from the same global state. Each signal must write out the run
// of frames gathered so far, and the next run must start after it.
struct CarryOn {
    int key = 0;
    volatile sig_atomic_t interrupts = 0; // SIGINTs that reached the earlier handler
};
CarryOn g_carry;

const DisplayBackend carry_on_display = {
    "quiet",
    [](int) { return 0; },
    [](int) { return 0; },
    [](const uint8_t *, const uint8_t *) {},
    [] { return g_carry.key; },
    [] { return 0; },
};

void set_mode(uint32_t mode)
{
    // DPMI function 0x0300 simulates a real-mode interrupt, here 0x10, the video BIOS. Its
    // registers travel in the block, which is zeroed so that only the mode is set.
    RealModeCallStructure block;
    std::memset(&block, 0, sizeof block);
    block.eax = mode;
    dpmi_call(0x0300, 0x10, 0, 0, 0, &block);
}

// Keeps file order and drops lines of other kinds, so the comparison covers just frames and
// signals.
std::vector<std::string> frame_and_signal_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("frame", 0) == 0 || line.rfind("signal", 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST(HostileTrace, FramesWrittenOutByASignalAreNotToldAgainWhenTheProgramCarriesOn)
{
    char name[] = "/tmp/tunnel-hostile-trace-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    g_carry = CarryOn();

    struct sigaction counting = {};
    counting.sa_handler = [](int) { g_carry.interrupts = g_carry.interrupts + 1; };
    sigemptyset(&counting.sa_mask);
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGINT, &counting, &before), 0);

    ASSERT_EQ(pc_trace_open(name, 0), 0);
    PcConfig config;
    config.fps = 0;
    ASSERT_EQ(pc_power_on(&config, &carry_on_display), 0);
    set_mode(0x13);
    const DpmiRegisters mapped = dpmi_call(0x0800, 0x000A, 0x0000, 0x0000, 0xFA00, nullptr);
    // The linear address comes back in BX:CX, 16 bits each: 0x0040 and 0x0000 give the 0x00400000
    // seen in the trace.
    const uint32_t a = ((mapped.ebx & 0xFFFF) << 16) | (mapped.ecx & 0xFFFF);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(console_key_waiting(), 0);
        // 15 and 16: the second finds one frame more; 19: a frame of
        // another shape then closes a run that is all written out already.
        if (k == 10 || k == 15 || k == 16 || k == 19)
            raise(SIGINT);
        // The pointer is not needed: asking for the range is what the trace records as the frame's
        // copy. The next console question completes that frame, so a signal at k = 10 falls in
        // frame 10 with 0 to 9 complete.
        linear_pointer(a, 64000);
    }
    g_carry.key = 1;
    console_key_waiting();
    set_mode(0x03);
    EXPECT_EQ(pc_power_off(), 0);
    sigaction(SIGINT, &before, nullptr);

    EXPECT_EQ(g_carry.interrupts, 4);
    const std::string frame = "copy 64000 bytes to 0x00400000, console: no key";
    const std::vector<std::string> expected = {
        "frame 0: copy 64000 bytes to 0x00400000", "frame 0: console: no key",
        "frame 1: copy 64000 bytes to 0x00400000", "frame 1: console: no key",
        "frame 2: copy 64000 bytes to 0x00400000", "frame 2: console: no key",
        "frames 3 to 9 so far: " + frame,
        "signal 2 during frame 10",
        "frames 10 to 14 so far: " + frame,
        "signal 2 during frame 15",
        "frames 15 to 15 so far: " + frame,
        "signal 2 during frame 16",
        "frames 16 to 18 so far: " + frame,
        "signal 2 during frame 19",
        "frame 19: copy 64000 bytes to 0x00400000", "frame 19: console: key waiting",
    };
    EXPECT_EQ(frame_and_signal_lines(name), expected);
    std::remove(name);
}

} // namespace
