// The web display's expansion of video memory into a canvas's RGBA bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/display_web.h"

TEST(WebColours, EveryPixelIsItsDacEntryAsRedGreenBlueOpaqueBytes)
{
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(i);
        palette[3 * i + 1] = uint8_t(255 - i);
        palette[3 * i + 2] = uint8_t(i * 7);
    }
    std::vector<uint8_t> video(64000);
    for (int k = 0; k < 64000; ++k)
        video[k] = uint8_t((k % 320) * 3 + (k / 320) * 5);
    uint32_t colour[256];
    web_build_colours(palette.data(), colour);
    std::vector<uint32_t> pixels(64000 + 1, 0xDEADBEEFu);
    web_expand(video.data(), colour, pixels.data());

    // Byte by byte as a canvas reads them, row-major from the top left.
    std::vector<uint8_t> bytes(64000 * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    for (int k = 0; k < 64000; ++k) {
        const int index = video[k];
        ASSERT_EQ(bytes[4 * k], palette[3 * index]) << "pixel " << k;
        ASSERT_EQ(bytes[4 * k + 1], palette[3 * index + 1]) << "pixel " << k;
        ASSERT_EQ(bytes[4 * k + 2], palette[3 * index + 2]) << "pixel " << k;
        ASSERT_EQ(bytes[4 * k + 3], 255) << "pixel " << k;
    }
    EXPECT_EQ(pixels[64000], 0xDEADBEEFu); // nothing past the picture
}
