// The animated GIF (giflib) writer for the recorder's frames.
#include "image_files.h"

#include <cstring>
#include <new>

#include <gif_lib.h>

#include "common/alloc.h"
#include "common/screen.h"

// The state carried from open through the frames to close. Opening only fills it in; the file's
// header waits for the first frame, whose palette it needs.
struct GifWriter {
    GifFileType *file = nullptr;
    int width = SCREEN_WIDTH;
    int height = SCREEN_HEIGHT;
    int aspect = GIF_ASPECT_VGA;
    int delay_cs = 3;
    int started = 0;              // screen descriptor and loop extension written
    uint8_t palette[768] = {};    // the global colour map: the first frame's
};

namespace {

// GifErrorString returns null for a code it does not know, so the fallback keeps *why printable.
const char *gif_reason(int error)
{
    const char *why = GifErrorString(error);
    return why ? why : "GIF encoder error";
}

// The caller owns the returned map and frees it with GifFreeMapObject. GifMakeMapObject copies the
// colours, so the local array may go; it returns null when memory runs out.
ColorMapObject *gif_colour_map(const uint8_t *palette)
{
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].Red = palette[3 * i];
        colours[i].Green = palette[3 * i + 1];
        colours[i].Blue = palette[3 * i + 2];
    }
    return GifMakeMapObject(256, colours);
}

// The screen descriptor with the first frame's palette as the global colour
// map, then the application extension that makes viewers loop forever.
int gif_start(GifWriter *gif, const uint8_t *palette, const char **why)
{
    ColorMapObject *map = gif_colour_map(palette);
    if (!map) {
        *why = gif_reason(E_GIF_ERR_NOT_ENOUGH_MEM);
        return -1;
    }
    // The extensions written below and before each frame belong to GIF89a, and the version goes
    // out with the screen descriptor, so it has to be chosen first.
    EGifSetGifVersion(gif->file, true);
    gif->file->AspectByte = static_cast<GifByteType>(gif->aspect); // written with the screen
    const int status = EGifPutScreenDesc(gif->file, gif->width, gif->height, 8, 0, map);
    // giflib keeps its own copy of the map, so this one is released before the status check, on
    // success and failure alike.
    GifFreeMapObject(map);
    // Sub-block number 1, then the loop count as two bytes, low byte first; a count of 0 means no
    // end.
    static const unsigned char loop_forever[3] = {1, 0, 0};
    if (status != GIF_OK || EGifPutExtensionLeader(gif->file, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif->file, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(gif->file, 3, loop_forever) != GIF_OK ||
        EGifPutExtensionTrailer(gif->file) != GIF_OK) {
        *why = gif_reason(gif->file->Error);
        return -1;
    }
    // Kept for comparison with later frames: a frame whose palette matches these 768 bytes needs
    // no map of its own.
    std::memcpy(gif->palette, palette, sizeof gif->palette);
    gif->started = 1;
    return 0;
}

} // namespace

GifWriter *gif_writer_open(int fd, int width, int height, int square, int delay_cs,
                           const char **why)
{
    void *block = mem_alloc(sizeof(GifWriter));
    if (!block) {
        *why = gif_reason(E_GIF_ERR_NOT_ENOUGH_MEM);
        return nullptr;
    }
    GifWriter *gif = new (block) GifWriter{};
    int error = 0;
    gif->file = EGifOpenFileHandle(fd, &error);
    if (!gif->file) {
        // Only the writer's memory is released here; the descriptor stays with the caller.
        mem_free(gif);
        *why = gif_reason(error);
        return nullptr;
    }
    gif->width = width;
    gif->height = height;
    gif->aspect = square ? GIF_ASPECT_SQUARE : GIF_ASPECT_VGA;
    gif->delay_cs = delay_cs;
    return gif;
}

int gif_writer_frame(GifWriter *gif, const uint8_t *indices, const uint8_t *palette_rgb8,
                     const char **why)
{
    if (!gif->started && gif_start(gif, palette_rgb8, why) != 0)
        return -1;
    // A graphics control extension applies to the image that follows it, so one is written ahead
    // of each frame's image descriptor to carry the delay.
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = gif->delay_cs;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif->file, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK) {
        *why = gif_reason(gif->file->Error);
        return -1;
    }
    // Null tells giflib to write no local map, and the frame then uses the global one. The first
    // frame always takes this path, as gif_start has just stored its palette.
    ColorMapObject *local = nullptr;
    if (std::memcmp(palette_rgb8, gif->palette, sizeof gif->palette) != 0) {
        local = gif_colour_map(palette_rgb8);
        if (!local) {
            *why = gif_reason(E_GIF_ERR_NOT_ENOUGH_MEM);
            return -1;
        }
    }
    const int status = EGifPutImageDesc(gif->file, 0, 0, gif->width, gif->height, false, local);
    GifFreeMapObject(local);
    // The whole frame goes out as one run of pixels, 64000 for 320 x 200, since EGifPutLine
    // accepts runs longer than a row.
    if (status != GIF_OK ||
        EGifPutLine(gif->file, const_cast<uint8_t *>(indices), gif->width * gif->height) != GIF_OK) {
        *why = gif_reason(gif->file->Error);
        return -1;
    }
    return 0;
}

int gif_writer_close(GifWriter *gif, const char **why)
{
    if (!gif)
        return 0;
    int error = 0;
    // Closing releases giflib's file object, so the reason comes back through error rather than
    // gif->file->Error.
    const int status = EGifCloseFile(gif->file, &error);
    // The writer is freed before the status is looked at, so it must not be used again even after
    // -1.
    mem_free(gif);
    if (status != GIF_OK) {
        *why = gif_reason(error);
        return -1;
    }
    return 0;
}
