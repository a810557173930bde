"""Past the 32-bit limits of ZIP on the Windows stub under Wine: Python's
own archive of 70,000 members (the ZIP64 end record and locator), and a
member just past 4 GiB built by the builder (its ZIP64 sizes, a 64-bit
total in the header record, the 64-bit seek on a file past 4 GiB). The big
member is zeros, so it packs to a few MB; its output is checked by size
and CRC-32 and removed."""

import os
import subprocess
import sys
import unittest
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import sfxlib  # noqa: E402
from test_scenarios import WineScenario, stub  # noqa: E402
from winelib import wine_path  # noqa: E402

COUNT = 70000
BIG = (4 << 30) + (1 << 20)  # 4 GiB and 1 MiB


def file_crc(path):
    crc = 0
    with open(path, "rb") as f:
        while chunk := f.read(16 << 20):
            crc = zlib.crc32(chunk, crc)
    return crc


class Zip64(WineScenario):
    def test_pythons_70000_members_unzip(self):
        source = self.path("many.zip")
        with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(COUNT):
                z.writestr("d%02d/f%05d.txt" % (i // 1000, i), b"%d\r\n" % i)
        with open(source, "rb") as f:
            sfx = sfxlib.build(archive=f.read(), config=("", "", "", ""),
                               stub=stub(), crc=False)
        path = sfx.write(self.path("many.exe"))
        out = self.path("out")
        proc = self.s.start(path, "/AUTO", wine_path(out))
        self.assert_ends(proc, timeout=600)
        wrong = 0
        for i in range(COUNT):
            name = os.path.join(out, "d%02d" % (i // 1000), "f%05d.txt" % i)
            try:
                with open(name, "rb") as f:
                    wrong += f.read() != b"%d\r\n" % i
            except OSError:
                wrong += 1
        self.assertEqual(wrong, 0)

    def test_a_member_past_4_gib_unzips(self):
        mksfx = os.environ.get("TV_MKSFX")
        free = os.statvfs(self.work)
        if not mksfx or free.f_bavail * free.f_frsize < BIG + (2 << 30):
            self.skipTest("needs the builder and 6 GB of free disk")
        # Minutes under Wine: the 64-bit suite alone writes it; the 32-bit
        # program's 64-bit seek is held by its binding tests.
        if os.environ.get("TV_WINE_ARCH") == "win32":
            self.skipTest("the 64-bit suite runs it")
        src = self.path("src")
        os.makedirs(src)
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.truncate(BIG)  # sparse zeros
        with open(os.path.join(src, "after.txt"), "wb") as f:
            f.write(b"after\r\n")
        path = self.path("big.exe")
        subprocess.run([mksfx, "-q", "--stub", stub(), path, src],
                       check=True, timeout=600)
        os.remove(os.path.join(src, "big.bin"))
        out = self.path("out")
        proc = self.s.start(path, "/AUTO", wine_path(out))
        self.assert_ends(proc, timeout=900)
        big = os.path.join(out, "big.bin")
        self.assertEqual(os.path.getsize(big), BIG)
        zeros = bytes(16 << 20)
        want = 0
        for _ in range(BIG // len(zeros)):
            want = zlib.crc32(zeros, want)
        want = zlib.crc32(zeros[:BIG % len(zeros)], want)
        self.assertEqual(file_crc(big), want)
        os.remove(big)
        with open(os.path.join(out, "after.txt"), "rb") as f:
            self.assertEqual(f.read(), b"after\r\n")


if __name__ == "__main__":
    unittest.main()
