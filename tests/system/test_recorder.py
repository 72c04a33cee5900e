"""The recorder program tunnel-record as a user runs it: its options, its
outputs (looping GIF, PNG and PPM frame series) and its exit statuses."""

import os
import pty
import signal
import struct
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("TUNNEL_RECORD_BIN", "")
SOURCE = os.environ.get("TUNNEL_SOURCE_DIR", os.getcwd())
DEFAULT = os.path.join(SOURCE, "data", "wall2.ppm")


def record(args, cwd, **env_changes):
    env = dict(os.environ, **env_changes)
    done = subprocess.run([BIN, *args], cwd=cwd, stdin=subprocess.DEVNULL, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def gif_summary(path):
    """Frame count, whether it loops forever, and each frame's delay."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:6] == b"GIF89a", data[:6]
    width, height, flags = struct.unpack("<HHB", data[6:11])
    assert (width, height) == (320, 200)
    pos = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)

    def skip_sub_blocks(pos):
        blocks = []
        while data[pos]:
            blocks.append(data[pos + 1:pos + 1 + data[pos]])
            pos += 1 + data[pos]
        return pos + 1, blocks

    frames, loops, delays = 0, False, []
    while data[pos] != 0x3B:
        if data[pos] == 0x21:
            label = data[pos + 1]
            pos, blocks = skip_sub_blocks(pos + 2)
            if label == 0xFF and blocks[:2] == [b"NETSCAPE2.0", b"\x01\x00\x00"]:
                loops = True
            if label == 0xF9:
                delays.append(struct.unpack("<H", blocks[0][1:3])[0])
        elif data[pos] == 0x2C:
            x, y, w, h, local = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
            assert (x, y, w, h) == (0, 0, 320, 200)
            pos += 10 + (3 << ((local & 7) + 1) if local & 0x80 else 0)
            pos, _ = skip_sub_blocks(pos + 1)
            frames += 1
        else:
            raise AssertionError("unexpected GIF block 0x%02x" % data[pos])
    return frames, loops, delays


def png_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, pos = {}, 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.setdefault(kind.decode(), data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return chunks


@unittest.skipUnless(BIN, "TUNNEL_RECORD_BIN not set")
class RecorderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_help(self):
        status, out, err = record(["--help"], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: tunnel-record "), out)
        self.assertEqual(os.listdir(self.dir), [])

    def test_default_gif_loops_with_the_delay(self):
        # The recorder makes its own machine: the demo's variables do not
        # change what it records.
        status, out, err = record(["-n", "3", DEFAULT], self.dir, TUNNEL_FPS="abc",
                                  TUNNEL_DISPLAY="bogus")
        self.assertEqual((status, out, err), (0, "", ""))
        self.assertEqual(os.listdir(self.dir), ["tunnel.gif"])
        self.assertEqual(gif_summary(os.path.join(self.dir, "tunnel.gif")), (3, True, [3, 3, 3]))
        status, _, err = record(["--frames=2", "--delay=9", "--output=b.gif", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(gif_summary(os.path.join(self.dir, "b.gif")), (2, True, [9, 9]))

    def test_frame_series(self):
        status, _, err = record(["-n", "2", "-o", "f%03d.png", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        status, _, err = record(["-n", "2", "-o", "g%d.ppm", "--", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["f000.png", "f001.png", "g0.ppm", "g1.ppm"])
        chunks = png_chunks(os.path.join(self.dir, "f000.png"))
        width, height, depth, colour_type = struct.unpack(">IIBB", chunks["IHDR"][:10])
        self.assertEqual((width, height, depth, colour_type), (320, 200, 8, 3))
        self.assertEqual(len(chunks["PLTE"]), 768)
        self.assertEqual(struct.unpack(">IIB", chunks["pHYs"]), (6, 5, 0))
        with open(os.path.join(self.dir, "g1.ppm"), "rb") as f:
            ppm = f.read()
        self.assertTrue(ppm.startswith(b"P6\n320 200\n255\n"))
        self.assertEqual(len(ppm), 15 + 320 * 200 * 3)

    def test_interrupted_recording_leaves_no_partial_file(self):
        # Each case: the output, and what may stay behind besides nothing
        # (complete frames of a series stay; no hidden temporary ever does).
        for output in ["big.gif", "p%06d.ppm"]:
            for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
                with self.subTest(output=output, signal=sig.name):
                    work = tempfile.mkdtemp(dir=self.dir)
                    proc = subprocess.Popen([BIN, "-n", "1000000", "-o", output, DEFAULT], cwd=work,
                                            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    deadline = time.monotonic() + 60
                    while not os.listdir(work) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    time.sleep(0.2)
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(timeout=60), -sig)
                    left = os.listdir(work)
                    self.assertEqual([name for name in left if name.startswith(".")], [])
                    if output.endswith(".gif"):
                        self.assertEqual(left, [])

    def test_progress_shows_on_a_terminal(self):
        master, slave = pty.openpty()
        try:
            done = subprocess.run([BIN, "-n", "2", DEFAULT], cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=slave, timeout=300)
            os.close(slave)
            slave = -1
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(shown.replace(b"\r\n", b"\n"),
                         b"\rrecording frame 1/2\rrecording frame 2/2\n")

    def test_start_up_failures_are_the_demos(self):
        # Without a texture argument the demo's default path is used, and it
        # is not there in an empty directory.
        status, _, err = record(["-n", "2"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(err, "failed to open texture: data/wall2.ppm\n"
                              "failed to load texture: data/wall2.ppm\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_bad_command_lines_and_outputs_are_status_2(self):
        cases = [
            ["--bogus"], ["-x"], ["-n"], ["-n", "0"], ["-n", "abc"], ["-n", "-5"],
            ["-n", "1000001"], ["--frames="], ["--delay", "0"], ["--delay", "65536"],
            ["-o"], ["-o", ""], [DEFAULT, DEFAULT], ["-o", "x.txt", DEFAULT],
            ["-o", "f%d%d.png", DEFAULT], ["-o", "f%s.png", DEFAULT],
            ["-o", "/nonexistent-dir/x.gif", DEFAULT],
            ["-o", "/nonexistent-dir/f%d.png", DEFAULT],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = record(args, self.dir)
                self.assertEqual(status, 2)
                self.assertTrue(err.startswith("tunnel-record: "), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
