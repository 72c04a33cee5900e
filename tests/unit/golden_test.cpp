// Golden frames: the demo run whole on the emulated PC to one frame, and what
// the VGA shows then (video memory and the DAC) compared with bytes pinned in
// tests/golden/ (format in tests/golden/README.md). A mismatch writes both
// pictures to golden-diff/ in the build folder and names the first
// difference. TUNNEL_UPDATE_GOLDEN=1 writes the pinned files instead.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/screen.h"
#include "driver/driver.h"
#include "display/display.h"
#include "machine/pc.h"
#include "machine/probe.h"
#include "texture/colour_table.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"
#include "support/demo_run.h"
#include "support/files.h"

namespace {

enum : int { DAC_BYTES = 256 * 3 };

// What the VGA shows: the 64000 bytes of video memory, then the 256 DAC
// entries red, green, blue, 6 bits each. Also the golden file's layout.
struct Shown {
    uint8_t pixel[SCREEN_PIXELS];
    uint8_t dac[DAC_BYTES];
};
static_assert(sizeof(Shown) == SCREEN_PIXELS + DAC_BYTES, "no padding in a golden frame");

// Filled by the child in memory shared with the test.
struct Capture {
    int taken = 0;
    uint32_t frame_time = 0; // the renderer's frame time when it was taken
    Shown shown = {};
};

// The display behind the VGA in the child: no key until the frame is in
// video memory, then a copy of what the VGA shows, then the key.
struct GoldenDisplay {
    int frame = 0;
    int questions = 0;
    Capture *capture = nullptr;
};
GoldenDisplay g_golden;

int golden_open(int) { return 0; }
int golden_set_mode(int) { return 0; }
void golden_refresh(const uint8_t *, const uint8_t *) {}
int golden_key_waiting(void)
{
    // The console is asked before every frame: at question n, frames 0 to
    // n - 1 have been drawn and video memory holds frame n - 1.
    if (g_golden.questions++ < g_golden.frame + 1)
        return 0;
    Capture *capture = g_golden.capture;
    std::memcpy(capture->shown.pixel, pc_video_memory(), SCREEN_PIXELS);
    for (int i = 0; i < 256; ++i)
        std::memcpy(capture->shown.dac + 3 * i, pc_dac_entry(i), 3);
    capture->frame_time = tunnel_frame_time();
    capture->taken = 1;
    return 1;
}
int golden_close(void) { return 0; }
const DisplayBackend golden_display = {"golden", golden_open, golden_set_mode, golden_refresh,
                                       golden_key_waiting, golden_close};

// Runs the demo on texture to frame in a forked child, from the state a fresh
// program starts in (start-up leaves the tables, the colour table and the
// frame time behind). 0 with *out filled, or -1 when the run failed.
int run_to_frame(const std::string &texture, int frame, Capture *out)
{
    void *shared = mmap(nullptr, sizeof(Capture), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return -1;
    Capture *capture = new (shared) Capture;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        g_golden = {frame, 0, capture};
        _exit(demo_run_fresh(&golden_display, "tunnel", texture));
    }
    int wait_status = 0;
    int ran = pid > 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status) &&
              WEXITSTATUS(wait_status) == 0 && capture->taken;
    if (ran)
        *out = *capture;
    munmap(shared, sizeof(Capture));
    return ran ? 0 : -1;
}

// The fixture textures, by colour count. 2: a 16x16 board of 4x4 squares in
// dark red and pale yellow. 200: 20x10 texels, texel i (row-major) in colour
// (i, 255 - i, 37i mod 256), all distinct.
std::string fixture_ppm(int colours)
{
    const int width = colours == 2 ? 16 : 20;
    const int height = colours == 2 ? 16 : 10;
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int i = y * width + x;
            const uint8_t board[2][3] = {{160, 32, 32}, {240, 220, 120}};
            const uint8_t *rgb = board[(x / 4 + y / 4) % 2];
            const uint8_t ramp[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                     static_cast<uint8_t>(37 * i)};
            ppm.append(reinterpret_cast<const char *>(colours == 2 ? rgb : ramp), 3);
        }
    return ppm;
}

