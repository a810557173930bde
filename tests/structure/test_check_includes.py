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
| 3 | bytes | `src/bytes/` |
| 4 | extract | `src/extract/` |
| 5 | shell | `src/shell/` |

The platform's own:

| Rank | Layer | Files |
|---|---|---|
| 0 | seam | `src/platform/*.h` `src/shell/shell.h` |
| 1 | host | `src/platform/posix/hostfs/` |
| 2 | dos | `src/platform/posix/dos/` |

## Next section
"""


class Checker(unittest.TestCase):
    def setUp(self):
        self.make_tree()

    def make_tree(self, table=TABLE):
        self.dir = tempfile.mkdtemp(prefix="tarvik-layers-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.write("docs/ARCHITECTURE.md", table)
        self.write("src/platform/types.h", "")
        self.write("src/common/common.h", '#include "platform/types.h"\n')
        self.write("src/dosfile/dosfile.h", '#include "common/common.h"\n')
        self.write("src/inflate/inflate.h", '#include "common/common.h"\n')
        self.write("src/bytes/io.h", '#include "inflate/inflate.h"\n')
        self.write("src/extract/walk.cpp",
                   '#include "bytes/io.h"\n#include "dosfile/dosfile.h"\n'
                   '#include <cstring>\n')
        self.write("src/shell/shell.h", '#include "common/common.h"\n')
        self.write("src/platform/posix/hostfs/drives.h",
                   '#include "platform/types.h"\n')
        self.write("src/platform/posix/dos/dispatch.cpp",
                   '#include "platform/posix/hostfs/drives.h"\n'
                   '#include "shell/shell.h"\n')

    def write(self, path, text):
        full = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def test_an_order_that_holds_passes(self):
        files, faults = check_includes.check(self.dir)
        self.assertEqual(faults, [])
        self.assertEqual(files, 9)

    def test_each_kind_of_fault_is_named_with_file_and_line(self):
        cases = [
            ("an edge up the order", "src/common/common.h",
             '#include "platform/types.h"\n#include "bytes/io.h"\n',
             "src/common/common.h:2: common (layer 1) includes bytes/io.h"
             " of bytes (layer 3)"),
            ("an edge between units of one rank", "src/dosfile/dosfile.h",
             '#include "inflate/inflate.h"\n',
             "src/dosfile/dosfile.h:1: dosfile (layer 2) includes "
             "inflate/inflate.h of inflate (layer 2)"),
            ("a header no layer holds", "src/inflate/inflate.h",
             '#include "tools/x.h"\n',
             "src/inflate/inflate.h:1: includes tools/x.h, which no layer"
             " of its table holds"),
            ("an edge up the platform's order",
             "src/platform/posix/hostfs/names.cpp",
             '#include "platform/posix/dos/internal.h"\n',
             "src/platform/posix/hostfs/names.cpp:1: host (layer 1) "
             "includes platform/posix/dos/internal.h of dos (layer 2)"),
            ("a system header the platform's table does not offer",
             "src/platform/posix/dos/paths.cpp",
             '#include "extract/extract.h"\n',
             "src/platform/posix/dos/paths.cpp:1: includes "
             "extract/extract.h, which no layer of its table holds"),
            ("a source file in a folder no table holds",
             "src/platform/posix/extra/x.cpp", "",
             "src/platform/posix/extra/x.cpp: no layer of the tables holds"
             " this file"),
        ]
        for name, path, text, expected in cases:
            with self.subTest(name):
                self.make_tree()
                self.write(path, text)
                _, faults = check_includes.check(self.dir)
                self.assertTrue(faults, "no fault found")
                self.assertTrue(faults[0].startswith(expected), faults[0])
                # An edge up the order may close a circle of folders too.
                for more in faults[1:]:
                    self.assertIn("in a circle", more)

    def test_a_folder_split_across_layers_shows_its_circle(self):
        # Each include goes down the order, yet the folders include each
        # other: part of extract/ sits below image/, the rest above it.
        table = TABLE.replace(
            "| 3 | bytes | `src/bytes/` |\n| 4 | extract | `src/extract/` |\n",
            "| 3 | bytes | `src/extract/io.*` |\n| 4 | image | `src/image/` |\n"
            "| 5 | extract | `src/extract/` |\n")
        self.assertNotEqual(table, TABLE)
        self.make_tree(table)
        os.remove(os.path.join(self.dir, "src/bytes/io.h"))
        self.write("src/extract/io.h", '#include "inflate/inflate.h"\n')
        self.write("src/image/image.h", '#include "extract/io.h"\n')
        self.write("src/extract/walk.cpp", '#include "image/image.h"\n')
        _, faults = check_includes.check(self.dir)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("the folders include each other in a circle", faults[0])
        self.assertIn("src/extract -> src/image (src/extract/walk.cpp:1)",
                      faults[0])
        self.assertIn("src/image -> src/extract (src/image/image.h:1)",
                      faults[0])


if __name__ == "__main__":
    unittest.main()
