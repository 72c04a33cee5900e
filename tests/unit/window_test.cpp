// The window display: its geometry and colour expansion, and its life cycle
// on SDL's dummy video driver (no screen needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_window.h"

TEST(WindowGeometry, LetterboxKeepsFourToThreeCentred)
{
    struct Case {
        int width, height;
        WindowRect box;
    } cases[] = {
        {1280, 960, {0, 0, 1280, 960}},
        {1600, 960, {160, 0, 1280, 960}},   // wide: bars left and right
        {1280, 1200, {0, 120, 1280, 960}},  // tall: bars above and below
        {1000, 700, {33, 0, 933, 700}},     // not a whole multiple of 320x240
        {640, 2000, {0, 760, 640, 480}},
        {320, 200, {27, 0, 266, 200}},      // the bare mode 0x13 size is too wide
        {1, 1, {0, 0, 1, 1}},
        {0, 100, {0, 0, 0, 0}},
        {100, -5, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        WindowRect box = window_letterbox(c.width, c.height);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
        EXPECT_EQ(box.w, c.box.w);
        EXPECT_EQ(box.h, c.box.h);
    }
}

TEST(WindowGeometry, InitialSizeFitsTheUsableArea)
{
    struct Case {
        int usable_w, usable_h, w, h;
    } cases[] = {
        {1600, 1200, 1280, 960},
        {1280, 994, 1280, 960},
        {1920, 1040, 1280, 960},
        {1366, 728, 970, 728},
        {1024, 768, 1024, 768},
        {800, 1200, 800, 600},
        {200, 100, 320, 240},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        window_initial_size(c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h;
    }
}

TEST(WindowColours, ExpansionGoesThroughThePaletteRowByRow)
{
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(i);
        palette[3 * i + 1] = uint8_t(255 - i);
        palette[3 * i + 2] = uint8_t(i * 7);
    }
    std::vector<uint8_t> video(64000);
    for (int k = 0; k < 64000; ++k)
        video[k] = uint8_t((k / 320) * 3 + (k % 320));
    uint32_t colour[256];
    window_build_colours(palette.data(), colour);
    EXPECT_EQ(colour[0], 0xFF00FF00u);
    EXPECT_EQ(colour[1], 0xFF01FE07u);
    EXPECT_EQ(colour[255], 0xFFFF00F9u);

    // A pitch wider than a row, as a locked texture may have: the padding
    // must stay untouched.
    const int pitch = 1280 + 16;
    const uint32_t guard = 0xDEADBEEFu;
    std::vector<uint32_t> pixels(pitch / 4 * 200, guard);
    window_expand(video.data(), colour, pixels.data(), pitch);
    int wrong = 0, padding_hit = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < pitch / 4; ++x) {
            uint32_t got = pixels[y * (pitch / 4) + x];
            if (x >= 320) {
                padding_hit += got != guard;
                continue;
            }
            const uint8_t *rgb = &palette[3 * video[y * 320 + x]];
            uint32_t want = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
            wrong += got != want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(padding_hit, 0);
}

TEST(WindowLifeCycle, OpensAndClosesWithTheModesOnTheDummyDriver)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::vector<uint8_t> video(64000, 5), palette(768, 40);

    ASSERT_EQ(display_window.open(0), 0);
    EXPECT_EQ(display_window.key_waiting(), 0);     // text mode: nothing yet
    display_window.refresh(video.data(), palette.data()); // no window: ignored
    ASSERT_EQ(display_window.set_mode(0x13), 0);
    display_window.refresh(video.data(), palette.data());
    EXPECT_EQ(display_window.key_waiting(), 0);
    EXPECT_EQ(display_window.set_mode(0x13), 0);    // a second graphics switch keeps it
    display_window.refresh(video.data(), palette.data());
    EXPECT_EQ(display_window.set_mode(0x03), 0);
    EXPECT_EQ(display_window.set_mode(0x03), 0);    // nothing left to close
    display_window.refresh(video.data(), palette.data());
    EXPECT_EQ(display_window.set_mode(0x13), 0);    // and it opens again
    display_window.refresh(video.data(), palette.data());
    EXPECT_EQ(display_window.close(), 0);
    EXPECT_EQ(display_window.close(), 0);
    EXPECT_EQ(display_window.key_waiting(), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(display_window.set_mode(0x13), -1);   // closed: no window any more
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(display_window.open(0), 0);     // a power cycle works again
    EXPECT_EQ(display_window.set_mode(0x13), 0);
    EXPECT_EQ(display_window.close(), 0);
}

TEST(WindowLifeCycle, FailingToOpenIsSilentOnlyWhileBeingTried)
{
    // No desktop named at all must not fall back to SDL's offscreen driver,
    // which would run the demo in a window nobody can see.
    struct Env {
        const char *videodriver;
    } envs[] = {{"no-such-video-driver"}, {nullptr}};
    struct Case {
        int quiet;
        int lines;
    } cases[] = {{1, 0}, {0, 1}};
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const Env &e : envs) {
        if (e.videodriver)
            setenv("SDL_VIDEODRIVER", e.videodriver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        for (const Case &c : cases) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(display_window.open(c.quiet), -1);
            std::string err = testing::internal::GetCapturedStderr();
            int lines = 0;
            for (char ch : err)
                lines += ch == '\n';
            EXPECT_EQ(lines, c.lines) << err;
            if (c.lines) {
                EXPECT_EQ(err.back(), '\n');
            }
            EXPECT_EQ(display_window.close(), 0);
        }
    }
}
