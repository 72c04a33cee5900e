"""Both programs started with some of standard input, output and error
closed: each closed one is /dev/null, so no file they open takes its place
and no message lands in a recording."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

from support import (DEFAULT, RECORD_BIN, TempDirTest, dies_with_this_test, gif_summary,
                     png_chunks, wait_for_frames)

BIN = os.environ.get("TUNNEL_BIN", "")


def closing(fds):
    def close():
        for fd in fds:
            os.close(fd)
    return close


def links(pid, fds):
    """What each descriptor of the process refers to (None while closed)."""
    found = []
    for fd in fds:
        try:
            found.append(os.readlink("/proc/%d/fd/%d" % (pid, fd)))
        except FileNotFoundError:
            found.append(None)
    return found


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


@unittest.skipUnless(BIN and RECORD_BIN and os.path.isdir("/proc/self/fd"),
                     "programs or /proc not there")
class DescriptorTest(TempDirTest):
    def test_recording_with_closed_descriptors(self):
        # Ctrl-C prints a line at the end, with the GIF on its own
        # descriptor; the GIF stays whole.
        for closed in [(2,), (0, 2), (0, 1, 2)]:
            with self.subTest(closed=closed):
                work = tempfile.mkdtemp(dir=self.dir)
                proc = subprocess.Popen([RECORD_BIN, "-n", "1000000", "-o", "big.gif", DEFAULT],
                                        cwd=work,
                                        preexec_fn=dies_with_this_test(closing(closed)))
                self.addCleanup(lambda proc=proc: proc.poll() is None and (proc.kill(),
                                                                            proc.wait()))
                self.assertTrue(wait_for_frames(proc, work))
                self.assertEqual(links(proc.pid, closed), ["/dev/null"] * len(closed))
                self.assertNotIn(None, links(proc.pid, closed))
                self.assertEqual(proc.poll(), None)
                proc.send_signal(signal.SIGINT)
                self.assertEqual(proc.wait(timeout=60), 130)
                self.assertEqual(os.listdir(work), ["big.gif"])
                frames, loops, _ = gif_summary(os.path.join(work, "big.gif"))
                self.assertGreater(frames, 0)
                self.assertTrue(loops)

    def test_failed_series_with_closed_stderr(self):
        # Frame 1's name is taken by a folder: the run fails with a message,
        # frame 0 stays whole.
        os.mkdir(os.path.join(self.dir, "f1.png"))
        done = subprocess.run([RECORD_BIN, "-n", "3", "-o", "f%d.png", DEFAULT], cwd=self.dir,
                              stdin=subprocess.DEVNULL, preexec_fn=closing((2,)), timeout=300)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(sorted(os.listdir(self.dir)), ["f0.png", "f1.png"])
        chunks = png_chunks(os.path.join(self.dir, "f0.png"))
        self.assertIn("IEND", chunks)

    def test_demo_with_closed_descriptors(self):
        env = dict(os.environ, TUNNEL_DISPLAY="none", TUNNEL_FPS="0")
        # Standard error closed: /dev/null while it runs; a byte ends it.
        proc = subprocess.Popen([BIN, DEFAULT], stdin=subprocess.PIPE, env=env,
                                stdout=subprocess.DEVNULL,
                                preexec_fn=dies_with_this_test(closing((2,))))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        try:
            self.assertTrue(wait_for(lambda: links(proc.pid, (2,)) == ["/dev/null"], 10))
        finally:
            proc.stdin.write(b"q")
            proc.stdin.close()
        self.assertEqual(proc.wait(timeout=60), 0)
        # Standard input closed: /dev/null, whose end is the key.
        done = subprocess.run([BIN, DEFAULT], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, preexec_fn=closing((0,)), timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))


if __name__ == "__main__":
    unittest.main()
