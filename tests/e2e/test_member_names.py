"""Member names and modes on the real Linux stub: names in code page 437
whose characters ANSI lacks land under their own names (folder and file
alike) with long names on, and under the short-name rules without; two
look-alike names stay two files; members recorded as executable by a Unix
writer can be run after unzipping, and a command named like a program on
the PATH is the file of that name in the Unzip To folder."""

import io
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402


class RawName(zipfile.ZipInfo):
    """A member whose name is stored as code page 437 bytes, without the
    UTF-8 flag, as DOS-era writers and many others store it."""

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits


def zip_of(members):
    """(name, data, unix mode or None) members, stored, in this order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, mode in members:
            info = RawName(name, (2024, 5, 17, 13, 37, 42))
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            else:
                info.create_system = 0
            z.writestr(info, data)
    return buf.getvalue()


def sfx_of(members, command="", options=0):
    sfx = sfxlib.build(archive=zip_of(members),
                       config=("C:\\OUT", command, "", ""), options=options)
    sfx.set_field(sfxlib.OFF_TOTAL, sum(len(m[1]) for m in members))
    sfx.reseal()
    return sfx


def statuses(run):
    return [e["text"] for e in run.events if e["kind"] == "status"]


class Names(unittest.TestCase):
    def setUp(self):
        self.ws = sfxlib.Workspace()

    def tearDown(self):
        self.ws.close()

    def test_characters_ansi_lacks_in_folder_and_file_names(self):
        members = [("Φπ/one.txt", b"one", None),
                   ("╔═╗/σ.txt", b"two", None),
                   ("café/äß.txt", b"three", None)]
        cases = [
            # long names, what is on disk, what the status line showed
            ("1", ["café/äß.txt", "Φπ/one.txt", "╔═╗/σ.txt"],
             ["Unzipping one.txt", "Unzipping s.txt", "Unzipping äß.txt"]),
            ("0", ["CAFÉ/Äß.TXT", "FP/ONE.TXT",
                   "___/S.TXT"],
             ["Unzipping one.txt", "Unzipping s.txt", "Unzipping äß.txt"]),
        ]
        for lfn, on_disk, shown in cases:
            with self.subTest(long_names=lfn):
                shutil.rmtree(self.ws.path("OUT"), ignore_errors=True)
                run = self.ws.run(sfx_of(members), args=["/AUTO"],
                                  env={"TARVIK_LFN": lfn})
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.boxes, [])
                self.assertEqual(sfxlib.files_below(self.ws.path("OUT")),
                                 sorted(on_disk))
                status = statuses(run)
                for text in shown:
                    self.assertIn(text, status)
                self.assertEqual(status[-1], "3 file(s) unzipped successfully")

    def test_look_alike_names_with_overwriting_on(self):
        members = [("╔.txt", b"first", None), ("╗.txt", b"second", None)]
        for lfn, expected in (("1", {"╔.txt": b"first", "╗.txt": b"second"}),
                              ("0", {"_.TXT": b"second"})):
            with self.subTest(long_names=lfn):
                shutil.rmtree(self.ws.path("OUT"), ignore_errors=True)
                run = self.ws.run(
                    sfx_of(members, options=sfxlib.OPT_OVERWRITE_DEFAULT),
                    args=["/AUTO"], env={"TARVIK_LFN": lfn})
                self.assertEqual(run.boxes, [])
                self.assertEqual(sfxlib.files_below(self.ws.path("OUT")),
                                 sorted(expected))
                for name, data in expected.items():
                    with open(self.ws.path("OUT", name), "rb") as f:
                        self.assertEqual(f.read(), data)
                self.assertEqual(statuses(run)[-1],
                                 "2 file(s) unzipped successfully")


class Executables(unittest.TestCase):
    def setUp(self):
        self.ws = sfxlib.Workspace()
        self.marker = self.ws.path("ran.txt")
        self.old_mask = os.umask(0o022)

    def tearDown(self):
        os.umask(self.old_mask)
        self.ws.close()

    def wait_for_marker(self):
        for _ in range(100):
            if os.path.exists(self.marker) and os.path.getsize(self.marker):
                with open(self.marker) as f:
                    return f.read()
            time.sleep(0.05)
        return ""

    def script(self, text):
        return ("#!/bin/sh\necho %s > \"%s\"\n" % (text, self.marker)).encode()

    def test_a_packed_script_runs_after_unzipping(self):
        members = [("setup.sh", self.script("setup"), 0o100755),
                   ("readme.txt", b"read me", 0o100644),
                   ("from-windows.bat", b"@echo off", None)]
        run = self.ws.run(sfx_of(members, command="setup.sh"),
                          args=["/AUTO"])
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.wait_for_marker(), "setup\n")
        modes = {name: stat.S_IMODE(os.stat(self.ws.path("OUT", name))
                                    .st_mode) for name, _, _ in members}
        self.assertEqual(modes, {"setup.sh": 0o755, "readme.txt": 0o644,
                                 "from-windows.bat": 0o644})

    def test_a_command_that_cannot_run_says_why(self):
        # The box names the cause; the run returns 2 although every file
        # was unzipped, since what the archive was for did not happen.
        cases = [
            ("not recorded executable", "setup.sh",
             [("setup.sh", self.script("setup"), 0o100644)],
             "The file is not executable."),
            ("not a program", "setup.sh",
             [("setup.sh", b"\x00\x01 no program at all", 0o100755)],
             "The file is not a program."),
            ("not there", "nowhere-such-tool",
             [("readme.txt", b"read me", 0o100644)],
             "The program is not there."),
        ]
        for name, command, members, reason in cases:
            with self.subTest(name):
                shutil.rmtree(self.ws.path("OUT"), ignore_errors=True)
                run = self.ws.run(sfx_of(members, command=command),
                                  args=["/AUTO"])
                self.assertEqual([b["text"] for b in run.boxes],
                                 [f"Error running command {command}\n\n"
                                  f"{reason}"])
                self.assertEqual(run.returncode, 2)
                self.assertFalse(os.path.exists(self.marker))

    def test_a_command_named_like_a_path_program_is_the_folders_file(self):
        self.assertIsNotNone(shutil.which("date"))
        members = [("date", self.script("member"), 0o100755)]
        run = self.ws.run(sfx_of(members, command="date"), args=["/AUTO"])
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.wait_for_marker(), "member\n")

    @unittest.skipUnless(os.environ.get("TV_MKSFX"), "needs the builder")
    def test_the_builders_archive_of_an_executable_file(self):
        work = tempfile.mkdtemp(prefix="tarvik-exec-")
        try:
            inputs = os.path.join(work, "in")
            os.makedirs(inputs)
            tool = os.path.join(inputs, "install.sh")
            with open(tool, "wb") as f:
                f.write(self.script("installed"))
            os.chmod(tool, 0o755)
            with open(os.path.join(inputs, "notes.txt"), "wb") as f:
                f.write(b"notes")
            out = os.path.join(work, "built.exe")
            subprocess.run([os.environ["TV_MKSFX"], "-q", "--stub",
                            sfxlib.stub_path(), "--folder", "C:\\OUT",
                            "--run", "install.sh", out, inputs + os.sep],
                           check=True, timeout=60)
            os.chmod(out, 0o755)
            run = self.ws.run(out, args=["/AUTO"])
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(run.boxes, [])
        self.assertEqual(self.wait_for_marker(), "installed\n")
        self.assertEqual(
            stat.S_IMODE(os.stat(self.ws.path("OUT", "notes.txt")).st_mode),
            0o644)


if __name__ == "__main__":
    unittest.main()
