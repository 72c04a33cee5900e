// The machine's trace: the decoded line of each kind of request against what
// the machine recorded for it, frames written in full and then summarised in
// runs of one shape, where a failed start-up stopped, the summary, and the
// trace's own settings and write failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "display/display.h"
#include "machine/console.h"
#include "machine/dpmi.h"
#include "machine/linear.h"
#include "machine/pc.h"
#include "machine/ports.h"
#include "machine/probe.h"
#include "support/dpmi_call.h"

namespace {

// Runs short request sequences on the emulated PC with tracing on and compares the text file it
// writes with literal lines. In most tests, traced() opens the trace, powers on, runs a body and
// powers off, and only then reads the file back; helpers pick its lines apart by prefix. The
// bodies make their requests through bios(), map_vga() and run_frames(), and the answers to key
// questions come from one global keyboard that the quiet display reads. The last test drives the
// settings and power-off directly, since it is about return values and messages.
struct FakeKeyboard {
    int key = 0;
};
// Global because the display's callbacks capture nothing and have no other way to reach it. It
// outlives a test, so SetUp resets it.
FakeKeyboard g_keys;

// Shows nothing and answers key questions from g_keys, where 0 means no key. The name is part of
// the expected output: the trace opens with "display quiet".
const DisplayBackend quiet_display = {
    "quiet",
    [](int) { return 0; },
    [](int) { return 0; },
    [](const uint8_t *, const uint8_t *) {},
    [] { return g_keys.key; },
    [] { return 0; },
};

// Asks for a real-mode interrupt through DPMI service 0x0300. The registers handed back in the
// block are dropped, so a test sees the outcome only in the trace.
void bios(uint32_t eax, uint32_t interrupt = 0x10)
{
    RealModeCallStructure block;
    // Every register not set here must be zero: the expected lines end their register list with
    // "rest 0", and a stray value would be listed by name.
    std::memset(&block, 0, sizeof block);
    block.eax = eax;
    dpmi_call(0x0300, interrupt, 0, 0, 0, &block);
}

// Asks for 0x0000:0xFA00 = 64000 bytes at physical 0x000A:0x0000. The linear address comes back in
// two halves: BX=0x0040 and CX=0x0000 give 0x00400000. Carry is not looked at, so the result is an
// address only when the host granted the mapping.
uint32_t map_vga(void)
{
    const DpmiRegisters r = dpmi_call(0x0800, 0x000A, 0x0000, 0x0000, 0xFA00);
    return ((r.ebx & 0xFFFF) << 16) | (r.ecx & 0xFFFF);
}

// A file that cannot be opened gives an empty vector, not an error, so callers check the number of
// lines before they index.
std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that start with prefix, with it taken off.
std::vector<std::string> with_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    std::vector<std::string> out;
    // rfind with position 0 can match only at the very start, so a prefix further along the line
    // does not count.
    for (const std::string &line : lines)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

// Gives each test a trace file of its own and a keyboard with no key, and leaves the machine off
// and the file removed.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array, not a pointer to a literal, because mkstemp writes the final name over the X
        // characters.
        char name[] = "/tmp/tunnel-trace-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the unique name is wanted; the machine opens the file again by its path.
        close(fd);
        path = name;
        g_keys = FakeKeyboard();
    }
    void TearDown() override
    {
        // Needed when a fatal assertion left a test with the machine still on. After traced() it
        // is a second power-off, and the file is removed only once the machine is done with it.
        pc_power_off();
        std::remove(path.c_str());
    }
    // Powers on traced, runs body, powers off: the whole trace.
    std::vector<std::string> traced(const std::function<void()> &body, int all = 0)
    {
        // Must come before power-on, whose own line is expected to be the first in the file.
        EXPECT_EQ(pc_trace_open(path.c_str(), all), 0);
        PcConfig config;
        // A rate of 0 runs the machine without pacing, which the trace's first line reports as
        // "unpaced".
        config.fps = 0;
        EXPECT_EQ(pc_power_on(&config, &quiet_display), 0);
        body();
        // Has to precede the reading: the closing lines belong to power-off, and its result tells
        // whether the trace could be written.
        EXPECT_EQ(pc_power_off(), 0);
        return read_lines(path);
    }
    std::string path;
};

