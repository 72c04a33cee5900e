#pragma once
// The plain loader: the texture's two passes written the direct way, one
// getc per byte, the header matched by fscanf, and every colour looked up by
// a scan of the colour table from slot 0. The tests compare the real loader
// with it and the benchmark times the two side by side.
//
// A read that fails gives EOF from getc and reading goes on at the next one,
// so each failed read counts as one byte 255; the end of the file is sticky.
//
// fscanf's %d has no defined result for a number beyond the int range, so
// this loader is only for inputs whose digit runs are at most 9 long.
#include <cstdint>
#include <cstdio>

#include "common/alloc.h"
#include "texture/colour_table.h"
#include "texture/texture.h"

// The first slot from 0 holding the colour, or -1.
static inline int linear_colour_find(int red, int green, int blue)
{
    const ColourTable *table = colour_table();
    for (int32_t i = 0; i < table->count; ++i) {
        if (table->rgb[i][0] == uint8_t(red) && table->rgb[i][1] == uint8_t(green) &&
            table->rgb[i][2] == uint8_t(blue))
            return i;
    }
    return -1;
}

// The first pass over an opened record's stream.
static inline Texture *linear_first_pass(Texture *texture, const char *path)
{
    int matched_max = -1;
    int numbers = std::fscanf(texture->file, "P6 %d %d 255%n ", &texture->width,
                              &texture->height, &matched_max);
    int64_t texels = int64_t(texture->width) * texture->height;
    if (numbers < 2 || matched_max < 0 || texture->width < 1 || texture->height < 1 ||
        texture->width > 16843009 || texture->height > 16843009 || texels > INT32_MAX) {
        std::fprintf(stderr, "invalid pixmap: %s\n", path);
        std::fclose(texture->file);
        mem_free(texture);
        return nullptr;
    }
    long first_pixel = std::ftell(texture->file);
    for (int64_t i = 0; i < texels; ++i) {
        int red = std::getc(texture->file) & 0xFF;
        int green = std::getc(texture->file) & 0xFF;
        int blue = std::getc(texture->file) & 0xFF;
        if (std::feof(texture->file)) {
            std::fprintf(stderr, "unexpected EOF while reading: %s\n", path);
            std::fclose(texture->file);
            mem_free(texture);
            return nullptr;
        }
        if (linear_colour_find(red, green, blue) < 0)
            colour_add(red, green, blue);
    }
    std::fseek(texture->file, first_pixel, SEEK_SET);
    return texture;
}

// Same contract and messages as texture_open.
static inline Texture *linear_texture_open(const char *path)
{
    Texture *texture = static_cast<Texture *>(mem_alloc(sizeof(Texture)));
    if (texture == nullptr)
        return nullptr;
    *texture = Texture{0, 0, nullptr, nullptr};
    texture->file = std::fopen(path, "rb");
    if (texture->file == nullptr) {
        std::fprintf(stderr, "failed to open texture: %s\n", path);
        mem_free(texture);
        return nullptr;
    }
    return linear_first_pass(texture, path);
}

// Same contract as texture_open_stream, for a stream that can seek.
static inline Texture *linear_texture_open_stream(FILE *file, const char *path)
{
    Texture *texture = static_cast<Texture *>(mem_alloc(sizeof(Texture)));
    if (texture == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    *texture = Texture{0, 0, nullptr, file};
    return linear_first_pass(texture, path);
}

// Same contract as texture_load_pixels.
static inline uint8_t *linear_texture_load_pixels(Texture *texture)
{
    if (texture->pixels != nullptr)
        return texture->pixels;
    if (texture->file == nullptr)
        return nullptr;
    size_t texels = size_t(texture->width) * size_t(texture->height);
    texture->pixels = static_cast<uint8_t *>(mem_alloc(texels));
    if (texture->pixels == nullptr)
        return nullptr;
    for (size_t i = 0; i < texels; ++i) {
        int red = std::getc(texture->file);
        int green = std::getc(texture->file);
        int blue = std::getc(texture->file);
        int index = colour_ramp_base(linear_colour_find(red, green, blue));
        texture->pixels[i] = uint8_t(index < 0 ? 0 : index);
    }
    std::fclose(texture->file);
    texture->file = nullptr;
    return texture->pixels;
}
