"""Where the Windows stub puts a member under Wine, and what it never
touches: names Windows reads as streams or devices, a program or a folder
whose path holds a device name, links and hard links standing where a
file goes, a file another program holds open, and folders swapped for
links while the Unzip runs.

Wine hands out a Unix link to a folder as its target whenever it is
opened (only the folder's listing shows the link), so no Win32 call can
remove such a link without reaching what it points to: there the member
is refused and both stay as they were. A link to a file and a hard link
are replaced by the new file through a rename over the entry."""

import os
import subprocess
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import sfxlib  # noqa: E402
import winelib  # noqa: E402
from test_scenarios import WineScenario, make_sfx  # noqa: E402
from winelib import wine_path  # noqa: E402

STAMP = (2020, 1, 1, 0, 0, 0)
CANT_CREATE = "Can't create output file: "


def hard_link(t):
    victim = t.outside("victim.txt", b"keep me")
    os.link(victim, os.path.join(t.out, "a.txt"))


def file_link(t):
    victim = t.outside("victim.txt", b"keep me")
    os.symlink(victim, os.path.join(t.out, "a.txt"))


def folder_link(t):
    os.symlink(t.elsewhere, os.path.join(t.out, "sub"))


def plain_file(t):
    with open(os.path.join(t.out, "a.txt"), "wb") as f:
        f.write(b"old")


# Each case: the members, where the program and the Unzip To folder lie,
# what stands in the folder before, whether overwriting is on, the member
# refused (None: every member is written), and the files expected after.
CASES = [
    dict(case="a colon in a name", members=[("a:b.txt", b"x")],
         refused="a:b.txt", expect={}),
    dict(case="a stream of a file",
         members=[("x.txt", b"plain"), ("x.txt:evil", b"hidden")],
         refused="x.txt:evil", expect={"x.txt": b"plain"}),
    dict(case="a device name with an extension",
         members=[("ok.txt", b"ok"), ("aux.txt", b"x")], refused="aux.txt",
         expect={"ok.txt": b"ok"}),
    dict(case="the console's input", members=[("CONIN$", b"x")],
         refused="CONIN$", expect={}),
    dict(case="the program in a folder named aux.files", program="aux.files",
         members=[("a.txt", b"a")], expect={"a.txt": b"a"}),
    dict(case="the program in a folder named con", program="con",
         members=[("a.txt", b"a")], expect={"a.txt": b"a"}),
    dict(case="the Unzip To folder below one named aux", out="aux/out",
         members=[("d/a.txt", b"a")], expect={"d/a.txt": b"a"}),
    dict(case="names of one character", members=[("[", b"x"), ("d/a", b"a")],
         expect={"[": b"x", "d/a": b"a"}),
    dict(case="a plain file where a file goes", before=plain_file,
         overwrite=True, members=[("a.txt", b"new")],
         expect={"a.txt": b"new"}),
    dict(case="a hard link where a file goes", before=hard_link,
         overwrite=True, members=[("a.txt", b"new")],
         expect={"a.txt": b"new"}, kept={"victim.txt": b"keep me"}),
    dict(case="a link to a file where a file goes", before=file_link,
         overwrite=True, members=[("a.txt", b"new")],
         expect={"a.txt": b"new"}, kept={"victim.txt": b"keep me"}),
    dict(case="a link to a folder where a file goes", before=folder_link,
         overwrite=True, members=[("sub", b"new")], refused="sub",
         expect={}, kept={}),
]


# The members of the swap tests; q.txt exists and is kept.
SWAPPED = [("d/one.txt", b"one"), ("q.txt", b"new"), ("d/two.txt", b"two"),
           ("e/three.txt", b"three")]


