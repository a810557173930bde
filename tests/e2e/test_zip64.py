"""Archives past the 32-bit limits of ZIP: more than 65,535 members, as
the builder writes them and as Python's zipfile does, unpacked by the
extractor and by every peer alike; and archives that fit, which carry no
ZIP64 record at all. (A member past 4 GiB is the scale run's job:
tests/reliability/scale.py zip64.)"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import sfxlib  # noqa: E402

COUNT = 70000
OFF_OPTIONS = 28
OPT_ZIP64 = 0x10


def member(i):
    return "d%02d/f%05d.txt" % (i // 1000, i), b"member %d\n" % i


def python_archive(path):
    """Python's own ZIP64 archive of COUNT small members."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(COUNT):
            name, data = member(i)
            z.writestr(name, data)


def digest_tree(top):
    """Every file below top as one digest, with the count of files."""
    h = hashlib.sha256()
    n = 0
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(folder, f)
            h.update(os.path.relpath(path, top).encode() + b"\0")
            with open(path, "rb") as fh:
                h.update(fh.read())
            n += 1
    return n, h.hexdigest()


def expected_digest():
    h = hashlib.sha256()
    for i in sorted(range(COUNT), key=lambda i: member(i)[0]):
        name, data = member(i)
        h.update(name.encode() + b"\0" + data)
    return COUNT, h.hexdigest()


@unittest.skipUnless(os.environ.get("TV_MKSFX"), "needs the builder")
class ManyMembers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvik-zip64-")
        cls.source = os.path.join(cls.work, "python.zip")
        python_archive(cls.source)
        cls.sfx = os.path.join(cls.work, "many.exe")
        subprocess.run([os.environ["TV_MKSFX"], "-q", "--stub",
                        sfxlib.stub_path(), cls.sfx, cls.source],
                       check=True, timeout=600)
        cls.expected = expected_digest()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def unzip_with_stub(self, sfx):
        box = sfxlib.Workspace()
        try:
            result = box.run(sfx, args=["/AUTO", "C:\\OUT"], timeout=600)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual([b["text"] for b in result.boxes], [],
                             "no message box on the way")
            return digest_tree(box.host("C:\\OUT"))
        finally:
            box.close()

    def test_the_builder_writes_the_zip64_end_record_only(self):
        with open(self.sfx, "rb") as f:
            data = f.read()
        end = data.rindex(b"PK\x05\x06")
        self.assertEqual(data[end - 20:end - 16], b"PK\x06\x07")
        z64 = struct.unpack_from("<Q", data, end - 12)[0]
        self.assertEqual(data[z64:z64 + 4], b"PK\x06\x06")
        self.assertEqual(struct.unpack_from("<QQ", data, z64 + 24),
                         (COUNT, COUNT))
        # The counts in the end record say "see the ZIP64 record"; the
        # header record needs no 64-bit field for an archive this small.
        self.assertEqual(struct.unpack_from("<HH", data, end + 8),
                         (0xFFFF, 0xFFFF))
        record = sfxlib.find_marker(data)
        self.assertEqual(data[record + OFF_OPTIONS] & OPT_ZIP64, 0)
        r = subprocess.run([os.environ["TV_MKSFX"], "--inspect", self.sfx],
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:])
        self.assertIn("Central directory: %d entries" % COUNT, r.stdout)
        self.assertIn("Verdict: ok", r.stdout)

    def test_the_extractor_unpacks_every_member(self):
        self.assertEqual(self.unzip_with_stub(self.sfx), self.expected)

    def test_every_peer_unpacks_every_member(self):
        peers = {
            "unzip": ["unzip", "-qq", self.sfx, "-d"],
            "bsdtar": ["bsdtar", "-xf", self.sfx, "-C"],
            "7zz": ["7zz", "x", "-y", "-bd", "-bso0", self.sfx, "-o{}"],
        }
        # 7-Zip finds an archive only within the first few megabytes of a
        # file, and the sanitizer build's stub alone is larger than that.
        if os.path.getsize(sfxlib.stub_path()) >= 8 << 20:
            del peers["7zz"]
        for peer, command in peers.items():
            if shutil.which(command[0]) is None:
                continue
            with self.subTest(peer=peer):
                out = self.fresh("peer-" + peer)
                if command[-1] == "-o{}":
                    command = command[:-1] + ["-o" + out]
                else:
                    command = command + [out]
                # unzip warns of the bytes before the archive (the stub)
                # and still unpacks everything.
                subprocess.run(command, timeout=600, check=peer != "unzip",
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL)
                self.assertEqual(digest_tree(out), self.expected)
        with self.subTest(peer="zipfile"):
            out = self.fresh("peer-python")
            with zipfile.ZipFile(self.sfx) as z:
                self.assertIsNone(z.testzip())
                z.extractall(out)
            self.assertEqual(digest_tree(out), self.expected)

    def test_pythons_own_archive_unpacks_through_the_extractor(self):
        with open(self.source, "rb") as f:
            archive = f.read()
        self.assertIn(b"PK\x06\x06", archive)
        sfx = sfxlib.build(members=(), archive=archive)
        path = sfx.write(os.path.join(self.work, "python.exe"))
        self.assertEqual(self.unzip_with_stub(path), self.expected)


@unittest.skipUnless(os.environ.get("TV_MKSFX"), "needs the builder")
class WhatFits(unittest.TestCase):
    def test_an_archive_that_fits_carries_no_zip64(self):
        sfx = sfxlib.build(members=[member(i) for i in range(300)],
                           config=("C:\\OUT", "", "", ""))
        data = bytes(sfx.data)
        self.assertNotIn(b"PK\x06\x06", data[sfx.archive_at:])
        self.assertNotIn(b"PK\x06\x07", data[sfx.archive_at:])
        self.assertEqual(data[sfx.record_at + OFF_OPTIONS] & OPT_ZIP64, 0)
        self.assertEqual(data[sfx.record_at + 32:sfx.record_at + 48],
                         bytes(16))


if __name__ == "__main__":
    unittest.main()
