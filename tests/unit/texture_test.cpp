#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

// A stream over bytes in memory whose reads come back short and fail where
// it is told, as reads from a pipe or a terminal do when a signal without
// SA_RESTART interrupts them. Failures and the end are tied to offsets, not
// to read calls, so every reader meets them at the same bytes however it
// sizes its reads; each seek (the next pass) brings them back.
struct FlakyStream {
    std::string data;
    size_t chunk = SIZE_MAX;        // most bytes that one read gives
    std::map<size_t, int> failures; // offset: reads that fail there, each pass
    size_t end_at = SIZE_MAX;       // a read from here gives 0 (end of file) once a pass
    bool can_seek = true;           // false: a pipe, ftell fails
    bool seek_back_fails = false;   // ftell works, a seek does not

    size_t pos = 0;
    std::map<size_t, int> left; // failures still to come this pass
    bool end_left = true;

    static ssize_t read(void *cookie, char *buf, size_t size)
    {
        FlakyStream *s = static_cast<FlakyStream *>(cookie);
        auto here = s->left.find(s->pos);
        if (here != s->left.end() && here->second > 0) {
            --here->second;
            errno = EINTR;
            return -1;
        }
        if (s->pos == s->end_at && s->end_left) {
            s->end_left = false;
            return 0;
        }
        size_t n = std::min({size, s->chunk, s->data.size() - s->pos});
        auto next = s->left.upper_bound(s->pos);
        if (next != s->left.end())
            n = std::min(n, next->first - s->pos);
        if (s->end_at > s->pos)
            n = std::min(n, s->end_at - s->pos);
        std::memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        return ssize_t(n);
    }

    static int seek(void *cookie, off64_t *offset, int whence)
    {
        FlakyStream *s = static_cast<FlakyStream *>(cookie);
        if (whence == SEEK_CUR && *offset == 0) { // a position query
            *offset = off64_t(s->pos);
            return 0;
        }
        off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(s->pos)
                                                                   : off64_t(s->data.size());
        off64_t to = base + *offset;
        if (s->seek_back_fails || to < 0 || to > off64_t(s->data.size()))
            return -1;
        s->pos = size_t(to);
        s->left = s->failures;
        s->end_left = true;
        *offset = to;
        return 0;
    }

    FILE *open()
    {
        pos = 0;
        left = failures;
        end_left = true;
        cookie_io_functions_t io = {};
        io.read = read;
        if (can_seek)
            io.seek = seek;
        return fopencookie(this, "r", io);
    }

    int failures_left() const
    {
        int n = 0;
        for (const auto &f : left)
            n += f.second;
        return n;
    }
};

// A texture of 150x150 texels, 67500 pixel bytes: its data crosses the
// loader's 64 KiB read block. Runs of one colour out of 40, as real textures
// have.
std::string flaky_texture(size_t *first_pixel)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> colours;
    for (int i = 0; i < 40; ++i)
        colours.push_back(rng() & 0xFFFFFF);
    std::string data = "P6 150 150 255\n";
    *first_pixel = data.size();
    uint32_t colour = colours[0];
    for (int i = 0; i < 150 * 150; ++i) {
        if (rng() % 4 == 0)
            colour = colours[rng() % colours.size()];
        data += bytes({int(colour >> 16) & 255, int(colour >> 8) & 255, int(colour) & 255});
    }
    return data + "spare";
}

// Where two byte sequences part, or "" when they are the same.
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (at.first == a.end() && at.second == b.end())
        return "";
    size_t k = size_t(at.first - a.begin());
    return testing::PrintToString(a.size()) + " against " + testing::PrintToString(b.size()) +
           " bytes, first difference at byte " + std::to_string(k);
}

// What a loader made of a stream: its lines, colour table, palette, pixels.
struct Loaded {
    bool opened = false;
    std::string printed;
    std::vector<uint8_t> colours, palette, pixels;
};

// Opens through open (with a fresh colour table), then runs the second pass
// with the plain loader or the real one.
template <typename Open> Loaded load(Open open, bool plain)
{
    Loaded r;
    colour_table_reset();
    testing::internal::CaptureStderr();
    Texture *t = open();
    r.printed = testing::internal::GetCapturedStderr();
    const ColourTable *table = colour_table();
    r.colours.assign(&table->rgb[0][0], &table->rgb[0][0] + 3 * table->count);
    if (t == nullptr)
        return r;
    r.opened = true;
    build_shade_palette();
    const uint8_t *p = plain ? linear_texture_load_pixels(t) : texture_load_pixels(t);
    r.palette.assign(palette_entries(), palette_entries() + palette_size() * 3);
    if (p != nullptr)
        r.pixels.assign(p, p + size_t(t->width) * size_t(t->height));
    texture_free(t);
    return r;
}

Loaded load_stream(FILE *file, bool plain)
{
    return load([&] { return plain ? linear_texture_open_stream(file, "flaky")
                                   : texture_open_stream(file, "flaky"); },
                plain);
}

Loaded load_path(const std::string &path)
{
    return load([&] { return texture_open(path.c_str()); }, false);
}