class Targets(WineScenario):
    def outside(self, name, data):
        path = os.path.join(self.elsewhere, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_what_the_program_makes_and_what_it_refuses(self):
        for i, case in enumerate(CASES):
            with self.subTest(case["case"]):
                self.run_case(i, case)

    def run_case(self, i, case):
        root = self.path(f"case{i}")
        self.out = os.path.join(root, *case.get("out", "out").split("/"))
        self.elsewhere = os.path.join(root, "elsewhere")
        program = os.path.join(root, case.get("program", "program"))
        for folder in (self.out, self.elsewhere, program):
            os.makedirs(folder)
        if "before" in case:
            case["before"](self)
        options = sfxlib.OPT_OVERWRITE_DEFAULT if case.get("overwrite") else 0
        sfx = make_sfx(os.path.join(program, "x.exe"), [
            (n, d, zipfile.ZIP_STORED, STAMP) for n, d in case["members"]],
            options=options, force=True)
        proc = self.s.start(sfx, "/AUTO", wine_path(self.out))
        try:
            if case.get("refused"):
                box = self.box("OK")
                target = wine_path(os.path.join(self.out, case["refused"]))
                self.assertEqual((box["text"], box["icon"]),
                                 (CANT_CREATE + target, "hand"))
            # A refused name stops the run.
            self.assert_ends(proc, timeout=30,
                             code=2 if case.get("refused") else 0)
        finally:
            # A case that fails leaves no program behind for the next one.
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=10)

        made = {}
        for folder, dirs, files in os.walk(self.out):
            for name in files + [d for d in dirs if os.path.islink(
                    os.path.join(folder, d))]:
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, self.out).replace(os.sep, "/")
                if os.path.islink(path):
                    made[rel] = "a link"
                else:
                    with open(path, "rb") as f:
                        made[rel] = f.read()
        expect = dict(case["expect"])
        if case.get("refused") and case.get("before"):
            expect[case["refused"]] = "a link"  # left as it stood
        self.assertEqual(made, expect)
        kept = {}
        for name in os.listdir(self.elsewhere):
            with open(os.path.join(self.elsewhere, name), "rb") as f:
                kept[name] = f.read()
        self.assertEqual(kept, case.get("kept", {}))

    def hold(self, path):
        """A program of ours holding path open, shared with no one, until
        its standard input is closed."""
        holder = subprocess.Popen(
            ["wine", winelib.program("tarvik-wine-driver.exe"), "hold",
             wine_path(path), "60000"], env=self.s.env, cwd=self.work,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.s.procs.append(holder)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        return holder

    def test_a_file_another_program_holds_is_in_use(self):
        # Held before the run (asked before anything is written), and taken
        # while the member is being written (met when it is put in place).
        big = bytes(range(256)) * 800
        for when in ("before", "during"):
            with self.subTest(when):
                out = self.path(when)
                os.makedirs(out)
                held = os.path.join(out, "held.bin")
                with open(held, "wb") as f:
                    f.write(b"old")
                sfx = make_sfx(self.path(when + ".exe"), [
                    ("held.bin", big, zipfile.ZIP_STORED, STAMP),
                    ("after.txt", b"after", zipfile.ZIP_STORED, STAMP)],
                    options=sfxlib.OPT_OVERWRITE_DEFAULT)
                holder = self.hold(held) if when == "before" else None
                proc = self.s.start(sfx, "/AUTO", wine_path(out),
                                    env={"TARVIK_WRITE_DELAY_MS": "40"})
                if holder is None:
                    time.sleep(2)  # about a third of the member written
                    holder = self.hold(held)
                box = self.box("OK")
                self.assertEqual(box["text"], f"File {wine_path(held)} is "
                                 "in use by the system.  Skipping ...")
                self.assert_ends(proc, code=1)  # passed over
                holder.stdin.close()
                self.assertEqual(holder.wait(timeout=30), 0)
                holder.stdout.close()
                with open(held, "rb") as f:
                    self.assertEqual(f.read(), b"old")
                with open(os.path.join(out, "after.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"after")
                self.assertEqual(sorted(os.listdir(out)),
                                 ["after.txt", "held.bin"])

    def test_a_hard_link_to_the_program_itself_is_in_use(self):
        out = self.path("out")
        os.makedirs(out)
        sfx = make_sfx(self.path("self.exe"), [
            ("self.exe", b"new", zipfile.ZIP_STORED, STAMP),
            ("after.txt", b"after", zipfile.ZIP_STORED, STAMP)],
            options=sfxlib.OPT_OVERWRITE_DEFAULT)
        with open(sfx, "rb") as f:
            program = f.read()
        os.link(sfx, os.path.join(out, "self.exe"))
        proc = self.s.start(sfx, "/AUTO", wine_path(out))
        box = self.box("OK")
        self.assertEqual(box["text"], "File " + wine_path(os.path.join(
            out, "self.exe")) + " is in use by the system.  Skipping ...")
        self.assert_ends(proc, code=1)  # passed over
        with open(sfx, "rb") as f:
            self.assertEqual(f.read(), program)
        with open(os.path.join(out, "after.txt"), "rb") as f:
            self.assertEqual(f.read(), b"after")

    def swap_at_the_question(self, swap):
        """Runs d/one.txt, q.txt (which exists: the overwrite question,
        answered No), d/two.txt and e/three.txt, calling swap while the
        question is open; returns the box that follows, or None."""
        self.out = self.path("out")
        self.elsewhere = self.path("elsewhere")
        os.makedirs(self.out)
        os.makedirs(self.elsewhere)
        with open(os.path.join(self.out, "q.txt"), "wb") as f:
            f.write(b"old")
        sfx = make_sfx(self.path("swap.exe"), [
            (n, d, zipfile.ZIP_STORED, STAMP) for n, d in SWAPPED])
        proc = self.s.start(sfx, "/AUTO", wine_path(self.out))
        box = self.box("-")
        self.assertTrue(box["text"].endswith("already exists.  Overwrite "
                                             "file?"), box["text"])
        swap()
        self.s.driver("box", "No", "5000")
        rc, text = self.s.driver("box", "OK", "5000")
        # A refusal stops the run; else the No left a member unwritten.
        self.assert_ends(proc, code=2 if rc == 0 else 1)
        return winelib.parse_box(text) if rc == 0 else None

    def test_a_folder_swapped_for_a_link_between_members(self):
        def swap():
            os.rename(os.path.join(self.out, "d"),
                      os.path.join(self.out, "d.old"))
            os.symlink(self.elsewhere, os.path.join(self.out, "d"))
        box = self.swap_at_the_question(swap)
        self.assertIsNotNone(box, "the member went through the link")
        self.assertEqual(box["text"], CANT_CREATE + wine_path(
            os.path.join(self.out, "d", "two.txt")))
        self.assertEqual(os.listdir(self.elsewhere), [])

    def test_the_unzip_folder_swapped_for_a_link_between_members(self):
        moved = self.path("moved")

        def swap():
            os.rename(self.out, moved)
            os.symlink(self.elsewhere, self.out)
        box = self.swap_at_the_question(swap)
        # Nothing goes where the new name points. The folder opened at the
        # start stays the one written to; Wine renames by path, and a
        # member's file cannot be put in place in a folder whose path it
        # has lost, so there the next member is refused instead.
        self.assertEqual(os.listdir(self.elsewhere), [])
        placed = SWAPPED if box is None else SWAPPED[:2]
        if box is not None:
            self.assertEqual(box["text"], CANT_CREATE + wine_path(
                os.path.join(self.out, "d", "two.txt")))
        for name, data in placed:
            with open(os.path.join(moved, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), b"old" if name == "q.txt" else
                                 data, name)
        self.assertEqual(
            sorted(os.listdir(os.path.join(moved, "d"))),
            sorted(os.path.basename(n) for n, _ in placed if n[:2] == "d/"))


if __name__ == "__main__":
    unittest.main()
