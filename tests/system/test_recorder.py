"""The recorder program tunnel-record as a user runs it: its options, its
outputs (looping GIF, PNG and PPM frame series) and its exit statuses."""

import json
import os
import pty
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from support import (DEFAULT, RECORD_BIN as BIN, TempDirTest, assert_refused,
                     dies_with_this_test, gif_summary, png_chunks, record, wait_for_frames)


@unittest.skipUnless(BIN, "TUNNEL_RECORD_BIN not set")
class RecorderTest(TempDirTest):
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

    def start_long_recording(self, output, preexec_fn=None, **popen_args):
        """A recording of a million frames in a fresh folder, once some
        frames are on disk."""
        work = tempfile.mkdtemp(dir=self.dir)
        proc = subprocess.Popen([BIN, "-n", "1000000", "-o", output, DEFAULT], cwd=work,
                                stdin=subprocess.DEVNULL,
                                preexec_fn=dies_with_this_test(preexec_fn), **popen_args)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.assertTrue(wait_for_frames(proc, work), "no frames recorded after 60 s")
        return proc, work

    def test_signals_that_end_a_recording_leave_nothing_half_written(self):
        # Each signal whose default action ends the program: it ends by that
        # signal with no hidden temporary left. Complete frames of a series
        # stay; an unfinished GIF does not. A second Ctrl-C is the unit
        # tests' (two at once would arrive as one).
        signals = [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGXFSZ,
                   signal.SIGPIPE, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                   signal.SIGVTALRM, signal.SIGPROF, signal.SIGRTMIN]
        cases = [(output, sig) for output in ["big.gif", "p%06d.ppm"] for sig in signals]
        for first in range(0, len(cases), 6):
            batch = cases[first:first + 6]
            running = [self.start_long_recording(output, stderr=subprocess.DEVNULL)
                       for output, _ in batch]
            for (output, sig), (proc, work) in zip(batch, running):
                proc.send_signal(sig)
            for (output, sig), (proc, work) in zip(batch, running):
                with self.subTest(output=output, signal=sig.name):
                    self.assertEqual(proc.wait(timeout=60), -sig)
                    left = os.listdir(work)
                    self.assertEqual([name for name in left if name.startswith(".")], [])
                    if output.endswith(".gif"):
                        self.assertEqual(left, [])

    def test_a_signal_ignored_at_start_stays_ignored(self):
        def ignore():
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGUSR1, signal.SIG_IGN)
        proc, work = self.start_long_recording("big.gif", stderr=subprocess.DEVNULL,
                                               preexec_fn=ignore)
        proc.send_signal(signal.SIGINT)
        proc.send_signal(signal.SIGUSR1)
        time.sleep(0.3)
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=60), -signal.SIGTERM)
        self.assertEqual(os.listdir(work), [])

    def test_ctrl_c_keeps_the_frames_recorded_so_far(self):
        # The first Ctrl-C ends the recording after the frame in progress: a
        # whole looping GIF, or whole frame files, of what was recorded, one
        # line saying how many, and status 130.
        for output in ["big.gif", "p%06d.ppm"]:
            with self.subTest(output=output):
                proc, work = self.start_long_recording(output, stderr=subprocess.PIPE)
                proc.send_signal(signal.SIGINT)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 130)
                match = re.fullmatch(rb"tunnel-record: interrupted, (\d+) of 1000000 frames kept\n",
                                     err)
                self.assertTrue(match, err)
                kept = int(match.group(1))
                self.assertGreater(kept, 0)
                left = sorted(os.listdir(work))
                if output.endswith(".gif"):
                    self.assertEqual(left, ["big.gif"])
                    frames, loops, delays = gif_summary(os.path.join(work, "big.gif"))
                    self.assertEqual((frames, loops, set(delays)), (kept, True, {3}))
                else:
                    self.assertEqual(left, ["p%06d.ppm" % n for n in range(kept)])
                    for name in left:
                        self.assertEqual(os.path.getsize(os.path.join(work, name)),
                                         15 + 320 * 200 * 3, name)

    def test_file_size_limit_is_a_write_error_that_keeps_the_old_files(self):
        # 100 KiB: less than one PPM frame, less than a GIF of 100 frames.
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, 100 * 1024))
        for output, old_names, failing in [("t.gif", ["t.gif"], "t.gif"),
                                           ("f%d.ppm", ["f0.ppm", "f1.ppm"], "f0.ppm")]:
            with self.subTest(output=output):
                work = tempfile.mkdtemp(dir=self.dir)
                for name in old_names:
                    with open(os.path.join(work, name), "wb") as f:
                        f.write(b"old " + name.encode())
                done = subprocess.run([BIN, "-n", "100", "-o", output, DEFAULT], cwd=work,
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      preexec_fn=limit, timeout=300)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode(),
                                 "tunnel-record: cannot write %s: File too large\n" % failing)
                self.assertEqual(sorted(os.listdir(work)), old_names)
                for name in old_names:
                    with open(os.path.join(work, name), "rb") as f:
                        self.assertEqual(f.read(), b"old " + name.encode())

    def test_full_disk_keeps_complete_frames_and_every_older_file(self):
        # A 1 MiB tmpfs in a mount namespace of its own (as root, or as a
        # user namespace's root): five new frames fit, the sixth does not.
        # Frames 0 to 4 are the new ones, complete; 5 to 9 are still the
        # earlier run's; nothing is half-written.
        inside = (
            "import json, os, subprocess, sys\n"
            "where, recorder, texture = sys.argv[1:4]\n"
            "if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', where],\n"
            "                  capture_output=True).returncode != 0:\n"
            "    sys.exit(77)\n"
            "for n in range(10):\n"
            "    with open(os.path.join(where, 'f%d.ppm' % n), 'wb') as f:\n"
            "        f.write(b'old frame %d' % n)\n"
            "done = subprocess.run([recorder, '-n', '10', '-o', 'f%d.ppm', texture], cwd=where,\n"
            "                      stdin=subprocess.DEVNULL, capture_output=True)\n"
            "files = {}\n"
            "for name in os.listdir(where):\n"
            "    with open(os.path.join(where, name), 'rb') as f:\n"
            "        data = f.read()\n"
            "    files[name] = [len(data), data[:16].decode('latin-1')]\n"
            "print(json.dumps([done.returncode, done.stderr.decode(), files]))\n")
        where = tempfile.mkdtemp(dir=self.dir)
        unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
        try:
            done = subprocess.run([*unshare, sys.executable, "-c", inside, where, BIN, DEFAULT],
                                  capture_output=True, timeout=300)
        except FileNotFoundError:
            self.skipTest("no unshare")
        if done.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %r" % done.stderr)
        status, err, files = json.loads(done.stdout)
        self.assertEqual(status, 2)
        self.assertEqual(err, "tunnel-record: cannot write f5.ppm: No space left on device\n")
        self.assertEqual(sorted(files), ["f%d.ppm" % n for n in range(10)])
        for n in range(5):
            self.assertEqual(files["f%d.ppm" % n][0], 15 + 320 * 200 * 3)
            self.assertTrue(files["f%d.ppm" % n][1].startswith("P6\n320 200\n255\n"))
        for n in range(5, 10):
            self.assertEqual(files["f%d.ppm" % n], [11, "old frame %d" % n])

    def test_output_names_as_given(self):
        # A '%' that is not the frame number is part of the name; "%%" is one
        # '%'. A name of 255 bytes works. A replaced file, even a read-only
        # one in a writable folder, keeps its permission bits.
        os.mkdir(os.path.join(self.dir, "a%b"))
        long_name = "x" * 251 + ".gif"
        read_only = os.path.join(self.dir, "ro.gif")
        with open(read_only, "wb") as f:
            f.write(b"old")
        os.chmod(read_only, 0o400)
        for output, made in [("100%.gif", "100%.gif"), ("a%b/x.gif", "a%b/x.gif"),
                             ("50%%.gif", "50%.gif"), (long_name, long_name),
                             ("ro.gif", "ro.gif")]:
            with self.subTest(output=output):
                status, _, err = record(["-n", "2", "-o", output, DEFAULT], self.dir)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(gif_summary(os.path.join(self.dir, made)), (2, True, [3, 3]))
        self.assertEqual(os.stat(read_only).st_mode & 0o7777, 0o400)
        status, _, err = record(["-n", "2", "-o", "%%%03d%%.png", DEFAULT], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted(["100%.gif", "a%b", "50%.gif", long_name, "ro.gif",
                                 "%000%.png", "%001%.png"]))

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
                assert_refused(self, args)


if __name__ == "__main__":
    unittest.main()
