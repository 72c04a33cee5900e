"""The window display as a user meets it, on a virtual X server (Xvfb): the
picture on screen against the frame the recorder renders, the 4:3 letterbox
in a window of another shape, sharp and nearest scaling, the keys that end the
demo and the ones that do not, the screenshot key, the title and icon, closing
the window, and start-ups that fail or fall back without one (also on an X
server of 8-bit colour, where a window opens but cannot be drawn in)."""

import ctypes
import ctypes.util
import fcntl
import os
import pty
import select
import termios
import zlib
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("TUNNEL_BIN", "")
RECORD_BIN = os.environ.get("TUNNEL_RECORD_BIN", "")
SOURCE = os.environ.get("TUNNEL_SOURCE_DIR", os.getcwd())
# Generous: under the sanitizers start-up is many times slower.
PATIENCE = 60.0

# X protocol constants used below.
CLIENT_MESSAGE, MAP_NOTIFY = 33, 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


class XConnection:
    """A small libX11 client of our own: asks a window to close as a window
    manager would, and watches the root window for windows being mapped."""

    def __init__(self, display_name):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_long, ctypes.POINTER(XEvent)]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        for name in ("XFlush", "XCloseDisplay"):
            getattr(x, name).argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.d = x.XOpenDisplay(display_name.encode())
        if not self.d:
            raise OSError("cannot connect to " + display_name)

    def close(self):
        self.x.XCloseDisplay(self.d)

    def send_wm_delete(self, window):
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = window
        ev.xclient.message_type = self.x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = self.x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        self.x.XSendEvent(self.d, window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.d)

    def watch_root(self):
        self.x.XSelectInput(self.d, self.x.XDefaultRootWindow(self.d),
                            SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.d, 0)

    def unwatch_root(self):
        self.x.XSelectInput(self.d, self.x.XDefaultRootWindow(self.d), 0)
        self.maps_seen()

    def events_seen(self):
        """(type, message type) of each event since the last look."""
        self.x.XSync(self.d, 0)
        seen = []
        ev = XEvent()
        while self.x.XPending(self.d):
            self.x.XNextEvent(self.d, ctypes.byref(ev))
            seen.append((ev.type, ev.xclient.message_type if ev.type == CLIENT_MESSAGE else 0))
        return seen

    def maps_seen(self):
        return sum(kind == MAP_NOTIFY for kind, _ in self.events_seen())

    def fullscreen_requests_seen(self):
        # A window asks the window manager for fullscreen (or back) with this
        # message to the root window, which watchers of the root see too.
        state = self.x.XInternAtom(self.d, b"_NET_WM_STATE", 0)
        return sum(kind == CLIENT_MESSAGE and what == state for kind, what in self.events_seen())


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + 3 * w * h]


