// The console question on the emulated PC, and the place where its time
// passes. Each question first waits for the machine's next frame tick, then
// lets the display show video memory through the DAC (in mode 0x13), and
// finally asks the display whether a key is waiting. Ticks fall on absolute
// deadlines of the monotonic clock, so the rate does not drift; a machine
// that has fallen several ticks behind starts counting afresh instead of
// rushing through the missed ones.
#include "machine/console.h"

#include <cerrno>
#include <ctime>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "display/display.h"
#include "machine_internal.h"
#include "probe.h"
#include "vga_adapter.h"

namespace {

enum : int64_t {
    NS_PER_SECOND = 1000000000,
    MAX_TICKS_BEHIND = 4, // beyond this the clock resynchronises
};

int64_t monotonic_now_ns(void)
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec;
}

#ifdef __EMSCRIPTEN__
void monotonic_sleep_until_ns(int64_t deadline); // below, with the console's state
#else
void monotonic_sleep_until_ns(int64_t deadline)
{
    timespec ts = {};
    ts.tv_sec = static_cast<time_t>(deadline / NS_PER_SECOND);
    ts.tv_nsec = static_cast<long>(deadline % NS_PER_SECOND);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
#endif

struct ConsoleState {
    int started = 0;        // the first paced question has set the clock
    int64_t origin = 0;     // time of tick 0
    int64_t ticks = 0;      // ticks since origin that questions have waited for
    int64_t (*now_ns)(void) = monotonic_now_ns;
    void (*sleep_until_ns)(int64_t) = monotonic_sleep_until_ns;
    uint8_t palette_rgb8[768] = {};
    int page_had_turn = 0;  // browser: the page's event loop ran during this question
};

ConsoleState g_console;

#ifdef __EMSCRIPTEN__
// In a browser the machine's time passes by handing the page its event loop
// back until the deadline (the program runs under ASYNCIFY), so the page
// draws and takes keys meanwhile; the C library's sleep would hold on to the
// page's only thread.
void monotonic_sleep_until_ns(int64_t deadline)
{
    const int64_t wait = deadline - monotonic_now_ns();
    emscripten_sleep(wait > 0 ? static_cast<unsigned>((wait + 999999) / 1000000) : 0);
    g_console.page_had_turn = 1;
}
#endif

void wait_for_tick(int fps)
{
    const int64_t now = g_console.now_ns();
    if (!g_console.started) {
        g_console.started = 1;
        g_console.origin = now;
        g_console.ticks = 0;
        return;
    }
    ++g_console.ticks;
    const int64_t deadline = g_console.origin + g_console.ticks * NS_PER_SECOND / fps;
    if (now - deadline > MAX_TICKS_BEHIND * NS_PER_SECOND / fps) {
        g_console.origin = now;
        g_console.ticks = 0;
        return;
    }
    if (deadline > now)
        g_console.sleep_until_ns(deadline);
}

} // namespace

int console_key_waiting(void)
{
    const int fps = pc_fps();
    if (fps > 0)
        wait_for_tick(fps);
#ifdef __EMSCRIPTEN__
    // A question whose tick was already due (a slow machine, or an unpaced
    // one) still hands the page its event loop for a moment.
    if (!g_console.page_had_turn)
        monotonic_sleep_until_ns(0);
    g_console.page_had_turn = 0;
#endif

    const DisplayBackend *display = pc_display();
    int answer = 1; // no keyboard at all (powered off): never run unstoppable
    if (display) {
        if (pc_video_mode() == 0x13) {
            vga_adapter_palette_rgb8(g_console.palette_rgb8);
            display->refresh(pc_video_memory(), g_console.palette_rgb8);
        }
        answer = display->key_waiting();
    }
    pc_record_console(answer);
    return answer;
}

void console_reset(void)
{
    g_console.started = 0;
    g_console.origin = 0;
    g_console.ticks = 0;
}

void pc_console_clock(int64_t (*now_ns)(void), void (*sleep_until_ns)(int64_t))
{
    g_console.now_ns = now_ns ? now_ns : monotonic_now_ns;
    g_console.sleep_until_ns = sleep_until_ns ? sleep_until_ns : monotonic_sleep_until_ns;
    console_reset();
}
