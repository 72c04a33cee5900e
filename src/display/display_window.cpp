//
// The VGA monitor, as a desktop window. Mode 0x13 sends the monitor 320x200
// pixels that it stretches over a 4:3 screen, so each pixel is 1.2 times as
// tall as it is wide; every pixel's colour is the DAC entry that its byte of
// video memory names. The window shows that picture: the 64000 indices go
// through a 256-entry colour table into a 32-bit streaming texture, which is
// scaled into the largest 4:3 rectangle of the window, black bars around it.
// Sharp scaling (the default) first enlarges the picture by the largest whole
// factor per axis with nearest-neighbour sampling, so that every pixel comes
// out the same size, then takes that to the rectangle with linear filtering,
// which softens only the pixels' edges; plain nearest-neighbour scaling is
// the other choice. Text mode has no window on screen: the window is made,
// hidden, when the display opens (proof that it can draw), shown at the
// switch to mode 0x13 and closed at the switch back to 0x03.
//
// The keyboard is the window's: a key is waiting while a key press that types
// a character, or an extended key (arrows, function keys, Enter, Escape and
// the like), sits in the event queue. The question only looks; the key stays
// queued. Modifiers alone (Shift, Ctrl, Alt, the system key, the locks) are
// no keys and are dropped. Alt+Enter switches fullscreen and Ctrl+F5 saves
// the frame on screen as a numbered PNG in the current folder; both are
// dropped too.
// Closing the window, or the desktop asking the program to quit, counts as a
// key, so the demo ends as it does on a key press.
//
// The emulated PC keeps its own pace; presenting never waits for the
// monitor's vertical retrace.
#include "display/display_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/screen.h"
#include "display/display.h"
#include "image/still_image.h"

namespace {

enum : int {
    INITIAL_W = 1280,
    INITIAL_H = 960,
    MIN_W = 320,
    MIN_H = 240,
    EVENT_BATCH = 64,
    MAX_SCREENSHOTS = 100000,    // tunnel_000.png to tunnel_99999.png
};

struct WindowState {
    int video_up = 0;            // SDL's video subsystem is initialised
    int sharp = 1;               // TUNNEL_SCALE: sharp (1) or nearest (0)
    char title[256] = "tunnel";
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;       // the 320x200 picture
    SDL_Texture *enlarged = nullptr;      // sharp scaling's whole-factor picture
    int enlarged_w = 0, enlarged_h = 0;
    int enlarged_stale = 1;               // the picture changed since it was made
    int enlarged_failed = 0;              // no render target here: plain nearest
    int have_frame = 0;          // the texture holds a picture worth redrawing
    uint32_t colour[256] = {};   // the DAC seen as 0xFFRRGGBB
    uint8_t shown[SCREEN_PIXELS] = {};    // the frame on screen, for screenshots
    uint8_t shown_palette[768] = {};
    int next_screenshot = 0;     // the first number not yet known to be taken
};

WindowState g_window;

// ---- Host workarounds ----------------------------------------------------
// Three places where a real desktop needs more than SDL's portable calls,
// each with the reason it exists.

// The window's size as the X server has it: 0, or -1 when the window is not
// on X or the X library's call is out of reach. Where no window manager
// grants Alt+Enter's fullscreen, SDL takes the window to be the screen's size
// while X keeps it as it was; the picture must be drawn for the real one.
int x_window_size(int *w, int *h)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(g_window.window, &info) || info.subsystem != SDL_SYSWM_X11)
        return -1;
    // SDL brought the X library in, globally or on its own.
    void *address = dlsym(RTLD_DEFAULT, "XGetGeometry");
    if (!address) {
        void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (x11) {
            address = dlsym(x11, "XGetGeometry");
            dlclose(x11);
        }
    }
    if (!address)
        return -1;
    decltype(&XGetGeometry) get_geometry;
    std::memcpy(&get_geometry, &address, sizeof get_geometry);
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!get_geometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &width,
                      &height, &border, &depth))
        return -1;
    *w = int(width);
    *h = int(height);
    return 0;
}

int keep_loaded(dl_phdr_info *info, size_t, void *)
{
    if (info->dlpi_name && info->dlpi_name[0]) {
        void *handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        if (handle)
            dlclose(handle); // the flag stays, the extra reference goes
    }
    return 0;
}

// The libraries that the window brought in (the GL driver above all) stay
// until the process ends. They keep threads, caches and exit handlers of
// their own that outlive the window; unloading them when SDL quits only
// invites trouble at exit, and hides their allocations from leak reports.
void keep_libraries_loaded(void)
{
    dl_iterate_phdr(keep_loaded, nullptr);
}


