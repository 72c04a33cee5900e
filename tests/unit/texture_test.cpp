#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "reference/linear_loader.h"
#include "texture/colour_table.h"
#include "texture/texture.h"

namespace {

std::string temp_path(const std::string &name)
{
    static int serial = 0;
    return testing::TempDir() + "texture_test_" + std::to_string(getpid()) + "_" +
           std::to_string(serial++) + "_" + name;
}

// A file written on construction and removed on destruction.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &bytes, const std::string &name = "t.ppm")
        : path(temp_path(name))
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}

// Open file descriptors of this process: a stream left open shows here.
int open_fd_count()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override { colour_table_reset(); }
    void TearDown() override
    {
        mem_fail_nth(-1);
        colour_table_reset();
    }
};

// Opens the file, capturing what the loader prints.
Texture *open_capturing(const std::string &path, std::string *printed)
{
    testing::internal::CaptureStderr();
    Texture *texture = texture_open(path.c_str());
    *printed = testing::internal::GetCapturedStderr();
    return texture;
}

TEST_F(TextureTest, BadHeadersAreInvalidPixmaps)
{
    const std::string texel_data(64, 'x');
    struct Case {
        const char *name;
        std::string header;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"plain-text magic", "P3 2 1 255\n"},
        {"lower-case magic", "p6 2 1 255\n"},
        {"blank before P6", " P6 2 1 255\n"},
        {"comment before 255", "P6\n# made by hand\n2 1\n255\n"},
        {"comment before the width", "P6\n# 2 1\n2 1\n255\n"},
        {"number sign for a number", "P6 # 1 255\n"},
        {"maximum 15", "P6 2 1 15\n"},
        {"maximum 65535", "P6 2 1 65535\n"},
        {"maximum 25", "P6 2 1 25 "},
        {"no numbers", "P6"},
        {"width only", "P6 2"},
        {"no maximum", "P6 2 1"},
        {"no maximum, blank", "P6 2 1 "},
        {"sign without digits", "P6 + 1 255\n"},
        {"width 0", "P6 0 1 255\n"},
        {"height 0", "P6 1 0 255\n"},
        {"negative height", "P6 2 -1 255\n"},
        {"most negative width", "P6 -2147483648 1 255\n"},
        {"width 2^31", "P6 2147483648 1 255\n"},
        {"width 2^32", "P6 4294967296 1 255\n"},
        {"twenty digits", "P6 99999999999999999999 1 255\n"},
        {"product 2^32", "P6 65536 65536 255\n"},
        {"product 2^31", "P6 65536 32768 255\n"},
        {"width 16843010", "P6 16843010 1 255\n"},
        {"height 16843010", "P6 1 16843010 255\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.header + texel_data, "100%s%n.ppm"); // never a format
        std::string printed;
        int fds = open_fd_count();
        EXPECT_EQ(open_capturing(file.path, &printed), nullptr);
        EXPECT_EQ(open_fd_count(), fds) << "stream left open";
        EXPECT_EQ(printed, "invalid pixmap: " + file.path + "\n");
        EXPECT_EQ(colour_count(), 0);
    }
}

TEST_F(TextureTest, MissingFileFailsToOpen)
{
    std::string path = temp_path("missing%s.ppm");
    std::string printed;
    EXPECT_EQ(open_capturing(path, &printed), nullptr);
    EXPECT_EQ(printed, "failed to open texture: " + path + "\n");
}

