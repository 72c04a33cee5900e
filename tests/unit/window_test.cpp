// The window display: its geometry and colour expansion, and its life cycle
// on SDL's dummy video driver (no screen needed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_window.h"

// Checks the window display from pure calculations up to a live SDL window. The geometry, scale,
// icon and colour tests call plain functions and compare results with fixed tables or with values
// worked out again in the test. The screenshot tests share a fixture that moves the process into a
// temporary folder, because frames are saved under relative names, and moves it back afterwards.
// The life-cycle tests drive display_window through open, set_mode, refresh, key_waiting and
// close, where order matters: a window needs both an open display and graphics mode. Environment
// variables, the current folder, the file-size limit and signal handling belong to the whole
// process, so tests that change them affect whatever runs later.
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
    // Sizes round down and the leftover is halved: for 1000x700 the width is 700 * 4 / 3 = 933,
    // and x is (1000 - 933) / 2 = 33. A zero or negative side must give an all-zero box.
    for (const Case &c : cases) {
        WindowRect box = window_letterbox(c.width, c.height);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
        EXPECT_EQ(box.w, c.box.w);
        EXPECT_EQ(box.h, c.box.h);
    }
}

// The expected size is the largest 4:3 one that fits the usable area, capped at 1280x960 and never
// below 320x240. For 1366x728 the height decides, so the width is 728 * 4 / 3 = 970, rounded down.
// The 200x100 case shows that the minimum wins even when it does not fit.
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

