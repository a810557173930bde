"""The real Linux stub over one archive that mixes what writers produce:
stored and deflated members, nested folders with and without directory
entries, and members with flag bit 3 whose local headers still carry the
real sizes, followed by a 16-byte data descriptor."""

import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402

# (name, data, method, with descriptor, DOS date-time tuple)
MEMBERS = [
    ("top.txt", b"stored at the top\r\n", 0, False, (2001, 2, 3, 4, 5, 6)),
    ("docs/", b"", 0, False, (2001, 2, 3, 4, 5, 6)),
    ("docs/guide.txt", b"a guide that compresses well. " * 300, 8, False,
     (1999, 12, 31, 23, 59, 58)),
    ("docs/deep/er/still.bin", bytes(range(256)) * 40, 8, True,
     (2010, 7, 8, 9, 10, 12)),
    ("src\\win.c", b"int main(void) { return 0; }\r\n", 0, True,
     (1995, 8, 24, 12, 0, 0)),
    ("empty.dat", b"", 0, False, (2020, 1, 1, 0, 0, 0)),
]


def dos_time(t):
    y, mo, d, h, mi, s = t
    return ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2)


def build_archive():
    out = bytearray()
    central = bytearray()
    for name, data, method, descriptor, when in MEMBERS:
        date, tm = dos_time(when)
        body = sfxlib.raw_deflate(data) if method == 8 else data
        crc = zlib.crc32(data) & 0xFFFFFFFF
        flags = 8 if descriptor else 0
        raw_name = name.encode("cp437")
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, tm,
                           date, crc, len(body), len(data), len(raw_name), 0)
        out += raw_name + body
        if descriptor:
            out += struct.pack("<IIII", 0x08074B50, crc, len(body), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags,
                               method, tm, date, crc, len(body), len(data),
                               len(raw_name), 0, 0, 0, 0, 0, offset)
        central += raw_name
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(MEMBERS),
                       len(MEMBERS), len(central), start, 0)
    return bytes(out)


class MixedArchiveTest(unittest.TestCase):
    def setUp(self):
        self.ws = sfxlib.Workspace()

    def tearDown(self):
        self.ws.close()

    def test_every_kind_of_member_lands_with_its_contents_and_time(self):
        sfx = sfxlib.build(config=("C:\\OUT", "", "", ""),
                           archive=build_archive())
        for lfn in ("1", "0"):
            with self.subTest(long_names=lfn):
                run = self.ws.run(sfx, args=["/AUTO"],
                                  env={"TARVIK_LFN": lfn})
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.boxes, [], run.events)
                statuses = [e["text"] for e in run.events
                            if e["kind"] == "status"]
                files = [m for m in MEMBERS if not m[0].endswith("/")]
                self.assertIn("%d file(s) unzipped successfully" % len(files),
                              statuses)
                for name, data, _, _, when in files:
                    parts = name.replace("\\", "/").split("/")
                    if lfn == "0":
                        # Plain DOS stores names upper-cased.
                        parts = [p.upper() for p in parts]
                    path = self.ws.path("OUT", *parts)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data, name)
                    # DOS keeps even seconds, in local time.
                    expected = time.mktime(when + (0, 0, -1))
                    self.assertEqual(os.path.getmtime(path), expected, name)
                # A directory entry makes nothing by itself: the folder
                # exists because a file needed it.
                self.assertTrue(os.path.isdir(
                    self.ws.path("OUT", "docs" if lfn == "1" else "DOCS")))
                sfxlib.shutil.rmtree(self.ws.path("OUT"))


if __name__ == "__main__":
    unittest.main()