// Writes bytes to path whole or not at all: a temporary file beside it,
// renamed over it. 0, or -1 with nothing left behind.
int write_file(const std::string &path, const void *bytes, size_t size)
{
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return -1;
    fchmod(fd, 0644); // mkstemp's 0600 would make the pinned files private
    FILE *file = fdopen(fd, "wb");
    int ok = file && std::fwrite(bytes, 1, size, file) == size;
    ok = file && std::fclose(file) == 0 && ok;
    if (!file)
        close(fd);
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

// The picture through its palette as a binary PPM, 8 bits a channel.
int write_picture(const std::string &path, const Shown &shown)
{
    std::string ppm = "P6\n320 200\n255\n";
    for (int k = 0; k < SCREEN_PIXELS; ++k)
        for (int c = 0; c < 3; ++c)
            ppm += static_cast<char>(dac_to_8bit(shown.dac[3 * shown.pixel[k] + c]));
    return write_file(path, ppm.data(), ppm.size());
}

// What differs, the palette first, one line each; empty when nothing does.
std::string first_difference(const Shown &expected, const Shown &actual)
{
    std::string text;
    char line[160];
    int entries = 0, first = -1;
    for (int i = 0; i < 256; ++i)
        if (std::memcmp(expected.dac + 3 * i, actual.dac + 3 * i, 3) != 0 && entries++ == 0)
            first = i;
    if (entries) {
        const uint8_t *e = expected.dac + 3 * first, *a = actual.dac + 3 * first;
        std::snprintf(line, sizeof line,
                      "DAC entry %d: expected %d,%d,%d, actual %d,%d,%d (%d of 256 entries "
                      "differ)\n",
                      first, e[0], e[1], e[2], a[0], a[1], a[2], entries);
        text += line;
    }
    int pixels = 0;
    first = -1;
    for (int k = 0; k < SCREEN_PIXELS; ++k)
        if (expected.pixel[k] != actual.pixel[k] && pixels++ == 0)
            first = k;
    if (pixels) {
        std::snprintf(line, sizeof line,
                      "pixel at column %d, row %d: expected index %d, actual %d (%d of 64000 "
                      "pixels differ)\n",
                      first % SCREEN_WIDTH, first / SCREEN_WIDTH, expected.pixel[first],
                      actual.pixel[first], pixels);
        text += line;
    }
    return text;
}

TEST(Golden, FramesAsTheVgaShowsThem)
{
    const struct {
        const char *name;
        int colours; // 0: the default texture, else the fixture of that many colours
        int frame;
    } cases[] = {
        {"wall2_frame0", 0, 0},
        {"wall2_frame300", 0, 300},
        {"colours2_frame50", 2, 50},
        {"colours200_frame120", 200, 120},
    };
    const char *update = std::getenv("TUNNEL_UPDATE_GOLDEN");
    const bool updating = update && std::strcmp(update, "1") == 0;
    const std::string golden_dir = std::string(TUNNEL_SOURCE_DIR) + "/tests/golden/";
    const std::string diff_dir = std::string(TUNNEL_BINARY_DIR) + "/golden-diff/";

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string texture = std::string(TUNNEL_SOURCE_DIR) + "/data/wall2.ppm";
        if (c.colours) {
            char path[] = "/tmp/golden-texture-XXXXXX";
            int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            close(fd);
            texture = path;
            const std::string ppm = fixture_ppm(c.colours);
            int written = write_file(texture, ppm.data(), ppm.size());
            if (written != 0)
                unlink(path);
            ASSERT_EQ(written, 0);
        }
        Capture actual;
        int ran = run_to_frame(texture, c.frame, &actual);
        if (c.colours)
            unlink(texture.c_str());
        ASSERT_EQ(ran, 0) << "the demo did not run to frame " << c.frame;
        // The run started at frame time 0 and the key came right after the frame.
        EXPECT_EQ(actual.frame_time, 33u * static_cast<uint32_t>(c.frame + 1));

        const std::string golden = golden_dir + c.name + ".golden";
        const std::string actual_ppm = diff_dir + c.name + ".actual.ppm";
        const std::string expected_ppm = diff_dir + c.name + ".expected.ppm";
        mkdir(diff_dir.c_str(), 0777);
        if (updating) {
            EXPECT_EQ(write_file(golden, &actual.shown, sizeof actual.shown), 0) << golden;
            write_picture(actual_ppm, actual.shown); // to look at before committing
            std::printf("TUNNEL_UPDATE_GOLDEN=1: wrote %s (picture: %s)\n", golden.c_str(),
                        actual_ppm.c_str());
            continue;
        }
        std::string bytes;
        const bool have = read_file(golden, &bytes) == 0 && bytes.size() == sizeof(Shown);
        Shown expected = {};
        if (have)
            std::memcpy(&expected, bytes.data(), sizeof expected);
        const std::string difference = have ? first_difference(expected, actual.shown) : "";
        if (have && difference.empty()) {
            unlink(actual_ppm.c_str()); // no stale pictures of an earlier mismatch
            unlink(expected_ppm.c_str());
            continue;
        }
        write_picture(actual_ppm, actual.shown);
        if (!have) {
            unlink(expected_ppm.c_str());
            ADD_FAILURE() << golden << " is missing or not " << sizeof(Shown)
                          << " bytes (TUNNEL_UPDATE_GOLDEN=1 writes it); the frame shown is in "
                          << actual_ppm;
            continue;
        }
        write_picture(expected_ppm, expected);
        ADD_FAILURE() << difference << "pictures: " << expected_ppm << " and " << actual_ppm;
    }
}

} // namespace