// Headers that match, and what the two passes make of the bytes after them.
TEST_F(TextureTest, GoodHeadersAndTheirTexels)
{
    const std::string six = bytes({1, 2, 3, 4, 5, 6});
    struct Case {
        const char *name;
        std::string file;
        int width, height;
        std::vector<uint8_t> pixels;
    };
    const Case cases[] = {
        {"three lines, bytes after ignored", "P6\n2 1\n255\n" + six + "trailing", 2, 1, {0, 128}},
        {"exact length", "P6 2 1 255 " + six, 2, 1, {0, 128}},
        {"mixed blanks", "P6\t\v\f 2\r\n\t 1 \f\v255\t\n\r " + six, 2, 1, {0, 128}},
        {"CR LF after 255", "P6 2 1 255\r\n" + six, 2, 1, {0, 128}},
        {"no blank after P6", "P62 1 255\n" + six, 2, 1, {0, 128}},
        {"signs and leading zeros", "P6 +0002 +01 255\n" + six, 2, 1, {0, 128}},
        {"255 followed by a digit", "P6 2 1 2550" + bytes({0, 0, 9, 9, 9}), 2, 1, {0, 128}},
        {"same colour twice", "P6 2 1 255 " + bytes({7, 7, 7, 7, 7, 7}), 2, 1, {0, 0}},
        {"leading blank bytes eaten, spare bytes used",
         "P6 2 1 255 " + bytes({32, 9, 10, 13, 12, 11, 1, 2, 3, 4, 5, 6}), 2, 1, {0, 128}},
        {"three colours", "P6 3 2 255\n" + six + bytes({1, 2, 3, 9, 9, 9, 4, 5, 6, 1, 2, 3}), 3, 2,
         {0, 85, 0, 170, 85, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        colour_table_reset();
        TempFile file(c.file);
        std::string printed;
        Texture *texture = open_capturing(file.path, &printed);
        ASSERT_NE(texture, nullptr) << printed;
        EXPECT_EQ(printed, "");
        EXPECT_EQ(texture->width, c.width);
        EXPECT_EQ(texture->height, c.height);
        EXPECT_EQ(texture->pixels, nullptr);
        EXPECT_NE(texture->file, nullptr);
        build_shade_palette();
        uint8_t *pixels = texture_load_pixels(texture);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(texture->file, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + c.pixels.size()), c.pixels);
        EXPECT_EQ(texture_load_pixels(texture), pixels); // second call: same block
        texture_free(texture);
    }
}

TEST_F(TextureTest, FileEndingInsideTheTexelsIsUnexpectedEof)
{
    struct Case {
        const char *name;
        std::string file;
        int colours_kept; // colours offered before the end stay in the table
    };
    const Case cases[] = {
        {"no texel at all", "P6 1 1 255", 0},
        {"one byte short", "P6 2 1 255 " + bytes({1, 2, 3, 4, 5}), 1},
        {"leading blank bytes eaten", "P6 2 1 255 " + bytes({32, 9, 1, 2, 3, 4}), 1},
        {"header accepted at 16843009", "P6 16843009 1 255 " + bytes({1, 2, 3}), 1},
        {"header accepted at 46340x46341", "P6 46340 46341 255 " + bytes({1, 2, 3}), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        colour_table_reset();
        TempFile file(c.file);
        std::string printed;
        int fds = open_fd_count();
        EXPECT_EQ(open_capturing(file.path, &printed), nullptr);
        EXPECT_EQ(open_fd_count(), fds) << "stream left open";
        EXPECT_EQ(printed, "unexpected EOF while reading: " + file.path + "\n");
        EXPECT_EQ(colour_count(), c.colours_kept);
    }
}

TEST_F(TextureTest, ColoursPastThe256thGetIndexZero)
{
    const int width = 300;
    std::string data = "P6 " + std::to_string(width) + " 2 255\n";
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < width; ++i)
            data += bytes({i & 255, i >> 8, 77});
    }
    TempFile file(data);
    Texture *texture = texture_open(file.path.c_str());
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(colour_count(), 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(colour_table()->rgb[i][0], i);
        ASSERT_EQ(colour_table()->rgb[i][1], 0);
    }
    ASSERT_EQ(build_shade_palette(), 256);
    const uint8_t *pixels = texture_load_pixels(texture);
    ASSERT_NE(pixels, nullptr);
    for (int k = 0; k < 2 * width; ++k)
        ASSERT_EQ(pixels[k], k % width < 256 ? k % width : 0) << "texel " << k;
    texture_free(texture);
}

