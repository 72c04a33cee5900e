"""The direction of the house: code reaches another room only through the
include views the build gives it, never by a relative path around them."""

import os
import re
import unittest

SOURCE = os.environ.get("TUNNEL_SOURCE_DIR", os.getcwd())


class LayoutTest(unittest.TestCase):
    def test_no_include_climbs_out_of_its_folder(self):
        found = []
        for folder, _, files in os.walk(os.path.join(SOURCE, "src")):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        if re.match(r'\s*#\s*include\s*"[^"]*\.\./', line):
                            found.append("%s:%d: %s" % (path, number, line.strip()))
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
