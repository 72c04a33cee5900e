"""The trace of the machine as a user asks for it (TUNNEL_TRACE): a whole
short run of the demo on a texture of three colours, the recorder's trace,
the trace on standard error, a trace that cannot be opened, and a run ended by
a signal."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("TUNNEL_BIN", "")
RECORD = os.environ.get("TUNNEL_RECORD_BIN", "")
SOURCE = os.environ.get("TUNNEL_SOURCE_DIR", os.getcwd())

COLOURS = [(255, 0, 0), (0, 255, 0), (40, 80, 200)]
COPY = "copy 64000 bytes to 0x00400000"


def three_colour_texture(path):
    texels = [COLOURS[(x + y) % 3] for y in range(4) for x in range(4)]
    with open(path, "wb") as f:
        f.write(b"P6\n4 4\n255\n" + bytes(c for texel in texels for c in texel))


def shade_palette(colours):
    """The palette as the demo builds it: per colour a ramp of 256 / colours
    entries from black up to the colour."""
    levels = 256 // len(colours)
    entries = []
    for colour in colours:
        steps = [c * 256 // (levels - 1) for c in colour]
        acc = [0, 0, 0]
        for _ in range(levels):
            entries.append(tuple(a >> 8 for a in acc))
            acc = [(a + s) & 0xFFFF for a, s in zip(acc, steps)]
    return entries


def env_with(**changes):
    env = dict(os.environ, TUNNEL_DISPLAY="none", TUNNEL_FPS="70")
    env.pop("TUNNEL_TRACE_ALL", None)
    env.update(changes)
    return env


@unittest.skipUnless(BIN and RECORD, "TUNNEL_BIN or TUNNEL_RECORD_BIN not set")
class TraceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.texture = os.path.join(self.tmp.name, "three.ppm")
        three_colour_texture(self.texture)
        self.trace = os.path.join(self.tmp.name, "trace.txt")

    def tearDown(self):
        self.tmp.cleanup()

    def lines(self):
        with open(self.trace) as f:
            return f.read().splitlines()

    def test_a_whole_short_run(self):
        # A key after half a second of frames at 70 a second.
        proc = subprocess.Popen([BIN, self.texture], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env_with(TUNNEL_TRACE=self.trace))
        time.sleep(0.5)
        proc.stdin.write(b"k")
        proc.stdin.close()
        err = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual((proc.wait(timeout=60), err), (0, b""))
        lines = self.lines()

        self.assertEqual(lines[0], "power on: display none, 70 frames a second")
        self.assertEqual(lines[1], "start-up: int 0x31 ax=0x0300 real-mode interrupt 0x10 "
                         "(bh=0x00 cx=0x0000), registers eax=0x00000013, rest 0: BIOS set video "
                         "mode 0x13 (320x200 graphics, 256 colours): done, registers back "
                         "unchanged")
        self.assertEqual(lines[2], "start-up: int 0x31 ax=0x0800 map physical 0x000A0000, 64000 "
                         "bytes (bx:cx=0x000A:0x0000 si:di=0x0000:0xFA00): linear 0x00400000 "
                         "(bx:cx=0x0040:0x0000)")

        # Exactly the palette: one index write and one triple per entry.
        palette = shade_palette(COLOURS)
        self.assertEqual(len(palette), 255)
        dac = []
        for i, (r, g, b) in enumerate(palette):
            r6, g6, b6 = r >> 2, g >> 2, b >> 2
            dac.append("start-up: port 0x3C8 <- 0x%02X: DAC write index %d" % (i, i))
            dac.append("start-up: port 0x3C9 <- 0x%02X 0x%02X 0x%02X: DAC entry %d = (%d, %d, %d)"
                       % (r6, g6, b6, i, r6, g6, b6))
        self.assertEqual(lines[3:3 + len(dac)], dac)
        rest = lines[3 + len(dac):]
        self.assertEqual(rest[0], "start-up: console: no key")

        # Three frames in full, one run, the last frame with the key.
        for k in range(3):
            self.assertEqual(rest[1 + 2 * k:3 + 2 * k],
                             ["frame %d: %s" % (k, COPY), "frame %d: console: no key" % k])
        run = re.fullmatch(r"frames 3 to (\d+): %s, console: no key" % COPY, rest[7])
        self.assertIsNotNone(run, rest[7])
        last = int(run.group(1)) + 1
        self.assertGreater(last, 10)
        self.assertEqual(rest[8:10], ["frame %d: %s" % (last, COPY),
                                      "frame %d: console: key waiting" % last])

        # Back to text mode and the mapping freed; the end and the summary.
        self.assertEqual(rest[10], "shutdown: int 0x31 ax=0x0300 real-mode interrupt 0x10 "
                         "(bh=0x00 cx=0x0000), registers eax=0x00000003, rest 0: BIOS set video "
                         "mode 0x03 (80x25 text, 16 colours): done, registers back unchanged")
        self.assertEqual(rest[11], "shutdown: int 0x31 ax=0x0801 free mapping at linear "
                         "0x00400000 (bx:cx=0x0040:0x0000): freed")
        frames = last + 1
        self.assertEqual(rest[12], "end: a key was waiting after %d frames" % frames)
        self.assertEqual(rest[13], "summary: requests: 2 int 0x31 ax=0x0300, 1 ax=0x0800, 1 "
                         "ax=0x0801, 0 other int 0x31, 255 port 0x3C8, 765 port 0x3C9, 0 other "
                         "ports, %d frame copies, %d console questions; 0 refused"
                         % (frames, frames + 1))
        summary = re.fullmatch(r"summary: %d bytes copied, 255 palette entries programmed, %d "
                               r"frames drawn, (\d+\.\d{3}) s in mode 0x13"
                               % (64000 * frames, frames), rest[14])
        self.assertIsNotNone(summary, rest[14])
        self.assertGreater(float(summary.group(1)), 0.3)
        self.assertEqual(rest[15:], ["power off"])

    def test_the_recorder_traces_its_frames_and_standard_error_takes_a_trace(self):
        out = os.path.join(self.tmp.name, "t.gif")
        done = subprocess.run([RECORD, "-n", "6", "-o", out, self.texture],
                              env=env_with(TUNNEL_TRACE="-"), stdin=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 0)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(lines[0], "power on: display capture, unpaced")
        self.assertIn("frames 3 to 4: %s, console: no key" % COPY, lines)
        self.assertIn("frame 5: console: key waiting", lines)
        self.assertEqual(lines[-1], "power off")
        self.assertTrue(os.path.exists(out))

    def test_a_trace_that_cannot_be_opened_is_one_line_and_status_2(self):
        bad = os.path.join(self.tmp.name, "no-such-dir", "trace.txt")
        for program in (BIN, RECORD):
            with self.subTest(program=program):
                done = subprocess.run([program, self.texture], env=env_with(TUNNEL_TRACE=bad),
                                      stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      cwd=self.tmp.name, timeout=120)
                err = done.stderr.decode()
                self.assertEqual(done.returncode, 2)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn("TUNNEL_TRACE", err)
                self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "t.gif")))

    def test_a_closed_standard_error_keeps_the_programs_messages_out_of_the_trace(self):
        missing = os.path.join(self.tmp.name, "missing.ppm")
        done = subprocess.run([BIN, missing], env=env_with(TUNNEL_TRACE=self.trace),
                              stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=lambda: os.close(2), timeout=120)
        self.assertEqual(done.returncode, 1)
        lines = self.lines()
        self.assertTrue(lines[0].startswith("power on: "), lines[:2])
        self.assertFalse([line for line in lines if "texture" in line], lines)
        self.assertEqual(lines[-1], "power off")

    def test_a_failed_start_up_shows_where_it_stopped(self):
        missing = os.path.join(self.tmp.name, "missing.ppm")
        done = subprocess.run([BIN, missing], env=env_with(TUNNEL_TRACE=self.trace),
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 1)
        self.assertIn("end: stopped during start-up, before any request of the machine",
                      self.lines())

    def test_a_signal_leaves_the_trace_so_far(self):
        proc = subprocess.Popen([BIN, self.texture], stdin=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env_with(TUNNEL_TRACE=self.trace))
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=60), -signal.SIGTERM)
        proc.stdin.close()
        lines = self.lines()
        self.assertIn("frame 2: console: no key", lines)
        self.assertRegex(lines[-2], r"^frames 3 to \d+ so far: %s, console: no key$" % COPY)
        self.assertRegex(lines[-1], r"^signal %d during frame \d+$" % signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
