"""Member names in code page 437 on the Windows stub under Wine: characters
that ANSI lacks, in folder and in file positions, land under their own
names with long names on, and two look-alike names stay two files; without
long names the short-name rules apply. The count box and the status line
show the run as the user sees it."""

import io
import os
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import sfxlib  # noqa: E402
from test_scenarios import WineScenario, stub  # noqa: E402
from winelib import wine_path  # noqa: E402


class RawName(zipfile.ZipInfo):
    """A name stored as code page 437 bytes, without the UTF-8 flag."""

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits


def sfx_of(path, members, options=0, utf8=False):
    """utf8: names stored as zipfile stores them (UTF-8 with its flag
    beyond ASCII); else in code page 437 without it."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in members:
            info = (zipfile.ZipInfo if utf8 else RawName)(
                name, (2024, 5, 17, 13, 37, 42))
            z.writestr(info, data)
    sfx = sfxlib.build(archive=buf.getvalue(), config=("", "", "", ""),
                       options=options, stub=stub(), crc=False)
    sfx.set_field(sfxlib.OFF_TOTAL, sum(len(d) for _, d in members))
    sfx.reseal()
    return sfx.write(path)


MEMBERS = [("Φπ/one.txt", b"one"), ("╔═╗/σ.txt", b"two"),
           ("╔.txt", b"corner left"), ("╗.txt", b"corner right")]


class MemberNames(WineScenario):
    def run_unzip(self, sfx, out, env=None):
        """An interactive Unzip into out; the count box's text and the
        status line after it."""
        proc = self.s.start(sfx, env=env)
        self.dialog()
        self.assertEqual(self.s.driver("type", "106", wine_path(out))[0], 0)
        self.assertEqual(self.s.driver("click", "1")[0], 0)
        text = self.box("OK")["text"]
        status = self.control(self.dialog(), 109)["text"]
        self.assertEqual(self.s.driver("click", "2")[0], 0)
        self.assert_ends(proc)
        return text, status

    def test_names_ansi_lacks_with_and_without_long_names(self):
        sfx = sfx_of(self.path("names.exe"), MEMBERS,
                     options=sfxlib.OPT_OVERWRITE_DEFAULT)
        cases = [
            (None, ["Φπ/one.txt", "╔.txt", "╔═╗/σ.txt", "╗.txt"],
             "4 file(s) unzipped successfully"),
            # The short-name rules over the system's own look-alikes
            # (Windows turns the double line into '-'): '_' for what 8.3
            # names cannot hold; the two corners become one file.
            ({"TARVIK_LFN": "0"}, ["FP/ONE.TXT", "_.TXT", "_-_/S.TXT"],
             "4 file(s) unzipped successfully"),
        ]
        for env, on_disk, count in cases:
            with self.subTest(env=env):
                out = self.path("out-lfn" if env is None else "out-plain")
                text, status = self.run_unzip(sfx, out, env)
                self.assertEqual(text, count)
                self.assertEqual(status, count)
                found = sfxlib.files_below(out)
                if env is not None:  # 8.3 names: their case is the system's
                    found = sorted(n.upper() for n in found)
                self.assertEqual(found, sorted(on_disk))
                if env is None:
                    for name, data in MEMBERS:
                        with open(os.path.join(out, *name.split("/")),
                                  "rb") as f:
                            self.assertEqual(f.read(), data, name)

    def test_names_in_utf8_and_twins_by_case(self):
        members = [("Отчёт/Сводка.txt", b"one"), ("日本語.txt", b"two"),
                   ("Ελληνικά.md", b"three"), ("café/naïve.txt", b"four"),
                   ("ПРИВЕТ.txt", b"five"), ("привет.txt", b"six")]
        sfx = sfx_of(self.path("utf8.exe"), members,
                     options=sfxlib.OPT_OVERWRITE_DEFAULT, utf8=True)
        out = self.path("out-utf8")
        text, _ = self.run_unzip(sfx, out)
        self.assertEqual(text, "6 file(s) unzipped successfully")
        # The second spelling of one name replaced the first's file.
        self.assertEqual(sfxlib.files_below(out), sorted(
            ["Отчёт/Сводка.txt", "日本語.txt", "Ελληνικά.md",
             "café/naïve.txt", "ПРИВЕТ.txt"]))
        for name, data in members[:4] + [("ПРИВЕТ.txt", b"six")]:
            with open(os.path.join(out, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, name)


if __name__ == "__main__":
    unittest.main()
