"""The programs under a hostile user: limits and signals meeting the trace."""

import ctypes
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.environ.get("TUNNEL_BIN", "")
RECORD = os.environ.get("TUNNEL_RECORD_BIN", "")
SOURCE = os.environ.get("TUNNEL_SOURCE_DIR", os.getcwd())
DEFAULT = os.path.join(SOURCE, "data", "wall2.ppm")


def child_setup(file_limit=None):
    """A preexec_fn: killed with this test, Ctrl-C and Ctrl-\\ at their
    defaults (as a shell's foreground job has them), and an optional file-size
    limit in bytes."""
    def prepare():
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGQUIT, signal.SIG_DFL)
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return prepare


def read_lines(path):
    with open(path, errors="replace") as f:
        return f.read().splitlines()


class FileSizeLimit(unittest.TestCase):
    def test_a_trace_past_the_limit_is_one_line_and_status_1(self):
        # The start-up alone writes about 30 kB of trace; the limit's signal
        # must not end the demo before it can say so.
        with tempfile.TemporaryDirectory() as work:
            trace = os.path.join(work, "trace.txt")
            env = dict(os.environ, TUNNEL_TRACE=trace, TUNNEL_DISPLAY="none")
            done = subprocess.run([BIN, DEFAULT], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                                  preexec_fn=child_setup(file_limit=20000))
            err = done.stderr.decode()
            self.assertEqual(done.returncode, 1, err)
            self.assertEqual(err, "tunnel: cannot write the trace to %s: File too large\n" % trace)
            self.assertEqual(os.path.getsize(trace), 20000)
            self.assertTrue(read_lines(trace)[0].startswith("power on: display none"))


def frames_told(lines):
    """Every frame number the trace's frame lines tell of, in order, once for
    each line or run that names it."""
    told = []
    for line in lines:
        run = re.match(r"frames (\d+) to (\d+)( so far)?: ", line)
        single = re.match(r"frame (\d+): ", line)
        if run:
            told.extend(range(int(run.group(1)), int(run.group(2)) + 1))
        elif single and (not told or told[-1] != int(single.group(1))):
            told.append(int(single.group(1)))
    return told


class TracedRecording(unittest.TestCase):
    def record_until_signal(self, work, output, sig):
        trace = os.path.join(work, "trace.txt")
        env = dict(os.environ, TUNNEL_TRACE=trace)
        proc = subprocess.Popen([RECORD, "-n", "100000", "-o", output, DEFAULT], cwd=work, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=child_setup())
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            # Frames 0 to 2 reach the file within half a second of frames.
            if os.path.exists(trace) and "frame 2: console: no key" in open(trace).read():
                break
            time.sleep(0.02)
        time.sleep(0.2)
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=120)
        return proc.returncode, err.decode(), read_lines(trace)

    def test_ctrl_c_finishes_file_and_trace_and_kill_leaves_a_readable_trace(self):
        for output, sig in [("a.gif", signal.SIGINT), ("a.mp4", signal.SIGINT),
                            ("a.gif", signal.SIGTERM)]:
            with self.subTest(output=output, signal=sig), tempfile.TemporaryDirectory() as work:
                status, err, lines = self.record_until_signal(work, output, sig)
                left = sorted(os.listdir(work))
                told = frames_told(lines)
                self.assertEqual(told, list(range(len(told))), "each frame told once, in order")
                signal_lines = [l for l in lines if l.startswith("signal ")]
                self.assertEqual(len(signal_lines), 1, signal_lines)
                self.assertRegex(signal_lines[0], r"^signal %d during frame \d+$" % sig)
                if sig == signal.SIGINT:
                    self.assertEqual(status, 130, err)
                    kept = re.fullmatch(r"tunnel-record: interrupted, (\d+) of 100000 frames kept\n",
                                        err)
                    self.assertIsNotNone(kept, err)
                    self.assertEqual(left, sorted([output, "trace.txt"]))
                    # The frame in progress when the signal came is finished
                    # and kept; a signal that lands after a frame was kept
                    # but before the next is drawn lets that one be drawn
                    # (and told) without being kept.
                    ends = [l for l in lines if l.startswith("end: a key was waiting after ")]
                    self.assertEqual(len(ends), 1, ends)
                    drawn = int(re.fullmatch(r"end: a key was waiting after (\d+) frames",
                                             ends[0]).group(1))
                    self.assertIn(drawn - int(kept.group(1)), (0, 1), (ends[0], err))
                    self.assertEqual(lines[-1], "power off")
                    self.assertEqual(len(told), drawn)
                else:
                    self.assertEqual(status, -sig, err)
                    self.assertEqual(left, ["trace.txt"])
                    self.assertEqual(lines[-1], signal_lines[0])


class LongNames(unittest.TestCase):
    def test_a_name_longer_than_the_folder_takes_is_refused_before_recording(self):
        # Each is written under a short temporary name; the real one (for a
        # series, its last frame's) is 256 bytes, one more than the folder takes.
        cases = [("a" * 252 + ".mp4", "a" * 252 + ".mp4"),
                 ("a" * 251 + ".webm", "a" * 251 + ".webm"),
                 ("a" * 251 + "%%.gif", "a" * 251 + "%.gif"),
                 ("a" * 249 + "%d.ppm", "a" * 249 + "139.ppm")]
        for output, longest in cases:
            self.assertEqual(len(longest), 256)
            with self.subTest(output=output), tempfile.TemporaryDirectory() as work:
                trace = os.path.join(work, "trace.txt")
                env = dict(os.environ, TUNNEL_TRACE=trace)
                done = subprocess.run([RECORD, "-n", "140", "-o", output, DEFAULT], cwd=work,
                                      env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=300,
                                      preexec_fn=child_setup())
                err = done.stderr.decode()
                self.assertEqual(done.returncode, 2, err)
                self.assertEqual(err, "tunnel-record: cannot write %s: File name too long\n"
                                 % longest)
                self.assertEqual(os.listdir(work), ["trace.txt"])
                # Refused as the recorder opened, before the demo drew a frame.
                self.assertEqual(read_lines(trace), ["power on: display capture could not open",
                                                     "power off: the machine never ran"])


if __name__ == "__main__":
    if not BIN or not RECORD:
        sys.exit("TUNNEL_BIN and TUNNEL_RECORD_BIN must name the built programs")
    unittest.main()
