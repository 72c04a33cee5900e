// Reading and resizing pictures for the texture tool.
//
// The whole file is read into memory first (so that pipes work as well as
// files, and a directory or an unreadable file fails with the system's own
// reason), then handed to one of two libraries: Netpbm's own library for
// every Netpbm format, because it knows the plain (text) variants and scales
// any maximum value, and stb_image for everything else. Both leave us 8-bit
// channels; transparency is laid over black, the colour of the tunnel's far
// end.
#include "picture.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pam.h>
#include <stb_image.h>
#include <stb_image_resize.h>

namespace {

// Turns the bytes of a picture file into a tightly packed block of 8-bit RGB that the Picture
// owns, and can rescale that block. picture_read loads the file, picks a decoder by the first two
// bytes, and frees the file's bytes whatever the outcome. Both decoders refuse an oversized
// picture from its header before allocating pixels, and fill the Picture only on success. The
// Netpbm path keeps its unfinished work in one shared state, so only one such read can run at a
// time. Every block given to a Picture comes from malloc, which lets resizing and freeing treat
// them alike.
struct PictureState {
    bool netpbm_ready = false;  // pm_init has run
    char netpbm_message[256] = {}; // Netpbm's last error text
    // Live across a Netpbm error's long jump, hence here and not on the stack.
    uint8_t *rgb = nullptr;
    tuple *row = nullptr;
    FILE *stream = nullptr;
};

PictureState g_picture;

// Netpbm reports an error by calling this and then jumping back to us.
void keep_netpbm_message(const char *message)
{
    // Copied, since the text is needed after the jump back. Trailing newlines and full stops are
    // cut because it ends up inside a line of our own: "bad header.\n" becomes "bad header".
    std::snprintf(g_picture.netpbm_message, sizeof g_picture.netpbm_message, "%s", message);
    size_t n = std::strlen(g_picture.netpbm_message);
    while (n > 0 && (g_picture.netpbm_message[n - 1] == '\n' || g_picture.netpbm_message[n - 1] == '.'))
        g_picture.netpbm_message[--n] = '\0';
}

// Installed for Netpbm's informational messages, which would otherwise go to standard error among
// the tool's own.
void drop_netpbm_message(const char *)
{
}

uint8_t over_black(uint32_t channel, uint32_t alpha)
{
    // Adding 127 rounds to the nearest value: channel 200 at alpha 127 is 25400 / 255, about 99.6,
    // and gives 100 where plain division gives 99. Alpha 255 leaves the channel unchanged and
    // alpha 0 gives black.
    return uint8_t((channel * alpha + 127u) / 255u);
}

bool too_many_pixels(int64_t width, int64_t height)
{
    // The 64-bit sides keep the product from wrapping: 100000 by 100000 is 10000000000, beyond 32
    // bits. Zero and negative sides count as failures too, so the callers may convert to size_t
    // afterwards.
    return width < 1 || height < 1 || width * height > PICTURE_MAX_PIXELS;
}

void print_too_large(const char *path, int64_t width, int64_t height)
{
    std::fprintf(stderr, "tunnel-texture: %s: picture too large: %lldx%lld (at most %lld pixels)\n",
                 path, (long long)width, (long long)height, (long long)PICTURE_MAX_PIXELS);
}

// The file's bytes, malloc'd, or null after printing why.
uint8_t *read_file(const char *path, size_t *size)
{
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "tunnel-texture: cannot open %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    size_t capacity = 1 << 16, used = 0;
    uint8_t *bytes = static_cast<uint8_t *>(std::malloc(capacity));
    bool failed = bytes == nullptr;
    while (!failed) {
        // A full buffer doubles before the next read, so fread is never asked for 0 bytes, whose
        // result would look like the end of the file. A file of exactly 65536 bytes thus grows the
        // buffer once before its end is seen.
        if (used == capacity) {
            if (capacity > size_t(PICTURE_MAX_FILE_BYTES)) {
                std::fprintf(stderr, "tunnel-texture: %s: file too large (at most %lld bytes)\n",
                             path, (long long)PICTURE_MAX_FILE_BYTES);
                failed = true;
                break;
            }
            // Kept apart from bytes because a failed realloc leaves the old block allocated, and
            // it is freed below.
            uint8_t *grown = static_cast<uint8_t *>(std::realloc(bytes, capacity * 2));
            if (grown == nullptr) {
                failed = true;
                std::fprintf(stderr, "tunnel-texture: %s: out of memory\n", path);
                break;
            }
            bytes = grown;
            capacity *= 2;
        }
        size_t got = std::fread(bytes + used, 1, capacity - used, file);
        used += got;
        // A short read does not end the loop, as a pipe may deliver its data in pieces. Only a
        // read of nothing does, and ferror then tells an error from the end.
        if (got == 0) {
            if (std::ferror(file)) {
                std::fprintf(stderr, "tunnel-texture: cannot read %s: %s\n", path, std::strerror(errno));
                failed = true;
            }
            break;
        }
    }
    std::fclose(file);
    if (failed) {
        std::free(bytes);
        return nullptr;
    }
    if (used == 0) {
        std::fprintf(stderr, "tunnel-texture: %s: empty file\n", path);
        std::free(bytes);
        return nullptr;
    }
    *size = used;
    return bytes;
}

bool is_netpbm(const uint8_t *bytes, size_t size)
{
    // Accepts P1 to P7 on the two magic bytes alone. Whatever follows is judged by Netpbm, so a
    // damaged header is reported as a damaged Netpbm picture.
    return size >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}


// Shared by the success path and every failure once the stream is open. Each pointer is nulled
// after its release, so it can run with any part of the work not yet allocated.
void release_netpbm_work(void)
{
    if (g_picture.row != nullptr)
        pnm_freepamrow(g_picture.row);
    g_picture.row = nullptr;
    if (g_picture.stream != nullptr)
        std::fclose(g_picture.stream);
    g_picture.stream = nullptr;
    std::free(g_picture.rgb);
    g_picture.rgb = nullptr;
}

// Netpbm jumps out of its own calls on an error; nothing with a destructor
// lives in this frame, and what must be released is in g_picture.
int read_netpbm(const char *path, uint8_t *bytes, size_t size, Picture *picture)
{
    if (!g_picture.netpbm_ready) {
        pm_init("tunnel-texture", 0);
        g_picture.netpbm_ready = true;
    }
    pm_setusererrormsgfn(keep_netpbm_message);
    pm_setusermessagefn(drop_netpbm_message);
    // Cleared so that a failure without a message does not repeat the text of an earlier one.
    g_picture.netpbm_message[0] = '\0';
    g_picture.stream = fmemopen(bytes, size, "rb");
    if (g_picture.stream == nullptr) {
        std::fprintf(stderr, "tunnel-texture: %s: out of memory\n", path);
        return -1;
    }
    jmp_buf jump;
    jmp_buf *outer = nullptr;
    // Saves the handler in force before and installs ours. This comes before setjmp, so outer is
    // not changed between setjmp and a jump and still holds its value afterwards.
    pm_setjmpbufsave(&jump, &outer);
    if (setjmp(jump) != 0) {
        pm_setjmpbuf(outer);
        release_netpbm_work();
        std::fprintf(stderr, "tunnel-texture: %s: damaged Netpbm picture: %s\n", path,
                     g_picture.netpbm_message[0] ? g_picture.netpbm_message : "unreadable");
        return -1;
    }
    struct pam pam;
    std::memset(&pam, 0, sizeof pam); // comment_p null: Netpbm keeps no comments for us
    // The size names the last member we know of, opacity_plane, so Netpbm also fills in visual,
    // color_depth and have_opacity, which the plane choice below reads.
    pnm_readpaminit(g_picture.stream, &pam, PAM_STRUCT_SIZE(opacity_plane));
    if (too_many_pixels(pam.width, pam.height)) {
        // The old handler must be back before any return, because jump lives in this frame and a
        // later Netpbm error would otherwise jump into a function that has ended.
        pm_setjmpbuf(outer);
        release_netpbm_work();
        print_too_large(path, pam.width, pam.height);
        return -1;
    }
    const size_t pixels = size_t(pam.width) * size_t(pam.height);
    g_picture.rgb = static_cast<uint8_t *>(std::malloc(pixels * 3));
    // This call may itself jump out. The RGB block is already in g_picture by then, so the error
    // branch can free it.
    g_picture.row = pnm_allocpamrow(&pam);
    if (g_picture.rgb == nullptr) {
        pm_setjmpbuf(outer);
        release_netpbm_work();
        std::fprintf(stderr, "tunnel-texture: %s: out of memory\n", path);
        return -1;
    }
    // Without a known visual tuple type, three or more planes are taken as RGB and fewer as grey
    // from the first plane, with no transparency.
    const unsigned colour_planes = pam.visual ? pam.color_depth : (pam.depth >= 3 ? 3 : 1);
    const bool alpha = pam.visual && pam.have_opacity;
    const uint64_t maxval = pam.maxval;
    uint8_t *out = g_picture.rgb;
    for (int y = 0; y < pam.height; ++y) {
        pnm_readpamrow(&pam, g_picture.row);
        for (int x = 0; x < pam.width; ++x) {
            const sample *s = g_picture.row[x];
            uint32_t c[3];
            for (unsigned k = 0; k < 3; ++k) {
                sample v = s[colour_planes >= 3 ? k : 0];
                // Scales 0..maxval to 0..255, rounding to nearest: 512 of 1023 gives (130560 +
                // 511) / 1023 = 128. The 64-bit product leaves room for large maximum values.
                c[k] = uint32_t((uint64_t(v) * 255u + maxval / 2) / maxval);
            }
            uint32_t a = alpha ? uint32_t((uint64_t(s[pam.opacity_plane]) * 255u + maxval / 2) / maxval) : 255u;
            for (unsigned k = 0; k < 3; ++k)
                *out++ = over_black(c[k], a);
        }
    }
    pm_setjmpbuf(outer);
    picture->width = pam.width;
    picture->height = pam.height;
    picture->rgb = g_picture.rgb;
    // Ownership has passed to the picture. Without this, the release below would free the pixels
    // just handed over.
    g_picture.rgb = nullptr;
    release_netpbm_work();
    return 0;
}

const char *stb_reason(void)
{
    // stb_image may have no reason to offer, and a null must not reach the %s of the callers.
    const char *reason = stbi_failure_reason();
    return reason != nullptr && reason[0] != '\0' ? reason : "truncated or corrupt";
}

int read_stb(const char *path, const uint8_t *bytes, size_t size, Picture *picture)
{
    int width = 0, height = 0, channels = 0;
    const char *format = picture_format_name(bytes, size);
    // Reads only the header, so the size can be checked before the decoder allocates memory for
    // the pixels.
    if (!stbi_info_from_memory(bytes, int(size), &width, &height, &channels)) {
        if (format != nullptr)
            std::fprintf(stderr, "tunnel-texture: %s: damaged %s picture: %s\n", path, format,
                         stb_reason());
        else
            std::fprintf(stderr, "tunnel-texture: %s: unknown picture format\n", path);
        return -1;
    }
    if (too_many_pixels(width, height)) {
        print_too_large(path, width, height);
        return -1;
    }
    // Asking for 4 channels gives one layout for every source: grey is spread over RGB, and a
    // picture without transparency gets alpha 255, which over_black leaves unchanged.
    uint8_t *rgba = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4);
    if (rgba == nullptr) {
        std::fprintf(stderr, "tunnel-texture: %s: damaged %s%spicture: %s\n", path,
                     format ? format : "", format ? " " : "", stb_reason());
        return -1;
    }
    const size_t pixels = size_t(width) * size_t(height);
    // The colours go into a block of our own, since stb_image's block has a fourth byte per pixel
    // and is released through its own function.
    uint8_t *rgb = static_cast<uint8_t *>(std::malloc(pixels * 3));
    if (rgb == nullptr) {
        stbi_image_free(rgba);
        std::fprintf(stderr, "tunnel-texture: %s: out of memory\n", path);
        return -1;
    }
    for (size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k)
            rgb[3 * i + k] = over_black(rgba[4 * i + k], rgba[4 * i + 3]);
    stbi_image_free(rgba);
    picture->width = width;
    picture->height = height;
    picture->rgb = rgb;
    return 0;
}

} // namespace