def read_indexed_png(path):
    """(width, height, pHYs fields or None, RGB bytes) of an 8-bit indexed,
    non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks, idat = 8, {}, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
    w, h, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert (depth, colour_type, interlace) == (8, 3, 0)
    palette = chunks[b"PLTE"]
    raw, rows, prev = zlib.decompress(idat), [], bytearray(w)
    for y in range(h):
        kind, line = raw[y * (w + 1)], bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
        for x in range(w):
            a = line[x - 1] if x else 0
            b, c = prev[x], prev[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    rgb = b"".join(palette[3 * i:3 * i + 3] for row in rows for i in row)
    phys = struct.unpack(">IIB", chunks[b"pHYs"]) if b"pHYs" in chunks else None
    return w, h, phys, rgb


def one_colour_ppm(path, rgb):
    # Every frame of a one-colour texture is the same picture: the depth
    # shading alone, so any frame the window shows equals the recorder's first.
    with open(path, "wb") as f:
        f.write(b"P6\n4 4\n255\n" + bytes(rgb) * 16)


class Screenshot:
    def __init__(self, display, window):
        data = subprocess.run(["xwd", "-silent", "-display", display, "-id", str(window)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              check=True, timeout=PATIENCE).stdout
        head = struct.unpack(">25I", data[:100])
        self.width, self.height = head[4], head[5]
        self.little = head[7] == 0
        # Depth-24 pixels come padded to 4 bytes or packed in 3.
        self.bpl = head[12]
        self.bytes_per_pixel = self.bpl // self.width
        assert self.bytes_per_pixel in (3, 4), head
        assert head[14:17] == (0xFF0000, 0xFF00, 0xFF), head
        self.pixels = data[head[0] + 12 * head[19]:]

    def rgb(self, x, y):
        at = y * self.bpl + self.bytes_per_pixel * x
        v = int.from_bytes(self.pixels[at:at + self.bytes_per_pixel],
                           "little" if self.little else "big")
        return bytes(((v >> 16) & 255, (v >> 8) & 255, v & 255))


def letterbox(width, height):
    if width * 3 >= height * 4:
        w, h = height * 4 // 3, height
    else:
        w, h = width, width * 3 // 4
    return (width - w) // 2, (height - h) // 2, w, h


def picture_mismatches(shot, frame):
    """Samples the screenshot at the centre of each of the 64000 scaled pixels
    inside the letterbox and a band of each black bar; returns the number of
    samples that differ from the frame (or from black)."""
    bx, by, bw, bh = letterbox(shot.width, shot.height)
    wrong = 0
    for row in range(200):
        y = by + (2 * row + 1) * bh // 400
        for col in range(320):
            x = bx + (2 * col + 1) * bw // 640
            k = 3 * (row * 320 + col)
            wrong += shot.rgb(x, y) != frame[k:k + 3]
    black = b"\0\0\0"
    for y in range(0, shot.height, 7):
        for x in list(range(0, bx, 5)) + list(range(bx + bw, shot.width, 5)):
            wrong += shot.rgb(x, y) != black
    for x in range(0, shot.width, 7):
        for y in list(range(0, by, 5)) + list(range(by + bh, shot.height, 5)):
            wrong += shot.rgb(x, y) != black
    return wrong


def far_apart(a, b):
    return max(abs(p - q) for p, q in zip(a, b)) >= 24


def colour_runs(shot, frame, box, across):
    """Screen lengths of the runs of one colour that the picture's runs of
    one colour become, sampled along every column (across=False) or row at
    its centre, as {run length in pixels of the frame: set of screen lengths}.
    Runs touching the picture's edge are left out: the letterbox cuts them."""
    bx, by, bw, bh = box
    count, length, scale = (200, 320, bw) if across else (320, 200, bh)
    seen = {}
    for line in range(count):
        if across:
            fixed = by + (2 * line + 1) * bh // 400
            source = [frame[3 * (line * 320 + k):3 * (line * 320 + k) + 3] for k in range(320)]
            on_screen = lambda t: shot.rgb(bx + t, fixed)
        else:
            fixed = bx + (2 * line + 1) * bw // 640
            source = [frame[3 * (k * 320 + line):3 * (k * 320 + line) + 3] for k in range(200)]
            on_screen = lambda t: shot.rgb(fixed, by + t)
        start = 0
        while start < length:
            end = start
            while end < length and source[end] == source[start]:
                end += 1
            # Only runs that stand out from both neighbours: a softened edge
            # between close colours can round to either.
            if start > 0 and end < length and \
                    far_apart(source[start - 1], source[start]) and \
                    far_apart(source[end], source[start]):
                centre = (start + end) * scale // (2 * length)
                low = high = centre
                while low > 0 and on_screen(low - 1) == source[start]:
                    low -= 1
                while high < scale - 1 and on_screen(high + 1) == source[start]:
                    high += 1
                if on_screen(centre) == source[start]:
                    seen.setdefault(end - start, set()).add(high - low + 1)
            start = end
    return seen


