"""The demo in a pseudo-terminal, as a user meets it in a terminal: the
picture appears in the alternate screen, sized to the terminal and in the
colours its terminfo entry allows; a key ends it and stays waiting for the
shell; signals, a closed terminal and a start-up failure all leave the
terminal as it was. Where nothing can be shown, a terminal still takes
single keys and says so."""
import errno
import fcntl
import os
import re
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import uuid

SOURCE_DIR = os.environ.get("TUNNEL_SOURCE_DIR", os.getcwd())
BIN = os.environ.get("TUNNEL_BIN", os.path.join(SOURCE_DIR, "build", "tunnel"))

ENTER = b"\x1b[?1049h"
LEAVE = b"\x1b[0m\x1b[?25h\x1b[?1049l"
SYNC_BEGIN = b"\x1b[?2026h"
SYNC_END = b"\x1b[?2026l"
NOTHING_SHOWN = "tunnel: nothing is shown in this terminal; press any key to end"
HALF_BLOCK = "\u2584".encode()
CURSOR_TO = re.compile(rb"\x1b\[(\d+);(\d+)H")
STARTUP_TIMEOUT = 60  # the tables are computed first, slowly under the sanitizers


def set_winsize(fd, rows, cols, xpixel=0, ypixel=0):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xpixel, ypixel))


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Run:
    """The demo on the slave side of a fresh pseudo-terminal; the test keeps
    the master and its own descriptor of the slave."""

    def __init__(self, args=(), env=None, rows=50, cols=160, controlling=True, stdin_tty=True,
                 pixels=(0, 0), ignored=()):
        self.master, self.slave = os.openpty()
        set_winsize(self.slave, rows, cols, *pixels)
        self.settings = termios.tcgetattr(self.slave)
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "COLORTERM", "TUNNEL_DISPLAY")}
        environment["TUNNEL_DISPLAY"] = "terminal"
        environment["TERM"] = "xterm-256color"
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value

        def child_setup():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if controlling:
                fcntl.ioctl(0 if stdin_tty else 1, termios.TIOCSCTTY, 0)
            # The demo starts with the signals at their defaults, however the
            # test itself was started (a background job of a plain shell has
            # Ctrl-C and Ctrl-\ ignored), but for those a case ignores on purpose.
            for number in (signal.SIGINT, signal.SIGQUIT):
                signal.signal(number, signal.SIG_DFL)
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)

        stdin = self.slave if stdin_tty else subprocess.DEVNULL
        self.process = subprocess.Popen([BIN, *args], stdin=stdin, stdout=self.slave, stderr=self.slave,
                                        env=environment, cwd=SOURCE_DIR, start_new_session=True,
                                        preexec_fn=child_setup)
        self.output = bytearray()
        self.master_open = True

    def pump(self, timeout):
        """Reads what the demo wrote for up to timeout seconds."""
        if not self.master_open:
            time.sleep(timeout)
            return
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                self.output += os.read(self.master, 1 << 16)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise

    def pump_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump(0.02)

    def wait_for(self, condition, timeout=STARTUP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                return False
            if self.process.poll() is not None:
                self.pump(0.2)
                return condition()
            self.pump(0.05)
        return True

    def wait_for_picture(self):
        return self.wait_for(lambda: ENTER in self.output and self.output.count(HALF_BLOCK) > 100)

    def finish(self, timeout=20):
        """Waits for the end and drains the rest of the output: the status."""
        if not self.wait_for(lambda: self.process.poll() is not None, timeout):
            self.process.kill()
            self.process.wait()
            raise AssertionError("the demo did not end")
        self.pump_for(0.25)
        return self.process.returncode

    def waiting_input(self):
        """What is still waiting to be read on the terminal, without blocking."""
        ready, _, _ = select.select([self.slave], [], [], 1.0)
        return os.read(self.slave, 16) if ready else b""

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.master_open:
            os.close(self.master)
        os.close(self.slave)


class TerminalTest(unittest.TestCase):
    def start(self, **kwargs):
        run = Run(**kwargs)
        self.addCleanup(run.close)
        return run

    def assert_restored(self, run):
        self.assertEqual(termios.tcgetattr(run.slave), run.settings, "terminal settings restored")
        self.assertTrue(run.output.endswith(LEAVE), "ends leaving the alternate screen, cursor shown: %r"
                        % bytes(run.output[-40:]))

    def test_picture_then_a_key_ends_it_and_stays_waiting(self):
        cases = [
            # environment, terminal rows and columns, colour code, the clear
            # to black, picture rows and columns (1-based)
            ({}, 50, 160, b"\x1b[48;5;", b"\x1b[0;48;5;16m\x1b[2J", (1, 50), (14, 146)),
            ({"COLORTERM": "truecolor"}, 40, 100, b"\x1b[48;2;", b"\x1b[0;48;2;0;0;0m\x1b[2J", (2, 39),
             (1, 100)),
            ({"COLORTERM": "24bit"}, 24, 80, b"\x1b[48;2;", b"\x1b[0;48;2;0;0;0m\x1b[2J", (1, 24), (9, 72)),
            # 24-bit from a -direct TERM, 8 colours from terminfo.
            ({"TERM": "xterm-direct"}, 50, 160, b"\x1b[48;2;", b"\x1b[0;48;2;0;0;0m\x1b[2J", (1, 50),
             (14, 146)),
            ({"TERM": "linux"}, 50, 160, re.compile(rb"\x1b\[4[0-7](;3[0-7])?m"), b"\x1b[0;40m\x1b[2J",
             (1, 50), (14, 146)),
        ]
        for env, rows, cols, colour_code, clear, row_range, col_range in cases:
            with self.subTest(env=env, rows=rows, cols=cols):
                run = self.start(env=env, rows=rows, cols=cols)
                self.assertTrue(run.wait_for_picture(), bytes(run.output[:300]))
                if isinstance(colour_code, bytes):
                    self.assertIn(colour_code, run.output)
                else:
                    self.assertTrue(colour_code.search(run.output))
                    self.assertIsNone(re.search(rb"[34]8;[25];", run.output), "basic colour codes only")
                picture = run.output[run.output.index(ENTER):]
                self.assertEqual(picture.index(clear), picture.index(SYNC_BEGIN) + len(SYNC_BEGIN),
                                 "the first frame clears the terminal to black")
                moves = [(int(r), int(c)) for r, c in CURSOR_TO.findall(picture)]
                self.assertTrue(moves)
                self.assertEqual((min(r for r, _ in moves), max(r for r, _ in moves)), row_range)
                self.assertGreaterEqual(min(c for _, c in moves), col_range[0])
                self.assertLessEqual(max(c for _, c in moves), col_range[1])

                os.write(run.master, b"a")
                self.assertEqual(run.finish(), 0)
                self.assert_restored(run)
                self.assertNotIn(b"a", run.output, "the key was not echoed")
                self.assertEqual(run.waiting_input(), b"a", "the key is still waiting")

    def test_frames_are_synchronized_updates(self):
        run = self.start()
        self.assertTrue(run.wait_for_picture())
        run.pump_for(0.5)
        os.write(run.master, b"a")
        self.assertEqual(run.finish(), 0)
        self.assert_restored(run)
        picture = bytes(run.output[run.output.index(ENTER):])
        frames = picture.split(SYNC_BEGIN)[1:]
        self.assertGreater(len(frames), 2)
        for frame in frames[:-1]:
            self.assertTrue(frame.endswith(SYNC_END), frame[-40:])
            self.assertNotIn(SYNC_END, frame[:-len(SYNC_END)])
        self.assertIn(SYNC_END, frames[-1], "the last update is ended, whole or cut short")

    def test_cell_shape_from_the_pixel_size(self):
        # 160 x 50 cells of 6 x 15 pixels: the 4:3 picture is 160 x 48 cells.
        run = self.start(rows=50, cols=160, pixels=(960, 750))
        self.assertTrue(run.wait_for_picture())
        os.write(run.master, b"a")
        self.assertEqual(run.finish(), 0)
        picture = run.output[run.output.index(ENTER):]
        moves = [(int(r), int(c)) for r, c in CURSOR_TO.findall(picture)]
        self.assertEqual((min(r for r, _ in moves), max(r for r, _ in moves)), (2, 49))
        self.assertEqual(min(c for _, c in moves), 1)

    def test_largest_terminal_is_bounded_and_ends_promptly(self):
        run = self.start(rows=65535, cols=65535)
        self.assertTrue(run.wait_for_picture(), bytes(run.output[:300]))
        run.pump_for(1.0)
        peak = peak_memory_kib(run.process.pid)
        started = time.monotonic()
        os.write(run.master, b"a")
        self.assertEqual(run.finish(), 0)
        self.assertLess(time.monotonic() - started, 5, "a key ends it promptly")
        self.assert_restored(run)
        self.assertLess(peak, 200 * 1024, "peak memory %d KiB" % peak)
        picture = run.output[run.output.index(ENTER):]
        rows = {int(r) for r, _ in CURSOR_TO.findall(picture)}
        self.assertEqual((min(rows), max(rows)), (32718, 32817), "100 rows in the middle")

    def test_inherited_ignore_stays(self):
        # As `(trap '' INT; tunnel)` starts it: Ctrl-C does nothing, a key ends it.
        run = self.start(ignored=(signal.SIGINT,))
        self.assertTrue(run.wait_for_picture())
        os.write(run.master, b"\x03")
        run.process.send_signal(signal.SIGINT)
        run.pump_for(1.0)
        self.assertIsNone(run.process.poll(), "SIGINT stays ignored")
        os.write(run.master, b"a")
        self.assertEqual(run.finish(), 0)
        self.assert_restored(run)

    def test_automatic_choice_draws_in_a_terminal(self):
        run = self.start(env={"TUNNEL_DISPLAY": None})
        self.assertTrue(run.wait_for_picture(), bytes(run.output[:300]))
        os.write(run.master, b"q")
        self.assertEqual(run.finish(), 0)
        self.assert_restored(run)

    def test_key_pressed_during_start_up_ends_the_demo_at_once(self):
        run = self.start()
        os.write(run.master, b"x")  # before the tables are done
        self.assertEqual(run.finish(STARTUP_TIMEOUT), 0)
        self.assert_restored(run)
        self.assertEqual(run.waiting_input(), b"x")

    def test_ctrl_s_is_a_key_not_a_stop(self):
        # Without flow control Ctrl-S cannot freeze the output, and with it
        # the way back to the shell's screen.
        run = self.start()
        self.assertTrue(run.wait_for_picture(), bytes(run.output[:300]))
        os.write(run.master, b"\x13")
        self.assertEqual(run.finish(), 0)
        self.assert_restored(run)
        self.assertEqual(run.waiting_input(), b"\x13")

    def test_follows_a_resize(self):
        run = self.start(rows=24, cols=80)
        self.assertTrue(run.wait_for_picture())
        run.pump_for(0.2)
        mark = len(run.output)
        set_winsize(run.slave, 50, 160)
        self.assertTrue(run.wait_for(lambda: b"\x1b[2J" in run.output[mark:], 10), "redrawn from a clear")
        run.pump_for(0.5)
        after = run.output[run.output.index(b"\x1b[2J", mark):]
        moves = [(int(r), int(c)) for r, c in CURSOR_TO.findall(after)]
        self.assertEqual(max(r for r, _ in moves), 50)
        self.assertEqual(min(c for _, c in moves), 14)
        os.write(run.master, b"a")
        self.assertEqual(run.finish(), 0)
        self.assert_restored(run)

    def test_signals_restore_the_terminal_and_end_the_demo(self):
        cases = [
            ("SIGINT", signal.SIGINT, None),
            ("Ctrl-C typed", signal.SIGINT, b"\x03"),
            ("SIGTERM", signal.SIGTERM, None),
            ("SIGHUP", signal.SIGHUP, None),
            ("SIGQUIT", signal.SIGQUIT, None),
        ]
        for name, number, typed in cases:
            with self.subTest(name):
                run = self.start()
                self.assertTrue(run.wait_for_picture())
                if typed:
                    os.write(run.master, typed)
                else:
                    run.process.send_signal(number)
                self.assertEqual(run.finish(), -number)
                self.assert_restored(run)

    def test_closed_terminal_ends_the_demo(self):
        # With the terminal as its controlling terminal the demo gets SIGHUP;
        # without, it finds standard input hung up.
        for controlling, status in ((True, -signal.SIGHUP), (False, 0)):
            with self.subTest(controlling=controlling):
                run = self.start(controlling=controlling)
                self.assertTrue(run.wait_for_picture())
                os.close(run.master)
                run.master_open = False
                self.assertEqual(run.finish(10), status)

    def test_start_up_failure_restores_the_terminal(self):
        missing = "data/no-such-texture.ppm"
        run = self.start(args=[missing])
        self.assertEqual(run.finish(STARTUP_TIMEOUT), 1)
        self.assertEqual(termios.tcgetattr(run.slave), run.settings)
        self.assertNotIn(ENTER, run.output)
        lines = bytes(run.output).decode(errors="replace").splitlines()
        self.assertEqual(lines, ["failed to open texture: " + missing, "failed to load texture: " + missing])

    def test_without_a_terminal_on_both_ends(self):
        # Named outright, the terminal display says why it cannot run; only
        # tried by the automatic choice, it gives way silently to "none",
        # which finds standard input at its end: a key.
        for display, status, line_count in (("terminal", 2, 1), (None, 0, 0)):
            with self.subTest(display=display):
                run = self.start(env={"TUNNEL_DISPLAY": display}, stdin_tty=False)
                self.assertEqual(run.finish(STARTUP_TIMEOUT), status)
                lines = bytes(run.output).decode(errors="replace").splitlines()
                self.assertEqual(len(lines), line_count, lines)
                if lines:
                    self.assertIn("terminal", lines[0])
                self.assertNotIn(ENTER, run.output)
                self.assertEqual(termios.tcgetattr(run.slave), run.settings)

    def test_terminal_without_colours_is_refused(self):
        for term, why in (("dumb", "TERM=dumb"), ("vt100", "shows no colours")):
            with self.subTest(term=term):
                run = self.start(env={"TUNNEL_DISPLAY": "terminal", "TERM": term})
                self.assertEqual(run.finish(STARTUP_TIMEOUT), 2)
                lines = bytes(run.output).decode(errors="replace").splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(why, lines[0])
                self.assertIn(term, lines[0])
                self.assertNotIn(ENTER, run.output)
                self.assertEqual(termios.tcgetattr(run.slave), run.settings)

    def test_nothing_shown_in_a_terminal_says_so_and_takes_single_keys(self):
        # TERM=dumb in the automatic choice, a terminal without colours, and
        # "none" named outright: one line, then any key ends it, unechoed,
        # and stays waiting for the shell.
        for env in ({"TUNNEL_DISPLAY": None, "TERM": "dumb"}, {"TUNNEL_DISPLAY": None, "TERM": "vt100"},
                    {"TUNNEL_DISPLAY": "none"}):
            with self.subTest(env=env):
                run = self.start(env=env)
                self.assertTrue(run.wait_for(lambda: b"\n" in run.output), bytes(run.output))
                run.pump_for(0.3)
                os.write(run.master, b"k")
                self.assertEqual(run.finish(), 0)
                self.assertEqual(bytes(run.output).decode().splitlines(), [NOTHING_SHOWN])
                self.assertEqual(termios.tcgetattr(run.slave), run.settings)
                self.assertEqual(run.waiting_input(), b"k")

    def test_nothing_shown_restores_the_terminal_on_signals(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=number):
                run = self.start(env={"TUNNEL_DISPLAY": "none"})
                self.assertTrue(run.wait_for(lambda: b"\n" in run.output))
                run.pump_for(0.3)
                self.assertNotEqual(termios.tcgetattr(run.slave), run.settings, "single keys meanwhile")
                run.process.send_signal(number)
                self.assertEqual(run.finish(), -number)
                self.assertEqual(termios.tcgetattr(run.slave), run.settings)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TmuxTest(unittest.TestCase):
    """The demo in tmux, started from an interactive shell, as a user runs it:
    tmux's own terminal shows the picture, Ctrl-Z hands the terminal back to
    the shell, fg brings the picture back, and a key ends the demo and is
    typed into the shell's next command line."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tunnel_tmux_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # A socket of its own per test: a server that the previous test
        # killed may still be going away on the old one.
        self.socket = "tunnel_test_%d_%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.tmux("new-session", "-d", "-s", "demo", "-x", "160", "-y", "50",
                  "env LC_ALL=C PS1='$ ' bash --norc --noprofile -i")
        self.addCleanup(self.tmux, "kill-server")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-L", self.socket, *args], capture_output=True, text=True,
                              cwd=SOURCE_DIR).stdout

    def type(self, *keys):
        self.tmux("send-keys", "-t", "demo", *keys)

    def pane(self):
        return self.tmux("capture-pane", "-p", "-t", "demo")

    def path(self, name):
        return os.path.join(self.dir, name)

    def written(self, name):
        """The file's text once the shell has finished writing it, else None."""
        try:
            with open(self.path(name)) as f:
                text = f.read()
        except FileNotFoundError:
            return None
        return text.strip() if text.endswith("\n") else None

    def wait_until(self, condition, what, timeout=STARTUP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail("waiting for %s; the pane shows:\n%s" % (what, self.pane()))
            time.sleep(0.1)

    def suspend_resume_and_key(self, environment, shown, resumed, what):
        self.wait_until(lambda: self.pane().startswith("$"), "the prompt", 30)
        stats = self.path("stats")
        command = "env -u DISPLAY -u WAYLAND_DISPLAY TUNNEL_TERMINAL_STATS=%s %s %s" % (
            shlex.quote(stats), environment, shlex.quote(BIN))
        self.type("stty -g > %s" % shlex.quote(self.path("before")), "Enter")
        self.type("clear; " + command, "Enter")
        self.wait_until(lambda: shown(self.pane()), what)

        self.type("C-z")
        self.wait_until(lambda: "Stopped" in self.pane(), "the stopped job")
        self.type("stty -g > %s; fg; echo status=$? > %s" % (
            shlex.quote(self.path("stopped")), shlex.quote(self.path("status"))), "Enter")
        self.wait_until(lambda: resumed(self.pane()), what + " again")
        time.sleep(1)
        self.type("a")
        self.wait_until(lambda: self.written("status") is not None, "the end of the demo")
        self.wait_until(lambda: self.pane().rstrip().endswith("$ a"), "the key at the prompt", 10)
        self.type("C-u", "stty -g > %s" % shlex.quote(self.path("after")), "Enter")
        self.wait_until(lambda: self.written("after") is not None, "the settings afterwards", 10)
        read = self.written
        self.assertEqual(read("status"), "status=0")
        self.assertEqual(read("stopped"), read("before"), "settings handed back while stopped")
        self.assertEqual(read("after"), read("before"), "settings restored at the end")
        self.assertNotIn("\u2584", self.pane(), "the shell's screen is back")
        return read("stats")

    def test_suspend_resume_and_key_in_tmux(self):
        picture = lambda pane: pane.count("\u2584") > 1000
        stats = self.suspend_resume_and_key("", picture, lambda pane: "Stopped" not in pane and picture(pane),
                                            "the picture")
        # Frames shown in tmux at 160x50 (reported, not judged: speed is not
        # a pass or fail matter here).
        sys.stderr.write("tmux 160x50: %s\n" % stats)

    def test_nothing_shown_suspend_resume_and_key_in_tmux(self):
        # The none display in a terminal takes single keys like the terminal
        # display, and hands the settings back while stopped.
        # After fg the shell has printed the command again: the demo goes on,
        # and a single key, no Enter, ends it.
        self.suspend_resume_and_key("TERM=dumb", lambda pane: NOTHING_SHOWN in pane,
                                    lambda pane: pane.rstrip().endswith(BIN), "the line")

    def test_suspend_while_the_texture_streams_in_keeps_it_whole(self):
        # Ctrl-Z and fg while the texture still comes through a pipe: the read
        # that the stop interrupted goes on, so the palette the DAC gets is the
        # one a run without the stop programs.
        self.wait_until(lambda: self.pane().startswith("$"), "the prompt", 30)
        texture = os.path.join(SOURCE_DIR, "data", "wall2.ppm")
        plain = self.path("plain.trace")
        subprocess.run([BIN, texture], env=dict(os.environ, TUNNEL_DISPLAY="none", TUNNEL_FPS="0",
                                                TUNNEL_TRACE=plain),
                       stdin=subprocess.DEVNULL, check=True, timeout=60)
        stopped = self.path("stopped.trace")
        stream = "<(head -c 100 %s; sleep 3; tail -c +101 %s)" % (shlex.quote(texture),
                                                                  shlex.quote(texture))
        self.type("env -u DISPLAY -u WAYLAND_DISPLAY TUNNEL_TRACE=%s %s %s" % (
            shlex.quote(stopped), shlex.quote(BIN), stream), "Enter")
        time.sleep(1)
        self.type("C-z")
        self.wait_until(lambda: "Stopped" in self.pane(), "the stopped job")
        self.type("fg; echo status=$? > %s" % shlex.quote(self.path("status")), "Enter")
        self.wait_until(lambda: self.pane().count("\u2584") > 1000, "the picture")
        self.type("a")
        self.wait_until(lambda: self.written("status") is not None, "the end of the demo")
        self.assertEqual(self.written("status"), "status=0")

        def dac_lines(path):
            with open(path) as f:
                return [line.split(": ", 1)[1] for line in f if "DAC entry" in line]
        self.assertEqual(dac_lines(stopped), dac_lines(plain))

if __name__ == "__main__":
    if not os.path.exists(BIN):
        sys.exit("no demo program at " + BIN)
    unittest.main()
