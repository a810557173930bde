"""The include checker on small trees: it passes an order that holds and
names file, line and edge for each kind of fault."""

import os
import shutil
import tempfile
import unittest

import check_includes

TABLE = """# Architecture

## Layers and their order

| Rank | Layer | Files |
|---|---|---|
| 0 | platform | `src/platform/types.h` |
| 1 | common | `src/common/` |
| 2 | dosfile | `src/dosfile/` |
| 2 | inflate | `src/inflate/` |
| 3 | bytes | `src/extract/io.*` |
| 4 | extract | `src/extract/` |

## Next section
"""


class Checker(unittest.TestCase):
    def setUp(self):
        self.make_tree()

    def make_tree(self):
        self.dir = tempfile.mkdtemp(prefix="tarvik-layers-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.write("docs/ARCHITECTURE.md", TABLE)
        self.write("src/platform/types.h", "")
        self.write("src/common/common.h", '#include "platform/types.h"\n')
        self.write("src/dosfile/dosfile.h", '#include "common/common.h"\n')
        self.write("src/inflate/inflate.h", '#include "common/common.h"\n')
        self.write("src/extract/io.h", '#include "inflate/inflate.h"\n')
        self.write("src/extract/walk.cpp",
                   '#include "extract/io.h"\n#include "dosfile/dosfile.h"\n'
                   '#include <cstring>\n')

    def write(self, path, text):
        full = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def test_an_order_that_holds_passes(self):
        files, faults = check_includes.check(self.dir)
        self.assertEqual(faults, [])
        self.assertEqual(files, 6 - 1)  # the platform is not checked

    def test_each_kind_of_fault_is_named_with_file_and_line(self):
        cases = [
            ("an edge up the order", "src/common/common.h",
             '#include "platform/types.h"\n#include "extract/io.h"\n',
             "src/common/common.h:2: common (layer 1) includes extract/io.h"
             " of bytes (layer 3)"),
            ("an edge between units of one rank", "src/dosfile/dosfile.h",
             '#include "inflate/inflate.h"\n',
             "src/dosfile/dosfile.h:1: dosfile (layer 2) includes "
             "inflate/inflate.h of inflate (layer 2)"),
            ("a file pattern inside a higher unit's folder",
             "src/extract/io.h", '#include "extract/walk.h"\n',
             "src/extract/io.h:1: bytes (layer 3) includes extract/walk.h"
             " of extract (layer 4)"),
            ("a header no layer holds", "src/inflate/inflate.h",
             '#include "tools/x.h"\n',
             "src/inflate/inflate.h:1: includes tools/x.h, which no layer"
             " holds"),
        ]
        for name, path, text, expected in cases:
            with self.subTest(name):
                self.make_tree()
                self.write(path, text)
                _, faults = check_includes.check(self.dir)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(expected), faults[0])


if __name__ == "__main__":
    unittest.main()
