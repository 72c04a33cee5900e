// The capture display, first driven directly through its backend contract
// with made-up frames, then end to end: the demo recorded on the emulated PC
// and every recorded frame compared byte for byte with frames rendered by the
// core itself and the DAC contents that start-up programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/screen.h"
#include "driver/driver.h"
#include "display/display_none.h"
#include "machine/pc.h"
#include "machine/probe.h"
#include "recorder/capture.h"
#include "texture/colour_table.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"
#include "support/demo_run.h"
#include "support/files.h"
#include "support/pictures.h"

namespace fs = std::filesystem;

namespace {

// Made-up frame n: indices and a palette that changes from frame 2 on.
std::vector<uint8_t> made_up_frame(int n)
{
    std::vector<uint8_t> indices(SCREEN_PIXELS);
    for (int k = 0; k < SCREEN_PIXELS; ++k)
        indices[k] = static_cast<uint8_t>(k * 7 + n * 13);
    return indices;
}

std::vector<uint8_t> made_up_palette(int n)
{
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<uint8_t>(i * 3 + (n >= 2 ? 100 : 0));
    return palette;
}

std::vector<uint8_t> through_palette(const std::vector<uint8_t> &indices,
                                     const std::vector<uint8_t> &palette)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(3 * indices.size());
    for (uint8_t index : indices)
        rgb.insert(rgb.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
    return rgb;
}

// The recorder's settings for output and frames, with a delay of 7 cs.
void configure_capture(const char *output, int frames)
{
    CaptureSettings settings;
    settings.output = output;
    settings.frames = frames;
    settings.delay_cs = 7;
    capture_configure(&settings);
}

// Shows the backend frames 0..count-1 the way the adapter does: a switch to
// 0x13, the cleared memory at the first question, then one frame a question.
// Returns how many questions found no key.
int show_made_up_frames(int count)
{
    display_capture.set_mode(0x13);
    std::vector<uint8_t> cleared(SCREEN_PIXELS, 0);
    std::vector<uint8_t> black(768, 0);
    display_capture.refresh(cleared.data(), black.data());
    int no_key = !display_capture.key_waiting();
    for (int n = 0; n < count; ++n) {
        std::vector<uint8_t> frame = made_up_frame(n);
        std::vector<uint8_t> palette = made_up_palette(n);
        display_capture.refresh(frame.data(), palette.data());
        no_key += !display_capture.key_waiting();
    }
    return no_key;
}

TEST(Capture, OutputIsCheckedBeforeAnythingRuns)
{
    const struct {
        const char *name;
        int ok;
    } cases[] = {
        {"movie.gif", 1},       {"MOVIE.GIF", 1},        {"f%d.png", 1},
        {"f%03d.ppm", 1},       {"f%9d.png", 0},         {"f%010d.png", 0},
        {"f%00d.png", 0},       {"f%d%d.png", 0},        {"f%%d.png", 0},
        {"f%s.png", 0},         {"f%d.gif", 0},          {"movie.png", 0},
        {"movie.txt", 0},       {"f%d", 0},              {"sub%d/f.png", 0},
        {"missing/movie.gif", 0}, {"missing/f%d.png", 0}, {"adir.gif", 0},
        {"adir/", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path + "/adir.gif");
        fs::create_directory(dir.path + "/adir");
        std::string output = dir.path + "/" + c.name;
        configure_capture(output.c_str(), 1);
        testing::internal::CaptureStderr();
        int opened = display_capture.open(0);
        int closed = opened == 0 ? display_capture.close() : 0;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, c.ok ? 0 : -1);
        EXPECT_EQ(closed, 0);
        if (c.ok) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind("tunnel-record: ", 0), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        }
        // Nothing recorded, so nothing left behind, not even a temporary.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"adir", "adir.gif"}));
    }
}

TEST(Capture, ImageFilesHoldTheFramesAfterTheCleared)
{
    TempDir dir;
    for (const char *pattern : {"/f%02d.ppm", "/g%d.png"}) {
        SCOPED_TRACE(pattern);
        std::string output = dir.path + pattern;
        configure_capture(output.c_str(), 3);
        ASSERT_EQ(display_capture.open(0), 0);
        // Three frames: the questions before frames 1 and 2 find no key, the
        // one after frame 2 does.
        EXPECT_EQ(show_made_up_frames(3), 3);
        // More showings after the key change nothing.
        std::vector<uint8_t> extra(SCREEN_PIXELS, 1);
        display_capture.refresh(extra.data(), extra.data());
        EXPECT_EQ(display_capture.close(), 0);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f00.ppm", "f01.ppm", "f02.ppm", "g0.png",
                                                     "g1.png", "g2.png"}));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        Picture ppm, png;
        char name[32];
        std::snprintf(name, sizeof name, "/f%02d.ppm", n);
        ASSERT_EQ(read_screen_ppm(dir.path + name, &ppm), 0);
        EXPECT_EQ(ppm.rgb, through_palette(made_up_frame(n), made_up_palette(n)));
        std::snprintf(name, sizeof name, "/g%d.png", n);
        ASSERT_EQ(read_screen_png(dir.path + name, &png), 0);
        EXPECT_EQ(png.indices, made_up_frame(n));
        EXPECT_EQ(png.palette, made_up_palette(n));
        // Pixels 5 wide to 6 tall (6 per unit across, 5 per unit down), so
        // the 320x200 picture shows at 4:3.
        EXPECT_EQ(png.phys_x, 6u);
        EXPECT_EQ(png.phys_y, 5u);
        EXPECT_EQ(png.phys_unit, PNG_RESOLUTION_UNKNOWN);
    }
}

