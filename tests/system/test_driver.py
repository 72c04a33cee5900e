"""The demo program as a user runs it: texture path handling, start-up
failures with their lines and status, the end of the run by a key, and the
emulated PC's environment variables."""

import os
import subprocess
import time
import unittest

from support import DEFAULT, SOURCE, TempDirTest

BIN = os.environ.get("TUNNEL_BIN", "")
MAKE_WALL = os.environ.get("TUNNEL_MAKE_WALL_BIN", "")


def run(args=(), cwd=SOURCE, stdin=subprocess.DEVNULL, **env_changes):
    env = dict(os.environ, TUNNEL_DISPLAY="none", TUNNEL_FPS="0")
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    done = subprocess.run([BIN, *args], cwd=cwd, stdin=stdin, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stderr.decode()


def failed_lines(path, loader_line="failed to open texture: %s\n"):
    return loader_line % path + "failed to load texture: %s\n" % path


@unittest.skipUnless(BIN, "TUNNEL_BIN not set")
class DriverTest(TempDirTest):
    def fixture(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_default_path_is_relative_to_the_current_directory(self):
        self.assertEqual(run(), (0, ""))
        self.assertEqual(run(cwd=self.dir), (1, failed_lines("data/wall2.ppm")))

    def test_only_the_first_argument_is_the_path(self):
        missing = os.path.join(self.dir, "missing.ppm")
        self.assertEqual(run([missing, DEFAULT]), (1, failed_lines(missing)))
        self.assertEqual(run([DEFAULT, missing]), (0, ""))
        # Used as typed: a relative path stays relative in the messages.
        self.assertEqual(run(["./nothing here.ppm"]), (1, failed_lines("./nothing here.ppm")))

    def test_bad_textures_give_two_lines_and_status_1(self):
        texels = bytes([60, 70, 80, 90, 100, 110])
        invalid = "invalid pixmap: %s\n"
        cases = [
            ("plain.ppm", b"P3\n2 1\n255\n" + texels, invalid),
            ("comment.ppm", b"P6\n# made by hand\n2 1\n255\n" + texels, invalid),
            ("maxval15.ppm", b"P6\n2 1\n15\n" + texels, invalid),
            ("width0.ppm", b"P6\n0 1\n255\n" + texels, invalid),
            ("huge.ppm", b"P6\n99999999999999999999 1\n255\n" + texels, invalid),
            ("short.ppm", b"P6\n2 1\n255\n" + texels[:-1], "unexpected EOF while reading: %s\n"),
        ]
        for name, data, loader_line in cases:
            with self.subTest(name):
                path = self.fixture(name, data)
                self.assertEqual(run([path]), (1, failed_lines(path, loader_line)))
        # One more byte makes the short one whole.
        self.assertEqual(run([self.fixture("whole.ppm", b"P6\n2 1\n255\n" + texels)]), (0, ""))

    def test_a_waiting_key_ends_the_demo_and_is_never_read(self):
        key = self.fixture("keys", b"xyz")
        with open(key, "rb") as stdin:
            self.assertEqual(run(stdin=stdin), (0, ""))
            self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), 0)

    def test_paced_run_lasts_until_the_key(self):
        start = time.monotonic()
        done = subprocess.run("sleep 1 | \"$TUNNEL_BIN\"", shell=True, cwd=SOURCE,
                              env=dict(os.environ, TUNNEL_BIN=BIN, TUNNEL_DISPLAY="none"),
                              stderr=subprocess.PIPE, timeout=60)
        elapsed = time.monotonic() - start
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertGreaterEqual(elapsed, 0.8)

    def test_bad_environment_is_one_line_and_status_2(self):
        for name, value in [("TUNNEL_FPS", "abc"), ("TUNNEL_FPS", "1001"),
                            ("TUNNEL_DISPLAY", "bogus"), ("TUNNEL_DISPLAY", "capture"),
                            ("TUNNEL_DISPLAY", "None"), ("TUNNEL_DISPLAY", "window "),
                            ("TUNNEL_SCALE", "linear"), ("TUNNEL_SCALE", "Sharp")]:
            with self.subTest(name=name, value=value):
                status, err = run(**{name: value})
                self.assertEqual(status, 2)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.endswith("\n") and name in err, err)

    def test_automatic_choice_without_desktop_or_terminal_shows_nothing(self):
        # Standard input a pipe, no desktop named: the window and the terminal
        # are passed over without a word, and the end of input is the key.
        status, err = run(TUNNEL_DISPLAY=None, DISPLAY=None, WAYLAND_DISPLAY=None)
        self.assertEqual((status, err), (0, ""))

    @unittest.skipUnless(MAKE_WALL, "TUNNEL_MAKE_WALL_BIN not set")
    def test_default_texture_is_what_make_wall_draws(self):
        out = os.path.join(self.dir, "wall.ppm")
        subprocess.run([MAKE_WALL, out], check=True, timeout=60)
        with open(out, "rb") as made, open(DEFAULT, "rb") as committed:
            self.assertEqual(made.read(), committed.read())


if __name__ == "__main__":
    unittest.main()
