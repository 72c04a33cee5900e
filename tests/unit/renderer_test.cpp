#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/screen.h"
#include "reference/render_oracle.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"

namespace {

// A texture record over pixels that the test owns.
struct TestTexture {
    std::vector<uint8_t> pixels;
    Texture record;

    TestTexture(int32_t width, int32_t height)
        : pixels(size_t(width) * size_t(height)), record{width, height, nullptr, nullptr}
    {
        record.pixels = pixels.data();
    }
};

void fill_random(TestTexture &t, uint32_t seed)
{
    uint32_t x = seed | 1u;
    for (uint8_t &p : t.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p = uint8_t(x >> 24);
    }
}

// Where two frames first differ, and how many bytes do.
::testing::AssertionResult same_frame(const Framebuffer &expected, const Framebuffer &got)
{
    int first = -1, count = 0;
    for (int k = 0; k < SCREEN_PIXELS; ++k) {
        if (expected.pixel[k] != got.pixel[k]) {
            if (first < 0)
                first = k;
            ++count;
        }
    }
    if (first < 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "first difference at pixel " << first << " (row " << first / SCREEN_WIDTH
           << ", column " << first % SCREEN_WIDTH << "): expected "
           << int(expected.pixel[first]) << ", got " << int(got.pixel[first]) << "; "
           << count << " bytes differ";
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tunnel_mapping_release();
        ASSERT_EQ(precalc_tunnel_mapping(), 0);
        map = tunnel_mapping();
    }
    void TearDown() override
    {
        tunnel_bind(nullptr, nullptr, 0); // forget this fixture's frame
        tunnel_set_frame_time(0);
    }

    // The real renderer's frame and the oracle's for the same inputs.
    ::testing::AssertionResult matches_oracle(const Texture &texture, int32_t levels,
                                              uint32_t frame_time)
    {
        std::memset(frame.pixel, 0x5A, sizeof frame.pixel);
        tunnel_render_frame(frame_time);
        oracle_render_frame(&expected, map, &texture, levels, frame_time);
        return same_frame(expected, frame);
    }

    uint8_t rendered(int col, int row) const { return frame.pixel[row * SCREEN_WIDTH + col]; }

    const TunnelMapping *map = nullptr;
    Framebuffer frame = {};
    Framebuffer expected = {};
};

TEST_F(RendererTest, WholeFramesMatchTheDirectSteps)
{
    const int32_t sizes[][2] = {{1, 1}, {64, 64}, {100, 50}, {257, 3}, {3, 1000}};
    const int32_t levels[] = {1, 2, 4, 8, 32, 85, 256};
    const uint32_t times[] = {0u, 3300u, 4294967280u, 4294967295u,
                              12345u, 2654435769u, 1000003u};
    uint32_t seed = 1;
    for (const auto &size : sizes) {
        TestTexture texture(size[0], size[1]);
        fill_random(texture, seed++);
        for (int32_t level : levels) {
            tunnel_bind(&frame, &texture.record, level);
            for (uint32_t t : times) {
                ASSERT_TRUE(matches_oracle(texture.record, level, t))
                    << size[0] << "x" << size[1] << ", levels " << level << ", t " << t;
            }
        }
    }
}

// The largest dimensions whose unsigned products stay exact, one at a time.
TEST_F(RendererTest, LargestDimensionsMatchTheDirectSteps)
{
    const int32_t sizes[][2] = {{16843009, 1}, {1, 16843009}};
    for (const auto &size : sizes) {
        TestTexture texture(size[0], size[1]);
        fill_random(texture, 77);
        tunnel_bind(&frame, &texture.record, 32);
        for (uint32_t t : {0u, 3300u, 4294967295u})
            ASSERT_TRUE(matches_oracle(texture.record, 32, t))
                << size[0] << "x" << size[1] << ", t " << t;
    }
}

// The worked examples, read back from the real renderer: a texture of zeros
// leaves the shade offset, one whose texels hold their column gives u plus
// the shade, one whose texels hold their row gives v plus the shade.
TEST_F(RendererTest, WorkedExamplesGiveColumnRowAndShade)
{
    struct Case {
        int col, row;
        int32_t width, height, levels;
        uint32_t t;
        int u, v, shade;
    };
    const Case cases[] = {
        {0, 0, 64, 64, 32, 0, 52, 12, 28},           // angle 26, depth 306
        {0, 0, 64, 64, 32, 3300, 14, 51, 28},        // frame 100
        {160, 100, 64, 64, 32, 0, 62, 0, 32},        // centre: depth 0, full shade
        {161, 100, 64, 64, 32, 0, 62, 4, 0},         // 32 - 956 clamped
        {319, 199, 100, 50, 16, 0, 78, 10, 12},      // angle 153, depth 308
        {160, 0, 64, 64, 8, 0, 62, 63, 1},           // depth 510: 8 - 7
        {0, 0, 64, 64, 32, 4294967280u, 54, 12, 28}, // last frame before the wrap
        {0, 0, 64, 64, 32, 17, 52, 13, 28},          // first frame after it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "column " << c.col << ", row " << c.row << ", "
                                          << c.width << "x" << c.height << ", levels "
                                          << c.levels << ", t " << c.t);
        TestTexture zeros(c.width, c.height), columns(c.width, c.height),
            rows(c.width, c.height);
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                columns.pixels[size_t(y * c.width + x)] = uint8_t(x);
                rows.pixels[size_t(y * c.width + x)] = uint8_t(y);
            }
        }
        tunnel_bind(&frame, &zeros.record, c.levels);
        tunnel_render_frame(c.t);
        int shade = rendered(c.col, c.row);
        tunnel_bind(&frame, &columns.record, c.levels);
        tunnel_render_frame(c.t);
        int u = rendered(c.col, c.row) - shade;
        tunnel_bind(&frame, &rows.record, c.levels);
        tunnel_render_frame(c.t);
        int v = rendered(c.col, c.row) - shade;
        EXPECT_EQ(shade, c.shade);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(v, c.v);
    }
}

