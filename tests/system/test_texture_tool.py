"""The texture tool as a user runs it: its verdicts on files checked against
the demo itself, pictures of every common format turned into textures that
the demo loads, the shading figures of frame 0, and failures that leave
nothing behind."""

import os
import re
import resource
import signal
import stat
import subprocess
import tempfile
import struct
import unittest
import zlib

TOOL = os.environ.get("TUNNEL_TEXTURE_BIN", "")
DEMO = os.environ.get("TUNNEL_BIN", "")


def run(args, **kwargs):
    done = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300, **kwargs)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def demo_status(path):
    env = dict(os.environ, TUNNEL_DISPLAY="none", TUNNEL_FPS="0")
    return subprocess.run([DEMO, path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=env, timeout=120).returncode


def read_p6(path):
    """Width, height and the set of colours of a P6 exactly as the tool writes it."""
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\n(\d+) (\d+)\n255\n", data)
    assert m, data[:20]
    w, h = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():]
    assert len(pixels) == 3 * w * h
    return w, h, {pixels[i:i + 3] for i in range(0, len(pixels), 3)}


def frame0_share(stdout):
    return float(re.search(r"frame 0:? ([\d.]+)% ", stdout).group(1))


@unittest.skipUnless(TOOL and DEMO, "TUNNEL_TEXTURE_BIN or TUNNEL_BIN not set")
class TextureToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        # A photo-like picture of our own: a smooth random plasma.
        self.photo = self.path("photo.png")
        subprocess.run(["convert", "-seed", "11", "-size", "160x120", "plasma:", self.photo],
                       check=True, timeout=120)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def fixture(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def magick(self, name, *options, kind=""):
        """The photo converted by ImageMagick; kind ("PPM", ...) forces the format."""
        target = (kind + ":" if kind else "") + self.path(name)
        subprocess.run(["convert", self.photo, *options, target], check=True, timeout=120)
        return self.path(name)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if n.startswith("."))

    def test_check_names_each_reason_and_agrees_with_the_demo(self):
        six = bytes([60, 70, 80, 90, 100, 110])
        cases = [
            ("16-bit", self.magick("deep.ppm", "-depth", "16", kind="PPM"),
             "16-bit PPM (maximum value 65535)"),
            ("plain", self.magick("plain.ppm", "-compress", "none", kind="PPM"),
             "plain (text) PPM, P3"),
            ("comment", self.fixture("comment.ppm", b"P6\n# made by hand\n2 1\n255\n" + six),
             "a comment in the header"),
            ("png", self.photo, "a PNG picture, not a PPM"),
            ("text", self.fixture("notes.txt", b"hello\n"), "not a PPM"),
            ("zero width", self.fixture("zero.ppm", b"P6\n0 1\n255\n"), "bad size: 0x1"),
            ("huge", self.fixture("huge.ppm", b"P6\n99999999 1\n255\n" + six), "bad size: 99999999x1"),
            ("maxval 15", self.fixture("fifteen.ppm", b"P6\n2 1\n15\n" + six), "maximum value 15"),
            ("short", self.fixture("short.ppm", b"P6\n2 1\n255\n" + six[:5]), "too short: 5 of 6"),
            ("blank first byte", self.fixture("blank.ppm", b"P6\n2 1\n255\n\x0b" + six[1:]),
             "whitespace values"),
            ("missing", self.path("missing.ppm"), "cannot open it"),
        ]
        for label, path, reason in cases:
            with self.subTest(label):
                status, out, err = run(["--check", path])
                self.assertEqual((status, err), (1, ""), out)
                self.assertEqual(out, "%s: the demo will not load it: " % path + out.split(": ", 2)[2])
                self.assertIn(reason, out)
                self.assertEqual(demo_status(path), 1)

        # Two dark colours: 128 shade levels reach all but the centre-most
        # pixels (99.8%), but a ramp's first entries stay below the DAC's
        # first step (channels under 4), so the screen shows 99.7%.
        good = self.fixture("good.ppm", b"P6 2 1\r\n255\r\n" + six)
        self.assertEqual(run(["--check", good]),
                         (0, "%s: the demo loads it\nsize: 2x1\ncolours: 2\nshade levels: 128\n"
                             "frame 0: 99.7%% of the screen not black\n" % good, ""))
        self.assertEqual(demo_status(good), 0)

    def test_check_reads_a_pipe_as_the_demo_does(self):
        # The demo loads a texture from a pipe; the check agrees with its
        # verdict on the same bytes as a file, and names what a stream is.
        six = bytes([60, 70, 80, 90, 100, 110])
        for name, data in (("good.ppm", b"P6 2 1\r\n255\r\n" + six),
                           ("short.ppm", b"P6\n2 1\n255\n" + six[:5]),
                           ("notes.txt", b"hello\n"), ("empty.ppm", b"")):
            with self.subTest(name):
                path = self.fixture(name, data)
                as_file = run(["--check", path])
                done = subprocess.run([TOOL, "--check", "/dev/stdin"], input=data,
                                      capture_output=True, timeout=120)
                self.assertEqual(done.stdout.decode().replace("/dev/stdin", path, 1), as_file[1])
                self.assertEqual((done.returncode, done.stderr), (as_file[0], b""))
        self.assertIn("not a PPM", run(["--check", "/dev/zero"])[1])

    def test_every_common_format_becomes_a_texture_the_demo_loads(self):
        inputs = [
            self.photo,
            self.magick("photo.jpg", "-quality", "90"),
            self.magick("photo.gif"),
            self.magick("photo.bmp"),
            self.magick("deep.ppm", "-depth", "16", "-comment", "sixteen bits", kind="PPM"),
            self.magick("plain.pgm", "-colorspace", "gray", "-compress", "none", "-depth", "4",
                        kind="PGM"),
        ]
        for source in inputs:
            for colours in (2, 8, 64):
                with self.subTest(source=os.path.basename(source), colours=colours):
                    out = self.path("texture.ppm")
                    status, stdout, err = run([source, out, "--colours", str(colours)])
                    self.assertEqual((status, err), (0, ""))
                    w, h, palette = read_p6(out)
                    self.assertEqual((w, h), (160, 120))
                    self.assertLessEqual(len(palette), colours)
                    self.assertGreater(len(palette), 1)
                    self.assertIn("%d colours" % len(palette), stdout)
                    self.assertEqual(demo_status(out), 0)
        self.assertEqual(self.leftovers(), [])

    def test_size_resizes_before_quantizing(self):
        out = self.path("tall.ppm")
        self.assertEqual(run([self.photo, out, "--size", "32x256"])[0], 0)
        w, h, palette = read_p6(out)
        self.assertEqual((w, h), (32, 256))
        self.assertLessEqual(len(palette), 8)

    def test_first_texel_never_starts_with_a_byte_the_loader_skips(self):
        # Half the picture (10, 200, 50), whose red byte is a line feed.
        left = bytes([10, 200, 50]) * 4 + bytes([250, 250, 250]) * 4
        source = self.fixture("linefeed.ppm", b"P6 8 8 255\n" + left * 8)
        out = self.path("out.ppm")
        self.assertEqual(run([source, out, "--colours", "2"])[0], 0)
        self.assertEqual(run(["--check", out])[0], 0)
        self.assertEqual(demo_status(out), 0)

    def test_frame0_share_falls_with_the_colour_count(self):
        shares = {}
        for colours in (4, 8, 16, 32, 40, 52, 128, 129):
            out = self.path("n%d.ppm" % colours)
            status, stdout, _ = run([self.photo, out, "--colours", str(colours)])
            self.assertEqual(status, 0)
            check = run(["--check", out])
            self.assertEqual(check[0], 0)
            shares[colours] = frame0_share(check[1])
            self.assertEqual(shares[colours], frame0_share(stdout))
        self.assertGreater(shares[4], 95)
        self.assertTrue(shares[4] >= shares[8] > shares[16] > shares[32] > shares[40] > 0, shares)
        # 4 shade levels or fewer: the whole screen is the ramps' black ends.
        self.assertEqual((shares[52], shares[128]), (0.0, 0.0))
        self.assertEqual(shares[129], 100.0)

    def test_failures_leave_nothing_behind(self):
        out = self.fixture("kept.ppm", b"P6 1 1 255 abc")
        os.chmod(out, 0o640)
        bad = self.fixture("bad.png", b"\x89PNG\r\n\x1a\n" + b"\0" * 40)

        def ignore_xfsz():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        def default_xfsz():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)

        # A PNG that says 10000x10000: refused from its header, nothing decoded.
        ihdr = b"IHDR" + struct.pack(">IIBBBBB", 10000, 10000, 8, 2, 0, 0, 0)
        huge = self.fixture("huge.png", b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr +
                            struct.pack(">I", zlib.crc32(ihdr)))
        cases = [
            ("too large", [huge, out], {}, 1, "picture too large: 10000x10000"),
            ("unknown format", [self.fixture("x.txt", b"hello"), out], {}, 1, "unknown picture format"),
            ("damaged", [bad, out], {}, 1, "damaged PNG picture"),
            ("damaged plain", [self.fixture("p3.ppm", b"P3\n# c\n2 1\n15\n15 0 0 0 15 x"), out], {}, 1,
             "damaged Netpbm picture"),
            ("disk limit", [self.photo, out], {"preexec_fn": ignore_xfsz}, 1, "File too large"),
            ("signal", [self.photo, out], {"preexec_fn": default_xfsz}, -signal.SIGXFSZ, ""),
            ("directory", [self.photo, self.dir], {}, 1, "not a regular file"),
        ]
        for label, args, kwargs, want_status, message in cases:
            with self.subTest(label):
                status, _, err = run(args, **kwargs)
                self.assertEqual(status, want_status, err)
                self.assertIn(message, err)
                self.assertEqual(self.leftovers(), [])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"P6 1 1 255 abc")

        # And success keeps the permission bits of the file it replaces.
        self.assertEqual(run([self.photo, out])[0], 0)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        self.assertEqual(demo_status(out), 0)

    def test_a_link_keeps_pointing_at_the_file_it_names_and_any_name_fits(self):
        real = self.fixture("real.ppm", b"P6 1 1 255 abc")
        os.chmod(real, 0o604)
        link = self.path("link.ppm")
        os.symlink("real.ppm", link)
        self.assertEqual(run([self.photo, link])[0], 0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o604)
        self.assertEqual(demo_status(real), 0)
        # A name as long as the folder allows still has room for its temporary.
        long_name = self.path("t" * 251 + ".ppm")
        self.assertEqual(run([self.photo, long_name])[0], 0)
        self.assertEqual(demo_status(long_name), 0)
        self.assertEqual(self.leftovers(), [])

    def test_bad_command_lines_give_status_2(self):
        for args in ([], [self.photo], ["a", "b", "c"], ["--colours", "1", "a", "b"],
                     ["--colours", "257", "a", "b"], ["--colours", "8x", "a", "b"], ["-c"],
                     ["--size", "0x4", "a", "b"], ["--size", "32", "a", "b"],
                     ["--size", "65537x1", "a", "b"], ["--check"], ["--check", "a", "b"],
                     ["--check", "--colours", "8", "a"], ["--frobnicate", "a", "b"]):
            with self.subTest(args=args):
                status, out, err = run(args)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith("tunnel-texture: "), err)
                self.assertIn("usage: tunnel-texture", err)
        status, out, _ = run(["--help"])
        self.assertEqual(status, 0)
        self.assertIn("Exit status", out)


if __name__ == "__main__":
    unittest.main()
