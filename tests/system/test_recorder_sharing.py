"""tunnel-record's recordings made to be shared, as a user makes them: the
seamless loop by default, every K-th frame, enlarged frames with their pixel
shape, and MP4 and WebM videos; bad options and interruptions."""

import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from support import (DEFAULT, RECORD_BIN as BIN, TempDirTest, assert_refused, gif_screen,
                     record)


def mp4_boxes(path):
    """The top-level box types of an MP4, in order."""
    with open(path, "rb") as f:
        data = f.read()
    boxes, pos = [], 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
        boxes.append(kind.decode("latin-1"))
        if size < 8:
            break
        pos += size
    return boxes


@unittest.skipUnless(BIN, "TUNNEL_RECORD_BIN not set")
class SharingTest(TempDirTest):
    def test_help_names_every_option(self):
        status, out, err = record(["--help"], self.dir)
        self.assertEqual((status, err), (0, ""))
        for word in ["--loop", "--step K", "--scale S", "4:3", ".mp4", ".webm", "70 frames"]:
            self.assertIn(word, out)

    def test_default_is_the_seamless_loop(self):
        # 62 frames at step 1, 31 at step 2; the GIF's aspect byte gives the
        # VGA's 5:6 pixels.
        cases = [([], "tunnel.gif", 62), (["--loop", "-o", "l.gif"], "l.gif", 62),
                 (["--step", "2", "-o", "s.gif"], "s.gif", 31),
                 (["--step=3", "-n", "5", "-o", "n.gif"], "n.gif", 5)]
        for args, name, frames in cases:
            with self.subTest(args=args):
                status, out, err = record([*args, DEFAULT], self.dir)
                self.assertEqual((status, out, err), (0, "", ""))
                self.assertEqual(gif_screen(os.path.join(self.dir, name)), (320, 200, 38, frames))

    def test_scaled_gif_has_square_pixels_at_4_to_3(self):
        status, _, err = record(["--scale", "4:3", "-n", "2", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(gif_screen(os.path.join(self.dir, "tunnel.gif")), (1600, 1200, 0, 2))
        status, _, err = record(["--scale", "2", "-n", "1", "-o", "two.gif", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(gif_screen(os.path.join(self.dir, "two.gif")), (640, 400, 38, 1))

    def test_videos(self):
        status, _, err = record(["-n", "3", "-o", "v.mp4", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        # The index (moov) before the pictures (mdat): it plays while loading.
        boxes = mp4_boxes(os.path.join(self.dir, "v.mp4"))
        self.assertEqual(boxes[0], "ftyp")
        self.assertLess(boxes.index("moov"), boxes.index("mdat"))
        status, _, err = record(["-n", "3", "--step", "2", "-o", "V.WEBM", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        with open(os.path.join(self.dir, "V.WEBM"), "rb") as f:
            self.assertEqual(f.read(4), b"\x1a\x45\xdf\xa3")
        self.assertEqual(sorted(os.listdir(self.dir)), ["V.WEBM", "v.mp4"])

    def test_interrupted_video_is_finished_or_removed(self):
        # A first Ctrl-C finishes the video of the frames so far (status 130);
        # kill leaves nothing, no temporary either.
        for output, sig, status in [("big.mp4", signal.SIGINT, 130),
                                    ("big.webm", signal.SIGINT, 130),
                                    ("big.mp4", signal.SIGTERM, -signal.SIGTERM),
                                    ("big.webm", signal.SIGTERM, -signal.SIGTERM)]:
            with self.subTest(output=output, signal=sig):
                work = tempfile.mkdtemp(dir=self.dir)
                proc = subprocess.Popen([BIN, "-n", "1000000", "-o", output, DEFAULT], cwd=work,
                                        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while not os.listdir(work) and time.monotonic() < deadline:
                    time.sleep(0.02)
                time.sleep(0.5)
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=60), status)
                if sig != signal.SIGINT:
                    self.assertEqual(os.listdir(work), [])
                    continue
                self.assertEqual(os.listdir(work), [output])
                path = os.path.join(work, output)
                if output.endswith(".mp4"):
                    boxes = mp4_boxes(path)
                    self.assertEqual(boxes[0], "ftyp")
                    self.assertIn("moov", boxes)
                else:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(4), b"\x1a\x45\xdf\xa3")

    def test_bad_options_are_status_2_and_write_nothing(self):
        cases = [
            ["--loop", "-n", "5"], ["-n", "5", "--loop"], ["--step", "0"], ["--step", "1001"],
            ["--step", "abc"], ["--step"], ["--scale", "0"], ["--scale", "13"],
            ["--scale", "16:9"], ["--scale", ""], ["--scale", "4:3x"], ["--loop=1"],
            ["-o", "x.mkv"], ["-o", "/nonexistent-dir/x.mp4"], ["-o", "/nonexistent-dir/x.webm"],
        ]
        for args in cases:
            with self.subTest(args=args):
                assert_refused(self, [*args, DEFAULT])


if __name__ == "__main__":
    unittest.main()