TEST_F(RendererTest, FrameBytesWrapPastTheRamp)
{
    struct Case {
        int col, row;
        uint8_t texel;
        int32_t levels;
        uint8_t byte;
    };
    const Case cases[] = {
        {0, 0, 250, 32, 22},       // 250 + 28
        {160, 100, 250, 32, 26},   // centre: 250 + 32
        {160, 100, 7, 256, 7},     // centre: 7 + 256
        {160, 100, 100, 1, 101},   // centre: just past a one-entry ramp
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "column " << c.col << ", row " << c.row
                                          << ", texel " << int(c.texel) << ", levels "
                                          << c.levels);
        TestTexture texture(64, 64);
        std::memset(texture.pixels.data(), c.texel, texture.pixels.size());
        tunnel_bind(&frame, &texture.record, c.levels);
        tunnel_render_frame(0);
        EXPECT_EQ(rendered(c.col, c.row), c.byte);
    }
}

// With 4 levels or fewer only the centre pixel is lifted; the clamp keeps
// every other pixel at its texel, never below it.
TEST_F(RendererTest, FewLevelsShadeOnlyTheCentre)
{
    TestTexture zeros(64, 64);
    for (int32_t levels : {1, 2, 3, 4}) {
        SCOPED_TRACE(levels);
        tunnel_bind(&frame, &zeros.record, levels);
        tunnel_render_frame(3300);
        for (int k = 0; k < SCREEN_PIXELS; ++k) {
            int want = k == 100 * SCREEN_WIDTH + 160 ? levels : 0;
            ASSERT_EQ(frame.pixel[k], want) << "pixel " << k;
        }
    }
}

// Frame n is drawn with frame time 33 * n mod 2^32, and the counter moves
// on only after the frame.
TEST_F(RendererTest, DrawFrameAdvancesTheFrameTimeBy33AndWraps)
{
    TestTexture texture(64, 64);
    fill_random(texture, 9);
    tunnel_bind(&frame, &texture.record, 32);
    struct Case {
        uint32_t start;
        uint32_t drawn[3];
    };
    const Case cases[] = {
        {0u, {0u, 33u, 66u}},
        {4294967280u, {4294967280u, 17u, 50u}},
        {4294967295u - 32u, {4294967263u, 0u, 33u}},
    };
    for (const Case &c : cases) {
        tunnel_set_frame_time(c.start);
        for (uint32_t t : c.drawn) {
            SCOPED_TRACE(t);
            ASSERT_EQ(tunnel_frame_time(), t);
            std::memset(frame.pixel, 0x5A, sizeof frame.pixel);
            tunnel_draw_frame();
            oracle_render_frame(&expected, map, &texture.record, 32, t);
            ASSERT_TRUE(same_frame(expected, frame));
        }
        EXPECT_EQ(tunnel_frame_time(), c.drawn[2] + 33u);
    }
}

// Without the tables, or with a texture that has no pixels, the frame is
// left as it was instead of reading memory that is not there.
TEST_F(RendererTest, NothingComposedWithoutTablesOrPixels)
{
    TestTexture texture(64, 64);
    Texture no_pixels = {64, 64, nullptr, nullptr};
    Texture empty = {0, 64, texture.pixels.data(), nullptr};
    const Texture *textures[] = {&no_pixels, &empty};
    Framebuffer before;
    std::memset(before.pixel, 0xA5, sizeof before.pixel);
    for (const Texture *t : textures) {
        frame = before;
        tunnel_bind(&frame, t, 32);
        tunnel_render_frame(0);
        EXPECT_TRUE(same_frame(before, frame));
    }
    tunnel_mapping_release();
    frame = before;
    tunnel_bind(&frame, &texture.record, 32);
    tunnel_render_frame(0);
    EXPECT_TRUE(same_frame(before, frame));
    ASSERT_EQ(precalc_tunnel_mapping(), 0);
}

} // namespace