// Reads that fail part-way and then succeed again, short reads and an end in
// the middle: the real loader, from a stream that can seek and from one that
// cannot, gives what the plain one-getc-a-byte loader gives, each failed read
// one byte 255 in both passes.
TEST_F(TextureTest, MatchesThePlainLoaderOverReadsThatFail)
{
    size_t first = 0;
    const std::string data = flaky_texture(&first);
    const size_t last = data.size() - 5 - 1; // offset of the last pixel byte
    struct Case {
        const char *name;
        size_t chunk;
        std::map<size_t, int> failures; // offsets from the first pixel byte
        size_t end_at;                  // likewise; SIZE_MAX: none
        // Whether a pipe gives it too: a pipe is read once, and its copy gives
        // the second pass what the first pass read, which is what a file that
        // fails at the same bytes each pass gives, unless the header's look-
        // ahead past its last blank met the failure in the first pass.
        bool piped_too;
    };
    std::map<size_t, int> every_7;
    for (size_t k = 3; k < 67500; k += 7)
        every_7[k] = 1;
    const Case cases[] = {
        {"clean, one byte a read", 1, {}, SIZE_MAX, true},
        {"1000 bytes, then a failed read", 1000, {{1000, 1}}, SIZE_MAX, true},
        {"a failed read at the first pixel byte", SIZE_MAX, {{0, 1}}, SIZE_MAX, false},
        {"a failed read at the second pixel byte", SIZE_MAX, {{1, 1}}, SIZE_MAX, true},
        {"three failed reads in a row", 4096, {{5000, 3}}, SIZE_MAX, true},
        {"failed reads around the block's end", SIZE_MAX, {{65535, 1}, {65536, 1}, {65537, 2}},
         SIZE_MAX, true},
        {"the last read fails", SIZE_MAX, {{last - first, 1}}, SIZE_MAX, true},
        {"a failure after the last texel is never met", SIZE_MAX, {{last - first + 1, 1}}, SIZE_MAX,
         true},
        {"a failed read every 7 bytes, short reads", 333, every_7, SIZE_MAX, true},
        {"the end in the middle", 1000, {{700, 1}}, 30000, true},
        {"the end just after a failed read", SIZE_MAX, {{65536, 1}}, 65536, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlakyStream stream;
        stream.data = data;
        stream.chunk = c.chunk;
        for (const auto &f : c.failures)
            stream.failures[first + f.first] = f.second;
        stream.end_at = c.end_at == SIZE_MAX ? SIZE_MAX : first + c.end_at;

        Loaded plain = load_stream(stream.open(), true);
        const int plain_left = stream.failures_left();
        Loaded fast = load_stream(stream.open(), false);
        EXPECT_EQ(stream.failures_left(), plain_left);
        stream.can_seek = false;
        Loaded piped = load_stream(stream.open(), false);
        EXPECT_EQ(stream.failures_left(), plain_left);

        for (const Loaded *real : {&fast, &piped}) {
            SCOPED_TRACE(real == &fast ? "can seek" : "cannot seek");
            if (real == &piped && !c.piped_too)
                continue;
            EXPECT_EQ(real->opened, plain.opened);
            EXPECT_EQ(real->printed, plain.printed);
            EXPECT_EQ(first_difference(real->colours, plain.colours), "") << "colour table";
            EXPECT_EQ(first_difference(real->palette, plain.palette), "") << "palette";
            EXPECT_EQ(first_difference(real->pixels, plain.pixels), "") << "pixels";
        }
    }
}

// Where the second pass cannot be given the same bytes, the texture is not
// loaded: its own line, nothing left open.
TEST_F(TextureTest, NoSecondPassWithoutACopyOrASeek)
{
    size_t first = 0;
    const std::string data = flaky_texture(&first);
    struct Case {
        const char *name;
        bool can_seek, seek_back_fails;
        rlim_t file_size_limit; // RLIM_INFINITY: as it is
        const char *line;
    };
    const Case cases[] = {
        {"the copy cannot be written", false, false, 4096,
         "failed to copy texture to a temporary file: flaky\n"},
        {"the seek back is refused", true, true, RLIM_INFINITY,
         "failed to seek in texture: flaky\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlakyStream stream;
        stream.data = data;
        stream.can_seek = c.can_seek;
        stream.seek_back_fails = c.seek_back_fails;
        int fds = open_fd_count();
        FILE *file = stream.open();
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limit = saved;
        limit.rlim_cur = std::min(c.file_size_limit, saved.rlim_max);
        auto *saved_xfsz = std::signal(SIGXFSZ, SIG_IGN); // a write past it fails, EFBIG
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        testing::internal::CaptureStderr();
        Texture *texture = texture_open_stream(file, "flaky");
        std::string printed = testing::internal::GetCapturedStderr();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_xfsz);
        EXPECT_EQ(texture, nullptr);
        EXPECT_EQ(printed, c.line);
        EXPECT_EQ(open_fd_count(), fds) << "copy left open";
    }
}

// A texture read from a FIFO, which cannot seek, is the texture read from the
// file: the same colours, palette and pixels, so the same frames.
TEST_F(TextureTest, FifoGivesTheSameTextureAsTheFile)
{
    const std::string file = std::string(TUNNEL_SOURCE_DIR) + "/data/wall2.ppm";
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(data.size(), 3u * 128 * 128);

    const Loaded from_file = load_path(file);
    ASSERT_TRUE(from_file.opened) << from_file.printed;

    const std::string fifo = temp_path("texture.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string more = data + std::string(100000, 'x'); // more than the loader reads
        size_t done = 0;
        while (fd >= 0 && done < more.size()) {
            ssize_t n = ::write(fd, more.data() + done, more.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        _exit(0);
    }
    const Loaded from_fifo = load_path(fifo);
    int status = 0;
    waitpid(writer, &status, 0);
    std::remove(fifo.c_str());
    EXPECT_TRUE(from_fifo.opened) << from_fifo.printed;
    EXPECT_EQ(from_fifo.printed, "");
    EXPECT_EQ(first_difference(from_fifo.colours, from_file.colours), "") << "colour table";
    EXPECT_EQ(first_difference(from_fifo.palette, from_file.palette), "") << "palette";
    EXPECT_EQ(first_difference(from_fifo.pixels, from_file.pixels), "") << "pixels";
}

} // namespace
