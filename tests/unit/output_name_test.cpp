// The recorder's output names: which texts make a GIF, which a frame series
// (and the file names of its frames), and which are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "recorder/output_name.h"

namespace {

TEST(OutputName, PercentIsOrdinaryOutsideTheFrameNumber)
{
    const struct {
        const char *text;
        int ok;
        OutputKind kind;
        const char *directory;
        const char *gif_or_frame_0; // the GIF's name, or frame 0's
        const char *frame_12;       // frame 12's, for a series
    } cases[] = {
        {"movie.gif", 1, OUTPUT_GIF, ".", "movie.gif", nullptr},
        {"100%.gif", 1, OUTPUT_GIF, ".", "100%.gif", nullptr},
        {"100%%.gif", 1, OUTPUT_GIF, ".", "100%.gif", nullptr},
        {"%", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"a%b/x.gif", 1, OUTPUT_GIF, "a%b", "a%b/x.gif", nullptr},
        {"a%%b/x%s.gif", 1, OUTPUT_GIF, "a%b", "a%b/x%s.gif", nullptr},
        {"/x.gif", 1, OUTPUT_GIF, "/", "/x.gif", nullptr},
        {"f%%d.gif", 1, OUTPUT_GIF, ".", "f%d.gif", nullptr},
        {"f%d.png", 1, OUTPUT_PNG, ".", "f0.png", "f12.png"},
        {"out/f%03d.PPM", 1, OUTPUT_PPM, "out", "out/f000.PPM", "out/f012.PPM"},
        {"f%01d.png", 1, OUTPUT_PNG, ".", "f0.png", "f12.png"},
        {"50%-f%d.png", 1, OUTPUT_PNG, ".", "50%-f0.png", "50%-f12.png"},
        {"f%%%d%%.ppm", 1, OUTPUT_PPM, ".", "f%0%.ppm", "f%12%.ppm"},
        {"a%b/%d.png", 1, OUTPUT_PNG, "a%b", "a%b/0.png", "a%b/12.png"},
        // Refused: a second number, a number in the directory, a width other
        // than %0N, a series that is not PNG or PPM, a GIF that is not .gif.
        {"f%d%d.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%d%02d.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"sub%d/f.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%9d.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%010d.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%00d.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%d.gif", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%d", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%%d.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"f%s.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"100%.png", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"dir/", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
        {"dir%%/", 0, OUTPUT_GIF, nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        OutputName name;
        testing::internal::CaptureStderr();
        const int parsed = output_name_parse(c.text, &name);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.ok) {
            EXPECT_EQ(parsed, -1);
            EXPECT_EQ(err.rfind("tunnel-record: ", 0), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
            continue;
        }
        ASSERT_EQ(parsed, 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(name.kind, c.kind);
        EXPECT_STREQ(name.directory, c.directory);
        if (c.kind == OUTPUT_GIF) {
            EXPECT_STREQ(name.path, c.gif_or_frame_0);
            continue;
        }
        char path[OUTPUT_PATH_MAX];
        ASSERT_EQ(output_name_frame(&name, 0, path, sizeof path), 0);
        EXPECT_STREQ(path, c.gif_or_frame_0);
        ASSERT_EQ(output_name_frame(&name, 12, path, sizeof path), 0);
        EXPECT_STREQ(path, c.frame_12);
        // A name that does not fit is refused, not cut short.
        EXPECT_EQ(output_name_frame(&name, 12, path, std::strlen(c.frame_12)), -1);
    }
}

} // namespace
