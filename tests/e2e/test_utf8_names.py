"""Member names in UTF-8 on the real Linux stub: names an archive marks as
UTF-8 (its flag, or a Unicode Path field that belongs to the stored name)
land under their own characters; a field that does not belong is ignored;
bytes under the flag that are no UTF-8 name no file; names equal but for
case are one file; without long names each character beyond ASCII is one
'_'."""

import io
import os
import shutil
import struct
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402

FLAG_UTF8 = 0x800


class RawName(zipfile.ZipInfo):
    """A member whose name is stored as the given bytes with the given
    flags, whatever zipfile would choose."""

    def __init__(self, raw, flags, extra=b""):
        super().__init__("x", (2024, 5, 17, 13, 37, 42))
        self.raw = raw
        self.raw_flags = flags
        self.extra = extra
        self.create_system = 0

    def _encodeFilenameFlags(self):
        return self.raw, self.raw_flags


def unicode_path(stored, name, crc=None):
    """An Info-ZIP Unicode Path field naming the member name (str) for the
    stored name (bytes); crc defaults to the stored name's."""
    data = name.encode("utf-8")
    if crc is None:
        crc = zlib.crc32(stored)
    return struct.pack("<HHBI", 0x7075, 5 + len(data), 1, crc) + data


def archive(members):
    """members: ZipInfo or str names (stored as zipfile stores them:
    UTF-8 with its flag beyond ASCII), each with data of its own."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for i, m in enumerate(members):
            z.writestr(m, b"data %d" % i)
    return buf.getvalue()


def sfx_of(members, options=0):
    sfx = sfxlib.build(archive=archive(members),
                       config=("C:\\OUT", "", "", ""), options=options)
    sfx.set_field(sfxlib.OFF_TOTAL, 7 * len(members))
    sfx.reseal()
    return sfx


class Utf8Names(unittest.TestCase):
    def setUp(self):
        self.ws = sfxlib.Workspace()

    def tearDown(self):
        self.ws.close()

    def unzip(self, members, lfn="1", answers=None, options=0):
        shutil.rmtree(self.ws.path("OUT"), ignore_errors=True)
        args = [] if answers else ["/AUTO"]
        return self.ws.run(sfx_of(members, options), args=args,
                           answers=answers, env={"TARVIK_LFN": lfn})

    def test_flagged_names_land_under_their_characters(self):
        names = ["Отчёт/Сводка.docx", "日本語/表だよ.txt", "Ελληνικά.md",
                 "café/naïve résumé.txt", "plain.txt"]
        run = self.unzip(names)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.boxes, [])
        self.assertEqual(sfxlib.files_below(self.ws.path("OUT")),
                         sorted(names))
        for i, name in enumerate(names):
            with open(self.ws.path("OUT", name), "rb") as f:
                self.assertEqual(f.read(), b"data %d" % i)

    def test_unicode_path_field_taken_only_when_it_belongs(self):
        other_crc = zlib.crc32(b"another name")
        cases = [
            # stored name (code page 437), field's name, field's CRC (None:
            # the stored name's), long names, where the member lands
            ("Otchet.txt", "Отчёт.txt", None, "1", "Отчёт.txt"),
            ("Otchet.txt", "Отчёт.txt", other_crc, "1", "Otchet.txt"),
            # Without long names the stored name is the one the short-name
            # rules are made for (the builder writes such fields).
            ("Otchet.txt", "Отчёт.txt", None, "0", "OTCHET.TXT"),
            ("café.txt", "café.txt", None, "0", "CAFÉ.TXT"),
        ]
        for stored_name, name, crc, lfn, landed in cases:
            with self.subTest(landed=landed, lfn=lfn):
                stored = stored_name.encode("cp437")
                member = RawName(stored, 0, unicode_path(stored, name, crc))
                run = self.unzip([member], lfn=lfn)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(sfxlib.files_below(self.ws.path("OUT")),
                                 [landed])

    def test_flag_over_bytes_that_are_no_utf8_names_no_file(self):
        for raw in (b"bad\xff.txt", b"cut\xd0.txt", b"over\xc0\xaf.txt",
                    b"sur\xed\xa0\x80.txt"):
            with self.subTest(raw=raw):
                run = self.unzip([RawName(raw, FLAG_UTF8), "after.txt"])
                self.assertEqual(len(run.boxes), 1)
                self.assertTrue(run.boxes[0]["text"].startswith(
                    "Can't create output file: "), run.boxes[0]["text"])
                self.assertEqual(sfxlib.files_below(self.ws.path("OUT")), [])

    def test_parent_components_are_skipped(self):
        run = self.unzip(["../Жук.txt", "в/../../Жук.txt", "Жук.txt"])
        self.assertEqual(run.returncode, 1, run.stderr)  # passed over
        self.assertEqual(sfxlib.files_below(self.ws.path("OUT")), ["Жук.txt"])
        self.assertFalse(os.path.exists(self.ws.path("Жук.txt")))

    def test_names_equal_but_for_case_are_one_file(self):
        # The second member is asked about, as the first's file stands there.
        members = ["ПРИВЕТ.txt", "привет.txt", "ΣΟΦΊΑ.txt", "σοφία.txt"]
        run = self.unzip(members, answers=["click 1", "No", "Yes", "OK"])
        questions = [b["text"] for b in run.boxes if "Overwrite" in b["text"]]
        self.assertEqual(len(questions), 2, run.boxes)
        self.assertEqual(sfxlib.files_below(self.ws.path("OUT")),
                         ["ΣΟΦΊΑ.txt", "ПРИВЕТ.txt"])
        with open(self.ws.path("OUT", "ПРИВЕТ.txt"), "rb") as f:
            self.assertEqual(f.read(), b"data 0")
        with open(self.ws.path("OUT", "ΣΟΦΊΑ.txt"), "rb") as f:
            self.assertEqual(f.read(), b"data 3")

    def test_without_long_names_each_character_beyond_ascii_is_one_mark(self):
        run = self.unzip(["Отчёт/café.txt", "日本.md", "naïve.txt"], lfn="0")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sfxlib.files_below(self.ws.path("OUT")),
                         sorted(["_____/CAF_.TXT", "__.MD", "NA_VE.TXT"]))


if __name__ == "__main__":
    unittest.main()