TEST_F(TextureTest, OneColourGivesAllZero)
{
    std::string data = "P6 4 3 255\n";
    for (int i = 0; i < 12; ++i)
        data += "\xc8\x64\x07";
    TempFile file(data);
    Texture *texture = texture_open(file.path.c_str());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(build_shade_palette(), 256);
    const uint8_t *pixels = texture_load_pixels(texture);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 12), std::vector<uint8_t>(12, 0));
    texture_free(texture);
}

TEST_F(TextureTest, AllocationFailures)
{
    TempFile file("P6 2 1 255 " + bytes({1, 2, 3, 4, 5, 6}));

    mem_fail_nth(0); // the record
    std::string printed;
    EXPECT_EQ(open_capturing(file.path, &printed), nullptr);
    EXPECT_EQ(printed, "");

    Texture *texture = texture_open(file.path.c_str());
    ASSERT_NE(texture, nullptr);
    build_shade_palette();
    mem_fail_nth(0); // the pixel block
    EXPECT_EQ(texture_load_pixels(texture), nullptr);
    EXPECT_EQ(texture->pixels, nullptr);
    EXPECT_NE(texture->file, nullptr); // still opened: a later call tries again
    const uint8_t *pixels = texture_load_pixels(texture);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 128);
    texture_free(texture);
}

TEST_F(TextureTest, FreeAcceptsNullAndOpenedTextures)
{
    texture_free(nullptr);
    TempFile file("P6 1 1 255 abc");
    int fds = open_fd_count();
    Texture *texture = texture_open(file.path.c_str());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(open_fd_count(), fds + 1);
    texture_free(texture);
    EXPECT_EQ(open_fd_count(), fds);
}

// The real loader against the plain one on many colours and sizes, the
// texel data crossing the loader's read blocks at every offset within a texel.
TEST_F(TextureTest, MatchesThePlainLoader)
{
    struct Case {
        int width, height, colours;
        const char *header_blanks;
    };
    const Case cases[] = {
        {97, 53, 300, " "},
        {160, 150, 40, "\n"},
        {300, 250, 1000, "\r\n"},
        {1, 40000, 3, " \t "},
    };
    std::mt19937 rng(2024);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<uint32_t> colours;
        for (int i = 0; i < c.colours; ++i)
            colours.push_back(rng() & 0xFFFFFF);
        std::string data = "P6 " + std::to_string(c.width) + " " + std::to_string(c.height) +
                           " 255" + c.header_blanks;
        uint32_t colour = colours[0];
        for (int i = 0; i < c.width * c.height; ++i) {
            if (rng() % 3 != 0) // runs of one colour, as real textures have
                colour = colours[rng() % colours.size()];
            data += bytes({int(colour >> 16) & 255, int(colour >> 8) & 255, int(colour) & 255});
        }
        data += "spare";
        TempFile file(data);

        struct Result {
            ColourTable table;
            std::vector<uint8_t> palette, pixels;
        };
        auto load = [&](bool plain) {
            colour_table_reset();
            Texture *t = plain ? linear_texture_open(file.path.c_str())
                               : texture_open(file.path.c_str());
            EXPECT_NE(t, nullptr);
            Result r = {*colour_table(), {}, {}};
            if (t == nullptr)
                return r;
            build_shade_palette();
            const uint8_t *p = plain ? linear_texture_load_pixels(t) : texture_load_pixels(t);
            EXPECT_NE(p, nullptr);
            r.palette.assign(palette_entries(), palette_entries() + palette_size() * 3);
            if (p != nullptr)
                r.pixels.assign(p, p + size_t(c.width) * size_t(c.height));
            texture_free(t);
            return r;
        };
        Result fast = load(false);
        Result plain = load(true);
        ASSERT_EQ(fast.table.count, plain.table.count);
        EXPECT_EQ(std::memcmp(fast.table.rgb, plain.table.rgb, size_t(plain.table.count) * 3), 0);
        EXPECT_EQ(fast.palette, plain.palette);
        EXPECT_EQ(fast.pixels, plain.pixels);
    }
}

} // namespace