def start_xvfb(screen="1600x1200x24"):
    """A virtual X server on a free display number; returns (process, ":N")."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               screen, "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        server.kill()
        server.wait()
        raise OSError("Xvfb did not start")
    return server, ":" + number.decode().strip()


TOOLS = ("Xvfb", "xdotool", "xwd")
MISSING = [tool for tool in TOOLS if not shutil.which(tool)]


@unittest.skipUnless(BIN, "TUNNEL_BIN not set")
@unittest.skipIf(MISSING, "missing " + " ".join(MISSING))
class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.display = start_xvfb()
        try:
            cls.x = XConnection(cls.display)
        except OSError:
            cls.server.kill()
            cls.server.wait()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        cls.server.terminate()
        cls.server.wait()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.texture = os.path.join(self.tmp.name, "one.ppm")
        one_colour_ppm(self.texture, (250, 180, 60))
        self.running = []

    def tearDown(self):
        for proc in self.running:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.tmp.cleanup()

    def env(self, **changes):
        env = dict(os.environ, DISPLAY=self.display, TUNNEL_DISPLAY="window")
        env.pop("WAYLAND_DISPLAY", None)
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start(self, args=None, cwd=SOURCE, **env_changes):
        proc = subprocess.Popen([BIN, self.texture if args is None else args[0]],
                                cwd=cwd, env=self.env(**env_changes),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.running.append(proc)
        return proc

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=PATIENCE).stdout.decode()

    def wait_for_window(self, proc):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            self.assertIsNone(proc.poll(), "the demo ended before its window showed")
            # This demo's own, not one that a failed check left behind.
            found = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(proc.pid),
                                 "--name", "^tunnel - ").split()
            if found:
                return int(found[0])
            time.sleep(0.05)
        self.fail("no window called tunnel appeared")

    def finish(self, proc):
        _, err = proc.communicate(timeout=PATIENCE)
        return proc.returncode, err.decode()

    def press(self, window, *keys):
        # Through the server's own input path (XTEST), to the focused window,
        # as a keyboard would.
        self.xdotool("windowfocus", "--sync", str(window))
        self.xdotool("key", "--delay", "30", *keys)

    def still_running_after(self, proc, seconds):
        try:
            proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return True
        return False

    def toggle_fullscreen(self, window):
        # Alt+Enter, then wait for the demo's request to reach the X server:
        # it has taken the key by then, and drawn what came before it.
        self.x.events_seen()
        self.press(window, "alt+Return")
        deadline = time.monotonic() + PATIENCE
        while not self.x.fullscreen_requests_seen():
            self.assertLess(time.monotonic(), deadline, "Alt+Enter asked for no fullscreen")
            time.sleep(0.05)

    def recorded_frame(self):
        if not RECORD_BIN:
            self.skipTest("TUNNEL_RECORD_BIN not set")
        pattern = os.path.join(self.tmp.name, "frame%d.ppm")
        subprocess.run([RECORD_BIN, "-n", "1", "-o", pattern, self.texture], cwd=SOURCE,
                       check=True, timeout=PATIENCE, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        w, h, frame = read_ppm(pattern % 0)
        self.assertEqual((w, h), (320, 200))
        return frame

    def wait_for_picture(self, window, frame, size=None):
        # The window may still be settling into a new size: look until the
        # picture is right (at that size, if one is given) or time runs out.
        deadline = time.monotonic() + PATIENCE
        while True:
            shot = Screenshot(self.display, window)
            right_size = size in (None, (shot.width, shot.height))
            wrong = picture_mismatches(shot, frame) if right_size else -1
            if wrong == 0 or time.monotonic() > deadline:
                return (shot.width, shot.height), wrong
            time.sleep(0.1)

    def test_the_picture_is_the_rendered_frame_at_4_to_3(self):
        frame = self.recorded_frame()
        # The display's own choice, then GL and software by name, each with
        # sharp scaling (the default) and nearest: either way every pixel's
        # centre is its own colour.
        for renderer, scale in [(r, s) for r in (None, "opengl", "software")
                                for s in (None, "nearest")]:
            with self.subTest(renderer=renderer, scale=scale):
                proc = self.start(SDL_RENDER_DRIVER=renderer, TUNNEL_SCALE=scale)
                window = self.wait_for_window(proc)
                # 1280x960 on a 1600x1200 screen: every VGA pixel 4 wide, 4.8 tall.
                self.assertEqual(self.wait_for_picture(window, frame, (1280, 960)),
                                 ((1280, 960), 0))
                # Other shapes (within the screen, so that all of the window
                # is in the screenshot): the picture letterboxed with black bars.
                for size in ((1400, 700), (700, 1050)):
                    self.xdotool("windowsize", str(window), str(size[0]), str(size[1]))
                    self.assertEqual(self.wait_for_picture(window, frame, size), (size, 0))
                # Alt+Enter twice: fullscreen and back. Without a window
                # manager nobody grants it and the window keeps its size, but
                # granted or not, the picture fills the window as it really
                # is. The second request shows that the demo has drawn after
                # the first.
                self.x.watch_root()
                for _ in range(2):
                    self.toggle_fullscreen(window)
                self.assertEqual(self.wait_for_picture(window, frame)[1], 0)
                self.x.unwatch_root()
                self.press(window, "a")
                self.assertEqual(self.finish(proc), (0, ""))

    def resize(self, window, size):
        # From the screen's corner, so that the whole window fits on it.
        self.xdotool("windowmove", "--sync", str(window), "0", "0")
        self.xdotool("windowsize", "--sync", str(window), str(size[0]), str(size[1]))

    def screenshot_and_shot(self, proc, window, folder):
        """The frame the demo saves on Ctrl+F5 (RGB bytes) and a screenshot
        of the window showing it: the demo runs at a frame a second, and the
        pair is taken again in the rare case the frame moved on between."""
        for _ in range(5):
            self.press(window, "ctrl+F5")
            line = self.read_stderr_line(proc)
            shot = Screenshot(self.display, window)
            self.assertTrue(line.startswith("tunnel: screenshot saved to "), line)
            _, _, _, frame = read_indexed_png(os.path.join(folder, line.split()[-1]))
            if picture_mismatches(shot, frame) == 0:
                return frame, shot
        self.fail("the screenshot never matched the window")

    def test_sharp_scaling_keeps_every_pixel_the_same_size(self):
        # 256 colours, far apart: the texture shows unshaded, so neighbouring
        # pixels of the frame differ clearly wherever the bricks change.
        colours = [bytes(((i * 97) % 256, (i * 57 + 80) % 256, (i * 181 + 30) % 256))
                   for i in range(256)]
        texture = os.path.join(self.tmp.name, "many.ppm")
        with open(texture, "wb") as f:
            f.write(b"P6\n16 16\n255\n" + b"".join(colours))
        for scale in ("sharp", "nearest"):
            proc = self.start([texture], cwd=self.tmp.name, TUNNEL_SCALE=scale, TUNNEL_FPS="1")
            window = self.wait_for_window(proc)
            # 4 by 4.8 and 3.75 by 4.5 screen pixels to a picture's pixel.
            for size in ((1280, 960), (1200, 900)):
                with self.subTest(scale=scale, size=size):
                    self.resize(window, size)
                    frame, shot = self.screenshot_and_shot(proc, window, self.tmp.name)
                    self.assertEqual((shot.width, shot.height), size)
                    # Runs of one colour that are equally long in the frame
                    # are equally long on screen, give or take one pixel, and
                    # the softened edges take little off (plain linear
                    # filtering would soften a whole picture pixel).
                    box = letterbox(*size)
                    for across in (False, True):
                        runs = colour_runs(shot, frame, box, across)
                        self.assertGreater(len(runs.get(1, ())), 0)
                        uneven = {n: sorted(h) for n, h in runs.items() if max(h) - min(h) > 1}
                        self.assertEqual(uneven, {}, "across" if across else "down")
                        per_pixel = box[2] / 320 if across else box[3] / 200
                        thin = {n: min(h) for n, h in runs.items()
                                if min(h) < n * per_pixel - 2.5}
                        self.assertEqual(thin, {}, "across" if across else "down")
            self.press(window, "a")
            self.assertEqual(self.finish(proc)[0], 0)

    def test_sharp_scaling_at_whole_factors_is_nearest(self):
        frame = self.recorded_frame()
        pictures = {}
        for scale in ("sharp", "nearest"):
            proc = self.start(TUNNEL_SCALE=scale)
            window = self.wait_for_window(proc)
            for size in ((1280, 960), (1600, 1200)):
                self.resize(window, size)
                self.assertEqual(self.wait_for_picture(window, frame, size), (size, 0))
                pictures[scale, size] = Screenshot(self.display, window).pixels
            self.press(window, "a")
            self.assertEqual(self.finish(proc), (0, ""))
        # 4 by 4.8 screen pixels to a picture's pixel: sharp scaling softens
        # the edges; 5 by 6: the very same picture.
        self.assertNotEqual(pictures["sharp", (1280, 960)], pictures["nearest", (1280, 960)])
        self.assertEqual(pictures["sharp", (1600, 1200)], pictures["nearest", (1600, 1200)])

    def read_stderr_line(self, proc):
        ready, _, _ = select.select([proc.stderr], [], [], PATIENCE)
        self.assertTrue(ready, "no line on standard error")
        return proc.stderr.readline().decode()

    def test_the_screenshot_key_saves_the_frame_shown(self):
        # A frame a second, so that the frame saved is still on screen when
        # the window is looked at; a file of the first number is there
        # already and must stay as it is.
        folder = self.tmp.name
        taken = os.path.join(folder, "tunnel_000.png")
        with open(taken, "wb") as f:
            f.write(b"not ours")
        proc = self.start([os.path.join(SOURCE, "data", "wall2.ppm")], cwd=folder,
                          TUNNEL_FPS="1")
        window = self.wait_for_window(proc)
        deadline = time.monotonic() + PATIENCE
        while len({Screenshot(self.display, window).rgb(x, 480) for x in range(0, 1280, 8)}) < 8:
            self.assertLess(time.monotonic(), deadline, "no picture in the window")
            time.sleep(0.1)
        for number in (1, 2):
            self.press(window, "ctrl+F5")
            line = self.read_stderr_line(proc)
            shot = Screenshot(self.display, window)
            name = "tunnel_%03d.png" % number
            self.assertEqual(line, "tunnel: screenshot saved to %s\n" % name)
            w, h, phys, rgb = read_indexed_png(os.path.join(folder, name))
            self.assertEqual((w, h, phys), (320, 200, (6, 5, 0)))
            self.assertEqual(picture_mismatches(shot, rgb), 0)
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"not ours")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["one.ppm", "tunnel_000.png", "tunnel_001.png", "tunnel_002.png"])
        self.assertTrue(self.still_running_after(proc, 0.3), "Ctrl+F5 ended the demo")
        self.press(window, "a")
        self.assertEqual(self.finish(proc), (0, ""))

    def test_the_title_names_the_texture_and_the_icon_is_set(self):
        proc = self.start()
        window = self.wait_for_window(proc)
        props = subprocess.run(["xprop", "-display", self.display, "-id", str(window),
                                "_NET_WM_NAME", "_NET_WM_ICON"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=PATIENCE).stdout.decode()
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "tunnel - one.ppm"', props)
        self.assertIn("Icon (64 x 64)", props)
        self.press(window, "a")
        self.assertEqual(self.finish(proc), (0, ""))

    def test_modifiers_and_the_fullscreen_hotkey_are_no_keys(self):
        proc = self.start()
        window = self.wait_for_window(proc)
        for keys in (["shift"], ["ctrl"], ["alt"], ["super"], ["Caps_Lock", "Caps_Lock"],
                     ["Num_Lock", "Num_Lock"], ["alt+Return"], ["alt+Return"]):
            with self.subTest(keys=keys):
                self.press(window, *keys)
                self.assertTrue(self.still_running_after(proc, 0.3))
        self.assertTrue(self.still_running_after(proc, 1.0))
        self.press(window, "a")
        self.assertEqual(self.finish(proc), (0, ""))

    def test_keys_that_end_the_demo(self):
        for key in ("a", "space", "Escape", "Return", "F1", "Up", "KP_Enter"):
            with self.subTest(key=key):
                proc = self.start()
                self.press(self.wait_for_window(proc), key)
                self.assertEqual(self.finish(proc), (0, ""))

    def test_closing_the_window_ends_the_demo_like_a_key(self):
        proc = self.start()
        self.x.send_wm_delete(self.wait_for_window(proc))
        self.assertEqual(self.finish(proc), (0, ""))

    def test_start_ups_that_never_map_a_window(self):
        missing = os.path.join(self.tmp.name, "missing.ppm")
        lines = "failed to open texture: %s\nfailed to load texture: %s\n" % (missing, missing)
        self.x.maps_seen()
        self.x.watch_root()
        # Fails in text mode: the window never opens.
        proc = self.start([missing])
        self.assertEqual(self.finish(proc), (1, lines))
        self.assertEqual(self.x.maps_seen(), 0)
        # No X server at that display: the automatic choice falls back quietly
        # (here to no display, so a key is the end of standard input), while
        # asking for the window is a one-line error.
        nowhere = ":" + str(int(self.display[1:]) + 1000)
        proc = self.start(DISPLAY=nowhere, TUNNEL_DISPLAY=None)
        self.assertEqual(self.finish(proc), (0, ""))
        proc = self.start(DISPLAY=nowhere)
        status, err = self.finish(proc)
        self.assertNotEqual(status, 0)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(self.x.maps_seen(), 0)
        self.x.unwatch_root()


@unittest.skipUnless(BIN, "TUNNEL_BIN not set")
@unittest.skipIf(MISSING, "missing " + " ".join(MISSING))
class WindowThatCannotDrawTest(unittest.TestCase):
    """An X server of 8-bit colour: a window opens there, but nothing can
    draw in it. The automatic choice passes it over; asked for by name it is
    an error."""

    @classmethod
    def setUpClass(cls):
        cls.server, cls.display = start_xvfb("640x480x8")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()

    def env(self, **changes):
        env = dict(os.environ, DISPLAY=self.display, TERM="xterm")
        for name in ("WAYLAND_DISPLAY", "TUNNEL_DISPLAY", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER"):
            env.pop(name, None)
        env.update(changes)
        return env

    def run_demo(self, **changes):
        done = subprocess.run([BIN], cwd=SOURCE, env=self.env(**changes),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=PATIENCE)
        return done.returncode, done.stderr.decode()

    def test_named_it_is_an_error_and_automatic_it_shows_nothing(self):
        status, err = self.run_demo(TUNNEL_DISPLAY="window")
        self.assertEqual(status, 2)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("cannot draw in the window", err)
        self.assertEqual(self.run_demo(), (0, ""))

    def test_automatic_in_a_terminal_it_is_the_terminal(self):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 160, 0, 0))
        proc = subprocess.Popen([BIN], cwd=SOURCE, env=self.env(), stdin=slave, stdout=slave,
                                stderr=subprocess.PIPE)
        os.close(slave)
        try:
            seen, deadline = b"", time.monotonic() + PATIENCE
            while b"\x1b[?1049h" not in seen:
                self.assertLess(time.monotonic(), deadline, "the terminal showed nothing")
                if select.select([master], [], [], 0.1)[0]:
                    seen += os.read(master, 65536)
            os.write(master, b"q")
            while proc.poll() is None and time.monotonic() < deadline:
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        os.read(master, 65536)
                    except OSError:
                        break
            _, err = proc.communicate(timeout=PATIENCE)
            self.assertEqual((proc.returncode, err.decode()), (0, ""))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)


if __name__ == "__main__":
    unittest.main()