// True for a GL renderer that runs on the CPU (Mesa's llvmpipe or softpipe,
// as on a machine without a GPU or under Xvfb): for this one scaled picture
// it costs several times the CPU of SDL's own software renderer.
int renders_on_the_cpu(SDL_Renderer *renderer)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0)
        return 0;
    using GetString = const unsigned char *(*)(unsigned int);
    void *address = SDL_GL_GetProcAddress("glGetString");
    if (!address)
        return 0;
    GetString get_string;
    std::memcpy(&get_string, &address, sizeof get_string);
    const unsigned GL_RENDERER_NAME = 0x1F01;
    const char *name = reinterpret_cast<const char *>(get_string(GL_RENDERER_NAME));
    return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                    std::strstr(name, "Software Rasterizer"));
}

// ---- The window ------------------------------------------------------------

void say_failure(const char *what)
{
    std::fprintf(stderr, "tunnel: %s: %s\n", what, SDL_GetError());
}

void destroy_window(void)
{
    if (g_window.enlarged)
        SDL_DestroyTexture(g_window.enlarged);
    if (g_window.texture)
        SDL_DestroyTexture(g_window.texture);
    if (g_window.renderer)
        SDL_DestroyRenderer(g_window.renderer);
    if (g_window.window)
        SDL_DestroyWindow(g_window.window);
    g_window.enlarged = nullptr;
    g_window.enlarged_w = g_window.enlarged_h = 0;
    g_window.enlarged_stale = 1;
    g_window.enlarged_failed = 0;
    g_window.texture = nullptr;
    g_window.renderer = nullptr;
    g_window.window = nullptr;
    g_window.have_frame = 0;
}

// Sharp scaling's first step: the picture enlarged by whole factors with
// nearest-neighbour sampling into a render target of its own, remade when
// the letterbox or the picture changes. Returns the texture to draw into the
// letterbox with linear filtering, or null when the renderer has no render
// targets (the picture is then scaled plainly).
SDL_Texture *enlarged_picture(const WindowRect &box)
{
    int w = 0, h = 0;
    window_sharp_size(box.w, box.h, &w, &h);
    if (g_window.enlarged_failed)
        return nullptr;
    if (!g_window.enlarged || w != g_window.enlarged_w || h != g_window.enlarged_h) {
        if (g_window.enlarged)
            SDL_DestroyTexture(g_window.enlarged);
        g_window.enlarged = SDL_CreateTexture(g_window.renderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_TARGET, w, h);
        if (!g_window.enlarged) {
            g_window.enlarged_failed = 1;
            return nullptr;
        }
        SDL_SetTextureScaleMode(g_window.enlarged, SDL_ScaleModeLinear);
        SDL_SetTextureBlendMode(g_window.enlarged, SDL_BLENDMODE_NONE);
        g_window.enlarged_w = w;
        g_window.enlarged_h = h;
        g_window.enlarged_stale = 1;
    }
    if (g_window.enlarged_stale) {
        if (SDL_SetRenderTarget(g_window.renderer, g_window.enlarged) != 0) {
            g_window.enlarged_failed = 1;
            return nullptr;
        }
        SDL_RenderCopy(g_window.renderer, g_window.texture, nullptr, nullptr);
        SDL_SetRenderTarget(g_window.renderer, nullptr);
        g_window.enlarged_stale = 0;
    }
    return g_window.enlarged;
}

// The picture (black before the first one) in the letterbox of the window as
// it is shaped now, presented without waiting for a retrace.
void present(void)
{
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(g_window.renderer, &w, &h) != 0)
        return;
    WindowRect box = window_letterbox(w, h);
    // The black bars, unless the picture covers the whole window.
    if (!g_window.have_frame || box.w != w || box.h != h) {
        SDL_SetRenderDrawColor(g_window.renderer, 0, 0, 0, 255);
        SDL_RenderClear(g_window.renderer);
    }
    if (g_window.have_frame) {
        SDL_Rect dst = {box.x, box.y, box.w, box.h};
        SDL_Texture *picture = g_window.texture;
        // At whole factors both ways sharp scaling is nearest-neighbour.
        if (g_window.sharp && (box.w % SCREEN_WIDTH != 0 || box.h % SCREEN_HEIGHT != 0)) {
            SDL_Texture *enlarged = enlarged_picture(box);
            if (enlarged)
                picture = enlarged;
        }
        SDL_RenderCopy(g_window.renderer, picture, nullptr, &dst);
    }
    SDL_RenderPresent(g_window.renderer);
}


