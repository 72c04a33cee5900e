// Reading back the recorder's PPMs, PNGs and GIFs, through libpng and giflib.
#include "support/pictures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <png.h>

#include "common/screen.h"
#include "support/files.h"

// Decodes picture files into plain values that a test can compare: RGB bytes from a PPM, palette
// indices plus the palette from a PNG or GIF. Each reader returns 0 or -1, and a failure can leave
// the output partly filled. Palettes and GIF frames are appended to what the output already holds,
// so a fresh object is needed for each read. The read_screen_ functions run the matching reader
// first and then also require the screen's size.
int read_ppm(const std::string &path, Picture *picture)
{
    std::string bytes;
    if (read_file(path, &bytes) != 0)
        return -1;
    int width = 0, height = 0;
    if (std::sscanf(bytes.c_str(), "P6\n%d %d\n255\n", &width, &height) != 2 || width <= 0 ||
        height <= 0)
        return -1;
    // sscanf accepts any run of white space and does not report whether the 255 matched, so the
    // header is rebuilt and compared byte for byte. A 2 by 1 picture needs an 11-byte header and 6
    // colour bytes, exactly 17 in all.
    const std::string header =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    if (bytes.compare(0, header.size(), header) != 0 ||
        bytes.size() != header.size() + 3 * size_t(width) * size_t(height))
        return -1;
    picture->width = width;
    picture->height = height;
    picture->rgb.assign(bytes.begin() + header.size(), bytes.end());
    return 0;
}

int read_png(const std::string &path, Picture *picture)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a fatal error by jumping back here, so this must be set before the reading
    // calls below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return -1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    picture->width = int(png_get_image_width(png, info));
    picture->height = int(png_get_image_height(png, info));
    png_colorp colours = nullptr;
    int count = 0;
    // The order matters: count is compared only after png_get_PLTE has set it.
    const int ok = png_get_bit_depth(png, info) == 8 &&
                   png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                   png_get_PLTE(png, info, &colours, &count) && count == 256;
    for (int i = 0; ok && i < 256; ++i)
        picture->palette.insert(picture->palette.end(),
                                {colours[i].red, colours[i].green, colours[i].blue});
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    if (png_get_pHYs(png, info, &x, &y, &unit)) {
        picture->phys_x = x;
        picture->phys_y = y;
        picture->phys_unit = unit;
    }
    if (ok) {
        // An 8-bit palette image has one byte per pixel, so rows lie width bytes apart: at width
        // 320, row 2 starts at index 640.
        picture->indices.resize(size_t(picture->width) * size_t(picture->height));
        for (int row = 0; row < picture->height; ++row)
            png_read_row(png, picture->indices.data() + size_t(row) * picture->width, nullptr);
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok ? 0 : -1;
}

int read_gif(const std::string &path, GifMovie *movie)
{
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        return -1;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return -1;
    }
    // The decoded images belong to gif, so everything kept is copied out before DGifCloseFile
    // frees them.
    movie->width = gif->SWidth;
    movie->height = gif->SHeight;
    movie->aspect = gif->AspectByte;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &image = gif->SavedImages[i];
        Picture picture;
        picture.width = image.ImageDesc.Width;
        picture.height = image.ImageDesc.Height;
        // A frame's own colour map takes precedence over the global one; with neither, the palette
        // stays empty.
        const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap
                                                             : gif->SColorMap;
        picture.local_map = image.ImageDesc.ColorMap != nullptr;
        for (int c = 0; map && c < map->ColorCount; ++c)
            picture.palette.insert(picture.palette.end(),
                                   {map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
        picture.indices.assign(image.RasterBits,
                               image.RasterBits + size_t(picture.width) * size_t(picture.height));
        GraphicsControlBlock control;
        if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK)
            picture.delay_cs = control.DelayTime;
        // The loop request spans two neighbouring blocks, the 11-byte application name and then 3
        // bytes: a 1 and a 16-bit repeat count, where 0 means endless. Stopping one short keeps
        // next in range.
        for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock &block = image.ExtensionBlocks[e];
            const ExtensionBlock &next = image.ExtensionBlocks[e + 1];
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3 &&
                next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0)
                movie->loops_forever = 1;
        }
        movie->frames.push_back(picture);
    }
    DGifCloseFile(gif, &error);
    return 0;
}

int read_screen_ppm(const std::string &path, Picture *picture)
{
    return read_ppm(path, picture) == 0 && picture->width == SCREEN_WIDTH &&
                   picture->height == SCREEN_HEIGHT
               ? 0
               : -1;
}

int read_screen_png(const std::string &path, Picture *picture)
{
    return read_png(path, picture) == 0 && picture->width == SCREEN_WIDTH &&
                   picture->height == SCREEN_HEIGHT
               ? 0
               : -1;
}

int read_screen_gif(const std::string &path, GifMovie *movie)
{
    // This checks the GIF's logical screen; single frames may still have another size.
    return read_gif(path, movie) == 0 && movie->width == SCREEN_WIDTH &&
                   movie->height == SCREEN_HEIGHT
               ? 0
               : -1;
}
