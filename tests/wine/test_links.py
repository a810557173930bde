"""Links standing in the Unzip To folder, on the Windows stub under Wine.

Wine shows a Unix link to a folder as a reparse point in its folder's
listing (attributes 0x410), so the folder rule holds: a member whose path
meets one below the folder is refused with the program's message and
nothing is made where it points. Links where a file goes are the cases
of test_targets.py."""

import os
import shutil
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import winelib  # noqa: E402
from test_scenarios import WineScenario, make_sfx  # noqa: E402
from winelib import wine_path  # noqa: E402

STAMP = (2020, 1, 1, 0, 0, 0)


class Links(WineScenario):
    def setUp(self):
        super().setUp()
        self.out = self.path("out")
        self.elsewhere = self.path("elsewhere")
        os.makedirs(self.out)
        os.makedirs(self.elsewhere)

    def unzip(self, name, members, options=0):
        sfx = make_sfx(self.path(name), [
            (n, d, zipfile.ZIP_STORED, STAMP) for n, d in members],
            options=options)
        return self.s.start(sfx, "/AUTO", wine_path(self.out))

    def test_folder_links_below_the_folder_are_not_followed(self):
        os.symlink(self.elsewhere, os.path.join(self.out, "link"))
        os.makedirs(os.path.join(self.out, "a"))
        os.symlink(self.elsewhere, os.path.join(self.out, "a", "mid"))
        for i, member in enumerate(("link/x.txt", "LINK/x.txt",
                                    "a/mid/b/x.txt")):
            with self.subTest(member):
                proc = self.unzip(f"links{i}.exe", [(member, b"payload")])
                box = self.box("OK")
                self.assertEqual(box["icon"], "hand")
                self.assertTrue(
                    box["text"].startswith("Can't create output file: ") or
                    box["text"].startswith("Could not create "), box["text"])
                self.assert_ends(proc, code=2)
                self.assertEqual(os.listdir(self.elsewhere), [])
        self.assertTrue(os.path.islink(os.path.join(self.out, "link")))

    def test_the_command_below_the_folder_is_never_a_link(self):
        # The recorder stands in for the program; elsewhere holds a copy a
        # link may point to. (A link to a file Wine shows as its target, in
        # the listing too: no row for it here.)
        with open(winelib.program("tarvik-wine-recorder.exe"), "rb") as f:
            recorder = f.read()
        rec = self.path("rec")
        os.makedirs(rec)
        tools = os.path.join(self.elsewhere, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "tvrec.exe"), "wb") as f:
            f.write(recorder)

        def folder_link():
            os.symlink(tools, os.path.join(self.out, "tools"))

        def folder():
            os.makedirs(os.path.join(self.out, "tvrec.exe"))
        rows = [
            # what, planted, command, members, runs
            ("a link to a folder on the way", folder_link,
             "tools\\tvrec.exe hello", [("x.txt", b"x")], False),
            ("a folder where the program goes", folder, "tvrec.exe hello",
             [("x.txt", b"x")], False),
            ("the member itself, by its own name", None, "tvrec hello",
             [("tvrec.exe", recorder)], True),
        ]
        for i, (what, plant, command, members, runs) in enumerate(rows):
            with self.subTest(what):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                record = os.path.join(rec, "record.txt")
                if os.path.exists(record):
                    os.remove(record)
                if plant is not None:
                    plant()
                sfx = make_sfx(self.path(f"run{i}.exe"), [
                    (n, d, zipfile.ZIP_STORED, STAMP) for n, d in members],
                    config=("", command, "", ""))
                proc = self.s.start(sfx, "/AUTO", wine_path(self.out),
                                    env={"TVRECORD_DIR": wine_path(rec)})
                if runs:
                    lines = self.record(record)
                    self.assertEqual(lines[0].lower(), "cmdline: " + (
                        '"%s" hello' % wine_path(os.path.join(
                            self.out, "tvrec.exe"))).lower())
                else:
                    box = self.box("OK")
                    self.assertEqual(box["text"],
                                     f"Error running command {command}\n\n"
                                     "The file is not executable.")
                # A command that does not start stops the run.
                self.assert_ends(proc, code=0 if runs else 2)
                if not runs:
                    time.sleep(0.5)  # a start would have recorded by now
                    self.assertFalse(os.path.exists(record))

    def test_the_folder_itself_a_link_is_followed(self):
        real = self.path("real")
        os.makedirs(real)
        os.rmdir(self.out)
        os.symlink(real, self.out)
        proc = self.unzip("chosen.exe", [("d/x.txt", b"x")])
        self.assert_ends(proc)
        with open(os.path.join(real, "d", "x.txt"), "rb") as f:
            self.assertEqual(f.read(), b"x")


if __name__ == "__main__":
    unittest.main()