// The name is used only in messages. Null does not mean the format is refused, as read_stb still
// lets stb_image try the bytes. Each length test comes first, so short files are not read past
// their end.
const char *picture_format_name(const uint8_t *b, size_t n)
{
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return "PNG";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return "JPEG";
    if (n >= 4 && std::memcmp(b, "GIF8", 4) == 0)
        return "GIF";
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return "BMP";
    return nullptr;
}

int picture_read(const char *path, Picture *picture)
{
    *picture = Picture{0, 0, nullptr};
    size_t size = 0;
    uint8_t *bytes = read_file(path, &size);
    if (bytes == nullptr)
        return -1;
    // stb_image takes the length as an int, so a longer file must stop before the casts in
    // read_stb.
    if (size > size_t(INT32_MAX)) {
        std::free(bytes);
        std::fprintf(stderr, "tunnel-texture: %s: file too large\n", path);
        return -1;
    }
    int result = is_netpbm(bytes, size) ? read_netpbm(path, bytes, size, picture)
                                         : read_stb(path, bytes, size, picture);
    // Safe to free on both paths: the Netpbm stream that reads from this memory is closed before
    // read_netpbm returns.
    std::free(bytes);
    return result;
}

int picture_resize(Picture *picture, int32_t width, int32_t height)
{
    if (width == picture->width && height == picture->height)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(std::malloc(size_t(width) * size_t(height) * 3));
    if (out == nullptr) {
        std::fprintf(stderr, "tunnel-texture: out of memory for %dx%d\n", int(width), int(height));
        return -1;
    }
    // The sRGB variant blends in linear light, so fine bright and dark detail keeps its overall
    // brightness when shrunk. The zero strides mean rows packed without gaps.
    if (!stbir_resize_uint8_srgb(picture->rgb, picture->width, picture->height, 0, out, width, height,
                                 0, 3, STBIR_ALPHA_CHANNEL_NONE, 0)) {
        std::free(out);
        std::fprintf(stderr, "tunnel-texture: cannot resize to %dx%d\n", int(width), int(height));
        return -1;
    }
    // The old pixels go only once the new ones are complete, so a failed resize leaves the picture
    // as it was, still for the caller to free.
    std::free(picture->rgb);
    picture->rgb = out;
    picture->width = width;
    picture->height = height;
    return 0;
}

void picture_free(Picture *picture)
{
    // The reset makes a second call harmless, since free accepts null. A picture whose read failed
    // holds null as well.
    std::free(picture->rgb);
    *picture = Picture{0, 0, nullptr};
}