// Each axis takes its own whole factor of the 320x200 picture, so the two may differ. For 933x700
// they are 933 / 320 = 2 and 700 / 200 = 3, giving 640x600. One texel short, at 639x399, both drop
// to 1.
TEST(WindowGeometry, SharpScalingEnlargesByWholeFactorsPerAxis)
{
    struct Case {
        int box_w, box_h, w, h;
    } cases[] = {
        {1280, 960, 1280, 800},  // 4 and 4.8: 4 and 4
        {1200, 900, 960, 800},   // 3.75 and 4.5: 3 and 4
        {1600, 1200, 1600, 1200}, // 5 and 6 exactly
        {933, 700, 640, 600},
        {639, 399, 320, 200},
        {320, 240, 320, 200},
        {100, 75, 320, 200},     // below one: never less than the picture
        {0, 0, 320, 200},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        window_sharp_size(c.box_w, c.box_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.box_w << "x" << c.box_h;
        EXPECT_EQ(h, c.h) << c.box_w << "x" << c.box_h;
    }
}

// Unset and empty both count as no choice and are accepted silently. Matching is exact, so a
// capital letter or a trailing space is refused with a message that quotes the value.
TEST(WindowSettings, ScaleFromTheEnvironment)
{
    struct Case {
        const char *value;
        int status;
    } cases[] = {
        {nullptr, 0}, {"", 0}, {"sharp", 0}, {"nearest", 0},
        {"Sharp", -1}, {"linear", -1}, {"nearest ", -1}, {"1", -1},
    };
    for (const Case &c : cases) {
        if (c.value)
            setenv("TUNNEL_SCALE", c.value, 1);
        else
            unsetenv("TUNNEL_SCALE");
        testing::internal::CaptureStderr();
        EXPECT_EQ(window_scale_from_env(), c.status) << (c.value ? c.value : "(unset)");
        std::string err = testing::internal::GetCapturedStderr();
        if (c.status == 0) {
            EXPECT_EQ(err, "");
        } else {
            // The null case expects status 0, so the value joined into the message here is a real
            // string.
            EXPECT_EQ(err, std::string("tunnel: unknown TUNNEL_SCALE \"") + c.value +
                               "\" (use sharp or nearest)\n");
        }
    }
    unsetenv("TUNNEL_SCALE");
}

TEST(WindowIcon, ATunnelDarkInTheMiddleAndBrickOutside)
{
    std::vector<uint32_t> pixels(WINDOW_ICON_SIZE * WINDOW_ICON_SIZE, 0);
    window_draw_icon(pixels.data());
    // Adds red, green and blue, giving 0 to 765, and also checks that each pixel it samples is
    // fully opaque.
    auto brightness = [&](int x, int y) {
        uint32_t p = pixels[y * WINDOW_ICON_SIZE + x];
        EXPECT_EQ(p >> 24, 0xFFu);
        return int((p >> 16) & 255) + int((p >> 8) & 255) + int(p & 255);
    };
    const int mid = WINDOW_ICON_SIZE / 2;
    EXPECT_LT(brightness(mid, mid), 10);
    // Counts the columns that are bright at both the top and the bottom edge. Asking for more than
    // half leaves room for dark mortar or shading there.
    int lit = 0;
    for (int k = 0; k < WINDOW_ICON_SIZE; ++k)
        lit += brightness(k, 0) > 150 && brightness(k, WINDOW_ICON_SIZE - 1) > 150;
    EXPECT_GT(lit, WINDOW_ICON_SIZE / 2);
}

// Runs in a fresh empty folder, and goes back where it was afterwards.
class WindowScreenshot : public testing::Test {
protected:
    // The body of a test is skipped if an ASSERT fails here, so no screenshot is written into the
    // folder the tests were started from.
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_EQ(chdir(dir_), 0);
        for (int k = 0; k < 64000; ++k)
            video_[k] = uint8_t(k * 7 + k / 320);
        for (int i = 0; i < 768; ++i)
            palette_[i] = uint8_t(i * 5);
    }
    void TearDown() override
    {
        // The path is absolute, so it still names the folder after the process has left it.
        std::string cmd = std::string("rm -rf '") + dir_ + "'";
        EXPECT_EQ(chdir(old_), 0);
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // A missing file gives "(none)" rather than an empty string, so it can be told from an empty
    // file.
    static std::string contents(const char *name)
    {
        std::string text;
        FILE *f = std::fopen(name, "rb");
        if (!f)
            return "(none)";
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        return text;
    }
    // Counts hidden entries too, so a leftover temporary file with a leading dot would be noticed.
    // A failed count gives -1, which matches no expected number.
    static int entries()
    {
        FILE *ls = popen("ls -A | wc -l", "r");
        int n = -1;
        if (ls) {
            if (std::fscanf(ls, "%d", &n) != 1)
                n = -1;
            pclose(ls);
        }
        return n;
    }
    char old_[4096] = {};
    // mkdtemp replaces the X's in place, so this must be a writable array and holds the real path
    // afterwards.
    char dir_[64] = "/tmp/window_shot_XXXXXX";
    uint8_t video_[64000] = {};
    uint8_t palette_[768] = {};
};

TEST_F(WindowScreenshot, NumberedFilesNeverReplaceOneThatIsThere)
{
    // Someone else's files at the first numbers, one of them not even ours
    // to read; a later gap is fine to fill.
    FILE *f = std::fopen("tunnel_000.png", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("mine", f);
    std::fclose(f);
    // A folder holds the second number, so the name is taken although it cannot be opened as a
    // file for writing.
    ASSERT_EQ(mkdir("tunnel_001.png", 0700), 0);
    char name[64] = "";
    ASSERT_EQ(window_save_frame(video_, palette_, name, sizeof name), 0);
    EXPECT_STREQ(name, "tunnel_002.png");
    ASSERT_EQ(window_save_frame(video_, palette_, name, sizeof name), 0);
    EXPECT_STREQ(name, "tunnel_003.png");
    EXPECT_EQ(contents("tunnel_000.png"), "mine");
    std::string png = contents("tunnel_002.png");
    // The least a 256-colour PNG needs before its image data: 8 bytes of signature, 25 of header
    // chunk, and a palette chunk of 12 bytes of framing around 768 of colours.
    ASSERT_GT(png.size(), 8u + 25u + 12u + 768u);
    EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(png, contents("tunnel_003.png"));
    EXPECT_EQ(entries(), 4); // nothing else made on the way
}

TEST_F(WindowScreenshot, AFolderThatCannotBeWrittenLeavesNothing)
{
    // Permission bits do not stop root, so the save would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    ASSERT_EQ(chmod(".", 0500), 0);
    char name[64] = "";
    // Cleared first so that a value left by an earlier call cannot pass for the expected error.
    errno = 0;
    EXPECT_EQ(window_save_frame(video_, palette_, name, sizeof name), -1);
    EXPECT_EQ(errno, EACCES);
    // Write permission comes back before the checks end, so TearDown can delete anything left
    // inside.
    EXPECT_EQ(chmod(".", 0700), 0);
    EXPECT_EQ(entries(), 0);
}

TEST_F(WindowScreenshot, AWriteThatFailsLeavesNothing)
{
    // A file-size limit cuts the PNG short, as a full disk would.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore = {}, old = {};
    // By default SIGXFSZ ends the process. Once it is ignored, the write past the limit fails with
    // EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit small = saved;
    // Only the soft limit drops. The hard limit stays as it was, so an unprivileged process can
    // raise the soft one again.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    char name[64] = "";
    errno = 0;
    const int status = window_save_frame(video_, palette_, name, sizeof name);
    // Copied at once, since the restoring calls below may change errno. The checks wait until the
    // limit is back, because it would also cut short test output sent to a file.
    const int error = errno;
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(entries(), 0);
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
    // Entries are packed as alpha, red, green, blue from the top byte down. Entry 255 has red 255,
    // green 0 and blue 255 * 7 = 1785, which is 249 (F9) in a byte.
    EXPECT_EQ(colour[0], 0xFF00FF00u);
    EXPECT_EQ(colour[1], 0xFF01FE07u);
    EXPECT_EQ(colour[255], 0xFFFF00F9u);

    // A pitch wider than a row, as a locked texture may have: the padding
    // must stay untouched.
    const int pitch = 1280 + 16;
    const uint32_t guard = 0xDEADBEEFu;
    // The pitch is in bytes: 1296 / 4 = 324 pixels a row, of which the last 4 are padding. The
    // guard's top byte is DE, not FF, so a picture pixel left unwritten also counts as wrong.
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
    // Must be set before open, so that SDL starts without a screen.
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

    // Captured both to keep the expected complaint out of the test output and to prove that there
    // is one.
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
    // With both gone, neither X11 nor Wayland has a desktop to connect to in the case where no
    // driver is named. They stay unset for the rest of the process.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const Env &e : envs) {
        if (e.videodriver)
            setenv("SDL_VIDEODRIVER", e.videodriver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        // The quiet attempt comes first, so the loud one also shows that an earlier silent failure
        // does not swallow the message.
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
            // Closing after a failed open must succeed, and it leaves the display ready for the
            // next attempt.
            EXPECT_EQ(display_window.close(), 0);
        }
    }
}
