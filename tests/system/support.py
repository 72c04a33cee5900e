"""Helpers the system tests share: a fresh folder for each test, the
recorder run as a user runs it, and readers of what it writes (GIF, PNG)."""

import ctypes
import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ.get("TUNNEL_SOURCE_DIR", os.getcwd())
RECORD_BIN = os.environ.get("TUNNEL_RECORD_BIN", "")
DEFAULT = os.path.join(SOURCE, "data", "wall2.ppm")


class TempDirTest(unittest.TestCase):
    """A test case with a fresh folder, self.dir, removed after each test."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.addCleanup(self.tmp.cleanup)


def dies_with_this_test(then=None):
    """A preexec_fn: the child is killed when this test process ends, so a
    long recording never outlives a test that broke off; then runs then."""
    def prepare():
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
        if then:
            then()
    return prepare


def wait_for_frames(proc, work, seconds=60):
    """Waits until the recording in work has a few frames on disk (300 kB:
    about five GIF frames, or a PPM frame and more); False if it ended or
    took too long."""
    deadline = time.monotonic() + seconds
    while proc.poll() is None and time.monotonic() < deadline:
        size = 0
        for name in os.listdir(work):
            try:
                size += os.path.getsize(os.path.join(work, name))
            except FileNotFoundError:
                pass  # a frame's temporary, renamed meanwhile
        if size >= 300000:
            return True
        time.sleep(0.01)
    return False


def record(args, cwd, **env_changes):
    """tunnel-record run to its end in cwd, with standard input at
    /dev/null: its status, standard output and standard error."""
    env = dict(os.environ, **env_changes)
    done = subprocess.run([RECORD_BIN, *args], cwd=cwd, stdin=subprocess.DEVNULL, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def assert_refused(test, args):
    """tunnel-record run with args in test.dir ends with status 2 and one
    line saying why, and writes nothing."""
    status, _, err = record(args, test.dir)
    test.assertEqual(status, 2)
    test.assertTrue(err.startswith("tunnel-record: "), err)
    test.assertEqual(err.count("\n"), 1, err)
    test.assertEqual(os.listdir(test.dir), [])


def gif_blocks(path):
    """A GIF read block by block: a dict of the screen's width, height and
    aspect byte, each frame's (x, y, width, height), whether a NETSCAPE2.0
    block loops it forever, and each frame's delay."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:6] == b"GIF89a", data[:6]
    width, height, flags, _, aspect = struct.unpack("<HHBBB", data[6:13])
    pos = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)

    def skip_sub_blocks(pos):
        blocks = []
        while data[pos]:
            blocks.append(data[pos + 1:pos + 1 + data[pos]])
            pos += 1 + data[pos]
        return pos + 1, blocks

    gif = {"width": width, "height": height, "aspect": aspect, "frames": [], "loops": False,
           "delays": []}
    while data[pos] != 0x3B:
        if data[pos] == 0x21:
            label = data[pos + 1]
            pos, blocks = skip_sub_blocks(pos + 2)
            if label == 0xFF and blocks[:2] == [b"NETSCAPE2.0", b"\x01\x00\x00"]:
                gif["loops"] = True
            if label == 0xF9:
                gif["delays"].append(struct.unpack("<H", blocks[0][1:3])[0])
        elif data[pos] == 0x2C:
            x, y, w, h, local = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
            gif["frames"].append((x, y, w, h))
            pos += 10 + (3 << ((local & 7) + 1) if local & 0x80 else 0)
            pos, _ = skip_sub_blocks(pos + 1)
        else:
            raise AssertionError("unexpected GIF block 0x%02x" % data[pos])
    return gif


def gif_summary(path):
    """Frame count, whether it loops forever, and each frame's delay, of a
    GIF of whole 320x200 frames."""
    gif = gif_blocks(path)
    assert (gif["width"], gif["height"]) == (320, 200)
    for frame in gif["frames"]:
        assert frame == (0, 0, 320, 200), frame
    return len(gif["frames"]), gif["loops"], gif["delays"]


def gif_screen(path):
    """Screen width, height, aspect byte, and the number of frames."""
    gif = gif_blocks(path)
    return gif["width"], gif["height"], gif["aspect"], len(gif["frames"])


def png_chunks(path):
    """A PNG's chunks by type (the first of each type)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, pos = {}, 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.setdefault(kind.decode(), data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return chunks