TEST(Capture, GifLoopsWithDelaysAndLocalMapsWherePaletteChanges)
{
    TempDir dir;
    std::string output = dir.path + "/movie.gif";
    configure_capture(output.c_str(), 4);
    ASSERT_EQ(display_capture.open(0), 0);
    EXPECT_EQ(show_made_up_frames(4), 4);
    EXPECT_EQ(display_capture.close(), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"movie.gif"});
    GifMovie movie;
    ASSERT_EQ(read_screen_gif(output, &movie), 0);
    EXPECT_TRUE(movie.loops_forever);
    ASSERT_EQ(movie.frames.size(), 4u);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(movie.frames[n].indices, made_up_frame(n));
        EXPECT_EQ(movie.frames[n].palette, made_up_palette(n));
        EXPECT_EQ(movie.frames[n].delay_cs, 7);
        EXPECT_EQ(movie.frames[n].local_map, n == 2 || n == 3);
    }
}

TEST(Capture, WriteFailureLeavesNothingHalfWrittenAndRemovesNothing)
{
    // gif: its directory vanishes under the open temporary, so the final
    // rename fails. ppm: frame 1's name is taken by a directory; frame 0,
    // already complete, stays, and so does what held frame 1's name.
    for (const char *name : {"movie.gif", "f%d.ppm"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        std::string sub = dir.path + "/out";
        fs::create_directory(sub);
        std::string output = sub + "/" + name;
        configure_capture(output.c_str(), 3);
        ASSERT_EQ(display_capture.open(0), 0);
        int is_gif = std::strstr(name, ".gif") != nullptr;
        if (is_gif)
            fs::remove_all(sub);
        else
            fs::create_directory(sub + "/f1.ppm");
        testing::internal::CaptureStderr();
        int no_key = show_made_up_frames(3);
        int closed = display_capture.close();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(closed, -1);
        EXPECT_EQ(err.rfind("tunnel-record: cannot write ", 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        if (is_gif) {
            EXPECT_FALSE(fs::exists(sub));
        } else {
            // The failed write presses the key at once.
            EXPECT_EQ(no_key, 2);
            std::vector<std::string> left;
            for (const auto &entry : fs::directory_iterator(sub))
                left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string>{"f0.ppm", "f1.ppm"}));
            Picture frame;
            ASSERT_EQ(read_screen_ppm(sub + "/f0.ppm", &frame), 0);
            EXPECT_EQ(frame.rgb, through_palette(made_up_frame(0), made_up_palette(0)));
        }
    }
}

// The demo recorded end to end in a child process; its exit status.
int record_in_child(const std::string &output, const std::string &texture, int frames)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        configure_capture(output.c_str(), frames);
        _exit(demo_run_fresh(&display_capture, "tunnel-record", texture));
    }
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status))
        return -1;
    return WEXITSTATUS(wait_status);
}

TEST(Capture, RecordedDemoMatchesTheCoreFrameForFrame)
{
    const int frames = 5;
    const std::string texture = std::string(TUNNEL_SOURCE_DIR) + "/data/wall2.ppm";
    TempDir dir;
    ASSERT_EQ(record_in_child(dir.path + "/movie.gif", texture, frames), 0);
    ASSERT_EQ(record_in_child(dir.path + "/i%d.png", texture, frames), 0);
    ASSERT_EQ(record_in_child(dir.path + "/r%d.ppm", texture, frames), 0);

    // The DAC as start-up leaves it: the palette's entries programmed at six
    // bits, the BIOS defaults above them; shown through the 8-bit expansion.
    PcConfig config;
    config.fps = 0;
    ASSERT_EQ(pc_power_on(&config, &display_none), 0);
    colour_table_reset();
    tunnel_mapping_release();
    ASSERT_EQ(precalc_tunnel_mapping(), 0);
    Texture *loaded = texture_open(texture.c_str());
    ASSERT_NE(loaded, nullptr);
    ASSERT_GT(build_shade_palette(), 0);
    ASSERT_NE(texture_load_pixels(loaded), nullptr);
    std::vector<uint8_t> dac(768);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            uint8_t six = i < palette_size() ? palette_entries()[3 * i + c] >> 2
                                             : pc_dac_entry(i)[c];
            dac[3 * i + c] = dac_to_8bit(six);
        }
    pc_power_off();
    static Framebuffer reference;
    tunnel_bind(&reference, loaded, shade_level_count());

    GifMovie movie;
    ASSERT_EQ(read_screen_gif(dir.path + "/movie.gif", &movie), 0);
    ASSERT_EQ(movie.frames.size(), static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        SCOPED_TRACE(n);
        tunnel_render_frame(33u * n);
        std::vector<uint8_t> expected(reference.pixel, reference.pixel + SCREEN_PIXELS);
        char name[32];
        Picture png, ppm;
        std::snprintf(name, sizeof name, "/i%d.png", n);
        ASSERT_EQ(read_screen_png(dir.path + name, &png), 0);
        EXPECT_TRUE(png.indices == expected);
        EXPECT_TRUE(png.palette == dac);
        EXPECT_TRUE(movie.frames[n].indices == expected);
        EXPECT_TRUE(movie.frames[n].palette == dac);
        std::snprintf(name, sizeof name, "/r%d.ppm", n);
        ASSERT_EQ(read_screen_ppm(dir.path + name, &ppm), 0);
        EXPECT_TRUE(ppm.rgb == through_palette(expected, dac));
    }
    texture_free(loaded);
    tunnel_mapping_release();
    colour_table_reset();
    EXPECT_EQ(dir.names().size(), static_cast<size_t>(1 + 2 * frames));
}

} // namespace