// Each kind of request: the lines it gives, and how many requests the
// machine recorded for it.
TEST_F(TraceTest, EachRequestIsDecodedInTheHardwaresTerms)
{
    struct Case {
        const char *what;
        std::function<void()> body;
        std::vector<std::string> lines;
        // Kept apart from the number of lines because the two differ: one index byte and two DAC
        // triples are 7 requests but 3 lines.
        int requests;
    };
    const std::string set13 =
        "int 0x31 ax=0x0300 real-mode interrupt 0x10 (bh=0x00 cx=0x0000), registers "
        "eax=0x00000013, rest 0: BIOS set video mode 0x13 (320x200 graphics, 256 colours): done, "
        "registers back unchanged";
    // Several cases expect this same address, so the first mapping after each power-on has to land
    // at 0x00400000 even if the case before left its own mapping in place.
    const std::string map =
        "int 0x31 ax=0x0800 map physical 0x000A0000, 64000 bytes (bx:cx=0x000A:0x0000 "
        "si:di=0x0000:0xFA00): linear 0x00400000 (bx:cx=0x0040:0x0000)";
    const Case cases[] = {
        {"mode 0x13", [] { bios(0x13); }, {set13}, 1},
        {"mode 0x03",
         [] { bios(0x03); },
         {"int 0x31 ax=0x0300 real-mode interrupt 0x10 (bh=0x00 cx=0x0000), registers "
          "eax=0x00000003, rest 0: BIOS set video mode 0x03 (80x25 text, 16 colours): done, "
          "registers back unchanged"},
         1},
        {"refused mode set",
         [] {
             // The DPMI call itself succeeds here; the refusal shows only in the EAX handed back.
             // That is why the line says "refused" and not "failed, carry set".
             pc_bios_fail_mode_sets(1);
             bios(0x13);
         },
         {"int 0x31 ax=0x0300 real-mode interrupt 0x10 (bh=0x00 cx=0x0000), registers "
          "eax=0x00000013, rest 0: BIOS set video mode 0x13 (320x200 graphics, 256 colours): "
          "refused, registers back eax=0x00000100"},
         1},
        {"unknown BIOS function",
         [] { bios(0x0F00); },
         {"int 0x31 ax=0x0300 real-mode interrupt 0x10 (bh=0x00 cx=0x0000), registers "
          "eax=0x00000F00, rest 0: BIOS function ah=0x0F: not served, registers back unchanged"},
         1},
        {"unknown mode",
         [] { bios(0x12); },
         {"int 0x31 ax=0x0300 real-mode interrupt 0x10 (bh=0x00 cx=0x0000), registers "
          "eax=0x00000012, rest 0: BIOS set video mode 0x12: not served, registers back "
          "unchanged"},
         1},
        {"a whole register image",
         [] {
             RealModeCallStructure block;
             std::memset(&block, 0, sizeof block);
             block.eax = 0x13;
             // Two register sets meet in this line: bh and cx are those of the int 0x31 call and
             // stay 0, while this EBX belongs to the block and appears in the list of nonzero
             // registers.
             block.ebx = 0x11223344;
             block.es = 0xB800;
             block.sp = 0x100;
             dpmi_call(0x0300, 0x10, 0, 0, 0, &block);
         },
         {"int 0x31 ax=0x0300 real-mode interrupt 0x10 (bh=0x00 cx=0x0000), registers "
          "eax=0x00000013 ebx=0x11223344 es=0xB800 sp=0x0100, rest 0: BIOS set video mode 0x13 "
          "(320x200 graphics, 256 colours): done, registers back unchanged"},
         1},
        {"interrupt without a handler",
         [] { bios(0x13, 0x21); },
         {"int 0x31 ax=0x0300 real-mode interrupt 0x21 (bh=0x00 cx=0x0000), registers "
          "eax=0x00000013, rest 0: failed, carry set, error 0x8001 (unsupported function)"},
         1},
        {"no call structure",
         [] { dpmi_call(0x0300, 0x10); },
         {"int 0x31 ax=0x0300 real-mode interrupt 0x10 (bh=0x00 cx=0x0000), no call structure: "
          "failed, carry set, error 0x8021 (invalid value)"},
         1},
        {"mapping", [] { map_vga(); }, {map}, 1},
        {"mapping refused by the host",
         [] {
             pc_host_refuse_mappings(1);
             map_vga();
         },
         {"int 0x31 ax=0x0800 map physical 0x000A0000, 64000 bytes (bx:cx=0x000A:0x0000 "
          "si:di=0x0000:0xFA00): failed, carry set, error 0x8012 (linear memory unavailable)"},
         1},
        {"mapping outside video memory",
         [] { dpmi_call(0x0800, 0x000B, 0x8000, 0x0000, 4000); },
         {"int 0x31 ax=0x0800 map physical 0x000B8000, 4000 bytes (bx:cx=0x000B:0x8000 "
          "si:di=0x0000:0x0FA0): failed, carry set, error 0x8021 (invalid value)"},
         1},
        {"mapping freed, then freed again",
         [] {
             // The address is split back into BX:CX for the release, 0x00400000 into 0x0040 and
             // 0x0000. The second release names an address that is no longer mapped, and though it
             // fails it still counts, which makes 3 requests.
             const uint32_t a = map_vga();
             dpmi_call(0x0801, a >> 16, a & 0xFFFF);
             dpmi_call(0x0801, a >> 16, a & 0xFFFF);
         },
         {map, "int 0x31 ax=0x0801 free mapping at linear 0x00400000 (bx:cx=0x0040:0x0000): freed",
          "int 0x31 ax=0x0801 free mapping at linear 0x00400000 (bx:cx=0x0040:0x0000): failed, "
          "carry set, error 0x8025 (invalid linear address)"},
         3},
        {"unknown DPMI service",
         [] { dpmi_call(0x0501, 1, 2, 3, 4); },
         {"int 0x31 ax=0x0501 (ebx=0x00000001 ecx=0x00000002 edx=0x00000000 esi=0x00000003 "
          "edi=0x00000004): failed, carry set, error 0x8001 (unsupported function)"},
         1},
        {"DAC index and triples, wrapping past 255",
         [] {
             port_out8(0x3C8, 255);
             // Three bytes fill entry 255, then the index wraps to 0. The DAC keeps 6 bits of a
             // byte, so 0xFF is stored as 63 and 0x41 as 1, while the trace shows the raw bytes
             // beside the stored values.
             for (uint8_t b : {63, 32, 0, 0xFF, 0x41, 7})
                 port_out8(0x3C9, b);
         },
         {"port 0x3C8 <- 0xFF: DAC write index 255",
          "port 0x3C9 <- 0x3F 0x20 0x00: DAC entry 255 = (63, 32, 0)",
          "port 0x3C9 <- 0xFF 0x41 0x07: DAC entry 0 = (63, 1, 7)"},
         7},
        {"a triple abandoned by a new index",
         [] {
             port_out8(0x3C8, 5);
             // Two bytes do not make a triple, so entry 5 keeps its old colour. The new index also
             // restarts the count, and the next three bytes all go to entry 6.
             port_out8(0x3C9, 9);
             port_out8(0x3C9, 9);
             port_out8(0x3C8, 6);
             for (uint8_t b : {1, 2, 3})
                 port_out8(0x3C9, b);
         },
         {"port 0x3C8 <- 0x05: DAC write index 5",
          "port 0x3C9 <- 0x09 0x09: DAC entry 5 incomplete, left as it was",
          "port 0x3C8 <- 0x06: DAC write index 6",
          "port 0x3C9 <- 0x01 0x02 0x03: DAC entry 6 = (1, 2, 3)"},
         7},
        {"a port nobody decodes", [] { port_out8(0x3C7, 3); }, {"port 0x03C7 <- 0x03"}, 1},
        {"frame copy through the mapping",
         [] { linear_pointer(map_vga(), 64000); },
         {map, "copy 64000 bytes to 0x00400000"},
         2},
        {"frame copy through no mapping",
         [] { linear_pointer(0xA0000, 64000); },
         {"copy 64000 bytes to 0x000A0000: failed, not mapped, nothing copied"},
         1},
        {"a question about the mapping is no request",
         [] {
             const uint32_t a = map_vga();
             EXPECT_EQ(linear_mapped(a, 64000), 1);
             // One byte further on, the same 64000 bytes would end one past the mapping, so the
             // answer is no. Neither question appears in the trace or the count.
             EXPECT_EQ(linear_mapped(a + 1, 64000), 0);
         },
         {map},
         1},
        {"console question with a key",
         [] {
             // The key stays down until the next SetUp. This case stands last; one added after it
             // that asks the console would also find a key waiting.
             g_keys.key = 1;
             EXPECT_NE(console_key_waiting(), 0);
         },
         {"console: key waiting"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A count that no case expects, so a body that never ran cannot pass.
        int recorded = -1;
        const std::vector<std::string> lines = traced([&] {
            c.body();
            // Taken inside the body, while the machine is still on and the record holds just what
            // the case asked for.
            recorded = pc_record_count();
        });
        // Start-up lines are followed by shutdown lines, the order they have in the file. No case
        // completes a frame, so these two groups hold all the decoded requests.
        std::vector<std::string> decoded = with_prefix(lines, "start-up: ");
        for (const std::string &line : with_prefix(lines, "shutdown: "))
            decoded.push_back(line);
        EXPECT_EQ(decoded, c.lines);
        EXPECT_EQ(recorded, c.requests) << "requests in the machine's record";
        // Stops the test before front() and back() could be used on an empty vector.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines.front(), "power on: display quiet, unpaced");
        EXPECT_EQ(lines.back(), "power off");
    }
}

// The frame loop as the driver runs it: a key question, then one copy.
void run_frames(int frames, const std::function<void(int)> &extra = nullptr)
{
    bios(0x13);
    const uint32_t a = map_vga();
    for (int k = 0; k < frames; ++k) {
        EXPECT_EQ(console_key_waiting(), 0);
        // An empty std::function tests false, so plain runs skip the call. The extra request falls
        // between the question and the copy, and the trace counts it with the frame being copied.
        if (extra)
            extra(k);
        linear_pointer(a, 64000);
    }
    // Pressed only after the last copy, so the final question is the one that finds a key. A run
    // of n frames therefore asks n + 1 questions.
    g_keys.key = 1;
    console_key_waiting();
    bios(0x03);
    dpmi_call(0x0801, a >> 16, a & 0xFFFF);
}

// Leaves the prefix on, unlike with_prefix(), since the frame numbers are under test. "frame"
// matches both "frame 3: " and "frames 3 to 9: ".
std::vector<std::string> frame_lines(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (line.rfind("frame", 0) == 0)
            out.push_back(line);
    return out;
}

// Twenty frames with one odd port write in frame 10 and a key after frame 19 give the trace two
// reasons to break a run.
TEST_F(TraceTest, FramesOfOneShapeMakeOneLineAndAChangeClosesTheRun)
{
    const std::string copy = "copy 64000 bytes to 0x00400000";
    const std::vector<std::string> lines = traced([] {
        run_frames(20, [](int k) {
            if (k == 10)
                port_out8(0x3C8, 1);
        });
    });
    // Frames 0 to 2 are written in full although they are alike; from frame 3 equal frames are
    // gathered. A frame is its copy plus the question after it, so frame 19 differs from 18 only
    // by the answer "key waiting".
    const std::vector<std::string> expected = {
        "frame 0: " + copy, "frame 0: console: no key",
        "frame 1: " + copy, "frame 1: console: no key",
        "frame 2: " + copy, "frame 2: console: no key",
        "frames 3 to 9: " + copy + ", console: no key",
        "frame 10: port 0x3C8 <- 0x01: DAC write index 1",
        "frame 10: " + copy, "frame 10: console: no key",
        "frames 11 to 18: " + copy + ", console: no key",
        "frame 19: " + copy, "frame 19: console: key waiting",
    };
    EXPECT_EQ(frame_lines(lines), expected);
    // The first question comes before any copy, so it belongs to start-up and not to frame 0.
    EXPECT_EQ(with_prefix(lines, "start-up: ").back(), "console: no key");
    const std::vector<std::string> after = with_prefix(lines, "shutdown: ");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[0].find("set video mode 0x03"), std::string::npos);
    EXPECT_NE(after[1].find("ax=0x0801 free mapping at linear 0x00400000"), std::string::npos);

    // Shutdown follows the last frame.
    const size_t last_frame = lines.size() - 1 -
        (std::find_if(lines.rbegin(), lines.rend(),
                      [](const std::string &l) { return l.rfind("frame", 0) == 0; }) -
         lines.rbegin());
    // last_frame is the last index minus the number of lines after the final frame line, which the
    // reverse search counted.
    EXPECT_EQ(lines[last_frame + 1].rfind("shutdown: ", 0), 0u);

    const std::vector<std::string> summary = with_prefix(lines, "summary: ");
    ASSERT_EQ(summary.size(), 2u);
    // The two 0x0300 calls are the switches to modes 0x13 and 0x03, and the single port write is
    // the one from frame 10.
    EXPECT_EQ(summary[0],
              "requests: 2 int 0x31 ax=0x0300, 1 ax=0x0800, 1 ax=0x0801, 0 other int 0x31, 1 port "
              "0x3C8, 0 port 0x3C9, 0 other ports, 20 frame copies, 21 console questions; 0 refused");
    // 20 copies of 64000 bytes make 1280000. An index written without a triple programs no palette
    // entry, hence 0.
    EXPECT_EQ(summary[1].rfind("1280000 bytes copied, 0 palette entries programmed, 20 frames "
                               "drawn, ", 0), 0u) << summary[1];
    // The text before these 15 characters holds a measured time that changes from run to run, so
    // only the two ends of the line are compared.
    EXPECT_EQ(summary[1].substr(summary[1].size() - 15), " s in mode 0x13") << summary[1];
    EXPECT_EQ(with_prefix(lines, "end: "), std::vector<std::string>{"a key was waiting after 20 frames"});
}

TEST_F(TraceTest, TraceAllWritesEveryFrameInFull)
{
    const std::vector<std::string> lines = traced([] { run_frames(8); }, 1);
    const std::vector<std::string> frames = frame_lines(lines);
    // Eight frames of two lines each, with none gathered into a run. The check also guards the
    // indexing below.
    ASSERT_EQ(frames.size(), 16u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(frames[2 * k], "frame " + std::to_string(k) + ": copy 64000 bytes to 0x00400000");
        EXPECT_EQ(frames[2 * k + 1], "frame " + std::to_string(k) + ": console: " +
                                         (k == 7 ? "key waiting" : "no key"));
    }
}

TEST_F(TraceTest, AFailedStartUpShowsWhereItStopped)
{
    struct Case {
        const char *what;
        std::function<void()> body;
        std::string end;
    };
    const Case cases[] = {
        {"no request at all (a texture that cannot be loaded)", [] {},
         "stopped during start-up, before any request of the machine"},
        {"refused mode switch",
         [] {
             pc_bios_fail_mode_sets(1);
             bios(0x13);
         },
         "stopped during start-up, no frame drawn; first refused request: int 0x31 ax=0x0300 "
         "real-mode interrupt 0x10 (bh=0x00 cx=0x0000), registers eax=0x00000013, rest 0: BIOS "
         "set video mode 0x13 (320x200 graphics, 256 colours): refused, registers back "
         "eax=0x00000100"},
        {"refused mapping, then back to text mode",
         [] {
             // Several requests follow the refused mapping, among them the release of an address
             // that was never mapped. The end line must still name the first refusal, not the
             // latest.
             bios(0x13);
             pc_host_refuse_mappings(1);
             map_vga();
             bios(0x03);
             dpmi_call(0x0801, 0x000A, 0x0000);
         },
         "stopped during start-up, no frame drawn; first refused request: int 0x31 ax=0x0800 map "
         "physical 0x000A0000, 64000 bytes (bx:cx=0x000A:0x0000 si:di=0x0000:0xFA00): failed, "
         "carry set, error 0x8012 (linear memory unavailable)"},
        {"a clean start that ends before the first question",
         [] { bios(0x13); },
         "stopped during start-up, no frame drawn; last request: int 0x31 ax=0x0300 real-mode "
         "interrupt 0x10 (bh=0x00 cx=0x0000), registers eax=0x00000013, rest 0: BIOS set video "
         "mode 0x13 (320x200 graphics, 256 colours): done, registers back unchanged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = traced(c.body);
        // Comparing whole vectors also demands that there is exactly one end line.
        EXPECT_EQ(with_prefix(lines, "end: "), std::vector<std::string>{c.end});
        EXPECT_TRUE(frame_lines(lines).empty());
    }
}

TEST_F(TraceTest, SettingsFromTheEnvironmentAndUnwritableTraces)
{
    // A null trace or all means the variable is unset, which is not the same as set but empty.
    struct Case {
        const char *trace;
        const char *all;
        int result;
        const char *message;
    };
    // An empty path means no trace and is no error. A bad TUNNEL_TRACE_ALL is refused even when no
    // trace was asked for.
    const Case cases[] = {
        {nullptr, nullptr, 0, ""},
        {"", "1", 0, ""},
        {"/nonexistent-dir/trace.txt", nullptr, -1,
         "tunnel: cannot open TUNNEL_TRACE \"/nonexistent-dir/trace.txt\": No such file or "
         "directory\n"},
        {"/tmp", nullptr, -1, "tunnel: cannot open TUNNEL_TRACE \"/tmp\": Is a directory\n"},
        {nullptr, "2", -1, "tunnel: bad TUNNEL_TRACE_ALL \"2\" (use 0 or 1)\n"},
        {nullptr, "yes", -1, "tunnel: bad TUNNEL_TRACE_ALL \"yes\" (use 0 or 1)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace ? c.trace : "(unset)");
        if (c.trace)
            setenv("TUNNEL_TRACE", c.trace, 1);
        else
            unsetenv("TUNNEL_TRACE");
        // Both variables are set or cleared in every case, so nothing carries over from the case
        // before or from the shell.
        if (c.all)
            setenv("TUNNEL_TRACE_ALL", c.all, 1);
        else
            unsetenv("TUNNEL_TRACE_ALL");
        PcConfig config;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pc_config_from_env(&config), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(pc_power_off(), 0) << "no trace was opened";
    }
    // The environment belongs to the whole process; left set, it would reach tests that run later.
    unsetenv("TUNNEL_TRACE");
    unsetenv("TUNNEL_TRACE_ALL");

    // A trace that cannot be written is not reported as written.
    ASSERT_EQ(pc_trace_open("/dev/full", 0), 0);
    PcConfig config;
    ASSERT_EQ(pc_power_on(&config, &quiet_display), 0);
    bios(0x13);
    // Capturing starts after the mode request, so the message has to come from power-off itself.
    // /dev/full can be opened, but writes to it fail for lack of space.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pc_power_off(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tunnel: cannot write the trace to /dev/full: No space left on device\n");
}

} // namespace
