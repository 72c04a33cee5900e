// The demo driver: brings the tunnel tables, the texture, the video mode and
// the palette up in one fixed order, runs the frame loop until a key is
// waiting, and takes everything down again.
#include "driver/driver.h"

#include <cstdint>
#include <cstdio>

#include "common/alloc.h"
#include "common/screen.h"
#include "machine/console.h"
#include "texture/colour_table.h"
#include "texture/texture.h"
#include "tunnel/renderer.h"
#include "tunnel/tunnel_mapping.h"
#include "vga/vga.h"

namespace {

struct DriverState {
    // Points at the built-in default or at the first command-line argument
    // itself; the text is never copied.
    const char *texture_path = "data/wall2.ppm";
    Framebuffer *framebuffer = nullptr;
    Texture *texture = nullptr;
    int32_t shade_levels = 0;
};

DriverState g_driver;

// Start-up failed after the texture was opened: give back what start-up holds.
void release_startup(void)
{
    texture_free(g_driver.texture);
    g_driver.texture = nullptr;
    mem_free(g_driver.framebuffer);
    g_driver.framebuffer = nullptr;
}

} // namespace

int tunnel_main(int argc, char **argv)
{
    if (argc > 1)
        g_driver.texture_path = argv[1];
    if (tunnel_init() == -1)
        return 1;
    while (!console_key_waiting())
        tunnel_draw_frame();
    tunnel_shutdown();
    return 0;
}

int tunnel_init(void)
{
    g_driver.framebuffer = static_cast<Framebuffer *>(mem_alloc(sizeof(Framebuffer)));
    if (!g_driver.framebuffer) {
        std::fprintf(stderr, "failed to allocate framebuffer\n");
        return -1;
    }

    if (precalc_tunnel_mapping() == -1) {
        std::fprintf(stderr, "failed to precalc tunnel mapping\n");
        return -1;
    }

    g_driver.texture = texture_open(g_driver.texture_path);
    if (!g_driver.texture) {
        std::fprintf(stderr, "failed to load texture: %s\n", g_driver.texture_path);
        mem_free(g_driver.framebuffer);
        g_driver.framebuffer = nullptr;
        return -1;
    }

    // From here on a failure also has to put the display back in text mode
    // when the switch to graphics went through, so the frame loop never runs
    // against unmapped video memory or a texture without pixels. The message
    // comes after that switch, so that it shows on the text screen that the
    // user is left with.
    if (set_video_mode(0x13) == -1) {
        std::fprintf(stderr, "failed to switch to video mode 0x13\n");
        release_startup();
        return -1;
    }
    if (!vga_frame_buffer_mapped()) {
        set_video_mode(0x03);
        std::fprintf(stderr, "failed to map video memory\n");
        release_startup();
        return -1;
    }

    if (build_shade_palette() == -1) {
        set_video_mode(0x03);
        std::fprintf(stderr, "failed to build shade palette: %s\n", g_driver.texture_path);
        release_startup();
        return -1;
    }

    if (!texture_load_pixels(g_driver.texture)) {
        set_video_mode(0x03);
        std::fprintf(stderr, "failed to load texture pixels: %s\n", g_driver.texture_path);
        release_startup();
        return -1;
    }

    const uint8_t *entries = palette_entries();
    for (int i = 0; i < palette_size(); ++i) {
        const uint8_t *rgb = entries + 3 * i;
        set_dac_entry(i, static_cast<int32_t>(rgb[0]), static_cast<int32_t>(rgb[1]),
                      static_cast<int32_t>(rgb[2]));
    }

    g_driver.shade_levels = shade_level_count();
    tunnel_bind(g_driver.framebuffer, g_driver.texture, g_driver.shade_levels);
    return 0;
}

void tunnel_shutdown(void)
{
    tunnel_unbind(); // no later frame may reach what is freed here
    texture_free(g_driver.texture);
    g_driver.texture = nullptr;
    mem_free(g_driver.framebuffer);
    g_driver.framebuffer = nullptr;
    set_video_mode(0x03);
}

const char *tunnel_texture_path(void)
{
    return g_driver.texture_path;
}
