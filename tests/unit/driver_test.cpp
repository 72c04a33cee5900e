// The driver in-process on the emulated PC. Each case runs in a forked child,
// because start-up leaves module state behind (the tunnel tables, the colour
// table, the driver's texture path) exactly as a real run does. The child
// reports what it saw on its stdout; its stderr is the driver's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/alloc.h"
#include "common/screen.h"
#include "driver/driver.h"
#include "display/display.h"
#include "machine/pc.h"
#include "machine/probe.h"
#include "texture/colour_table.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"
#include "vga/vga.h"

namespace {

struct ChildRun {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

std::string slurp_and_remove(char *path)
{
    std::string text;
    FILE *file = std::fopen(path, "rb");
    if (file) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    unlink(path);
    return text;
}

// Runs body in a child with stdin at /dev/null and stdout/stderr captured.
template <typename Body> ChildRun run_child(Body body)
{
    char out_path[] = "/tmp/driver-test-out-XXXXXX";
    char err_path[] = "/tmp/driver-test-err-XXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // Start from the program-start state whatever earlier tests in this
        // process left behind.
        colour_table_reset();
        tunnel_mapping_release();
        int status = body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    close(out_fd);
    close(err_fd);
    ChildRun run;
    int wait_status = 0;
    if (pid > 0 && waitpid(pid, &wait_status, 0) == pid)
        run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                            : 128 + WTERMSIG(wait_status);
    run.out = slurp_and_remove(out_path);
    run.err = slurp_and_remove(err_path);
    return run;
}

// A display that logs what the adapter tells it and presses a key after a
// set number of console questions.
struct ProbeState {
    int keys_after = 0; // questions answered "no key" before the key comes
    int questions = 0;
    int refreshes = 0;
    int marks_on_stderr = 0; // also note every mode set on standard error
    std::vector<int> modes;
};
ProbeState g_probe;

int probe_open(int) { return 0; }
int probe_set_mode(int mode)
{
    g_probe.modes.push_back(mode);
    if (g_probe.marks_on_stderr)
        std::fprintf(stderr, "[mode %02x]", mode);
    return 0;
}
void probe_refresh(const uint8_t *, const uint8_t *) { ++g_probe.refreshes; }
int probe_key_waiting(void) { return g_probe.questions++ >= g_probe.keys_after; }
int probe_close(void) { return 0; }
const DisplayBackend probe_display = {"probe", probe_open, probe_set_mode, probe_refresh,
                                      probe_key_waiting, probe_close};

std::string probe_modes(void)
{
    std::string text;
    for (int mode : g_probe.modes) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%02x", text.empty() ? "" : ",", mode);
        text += item;
    }
    return text;
}

std::string default_texture(void)
{
    return std::string(TUNNEL_SOURCE_DIR) + "/data/wall2.ppm";
}

// Powers on with the probe, optionally arms one allocation failure, runs the
// demo on path, and prints "status modes frame_time mode mappings".
int run_demo(const char *path, int keys_after, int fail_nth)
{
    PcConfig config;
    config.fps = 0;
    g_probe.keys_after = keys_after;
    if (pc_power_on(&config, &probe_display) != 0)
        return 99;
    mem_fail_nth(fail_nth);
    char program[] = "tunnel";
    char *argv[] = {program, const_cast<char *>(path), nullptr};
    int status = tunnel_main(path ? 2 : 1, argv);
    mem_fail_nth(-1);
    std::printf("%d %s %u %02x %d", status, probe_modes().c_str(), tunnel_frame_time(),
                pc_video_mode(), pc_live_mappings());
    pc_power_off();
    return status;
}

TEST(Driver, LoopAsksBeforeEveryFrameAndShutsDownToText)
{
    // keys_after, frames drawn, questions asked.
    const struct {
        int keys_after;
        unsigned frames;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys_after);
        std::string path = default_texture();
        ChildRun run = run_child([&] {
            int status = run_demo(path.c_str(), c.keys_after, -1);
            std::printf(" %d %d", g_probe.questions, g_probe.refreshes);
            return status;
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        char expected[128];
        // One question per frame plus the one that finds the key; every
        // question in mode 0x13 shows video memory first.
        std::snprintf(expected, sizeof expected, "0 13,03 %u 03 0 %u %u", 33 * c.frames,
                      c.frames + 1, c.frames + 1);
        EXPECT_EQ(run.out, expected);
    }
}

TEST(Driver, KeyWaitingAtOnceStillProgramsTheDac)
{
    std::string path = default_texture();
    ChildRun run = run_child([&] {
        PcConfig config;
        config.fps = 0;
        g_probe.keys_after = 0;
        if (pc_power_on(&config, &probe_display) != 0)
            return 99;
        pc_record_clear();
        char program[] = "tunnel";
        char *argv[] = {program, const_cast<char *>(path.c_str()), nullptr};
        int status = tunnel_main(2, argv);
        // The DAC writes between the two mode switches: one index write and
        // three data bytes for each palette entry, index 0 upward.
        const uint8_t *palette = palette_entries();
        int entry = 0, step = 0, bad = 0;
        for (int i = 0; i < pc_record_count(); ++i) {
            const PcRequest *request = pc_record_entry(i);
            if (request->kind != PC_REQUEST_PORT)
                continue;
            if (request->port == 0x3C8) {
                bad += step != 0 || request->value != (entry & 0xFF);
                step = 1;
            } else if (request->port == 0x3C9) {
                bad += step == 0 || request->value != palette[3 * entry + step - 1] >> 2;
                if (++step == 4) {
                    step = 0;
                    ++entry;
                }
            }
        }
        std::printf("%d %d %d %d", status, entry == palette_size(), bad, pc_record_dropped());
        pc_power_off();
        return status;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0 1 0 0");
}

TEST(Driver, AllocationFailuresInStartUpOrder)
{
    // Failing each allocation in turn walks through start-up: the frame
    // buffer, the tunnel tables, the texture record, the pixel block, then
    // nothing left to fail. With a missing file the texture never opens.
    const std::string good = default_texture();
    const std::string missing = std::string(TUNNEL_SOURCE_DIR) + "/data/no-such-texture.ppm";
    const std::string frame_line = "failed to allocate framebuffer\n";
    const std::string tables_line = "failed to precalc tunnel mapping\n";
    for (const std::string &path : {good, missing}) {
        SCOPED_TRACE(path);
        const std::string record_line = "failed to load texture: " + path + "\n";
        const std::string open_line = "failed to open texture: " + path + "\n" + record_line;
        const std::string pixels_line = "failed to load texture pixels: " + path + "\n";
        const std::string expected[] = {frame_line, tables_line, record_line,
                                        path == good ? pixels_line : open_line};
        std::vector<std::string> seen;
        for (int n = 0; n < 32; ++n) {
            ChildRun run = run_child([&] { return run_demo(path.c_str(), 0, n); });
            if (run.status == 0 || run.err == open_line) {
                EXPECT_EQ(run.err, path == good ? "" : open_line);
                seen.push_back(run.err);
                break;
            }
            EXPECT_EQ(run.status, 1) << run.err;
            if (run.err == pixels_line)
                EXPECT_EQ(run.out, "1 13,03 0 03 0"); // back in text mode, unmapped
            else
                EXPECT_EQ(run.out, "1  0 03 0"); // the display never left text mode
            if (seen.empty() || seen.back() != run.err)
                seen.push_back(run.err);
        }
        // Each outcome in order, each failure the only line of its run.
        std::vector<std::string> want(std::begin(expected), std::end(expected));
        if (path == good)
            want.push_back("");
        EXPECT_EQ(seen, want);
    }
}

TEST(Driver, GuardedDisplayFailuresRestoreTextMode)
{
    const struct {
        const char *line; // with the display's mode sets marked: the line follows text mode
        int bios_fails;
        const char *out; // status, modes the display saw, frame time, mode, mappings
    } cases[] = {
        {"failed to switch to video mode 0x13\n", 1, "1  0 03 0"},
        {"[mode 13][mode 03]failed to map video memory\n", 0, "1 13,03 0 03 0"},
    };
    std::string path = default_texture();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ChildRun run = run_child([&] {
            PcConfig config;
            config.fps = 0;
            if (pc_power_on(&config, &probe_display) != 0)
                return 99;
            pc_bios_fail_mode_sets(c.bios_fails);
            pc_host_refuse_mappings(!c.bios_fails);
            g_probe.marks_on_stderr = 1;
            char program[] = "tunnel";
            char *argv[] = {program, const_cast<char *>(path.c_str()), nullptr};
            int status = tunnel_main(2, argv);
            std::printf("%d %s %u %02x %d", status, probe_modes().c_str(), tunnel_frame_time(),
                        pc_video_mode(), pc_live_mappings());
            pc_power_off();
            return status;
        });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.line);
        EXPECT_EQ(run.out, c.out);
    }
}

// Shutdown frees the Framebuffer and the texture: a frame drawn after it (a
// tool or test that goes on in the same process) composes and shows nothing,
// even with video memory mapped again, instead of reading freed memory.
TEST(Driver, FramesAfterShutdownDrawNothing)
{
    std::string path = default_texture();
    ChildRun run = run_child([&] {
        PcConfig config;
        config.fps = 0;
        g_probe.keys_after = 2;
        if (pc_power_on(&config, &probe_display) != 0)
            return 99;
        char program[] = "tunnel";
        char *argv[] = {program, const_cast<char *>(path.c_str()), nullptr};
        int status = tunnel_main(2, argv);
        set_video_mode(0x13);
        uint8_t *vram = pc_video_memory();
        std::memset(vram, 0x5A, SCREEN_PIXELS);
        tunnel_draw_frame();
        int changed = 0;
        for (int k = 0; k < SCREEN_PIXELS; ++k)
            changed += vram[k] != 0x5A;
        set_video_mode(0x03);
        std::printf("%d %d", status, changed);
        pc_power_off();
        return status;
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0 0");
}

TEST(Driver, PathIsTheFirstArgumentItselfOrTheDefault)
{
    ChildRun run = run_child([] {
        PcConfig config;
        config.fps = 0;
        if (pc_power_on(&config, &probe_display) != 0)
            return 99;
        char program[] = "tunnel";
        char first[] = "/nonexistent/first.ppm";
        char second[] = "/nonexistent/second.ppm";
        const char *before = tunnel_texture_path();
        char *argv[] = {program, first, second, nullptr};
        int status = tunnel_main(3, argv);
        std::printf("%s %d %d", before, status, tunnel_texture_path() == first);
        pc_power_off();
        return 0;
    });
    EXPECT_EQ(run.out, "data/wall2.ppm 1 1");
    EXPECT_EQ(run.err, "failed to open texture: /nonexistent/first.ppm\n"
                       "failed to load texture: /nonexistent/first.ppm\n");
}

} // namespace