void toggle_fullscreen(void)
{
    if (!g_window.window)
        return;
    int full = (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
               SDL_WINDOW_FULLSCREEN_DESKTOP;
    int before_w = 0, before_h = 0;
    int known = x_window_size(&before_w, &before_h) == 0;
    if (SDL_SetWindowFullscreen(g_window.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        return;
    // Going fullscreen, SDL takes the window for the size of the screen at
    // once, then waits a moment for the window manager. With none (a bare X
    // server), or one that ignores the request, the window keeps its size and
    // no word of that ever comes back: SDL would draw for a size the window
    // does not have, showing only part of the picture. A window that has not
    // changed at all by then stays a window, and SDL is told its real size.
    int now_w = 0, now_h = 0, sdl_w = 0, sdl_h = 0;
    SDL_GetWindowSize(g_window.window, &sdl_w, &sdl_h);
    if (known && x_window_size(&now_w, &now_h) == 0 && now_w == before_w && now_h == before_h &&
        (sdl_w != now_w || sdl_h != now_h)) {
        if (!full)
            SDL_SetWindowFullscreen(g_window.window, 0);
        SDL_SetWindowSize(g_window.window, now_w, now_h);
    }
    full = (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
           SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_ShowCursor(full ? SDL_DISABLE : SDL_ENABLE);
}

int is_fullscreen_hotkey(const SDL_KeyboardEvent &key)
{
    return (key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER) &&
           (key.keysym.mod & KMOD_ALT) != 0;
}

int is_screenshot_hotkey(const SDL_KeyboardEvent &key)
{
    return key.keysym.scancode == SDL_SCANCODE_F5 && (key.keysym.mod & KMOD_CTRL) != 0;
}

// The frame on screen to a new file, and one line on standard error either way.
void save_screenshot(void)
{
    char name[64] = "";
    if (window_save_frame(g_window.shown, g_window.shown_palette, name, sizeof name) == 0)
        std::fprintf(stderr, "tunnel: screenshot saved to %s\n", name);
    else
        std::fprintf(stderr, "tunnel: cannot save a screenshot: %s\n", std::strerror(errno));
}

// A key press that would reach the PC's keyboard buffer: one that types a
// character (SDL gives those a key code without the scancode flag), or an
// extended key. Modifiers and locks alone never do.
int is_demo_key(const SDL_KeyboardEvent &key)
{
    SDL_Keycode sym = key.keysym.sym;
    if (sym != SDLK_UNKNOWN && (sym & SDLK_SCANCODE_MASK) == 0)
        return !is_fullscreen_hotkey(key);
    SDL_Scancode code = key.keysym.scancode;
    if (is_screenshot_hotkey(key))
        return 0;
    return (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) ||
           (code >= SDL_SCANCODE_INSERT && code <= SDL_SCANCODE_UP) ||
           (code >= SDL_SCANCODE_KP_DIVIDE && code <= SDL_SCANCODE_KP_PERIOD &&
            !is_fullscreen_hotkey(key)) ||
           code == SDL_SCANCODE_KP_EQUALS;
}

// What the demo takes for a key: a key press, a closed window, a request to
// quit. These stay in the queue.
int ends_demo(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_QUIT:
        return 1;
    case SDL_WINDOWEVENT:
        return event.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_KEYDOWN:
        return is_demo_key(event.key);
    default:
        return 0;
    }
}

// Everything else leaves the queue here; returns 1 when the window needs
// drawing again.
int handle_removed(const SDL_Event &event)
{
    if (event.type == SDL_KEYDOWN && is_fullscreen_hotkey(event.key)) {
        if (!event.key.repeat)
            toggle_fullscreen();
        return 1;
    }
    if (event.type == SDL_KEYDOWN && is_screenshot_hotkey(event.key)) {
        if (!event.key.repeat)
            save_screenshot();
        return 0;
    }
    // Render targets lost with the device: sharp scaling makes its own again.
    if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET) {
        g_window.enlarged_stale = 1;
        return 1;
    }
    if (event.type != SDL_WINDOWEVENT)
        return 0;
    switch (event.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
        return 1;
    default:
        return 0;
    }
}

int env_set(const char *name)
{
    const char *value = SDL_getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Starts SDL's video on the desktop that the environment names. Unless the
// user picked a video driver, only those desktops are tried: SDL would
// otherwise fall back to drivers that show nothing (offscreen), and probing
// for absent ones prints noise of their own.
int start_video(void)
{
    if (env_set("SDL_VIDEODRIVER"))
        return SDL_Init(SDL_INIT_VIDEO);
    char drivers[32] = "";
    if (env_set("DISPLAY"))
        std::strcat(drivers, "x11");
    if (env_set("WAYLAND_DISPLAY"))
        std::strcat(drivers, drivers[0] ? ",wayland" : "wayland");
    if (!drivers[0]) {
        SDL_SetError("no desktop to open a window on (DISPLAY and WAYLAND_DISPLAY are unset)");
        return -1;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return -1;
    return 0;
}

// The icon the desktop shows for the window: the tunnel, drawn here.
void set_icon(void)
{
    static uint32_t pixels[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE];
    window_draw_icon(pixels);
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, 32, WINDOW_ICON_SIZE * 4,
        SDL_PIXELFORMAT_ARGB8888);
    if (!icon)
        return; // a window without an icon is still a window
    SDL_SetWindowIcon(g_window.window, icon);
    SDL_FreeSurface(icon);
}

// The window with its renderer and picture texture, hidden (made at open, to
// know that it can draw) or shown at once: 0, or -1 after saying why (nothing
// when quiet) with nothing left made.
int make_window(int quiet, int hidden)
{
    SDL_Rect usable = {0, 0, 0, 0};
    int w = 640, h = 480;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        window_initial_size(usable.w, usable.h, &w, &h);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (hidden)
        flags |= SDL_WINDOW_HIDDEN;
    g_window.window = SDL_CreateWindow(g_window.title, SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!g_window.window) {
        if (!quiet)
            say_failure("cannot open the window");
        return -1;
    }
    set_icon();
    // Drawing in software goes straight to the window's own framebuffer
    // (shared memory on X11), not through a GL texture standing in for it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // No vsync asked for: the emulated PC paces the frames.
    g_window.renderer = SDL_CreateRenderer(g_window.window, -1, SDL_RENDERER_ACCELERATED);
    if (g_window.renderer && !env_set("SDL_RENDER_DRIVER") && renders_on_the_cpu(g_window.renderer)) {
        SDL_DestroyRenderer(g_window.renderer);
        g_window.renderer = nullptr;
    }
    if (!g_window.renderer)
        g_window.renderer = SDL_CreateRenderer(g_window.window, -1, SDL_RENDERER_SOFTWARE);
    if (!g_window.renderer) {
        // A window that cannot be drawn in (an X server of 8-bit colour, for
        // one) is a window that cannot be used.
        if (!quiet)
            say_failure("cannot draw in the window");
        destroy_window();
        return -1;
    }
    keep_libraries_loaded();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    g_window.texture = SDL_CreateTexture(g_window.renderer, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (!g_window.texture) {
        if (!quiet)
            say_failure("cannot make the picture's texture");
        destroy_window();
        return -1;
    }
    SDL_SetTextureScaleMode(g_window.texture, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(g_window.texture, SDL_BLENDMODE_NONE);
    return 0;
}

int window_open(int quiet)
{
    if (g_window.video_up)
        return 0;
    // A display that is only being tried stays quiet when it cannot open.
    // Signals keep their usual meaning for the program; SDL must not turn
    // them into quit requests.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (start_video() != 0) {
        if (!quiet)
            say_failure("cannot open a window");
        return -1;
    }
    if (SDL_GetNumVideoDisplays() < 1) {
        if (!quiet)
            say_failure("no screen to open a window on");
        SDL_Quit();
        return -1;
    }
    // Keys arrive as key presses only: no text input, no input method
    // holding them back.
    SDL_StopTextInput();
    if (make_window(quiet, 1) != 0) {
        SDL_Quit();
        return -1;
    }
    g_window.video_up = 1;
    return 0;
}

int window_set_mode(int mode)
{
    if (!g_window.video_up) {
        std::fprintf(stderr, "tunnel: the window display is not open\n");
        return -1;
    }
    if (mode != 0x13) {
        destroy_window();
        return 0;
    }
    if (!g_window.window && make_window(0, 0) != 0)
        return -1;
    if (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_HIDDEN)
        SDL_ShowWindow(g_window.window);
    // A mode set clears video memory; the next refresh shows it.
    g_window.have_frame = 0;
    present();
    return 0;
}

void window_refresh(const uint8_t *video_memory, const uint8_t *palette_rgb8)
{
    if (window_upload(video_memory, palette_rgb8) == 0)
        window_present();
}

int window_key_waiting(void)
{
    if (!g_window.video_up)
        return 0;
    SDL_PumpEvents();
    int redraw = 0;
    SDL_Event batch[EVENT_BATCH];
    for (;;) {
        int n = SDL_PeepEvents(batch, EVENT_BATCH, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (n <= 0)
            break;
        for (int i = 0; i < n; ++i) {
            if (ends_demo(batch[i])) {
                if (redraw)
                    window_present();
                return 1;
            }
        }
        // None of these is a key: take exactly those events off the front.
        n = SDL_PeepEvents(batch, n, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (int i = 0; i < n; ++i)
            redraw |= handle_removed(batch[i]);
    }
    if (redraw)
        window_present();
    return 0;
}

int window_close(void)
{
    destroy_window();
    if (g_window.video_up)
        SDL_Quit();
    g_window.video_up = 0;
    return 0;
}

} // namespace

int window_upload(const uint8_t *video_memory, const uint8_t *palette_rgb8)
{
    if (!g_window.texture || !video_memory || !palette_rgb8)
        return -1;
    window_build_colours(palette_rgb8, g_window.colour);
    void *pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_window.texture, nullptr, &pixels, &pitch) != 0)
        return -1;
    window_expand(video_memory, g_window.colour, static_cast<uint32_t *>(pixels), pitch);
    SDL_UnlockTexture(g_window.texture);
    std::memcpy(g_window.shown, video_memory, sizeof g_window.shown);
    std::memcpy(g_window.shown_palette, palette_rgb8, sizeof g_window.shown_palette);
    g_window.have_frame = 1;
    g_window.enlarged_stale = 1;
    return 0;
}

void window_present(void)
{
    if (g_window.renderer)
        present();
}

void window_build_colours(const uint8_t *palette_rgb8, uint32_t *colour)
{
    for (int i = 0; i < 256; ++i) {
        const uint8_t *rgb = palette_rgb8 + 3 * i;
        colour[i] = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
}

void window_expand(const uint8_t *video_memory, const uint32_t *colour,
                   uint32_t *pixels, int pitch_bytes)
{
    uint8_t *row_start = reinterpret_cast<uint8_t *>(pixels);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        uint32_t *row = reinterpret_cast<uint32_t *>(row_start + size_t(pitch_bytes) * y);
        const uint8_t *src = video_memory + SCREEN_WIDTH * y;
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            row[x] = colour[src[x]];
    }
}

WindowRect window_letterbox(int width, int height)
{
    WindowRect box = {0, 0, 0, 0};
    if (width < 1 || height < 1)
        return box;
    if (long(width) * 3 >= long(height) * 4) {
        box.h = height;
        box.w = int(long(height) * 4 / 3);
    } else {
        box.w = width;
        box.h = int(long(width) * 3 / 4);
    }
    // A sliver of a window still shows a pixel.
    box.w = box.w < 1 ? 1 : box.w;
    box.h = box.h < 1 ? 1 : box.h;
    box.x = (width - box.w) / 2;
    box.y = (height - box.h) / 2;
    return box;
}

void window_initial_size(int usable_w, int usable_h, int *w, int *h)
{
    if (usable_w >= INITIAL_W && usable_h >= INITIAL_H) {
        *w = INITIAL_W;
        *h = INITIAL_H;
        return;
    }
    WindowRect box = window_letterbox(usable_w, usable_h);
    if (box.w < MIN_W) {
        box.w = MIN_W;
        box.h = MIN_H;
    }
    *w = box.w;
    *h = box.h;
}

int window_scale_from_env(void)
{
    const char *text = std::getenv("TUNNEL_SCALE");
    if (!text || !*text || std::strcmp(text, "sharp") == 0) {
        g_window.sharp = 1;
        return 0;
    }
    if (std::strcmp(text, "nearest") == 0) {
        g_window.sharp = 0;
        return 0;
    }
    std::fprintf(stderr, "tunnel: unknown TUNNEL_SCALE \"%s\" (use sharp or nearest)\n", text);
    return -1;
}

void window_set_title(const char *title)
{
    std::snprintf(g_window.title, sizeof g_window.title, "%s", title);
}

void window_sharp_size(int box_w, int box_h, int *w, int *h)
{
    const int across = box_w / SCREEN_WIDTH, down = box_h / SCREEN_HEIGHT;
    *w = SCREEN_WIDTH * (across > 1 ? across : 1);
    *h = SCREEN_HEIGHT * (down > 1 ? down : 1);
}

void window_draw_icon(uint32_t *pixels)
{
    // Looking down the tunnel: each point's angle picks the brick around the
    // wall, its nearness to the centre how deep into the tunnel it lies,
    // which also darkens it. Bricks and mortar in the default wall's colours,
    // 4x4 points to a pixel, averaged.
    enum : int { POINTS = 4 };
    const double pi = 3.14159265358979323846;
    const double half = WINDOW_ICON_SIZE / 2.0;
    const double courses_at_edge = 2.0, bricks_around = 10.0;
    const uint8_t mortar[3] = {58, 54, 50}, brick[2][3] = {{156, 70, 48}, {178, 92, 62}};
    for (int y = 0; y < WINDOW_ICON_SIZE; ++y) {
        for (int x = 0; x < WINDOW_ICON_SIZE; ++x) {
            double sum[3] = {0, 0, 0};
            for (int k = 0; k < POINTS * POINTS; ++k) {
                const double dx = x + (k % POINTS + 0.5) / POINTS - half;
                const double dy = y + (k / POINTS + 0.5) / POINTS - half;
                const double r = std::sqrt(dx * dx + dy * dy) / half; // 1 mid-edge
                const double depth = courses_at_edge / (r > 0.02 ? r : 0.02);
                const double course = std::floor(depth);
                double around = (std::atan2(dy, dx) / (2 * pi) + 0.5) * bricks_around;
                around += std::fmod(course, 2.0) * 0.5; // every other course shifted
                const double along = depth - course, across = around - std::floor(around);
                const uint8_t *rgb = along < 0.15 || across < 0.1
                                         ? mortar
                                         : brick[int(std::floor(around)) % 2];
                const double light = r < 1.0 ? r * r : 1.0;
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgb[c] * light;
            }
            uint32_t colour = 0xFF000000u;
            for (int c = 0; c < 3; ++c)
                colour |= uint32_t(std::lround(sum[c] / (POINTS * POINTS))) << (16 - 8 * c);
            pixels[y * WINDOW_ICON_SIZE + x] = colour;
        }
    }
}

namespace {

// The frame as a PNG on a descriptor opened for writing: 0, or -1 with errno
// set. The descriptor stays open.
int write_png_to(int fd, const uint8_t *indices, const uint8_t *palette_rgb8)
{
    const int copy = dup(fd);
    FILE *file = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (!file) {
        if (copy >= 0)
            close(copy);
        return -1;
    }
    errno = 0;
    int status = png_write(file, SCREEN_WIDTH, SCREEN_HEIGHT, 0, indices, palette_rgb8);
    if (std::fflush(file) != 0)
        status = -1;
    const int saved = errno ? errno : EIO;
    std::fclose(file);
    if (status != 0)
        errno = saved;
    return status;
}

} // namespace

int window_save_frame(const uint8_t *indices, const uint8_t *palette_rgb8, char *name,
                      size_t name_size)
{
    // Written whole into a file without a name first, then linked under the
    // first free number: a file of that name appears complete or not at all,
    // and an existing one is never replaced. Where the filesystem cannot do
    // that, the file is made under its number at once, exclusively.
    int unnamed = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0 && write_png_to(unnamed, indices, palette_rgb8) != 0) {
        const int saved = errno;
        close(unnamed);
        errno = saved;
        return -1;
    }
    char fd_path[64];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", unnamed);
    for (int n = g_window.next_screenshot; n < MAX_SCREENSHOTS; ++n) {
        if (std::snprintf(name, name_size, "tunnel_%03d.png", n) >= int(name_size)) {
            errno = ENAMETOOLONG;
            break;
        }
        if (unnamed >= 0) {
            if (linkat(AT_FDCWD, fd_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) {
                close(unnamed);
                g_window.next_screenshot = n + 1;
                return 0;
            }
            if (errno == EEXIST)
                continue;
            // No way to name it here (no /proc, say): the exclusive way.
            close(unnamed);
            unnamed = -1;
        }
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        const int status = write_png_to(fd, indices, palette_rgb8);
        const int saved = errno;
        if (close(fd) != 0 || status != 0) {
            unlink(name);
            errno = status != 0 ? saved : errno;
            return -1;
        }
        g_window.next_screenshot = n + 1;
        return 0;
    }
    if (unnamed >= 0)
        close(unnamed);
    if (errno == EEXIST || errno == 0)
        errno = EEXIST;
    return -1;
}

const DisplayBackend display_window = {
    "window", window_open, window_set_mode, window_refresh, window_key_waiting, window_close,
};
