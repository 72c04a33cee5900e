"""The programs under a hostile user: limits and signals meeting the trace."""

import ctypes
import os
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


if __name__ == "__main__":
    if not BIN or not RECORD:
        sys.exit("TUNNEL_BIN and TUNNEL_RECORD_BIN must name the built programs")
    unittest.main()
