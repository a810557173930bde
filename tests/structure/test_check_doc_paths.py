"""The document path checker on a small tree: it passes paths that exist
in every form the documents use and names document, line and path for
each that does not."""

import os
import shutil
import tempfile
import unittest

import check_doc_paths

DOC = """# Map

The decoder is `src/inflate/inflate.cpp`, its seam `inflate/inflate_io.h`;
the binding's `posix/dos.cpp`, all of `src/inflate/*.h` and
`src/platform/{kernel,dos}.h`. Run `bash scripts/test.sh`, see
[the tests](../tests/README.md) and `huft.cpp`.
Member names are examples: `myfiles/long.txt`, `aux.txt`, `../../evil.txt`,
and so are tests: `BothPaths/DosFileContract.*`; `build/debug/bin` is made.

```
bash tests/run.sh
     247  Defl        161  35%  docs/gone.txt
```
"""

STALE = """# Map

Moved: `src/extract/io.cpp`, `dos_handles.cpp`, `src/bytes/*.h`,
`src/platform/{kernel,gone}.h`, [gone](GONE.md); run
    bash scripts/old.sh
```
python3 tests/old_test.py
```
"""


class Checker(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvik-docpaths-")
        self.addCleanup(shutil.rmtree, self.dir)
        for path in ("src/inflate/inflate.cpp", "src/inflate/inflate_io.h",
                     "src/inflate/huft.cpp", "src/platform/posix/dos.cpp",
                     "src/platform/kernel.h", "src/platform/dos.h",
                     "scripts/test.sh", "tests/README.md", "tests/run.sh"):
            self.write(path, "")

    def write(self, path, text):
        full = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def test_paths_in_every_form_that_exist_pass(self):
        self.write("docs/MAP.md", DOC)
        self.assertEqual(check_doc_paths.check(self.dir), [])

    def test_each_missing_path_is_named_with_its_line(self):
        self.write("docs/MAP.md", STALE)
        self.assertEqual(check_doc_paths.check(self.dir), [
            "docs/MAP.md:3: src/extract/io.cpp does not exist",
            "docs/MAP.md:3: dos_handles.cpp does not exist",
            "docs/MAP.md:3: src/bytes/*.h does not exist",
            "docs/MAP.md:4: src/platform/{kernel,gone}.h does not exist",
            "docs/MAP.md:4: GONE.md does not exist",
            "docs/MAP.md:5: scripts/old.sh does not exist",
            "docs/MAP.md:7: tests/old_test.py does not exist",
        ])

    def test_the_history_is_not_held_to_the_present(self):
        self.write("bench/HISTORY.md", STALE)
        self.assertEqual(check_doc_paths.check(self.dir), [])


if __name__ == "__main__":
    unittest.main()
