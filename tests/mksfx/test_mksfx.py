"""End-to-end tests of the builder tarvik-mksfx.

The builder's output is checked three ways: by an independent reading of
the file here (header record, image CRC, configuration block, and a walk of
the local headers in file order as the extractor makes it), by the usual
ZIP tools (unzip, bsdtar, 7zz, Python's zipfile), and by the real stub
unpacking it unattended. TV_MKSFX names the builder, TV_SFX the Linux stub.
"""

import hashlib
import os
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

# Spelled in pieces so that this file never holds the marker whole.
MARKER = b"ktv" + b"\x01" + b"sfx" + b"\x02"

OPT_3D_CONTROLS = 0x01
OPT_OVERWRITE_DEFAULT = 0x02
OPT_WARN_NO_LONG_NAMES = 0x08


def mksfx_path():
    path = os.environ.get("TV_MKSFX")
    if not path:
        raise RuntimeError("TV_MKSFX must name the built tarvik-mksfx")
    return path


def run_mksfx(*args, cwd=None, stdin=None):
    return subprocess.run([mksfx_path(), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=300,
                          stdin=stdin)


def fake_stub(path, size=3000):
    """A stand-in for the stub: bytes with the header record in them."""
    head = bytes((i * 7 + 3) % 251 for i in range(size))
    with open(path, "wb") as f:
        f.write(head[:size // 2] + MARKER + bytes(40) + head[size // 2:])
    return path


# ---- An independent reading of a self-extractor -----------------------------

class BuiltFile:
    """The parts of a built file, read as the extractor reads them."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        self.at = d.find(MARKER)
        assert self.at >= 0, "no header record"
        (self.image_crc, self.archive, self.config, self.end_record,
         self.total, self.options) = struct.unpack_from(
             "<IIIIIB", d, self.at + 8)

    def computed_crc(self):
        prefix = bytearray(self.data[:self.archive])
        prefix[self.at + 8:self.at + 12] = bytes(4)
        return zlib.crc32(prefix)

    def config_texts(self):
        block = self.data[self.config:self.archive]
        assert len(block) <= 1000
        d = zlib.decompressobj(-15)
        plain = d.decompress(block)
        assert d.eof and not d.unused_data, "the block is not one stream"
        assert len(plain) <= 1000
        texts = plain.split(b"\0")
        assert len(texts) == 5 and texts[4] == b"", texts
        return [t.decode("cp437") for t in texts[:4]]

    def walk(self):
        """Members in file order: (name, bytes or None for a folder, header
        fields), checking what the extractor relies on."""
        d = self.data
        pos = self.archive
        members = []
        self.data_at = {}
        while True:
            sig = d[pos:pos + 4]
            if sig == b"PK\x03\x04":
                (ver, flags, method, tm, dt, crc, csize, usize, nlen,
                 xlen) = struct.unpack_from("<HHHHHIIIHH", d, pos + 4)
                name = d[pos + 30:pos + 30 + nlen]
                assert flags & 0x8 == 0, "data descriptor"
                assert flags & 0x1 == 0, "encrypted"
                assert flags & 0x800 == 0, "UTF-8 name flag"
                assert method in (0, 8), method
                start = pos + 30 + nlen + xlen
                self.data_at[name.decode("cp437")] = start
                raw = d[start:start + csize]
                pos = start + csize
                if name.endswith(b"/"):
                    assert csize == 0 and usize == 0
                    members.append((name.decode("cp437"), None, (tm, dt)))
                    continue
                if method == 8:
                    z = zlib.decompressobj(-15)
                    plain = z.decompress(raw)
                    assert z.eof and not z.unused_data, "stream and size differ"
                    assert csize < usize, "a deflated member that did not shrink"
                else:
                    plain = raw
                assert len(plain) == usize
                assert zlib.crc32(plain) == crc
                members.append((name.decode("cp437"), plain, (tm, dt)))
            elif sig == b"PK\x01\x02":
                nlen, xlen, clen = struct.unpack_from("<HHH", d, pos + 28)
                # Offsets from the start of the whole file.
                local = struct.unpack_from("<I", d, pos + 42)[0]
                assert d[local:local + 4] == b"PK\x03\x04", "entry offset"
                pos += 46 + nlen + xlen + clen
            elif sig == b"PK\x05\x06":
                assert pos == self.end_record or self.end_record == 0
                _, count, cdsize, cdoff = struct.unpack_from("<HHII", d,
                                                             pos + 8)
                # Offsets from the start of the whole file.
                assert cdoff + cdsize == pos
                assert count == len(members)
                return members
            else:
                raise AssertionError("unknown record at %d" % pos)

    def files(self):
        return {n: b for n, b, _ in self.walk() if b is not None}


def tree_files(root):
    """name -> bytes of every file below root, names with '/'."""
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, root).replace(os.sep, "/")
            with open(p, "rb") as f:
                out[rel] = f.read()
    return out


def make_tree(root):
    """Nested folders, empty files and folders, non-ASCII names, binary and
    compressible data; fixed even-second dates."""
    files = {
        "readme.txt": b"Read me first.\r\n" * 40,
        "empty.txt": b"",
        "docs/guide/chapter1.txt": b"".join(
            b"line %d of the guide\n" % i for i in range(3000)),
        "docs/caf\u00e9 \u00fcber.txt": "\u00e9\u00e8\u00e0 \u00fc".encode(),
        "bin/random.dat": os.urandom(50000),
        "bin/zeros.dat": bytes(70000),
        "bin/one.dat": b"\x00",
    }
    for name, body in files.items():
        p = os.path.join(root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(body)
    os.makedirs(os.path.join(root, "empty folder", "inner"))
    t = 1700000000  # an even second
    for dirpath, dirs, names in os.walk(root):
        for n in names + dirs:
            os.utime(os.path.join(dirpath, n), (t, t))
    return files


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mksfx-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.stub = fake_stub(self.p("stub"))

    def p(self, *parts):
        return os.path.join(self.tmp, *parts)

    def build_from(self, *inputs, opts=()):
        out = self.p("out.sfx")
        r = run_mksfx("--stub", self.stub, *opts, out, *inputs)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def assert_refused(self, args, message, out=None):
        out = out or self.p("refused.sfx")
        before = set(os.listdir(os.path.dirname(out)))
        r = run_mksfx(*args)
        self.assertNotEqual(r.returncode, 0, r.stdout)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(message, lines[0])
        self.assertTrue(lines[0].startswith("tarvik-mksfx: "))
        if os.path.basename(out) not in before:
            self.assertFalse(os.path.exists(out))
        self.assertEqual(set(os.listdir(os.path.dirname(out))), before,
                         "a file was left behind")
        return r


# ---- The file the builder writes ------------------------------------------------

class Layout(Case):
    def test_header_config_and_archive(self):
        src = self.p("src")
        files = make_tree(src)
        out = self.build_from(src, opts=(
            "--folder", "C:\\PROGRAMME\\\u00c4rger", "--run", "SETUP.EXE /Q",
            "--message", "Welcome.\nPress OK."))
        s = BuiltFile(out)
        stub_size = os.path.getsize(self.stub)
        self.assertEqual(s.at, 1500)
        self.assertEqual(s.config, stub_size)
        self.assertGreater(s.archive, s.config)
        self.assertEqual(s.image_crc, s.computed_crc())
        self.assertEqual(s.data[s.end_record:s.end_record + 4], b"PK\x05\x06")
        self.assertEqual(s.total, sum(map(len, files.values())))
        self.assertEqual(s.options, 0)
        self.assertEqual(s.config_texts(), [
            "C:\\PROGRAMME\\\u00c4rger", "SETUP.EXE /Q", "",
            "Welcome.\nPress OK."])
        # The stub's own bytes are kept, apart from the record's fields.
        with open(self.stub, "rb") as f:
            stub = f.read()
        self.assertEqual(s.data[:s.at + 8], stub[:s.at + 8])
        self.assertEqual(s.data[s.at + 29:s.at + 32], stub[s.at + 29:s.at + 32])
        self.assertEqual(s.data[s.at + 32:s.at + 48], bytes(16))  # no ZIP64
        self.assertEqual(s.data[s.at + 48:stub_size], stub[s.at + 48:])
        self.assertEqual(s.files(), files)
        names = [n for n, _, _ in s.walk()]
        for d in ("docs/", "docs/guide/", "bin/", "empty folder/",
                  "empty folder/inner/"):
            self.assertIn(d, names)
        # A folder's entry comes before what it holds.
        self.assertLess(names.index("docs/"), names.index("docs/guide/"))
        mode = os.stat(out).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o755)

    def test_methods_and_levels(self):
        src = self.p("src")
        files = make_tree(src)
        default = BuiltFile(self.build_from(src))
        methods = {n: m for n, m in self.methods(default)}
        self.assertEqual(methods["bin/random.dat"], 0)   # does not shrink
        self.assertEqual(methods["bin/one.dat"], 0)
        self.assertEqual(methods["empty.txt"], 0)
        self.assertEqual(methods["bin/zeros.dat"], 8)
        self.assertEqual(methods["readme.txt"], 8)
        stored = BuiltFile(self.build_from(src, opts=("--store",)))
        self.assertTrue(all(m == 0 for _, m in self.methods(stored)))
        fast = BuiltFile(self.build_from(src, opts=("--level", "1")))
        self.assertEqual(stored.files(), files)
        self.assertEqual(fast.files(), files)
        self.assertLessEqual(len(default.data), len(fast.data))
        self.assertLess(len(fast.data), len(stored.data))
        # --best is level 12, the smallest; the default is another level.
        best = self.build_from(src, opts=("--best",))
        with open(best, "rb") as f:
            best = f.read()
        twelve = BuiltFile(self.build_from(src, opts=("--level", "12")))
        self.assertEqual(best, twelve.data)
        self.assertLess(len(best), len(default.data))
        nine = BuiltFile(self.build_from(src, opts=("--level", "9")))
        self.assertEqual(nine.data, default.data)

    @staticmethod
    def methods(s):
        d = s.data
        pos = s.archive
        while d[pos:pos + 4] == b"PK\x03\x04":
            method, csize = struct.unpack_from("<H8xI", d, pos + 8)
            nlen, xlen = struct.unpack_from("<HH", d, pos + 26)
            name = d[pos + 30:pos + 30 + nlen].decode("cp437")
            pos += 30 + nlen + xlen + csize
            if not name.endswith("/"):
                yield name, method

    def test_unix_modes_recorded(self):
        """Central entries are made by Unix with the mode in the high half
        of the external attributes: taken from disk, kept from archives
        that carry one, 0644/0755 for those that do not."""
        src = self.p("src")
        os.makedirs(os.path.join(src, "bin"))
        for name, mode in (("bin/run.sh", 0o755), ("plain.txt", 0o640),
                           ("bin/owner-only", 0o700)):
            path = os.path.join(src, name)
            with open(path, "w") as f:
                f.write("x")
            os.chmod(path, mode)
        os.chmod(os.path.join(src, "bin"), 0o750)
        z = self.p("in.zip")
        with zipfile.ZipFile(z, "w") as zf:
            for name, system, attr in (("tool", 3, 0o100775 << 16),
                                       ("dos.exe", 0, 0x20),
                                       ("kept/", 3, 0o040700 << 16 | 0x10)):
                info = zipfile.ZipInfo(name)
                info.create_system = system
                info.external_attr = attr
                zf.writestr(info, b"" if name.endswith("/") else b"z")
        want = {"bin/": 0o040750, "bin/run.sh": 0o100755,
                "bin/owner-only": 0o100700, "plain.txt": 0o100640,
                "tool": 0o100775, "dos.exe": 0o100644, "kept/": 0o040700}
        with zipfile.ZipFile(self.build_from(src, z)) as zf:
            got = {i.filename: (i.create_system, i.external_attr)
                   for i in zf.infolist()}
        self.assertEqual(set(got), set(want))
        for name, mode in want.items():
            with self.subTest(name=name):
                system, attr = got[name]
                self.assertEqual(system, 3)
                self.assertEqual(attr >> 16, mode)
                self.assertEqual(attr & 0xFFFF,
                                 0x10 if name.endswith("/") else 0x20)

    def test_option_switches(self):
        src = self.p("a.txt")
        with open(src, "w") as f:
            f.write("a")
        cases = [
            ((), 0),
            (("--overwrite",), OPT_OVERWRITE_DEFAULT),
            (("--3d",), OPT_3D_CONTROLS),
            (("--warn-short-names",), OPT_WARN_NO_LONG_NAMES),
            (("--3d", "--overwrite", "--warn-short-names"), 0x0B),
        ]
        for opts, bits in cases:
            with self.subTest(opts=opts):
                s = BuiltFile(self.build_from(src, opts=opts))
                self.assertEqual(s.options, bits)
                self.assertEqual(s.image_crc, s.computed_crc())
        s = BuiltFile(self.build_from(src, opts=("--no-crc",)))
        self.assertEqual(s.image_crc, 0)
        self.assertNotEqual(s.end_record, 0)
        s = BuiltFile(self.build_from(src, opts=("--no-end-check",)))
        self.assertEqual(s.end_record, 0)
        self.assertEqual(s.image_crc, s.computed_crc())

    def test_dates_and_names_from_inputs(self):
        src = self.p("src")
        os.makedirs(src)
        with open(os.path.join(src, "x.txt"), "w") as f:
            f.write("x")
        # 2004-05-06 07:08:10 local time.
        import time
        t = time.mktime((2004, 5, 6, 7, 8, 10, 0, 0, -1))
        os.utime(os.path.join(src, "x.txt"), (t, t))
        single = self.p("single file.bin")
        with open(single, "wb") as f:
            f.write(b"1")
        s = BuiltFile(self.build_from(src, single))
        walked = {n: dtm for n, _, dtm in s.walk()}
        self.assertEqual(set(walked), {"x.txt", "single file.bin"})
        tm, dt = walked["x.txt"]
        self.assertEqual(dt, (2004 - 1980) << 9 | 5 << 5 | 6)
        self.assertEqual(tm, 7 << 11 | 8 << 5 | 5)

    def test_reproducible_with_source_date_epoch(self):
        src = self.p("src")
        make_tree(src)
        old = os.path.join(src, "readme.txt")
        os.utime(old, (1000000000, 1000000000))  # 2001, before the epoch
        z = self.p("in.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr(zipfile.ZipInfo("late.txt", (2030, 1, 2, 3, 4, 6)),
                        b"late " * 50)
        epoch = 1700000123  # 2023-11-14 22:15:23 UTC
        built = []
        for tz, jobs in (("UTC", "1"), ("Asia/Tokyo", "4")):
            # Touched in between: every time but the old one moves on.
            for dirpath, dirs, names in os.walk(src):
                for n in dirs + names:
                    path = os.path.join(dirpath, n)
                    if path != old:
                        os.utime(path, None)
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ=tz)
            out = self.p("r-%s.sfx" % jobs)
            r = subprocess.run([mksfx_path(), "--stub", self.stub, "-j", jobs,
                                "-q", out, src, z], env=env,
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                built.append(f.read())
        self.assertEqual(built[0], built[1])
        clamped = ((2023 - 1980) << 9 | 11 << 5 | 14, 22 << 11 | 15 << 5 | 11)
        with zipfile.ZipFile(self.p("r-1.sfx")) as zf:
            infos = {i.filename: i for i in zf.infolist()}
        for name in ("bin/zeros.dat", "empty folder/", "late.txt"):
            self.assertEqual(infos[name].date_time, (2023, 11, 14, 22, 15, 22))
        self.assertEqual(infos["readme.txt"].date_time, (2001, 9, 9, 1, 46, 40))
        for _, _, (tm, dt) in BuiltFile(self.p("r-1.sfx")).walk():
            self.assertLessEqual((dt, tm), clamped)
        for bad in ("soon", "-5", "12x"):
            env = dict(os.environ, SOURCE_DATE_EPOCH=bad)
            r = subprocess.run([mksfx_path(), "--stub", self.stub,
                                self.p("bad.sfx"), src], env=env,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 2, bad)
            self.assertIn("SOURCE_DATE_EPOCH", r.stderr)

    def test_limits_reached_exactly(self):
        src = self.p("a.txt")
        with open(src, "w") as f:
            f.write("a")
        folder = "C:\\" + "F" * 257
        command = "C" * 99
        message = "\u00e9" * 513
        # No name fits below a folder that long; --force lets it through.
        s = BuiltFile(self.build_from(src, opts=("--folder", folder, "--run",
                                           command, "--message", message,
                                           "--force")))
        self.assertEqual(s.config_texts(), [folder, command, "", message])

    def test_message_file(self):
        src = self.p("a.txt")
        with open(src, "w") as f:
            f.write("a")
        msg = self.p("msg.txt")
        with open(msg, "w", encoding="utf-8") as f:
            f.write("First line\nSecond line \u00a3\n")
        s = BuiltFile(self.build_from(src, opts=("--message-file", msg)))
        self.assertEqual(s.config_texts()[3], "First line\nSecond line \u00a3")
        # Line breaks of either kind are what a message may hold.
        with open(msg, "wb") as f:
            f.write(b"First\r\nSecond\r\n")
        s = BuiltFile(self.build_from(src, opts=("--message-file", msg)))
        self.assertEqual(s.config_texts()[3], "First\r\nSecond")

    def test_output_replaced_whole(self):
        src = self.p("a.txt")
        with open(src, "w") as f:
            f.write("a")
        out = self.p("out.sfx")
        with open(out, "w") as f:
            f.write("old")
        # Only a self-extractor is replaced without --force.
        self.build_from(src, opts=("--force",))
        self.assertEqual(BuiltFile(out).files(), {"a.txt": b"a"})
        with open(src, "w") as f:
            f.write("b")
        self.build_from(src)
        self.assertEqual(BuiltFile(out).files(), {"a.txt": b"b"})
        # A failed build leaves the earlier file as it was.
        with open(out, "w") as f:
            f.write("old")
        r = run_mksfx("--stub", self.stub, "--force", "--folder", "x" * 261,
                      out, src)
        self.assertNotEqual(r.returncode, 0)
        with open(out) as f:
            self.assertEqual(f.read(), "old")
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["a.txt", "out.sfx", "stub"])

    def test_output_inside_packed_folder(self):
        src = self.p("src")
        os.makedirs(src)
        with open(os.path.join(src, "a.txt"), "w") as f:
            f.write("a")
        out = os.path.join(src, "pack.sfx")
        # Refused without --force (the output would be left out of the
        # next build); with it, never packed into itself.
        r = run_mksfx("--stub", self.stub, out, src)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("lies inside the input folder", r.stderr)
        self.assertFalse(os.path.exists(out))
        r = run_mksfx("--stub", self.stub, "--force", out, src)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run_mksfx("--stub", self.stub, "--force", out, src)  # it exists
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(set(BuiltFile(out).files()), {"a.txt"})

    def test_summary_line_counts(self):
        src = self.p("src")
        os.makedirs(os.path.join(src, "only"))
        with open(os.path.join(src, "only", "a.txt"), "w") as f:
            f.write("a")
        r = run_mksfx("--stub", self.stub, self.p("one.sfx"), src + "/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(": 1 file, 1 folder, 1 bytes packed", r.stdout)
        os.makedirs(os.path.join(src, "two"))
        with open(os.path.join(src, "two", "b.txt"), "w") as f:
            f.write("b")
        r = run_mksfx("--stub", self.stub, self.p("two.sfx"), src)
        self.assertIn(": 2 files, 2 folders, 2 bytes packed", r.stdout)


    def test_default_stubs(self):
        """The stub is looked for beside the tool; the Windows ones also in
        the cross builds' folders, the 32-bit one for --windows."""
        src = self.p("a.txt")
        with open(src, "w") as f:
            f.write("a")
        bindir = self.p("build", "native", "bin")
        os.makedirs(bindir)
        tool = os.path.join(bindir, "tarvik-mksfx")
        shutil.copy2(mksfx_path(), tool)
        fake_stub(os.path.join(bindir, "tarvik-sfx"), size=1000)
        for folder, size in (("windows32", 2000), ("windows", 4000)):
            cross = self.p("build", folder, "bin")
            os.makedirs(cross)
            fake_stub(os.path.join(cross, "tarvik-sfx.exe"), size=size)
        out = self.p("o.sfx")

        def stub_size(*opts):
            r = subprocess.run([tool, *opts, out, src], capture_output=True,
                               text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            return BuiltFile(out).config

        self.assertEqual(stub_size(), 1048)
        self.assertEqual(stub_size("--windows"), 2048)
        self.assertEqual(stub_size("--windows64"), 4048)
        fake_stub(os.path.join(bindir, "tarvik-sfx.exe"), size=3000)
        fake_stub(os.path.join(bindir, "tarvik-sfx64.exe"), size=5000)
        self.assertEqual(stub_size("--windows"), 3048)
        self.assertEqual(stub_size("--windows64"), 5048)
        os.remove(os.path.join(bindir, "tarvik-sfx"))
        r = subprocess.run([tool, out, src], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("tarvik-sfx", r.stderr)


# ---- Archives as inputs -----------------------------------------------------------

class ArchiveInputs(Case):
    """Archives made by other tools become the same members."""

    def setUp(self):
        super().setUp()
        self.src = self.p("src")
        self.files = make_tree(self.src)

    def need(self, tool):
        if shutil.which(tool) is None:
            self.skipTest(tool + " is not installed")

    def check(self, archive, expect_descriptors=False):
        if expect_descriptors:
            with zipfile.ZipFile(archive) as zf:
                self.assertTrue(any(i.flag_bits & 8 for i in zf.infolist()),
                                "the input has no data descriptors")
        s = BuiltFile(self.build_from(archive))
        self.assertEqual(s.files(), self.files)
        self.assertEqual(s.image_crc, s.computed_crc())
        self.assertEqual(s.total, sum(map(len, self.files.values())))
        return s

    def test_info_zip(self):
        self.need("zip")
        z = self.p("iz.zip")
        subprocess.run(["zip", "-qr", z, "."], cwd=self.src, check=True)
        s = self.check(z)
        # Deflated data is taken over as it is, not recompressed.
        with zipfile.ZipFile(z) as zf:
            info = zf.getinfo("docs/guide/chapter1.txt")
        with open(z, "rb") as f:
            raw = f.read()
        nlen, xlen = struct.unpack_from("<HH", raw, info.header_offset + 26)
        start = info.header_offset + 30 + nlen + xlen
        self.assertIn(raw[start:start + info.compress_size], s.data)

    def test_zip64_inputs(self):
        # Python writes ZIP64 sizes for every member when asked: taken over
        # as any other archive, and written without ZIP64, as they fit.
        z = self.p("z64.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
            for name, data in sorted(self.files.items()):
                with zf.open(name, "w", force_zip64=True) as f:
                    f.write(data)
        s = self.check(z)
        self.assertNotIn(b"PK\x06\x06", s.data[s.archive:])

    def test_zip64_inputs_that_lie(self):
        # A central entry's ZIP64 field that lies, overflows or is missing
        # where 0xFFFFFFFF asks for it: one line, and nothing written.
        data = b"hello zip64 " * 100
        raw = deflated(data)
        crc = zlib.crc32(data)
        name = b"a.txt"
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21,
                            crc, len(raw), len(data), len(name), 0) + name
        for what, extra, message in (
                ("a size that lies", struct.pack("<HHQQ", 1, 16, 5000,
                                                 len(raw)),
                 "does not unpack to its recorded size"),
                ("a size past any file", struct.pack("<HHQQ", 1, 16, 1 << 63,
                                                     len(raw)),
                 "does not unpack to its recorded size"),
                ("no ZIP64 field", b"", "cannot read it as a ZIP archive")):
            with self.subTest(what):
                cen = struct.pack(
                    "<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21,
                    crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0,
                    0, 0, 0) + name + extra
                end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1,
                                  len(cen), len(local) + len(raw), 0)
                z = self.p("lie.zip")
                with open(z, "wb") as f:
                    f.write(local + raw + cen + end)
                out = self.p("o.sfx")
                self.assert_refused(["--stub", self.stub, out, z], message,
                                    out=out)

    def test_info_zip_streamed(self):
        self.need("zip")
        z = self.p("streamed.zip")
        with open(z, "wb") as f:
            zp = subprocess.Popen(["zip", "-qr", "-", "."], cwd=self.src,
                                  stdout=subprocess.PIPE)
            cat = subprocess.run(["cat"], stdin=zp.stdout, stdout=f)
            zp.stdout.close()
            self.assertEqual(zp.wait(), 0)
            self.assertEqual(cat.returncode, 0)
        self.check(z, expect_descriptors=True)

    def test_python_zipfile(self):
        z = self.p("py.zip")
        with zipfile.ZipFile(z, "w") as zf:
            for name, body in self.files.items():
                method = (zipfile.ZIP_STORED if name.endswith(".dat")
                          else zipfile.ZIP_DEFLATED)
                zf.writestr(name, body, compress_type=method)
        self.check(z)

    def test_7zz(self):
        self.need("7zz")
        z = self.p("sz.zip")
        subprocess.run(["7zz", "a", "-tzip", z, "."], cwd=self.src,
                       check=True, capture_output=True)
        self.check(z)

    def test_bsdtar(self):
        self.need("bsdtar")
        z = self.p("bt.zip")
        subprocess.run(["bsdtar", "-a", "-cf", z, "."], cwd=self.src,
                       check=True)
        self.check(z)

    def test_archives_folders_and_files_together(self):
        z = self.p("extra.zip")
        with zipfile.ZipFile(z, "w") as zf:
            zf.writestr("docs/", b"")
            zf.writestr("docs/extra.txt", b"extra")
            zf.writestr("./dot/./x.txt", b"x")
            zf.writestr("win\\style.txt", b"w")
            zf.writestr("console.txt", b"c")
            zf.writestr("com0/lpt10.txt", b"l")
        s = BuiltFile(self.build_from(self.src, z))
        want = dict(self.files)
        want.update({"docs/extra.txt": b"extra", "dot/x.txt": b"x",
                     "win/style.txt": b"w", "console.txt": b"c",
                     "com0/lpt10.txt": b"l"})
        self.assertEqual(s.files(), want)
        # "docs/" comes once although two inputs hold the folder.
        names = [n for n, _, _ in s.walk()]
        self.assertEqual(names.count("docs/"), 1)

    def test_oem_names_without_the_utf8_flag(self):
        # An archive from DOS: the name's bytes are code page 437 and no
        # flag says otherwise. They must come out as the same bytes.
        z = self.p("dos.zip")
        with zipfile.ZipFile(z, "w") as zf:
            zf.writestr("CAF#.TXT", b"dos")
        with open(z, "rb") as f:
            data = f.read().replace(b"CAF#.TXT", b"CAF\x90.TXT")
        with open(z, "wb") as f:
            f.write(data)
        s = BuiltFile(self.build_from(z))
        self.assertEqual(s.files(), {"CAF\u00c9.TXT": b"dos"})
        self.assertIn(b"CAF\x90.TXT", s.data[s.archive:])

    def test_damaged_input_member(self):
        z = self.p("bad.zip")
        with zipfile.ZipFile(z, "w") as zf:
            zf.writestr("a.txt", b"hello hello hello hello",
                        compress_type=zipfile.ZIP_STORED)
        with open(z, "r+b") as f:
            data = f.read()
            f.seek(data.index(b"hello"))
            f.write(b"J")
        self.assert_refused(["--stub", self.stub, self.p("o.sfx"), z],
                            "damaged", out=self.p("o.sfx"))


# ---- What other ZIP tools make of the result ------------------------------------

class Peers(Case):
    def setUp(self):
        super().setUp()
        src = self.p("src")
        self.files = make_tree(src)
        self.out = self.build_from(src, opts=("--folder", "C:\\OUT"))

    def run_tool(self, *cmd):
        if shutil.which(cmd[0]) is None:
            self.skipTest(cmd[0] + " is not installed")
        r = subprocess.run(cmd, capture_output=True, text=True,
                           errors="replace", timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout + r.stderr

    def test_unzip(self):
        out = self.run_tool("unzip", "-t", self.out)
        self.assertIn("No errors detected", out)
        self.assertNotIn("extra bytes", out)
        dest = self.p("x")
        self.run_tool("unzip", "-q", self.out, "-d", dest)
        got = tree_files(dest)
        # Made by Unix, non-ASCII names reach peers through their UTF-8
        # form beside the stored one.
        self.assertEqual(set(got), set(self.files))
        self.assertEqual(got["docs/guide/chapter1.txt"],
                         self.files["docs/guide/chapter1.txt"])
        self.assertTrue(os.path.isdir(os.path.join(dest, "empty folder",
                                                   "inner")))

    def test_bsdtar(self):
        listing = self.run_tool("bsdtar", "-tf", self.out).splitlines()
        self.assertIn("docs/guide/chapter1.txt", listing)
        self.assertIn("docs/caf\u00e9 \u00fcber.txt", listing)
        self.assertEqual(len(listing), len(self.files) + 5)
        dest = self.p("x")
        os.makedirs(dest)
        self.run_tool("bsdtar", "-xf", self.out, "-C", dest)
        self.assertEqual(tree_files(dest)["bin/random.dat"],
                         self.files["bin/random.dat"])

    def test_7zz(self):
        out = self.run_tool("7zz", "t", self.out)
        self.assertIn("Everything is Ok", out)
        self.assertNotIn("WARNING", out)
        out = self.run_tool("7zz", "l", "-ba", self.out)
        self.assertIn("docs/caf\u00e9 \u00fcber.txt", out)

    def test_zipfile(self):
        with zipfile.ZipFile(self.out) as zf:
            self.assertIsNone(zf.testzip())
            got = {i.filename: zf.read(i) for i in zf.infolist()
                   if not i.is_dir()}
        self.assertEqual(got, self.files)


# ---- Refusals -------------------------------------------------------------------------

class Refusals(Case):
    def setUp(self):
        super().setUp()
        self.a = self.p("a.txt")
        with open(self.a, "w") as f:
            f.write("a")

    def zip_with(self, name, entries):
        """entries: (ZipInfo or name, bytes, compress_type)"""
        z = self.p(name)
        with zipfile.ZipFile(z, "w") as zf:
            for info, body, method in entries:
                zf.writestr(info, body, compress_type=method)
        return z

    def refuse(self, args, message):
        out = self.p("o.sfx")
        self.assert_refused(["--stub", self.stub, *args, out, self.a],
                            message, out=out)

    def test_settings_limits(self):
        cases = [
            (["--folder", "C:\\" + "f" * 258], "--folder: 261 characters"),
            (["--run", "c" * 100], "--run: 100 characters"),
            (["--message", "m" * 514], "--message: 514 characters"),
            (["--folder", "C:\\\u20ac"], "code page 437"),
            (["--message", "\u65e5\u672c"], "code page 437"),
            (["--level", "13"], "--level"),
            (["--level", "x"], "--level"),
            (["--bogus"], "unknown option"),
            (["--message", "a", "--message-file", "f"], "once"),
            # Control characters reach the dialog and the terminal as they
            # stand; a message may hold line breaks, nothing else.
            (["--message", "hi\x1b[2J"], "--message: text contains the "
             "control character \\x1b; only line breaks"),
            (["--message", "a\rb"], "control character \\x0d"),
            (["--message", "bell\x07"], "control character \\x07"),
            (["--message", "c1\u009b"], "control character \\xc2\\x9b"),
            (["--folder", "C:\\\tX"], "--folder: text contains the control "
             "character \\x09"),
            (["--run", "GO.BAT\x1b]52;c;eA==\x07"], "--run: text contains "
             "the control character \\x1b"),
            (["--run", "x\x7f"], "control character \\x7f"),
        ]
        for args, message in cases:
            with self.subTest(args=args[:1]):
                self.refuse(args, message)

    def test_stubs(self):
        no_marker = self.p("plain")
        with open(no_marker, "wb") as f:
            f.write(b"\0" * 1000)
        twice = self.p("twice")
        with open(twice, "wb") as f:
            f.write(MARKER + bytes(24) + MARKER + bytes(24))
        cut = self.p("cut")
        with open(cut, "wb") as f:
            f.write(bytes(100) + MARKER + bytes(4))
        cases = [(no_marker, "no header record"),
                 (twice, "occurs 2 times"),
                 (cut, "cut short"),
                 (self.p("missing"), "No such file")]
        for stub, message in cases:
            with self.subTest(stub=os.path.basename(stub)):
                out = self.p("o.sfx")
                self.assert_refused(["--stub", stub, out, self.a], message,
                                    out=out)

    def test_bad_names_in_archives(self):
        link = zipfile.ZipInfo("link")
        link.create_system = 3
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        long_name = "d/" * 60 + "n" * 130
        cases = [
            ("dotdot", [("../evil.txt", b"x", zipfile.ZIP_STORED)],
             "\"..\" component"),
            ("inner", [("a/../../evil.txt", b"x", zipfile.ZIP_STORED)],
             "\"..\" component"),
            ("absolute", [("/etc/evil", b"x", zipfile.ZIP_STORED)],
             "absolute"),
            ("drive", [("C:/evil.txt", b"x", zipfile.ZIP_STORED)],
             "absolute"),
            ("long", [(long_name, b"x", zipfile.ZIP_STORED)], "too long"),
            # Beyond code page 437 a name is taken in UTF-8; its twins by
            # case are still twins.
            ("twice beyond 437", [("\u65e5\u672c/\u0416.txt", b"1",
                                   zipfile.ZIP_STORED),
                                  ("\u65e5\u672c/\u0436.txt", b"2",
                                   zipfile.ZIP_STORED)],
             "occurs twice"),
            ("twice", [("Read.me", b"1", zipfile.ZIP_STORED),
                       ("READ.ME", b"2", zipfile.ZIP_STORED)],
             "occurs twice"),
            ("file then folder", [("a", b"1", zipfile.ZIP_STORED),
                                  ("A/b.txt", b"2", zipfile.ZIP_STORED)],
             "same name"),
            ("folder then file", [("x/y/z.txt", b"1", zipfile.ZIP_STORED),
                                  ("x/y", b"2", zipfile.ZIP_STORED)],
             "same name"),
            ("device", [("src/aux.c", b"x", zipfile.ZIP_STORED)],
             "device name"),
            ("device folder", [("Com3/x.txt", b"x", zipfile.ZIP_STORED)],
             "device name"),
            ("bzip2", [("b.txt", b"b" * 100, zipfile.ZIP_BZIP2)],
             "compression method 12"),
            ("lzma", [("l.txt", b"l" * 100, zipfile.ZIP_LZMA)],
             "compression method 14"),
            ("symlink", [(link, b"target", zipfile.ZIP_STORED)],
             "symbolic link"),
        ]
        for name, entries, message in cases:
            with self.subTest(case=name):
                z = self.zip_with(name + ".zip", entries)
                out = self.p("o.sfx")
                self.assert_refused(["--stub", self.stub, out, z], message,
                                    out=out)

    def test_names_the_extractor_cannot_make(self):
        """A name either program would fail to create, or two members that
        would become one file: one line naming the member and the cause,
        exit 1, nothing left behind."""
        short = ("--warn-short-names",)
        cases = [
            # (entries, options, what the line says)
            (["ab:c.txt"], (), 'the character ":"'),
            (["star*.txt"], (), 'the character "*"'),
            (["what?.txt"], (), 'the character "?"'),
            (['q"uote.txt'], (), 'the character """'),
            (["lt<.txt"], (), 'the character "<"'),
            (["gt>.txt"], (), 'the character ">"'),
            (["pipe|x.txt"], (), 'the character "|"'),
            (["dir?/inner.txt"], (), 'the character "?"'),
            (["bell\x07.txt"], (), "the control character \\x07"),
            (["esc\x1b[2J.txt"], (), "the control character \\x1b"),
            (["unit\x1f/x.txt"], (), "the control character \\x1f"),
            (["dot."], (), "ends in a dot"),
            (["folder./x.txt"], (), "ends in a dot"),
            (["space "], (), "ends in a space"),
            (["folder /x.txt"], (), "ends in a space"),
            (["\u2550" * 86 + "/x.txt"], (), "a part of 258 bytes in UTF-8"),
            (["CLOCK$"], (), "device name"),
            (["conin$"], (), "device name"),
            (["logs/CONOUT$.txt"], (), "device name"),
            (["lpt9.txt"], (), "device name"),
            (["sub/con.log"], (), "device name"),
            (["caf\u00e9.txt", "CAF\u00c9.TXT"], (), "occurs twice"),
            (["\u03c3.txt", "\u03a3.txt"], (), "occurs twice"),
            (["Long name one.txt", "Long name two.txt"], short,
             'becomes "LONG_NAM.TXT", as does "Long name one.txt"'),
            (["a+b.txt", "A,B.TXT"], short, 'becomes "A_B.TXT"'),
            (["docs/chapterone.txt", "DOCS/chapter.one.txt"], short,
             'becomes "DOCS/CHAPTERO.TXT"'),
            (["Long folder A/x.txt", "Long folder B/X.TXT"], short,
             'becomes "LONG_FOL/X.TXT"'),
            (["abcdefghij", "ABCDEFGHxy/z.txt"], short,
             'its folder "ABCDEFGH" is the file "abcdefghij"'),
            ([".profile"], short, "no short (8.3) form"),
        ]
        out = self.p("o.sfx")
        for entries, opts, message in cases:
            with self.subTest(entries=entries):
                z = self.zip_with("n.zip", [(e, b"x", zipfile.ZIP_STORED)
                                            for e in entries])
                r = self.assert_refused(["--stub", self.stub, *opts, out, z],
                                        message, out=out)
                # The line names the member, control characters escaped.
                shown = entries[-1].replace("\x07", "\\x07").replace(
                    "\x1b", "\\x1b").replace("\x1f", "\\x1f")
                self.assertIn(shown.split("/")[0], r.stderr)
                self.assertFalse(any(c in r.stderr for c in "\x07\x1b\x1f"))
                # --force keeps what the author insists on.
                s = BuiltFile(self.build_from(z, opts=("--force", *opts)))
                self.assertEqual(len(s.files()), len(entries))
        # Short-name twins are the author's concern only when asked for.
        z = self.zip_with("n.zip", [(e, b"x", zipfile.ZIP_STORED) for e in
                                    ("Long name one.txt", "Long name two.txt",
                                     ".profile")])
        self.assertEqual(len(BuiltFile(self.build_from(z)).files()), 3)
        # Files on disk are held to the same rules.
        src = self.p("disk")
        os.makedirs(src)
        with open(os.path.join(src, "what?.txt"), "w") as f:
            f.write("q")
        self.assert_refused(["--stub", self.stub, out, src],
                            'disk/what?.txt": name has the character "?"',
                            out=out)

    def test_force_keeps_names(self):
        cases = [("../up.txt", "../up.txt"), ("/abs.txt", "/abs.txt"),
                 ("nul.txt", "nul.txt"),
                 ("C:/drive.txt", "C:/drive.txt"),
                 ("d/" * 60 + "n" * 130, "d/" * 60 + "n" * 130)]
        for stored, kept in cases:
            with self.subTest(name=stored[:12]):
                z = self.zip_with("f.zip", [(stored, b"x", zipfile.ZIP_STORED)])
                s = BuiltFile(self.build_from(z, opts=("--force",)))
                self.assertEqual(list(s.files()), [kept])

    def test_inputs_never_destroyed(self):
        pay = self.p("pay")
        os.makedirs(pay)
        script = os.path.join(pay, "setup.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho hi\n")
        other = self.p("notes.txt")
        with open(other, "w") as f:
            f.write("my notes")
        cases = [
            # (output, inputs, what the line says)
            (other, [script], "exists and is not a self-extractor"),
            (script, [pay], "lies inside the input folder"),
            (os.path.join(pay, "new.sfx"), [pay],
             "lies inside the input folder"),
            (script, [script], "is the output file itself"),
        ]
        for out, inputs, message in cases:
            with self.subTest(out=os.path.basename(out), inputs=inputs):
                with open(script) as f, open(other) as g:
                    before = (f.read(), g.read())
                self.assert_refused(["--stub", self.stub, out, *inputs],
                                    message, out=out)
                with open(script) as f, open(other) as g:
                    self.assertEqual((f.read(), g.read()), before)
        # The author's word: --force replaces a file that is no
        # self-extractor.
        r = run_mksfx("--stub", self.stub, "--force", other, script)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(set(BuiltFile(other).files()), {"setup.sh"})

    def test_every_refusal_in_one_run(self):
        src = self.p("src")
        os.makedirs(os.path.join(src, "sub"))
        for name in ("ok.txt", "bad?.txt", "sub/aux.txt"):
            with open(os.path.join(src, name), "w") as f:
                f.write("x")
        z = self.zip_with("n.zip", [(n, b"x", zipfile.ZIP_STORED) for n in
                                    ("fine.txt", "../up.txt", "CONIN$",
                                     "OK.TXT")])
        out = self.p("o.sfx")
        before = sorted(os.listdir(self.tmp))
        r = run_mksfx("--stub", self.stub, out, src + "/", z)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.strip().splitlines()
        wants = ['bad?.txt": name has the character "?"',
                 'sub/aux.txt": name has "aux.txt", a DOS device name',
                 '"../up.txt": name has a ".." component',
                 '"CONIN$": name has "CONIN$", a DOS device name',
                 # The twin names both sides, folder and archive.
                 '"OK.TXT": name occurs twice, as "%s"' %
                 os.path.join(src, "ok.txt")]
        self.assertEqual(len(lines), len(wants), r.stderr)
        for line, want in zip(lines, wants):
            self.assertTrue(line.startswith("tarvik-mksfx: "), line)
            self.assertIn(want, line)
            self.assertNotIn("//", line)
        self.assertEqual(sorted(os.listdir(self.tmp)), before)

    def test_run_command_warnings(self):
        src = self.p("src")
        os.makedirs(os.path.join(src, "bin"))
        for name, mode in (("bin/setup.sh", 0o755), ("readme.txt", 0o644),
                           ("INSTALL.EXE", 0o644), ("My Setup.sh", 0o755)):
            path = os.path.join(src, name)
            with open(path, "w") as f:
                f.write("x")
            os.chmod(path, mode)
        cases = [
            # (command, options, warning or None)
            ("bin/setup.sh --quiet", (), None),
            ("BIN\\SETUP.SH", (), None),
            ('"my setup.sh" --all', (), None),
            ('My Setup.sh', (), '"My" names no member'),
            ("install", ("--windows",), None),
            ("nosuch.sh", (), '"nosuch.sh" names no member'),
            ("readme.txt", (), "has no execute bit"),
            ("C:\\TOOLS\\GO.EXE", (), None),
        ]
        for command, opts, warning in cases:
            with self.subTest(command=command):
                r = run_mksfx("--stub", self.stub, *opts, "--run", command,
                              "-q", self.p("w.sfx"), src)
                self.assertEqual(r.returncode, 0, r.stderr)
                if warning is None:
                    self.assertEqual(r.stderr, "")
                else:
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn("tarvik-mksfx: warning: --run: ", r.stderr)
                    self.assertIn(warning, r.stderr)

    def test_name_length_measured_with_the_folder(self):
        # 250 characters fit below C:\OUT (6 + 1 + 250 = 257) but not below
        # a folder of 20 characters.
        name = "n" * 250
        z = self.zip_with("n.zip", [(name, b"x", zipfile.ZIP_STORED)])
        s = BuiltFile(self.build_from(z, opts=("--folder", "C:\\OUT")))
        self.assertEqual(list(s.files()), [name])
        # Windows makes paths of 260 characters at most.
        for extra, ok in ((3, True), (4, False)):
            with self.subTest(joined=257 + extra):
                folder = "C:\\OUT" + "x" * extra
                out = self.p("l.sfx")
                if ok:
                    r = run_mksfx("--stub", self.stub, "--folder", folder, out,
                                  z)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    # A folder typed in the dialog could not be longer.
                    self.assertIn("warning: ", r.stderr)
                    self.assertIn("leaves room for a folder of at most 9 "
                                  "characters", r.stderr)
                else:
                    self.assert_refused(["--stub", self.stub, "--folder",
                                         folder, out, z], "261 characters",
                                        out=out)
        out = self.p("o.sfx")
        self.assert_refused(["--stub", self.stub, "--folder",
                             "C:\\" + "x" * 17, out, z], "too long", out=out)

    def test_encrypted_member(self):
        if shutil.which("zip") is None:
            self.skipTest("zip is not installed")
        z = self.p("enc.zip")
        subprocess.run(["zip", "-q", "-P", "secret", z, "a.txt"], cwd=self.tmp,
                       check=True)
        out = self.p("o.sfx")
        self.assert_refused(["--stub", self.stub, out, z], "encrypted",
                            out=out)

    def test_file_system_inputs(self):
        src = self.p("src")
        os.makedirs(src)
        with open(os.path.join(src, "back\\slash.txt"), "w") as f:
            f.write("b")
        fifo_dir = self.p("fifo")
        os.makedirs(fifo_dir)
        os.mkfifo(os.path.join(fifo_dir, "pipe"))
        loop = self.p("loop")
        os.makedirs(loop)
        os.symlink(".", os.path.join(loop, "self"))
        dup = self.p("dup")
        os.makedirs(os.path.join(dup, "one"))
        os.makedirs(os.path.join(dup, "two"))
        for d in ("one", "two"):
            with open(os.path.join(dup, d, "Same.txt"), "w") as f:
                f.write(d)
        cases = [
            ([src], "backslash"),
            ([fifo_dir], "not a regular file"),
            ([loop], "leads back"),
            ([os.path.join(dup, "one"), os.path.join(dup, "two")],
             "occurs twice"),
            ([self.p("nothing-here")], "No such file"),
            ([self.p("broken.zip")], "ZIP archive"),
            ([self.p("hollow")], "nothing to pack"),
        ]
        os.makedirs(self.p("hollow"))
        with open(self.p("broken.zip"), "wb") as f:
            f.write(b"PK\x03\x04 not really")
        for inputs, message in cases:
            with self.subTest(inputs=[os.path.basename(i) for i in inputs]):
                out = self.p("o.sfx")
                self.assert_refused(["--stub", self.stub, out, *inputs],
                                    message, out=out)

    def test_usage(self):
        for args in ([], ["only-output"]):
            r = run_mksfx(*args)
            self.assertEqual(r.returncode, 2)
            self.assertIn("INPUT", r.stderr)
        r = run_mksfx("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage: tarvik-mksfx", r.stdout)
        r = run_mksfx("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^tarvik-mksfx \d+\.\d+")


# ---- --inspect --------------------------------------------------------------------------

class Inspect(Case):
    def setUp(self):
        super().setUp()
        src = self.p("src")
        make_tree(src)
        self.out = self.build_from(src, opts=("--folder", "C:\\OUT",
                                              "--run", "GO.BAT",
                                              "--overwrite"))
        self.sfx = BuiltFile(self.out)

    def inspect(self, path=None):
        return run_mksfx("--inspect", path or self.out)

    def changed(self, offset, name="changed.sfx"):
        data = bytearray(self.sfx.data)
        data[offset] ^= 0x20
        path = self.p(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_intact(self):
        r = self.inspect()
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("Image CRC:       %08x, ok" % self.sfx.image_crc,
                      r.stdout)
        self.assertIn("End record check: ok", r.stdout)
        self.assertIn('Folder:           "C:\\OUT"', r.stdout)
        self.assertIn('Command:          "GO.BAT"', r.stdout)
        self.assertIn("overwrite-default", r.stdout)
        self.assertIn("Total size:      %d" % self.sfx.total, r.stdout)
        self.assertRegex(r.stdout, r"Defl .* ok +docs/guide/chapter1.txt")
        self.assertIn("caf\u00e9 \u00fcber.txt", r.stdout)
        self.assertTrue(r.stdout.rstrip().endswith("Verdict: ok"))

    def test_changed_bytes(self):
        s = self.sfx
        s.walk()
        member_byte = s.data_at["bin/random.dat"] + 100
        cases = [
            ("image", 10, "Image CRC:", "FAILED"),
            ("record field", s.at + 13, "Image CRC:", "FAILED"),
            ("crc field", s.at + 8, "Image CRC:", "FAILED"),
            ("config block", s.config + 1, "Image CRC:", "FAILED"),
            ("end record", s.end_record + 1, "End record check:", "FAILED"),
        ]
        for what, offset, line, verdict in cases:
            with self.subTest(what=what):
                r = self.inspect(self.changed(offset))
                self.assertEqual(r.returncode, 1, r.stdout)
                shown = [l for l in r.stdout.splitlines()
                         if l.strip().startswith(line)]
                self.assertTrue(shown and verdict in shown[0], r.stdout)
        # A changed member byte passes the start-up checks but not the
        # member's own CRC.
        r = self.inspect(self.changed(member_byte))
        self.assertEqual(r.returncode, 1)
        self.assertIn(", ok", r.stdout)
        self.assertIn("BAD", r.stdout)
        self.assertIn("does not match its CRC-32", r.stdout)

    def test_cut_short_and_not_a_self_extractor(self):
        cut = self.p("cut.sfx")
        with open(cut, "wb") as f:
            f.write(self.sfx.data[:self.sfx.end_record + 2])
        r = self.inspect(cut)
        self.assertEqual(r.returncode, 1)
        self.assertIn("End record check: FAILED", r.stdout)
        r = self.inspect(self.stub + "-none")
        self.assertEqual(r.returncode, 1)
        with open(self.p("plain"), "wb") as f:
            f.write(b"nothing")
        r = self.inspect(self.p("plain"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("no header record", r.stderr)

    def test_cut_member_named(self):
        self.sfx.walk()
        at = self.sfx.data_at["bin/random.dat"] + 1000
        cut = self.p("cut.sfx")
        with open(cut, "wb") as f:
            f.write(self.sfx.data[:at])
        r = self.inspect(cut)
        self.assertEqual(r.returncode, 1)
        self.assertIn('Problem: "bin/random.dat": cut short: the file ends '
                      '1000 bytes into its', r.stdout)

    def test_ordinary_zip_listed(self):
        z = self.p("plain.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("one.txt", b"one " * 100)
            zf.writestr("dir/two.txt", b"two " * 100)
        # Also behind a prefix, as a ZIP appended to another file.
        prefixed = self.p("prefixed.zip")
        with open(z, "rb") as f, open(prefixed, "wb") as g:
            g.write(b"#!/bin/sh\nexit 0\n" + f.read())
        for path in (z, prefixed):
            with self.subTest(path=os.path.basename(path)):
                r = self.inspect(path)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("an ordinary ZIP archive, not a self-extractor",
                              r.stdout)
                self.assertRegex(r.stdout, r"Defl .* ok +one\.txt")
                self.assertRegex(r.stdout, r"Defl .* ok +dir/two\.txt")
                self.assertIn("Verdict: 1 problem(s)", r.stdout)


def local_records(sfx):
    """The local records of a built file in order: (name, bytes)."""
    d = sfx.data
    pos = sfx.archive
    out = []
    while d[pos:pos + 4] == b"PK\x03\x04":
        csize, _, nlen, xlen = struct.unpack_from("<IIHH", d, pos + 18)
        end = pos + 30 + nlen + xlen + csize
        out.append((d[pos + 30:pos + 30 + nlen], d[pos:end]))
        pos = end
    return out


def assemble(sfx, path, records, central, texts=None):
    """Writes a variant of a built file: the same stub, the configuration
    texts given (else the same block), the local records given and a
    central directory of (name, index of the record it points to, or an
    offset into the archive as an int tagged by a 1-tuple)."""
    d = sfx.data
    prefix = bytearray(d[:sfx.config])
    if texts is None:
        block = d[sfx.config:sfx.archive]
    else:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        block = c.compress(b"".join(t + b"\0" for t in texts)) + c.flush()
    archive = len(prefix) + len(block)
    body = bytearray()
    offsets = []
    for _, rec in records:
        offsets.append(archive + len(body))
        body += rec
    cd = bytearray()
    for name, target, *more in central:
        if isinstance(target, tuple):
            rec, at = records[0][1], archive + target[0]
        else:
            rec, at = records[target][1], offsets[target]
        (ver, flags, method, tm, dt, crc, csize,
         usize) = struct.unpack_from("<HHHHHIII", rec, 4)
        # Fields of the central entry that differ from its local header.
        fix = more[0] if more else {}
        flags = fix.get("flags", flags)
        method = fix.get("method", method)
        crc = fix.get("crc", crc)
        csize = fix.get("csize", csize)
        usize = fix.get("usize", usize)
        extra = fix.get("extra", b"")
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, ver,
                          flags, method, tm, dt, crc, csize, usize,
                          len(name), len(extra), 0, 0, 0, 0x20,
                          at) + name + extra
    cd_at = archive + len(body)
    end_at = cd_at + len(cd)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central),
                      len(central), len(cd), cd_at, 0)
    def plain_size(rec):
        # A size of 0xFFFFFFFF is the ZIP64 field's first value, if any.
        size, nlen, xlen = struct.unpack_from("<IHH", rec, 22)
        extra = rec[30 + nlen:30 + nlen + xlen]
        if size == 0xFFFFFFFF:
            ok = extra[:2] == b"\x01\x00" and len(extra) >= 12
            size = struct.unpack_from("<Q", extra, 4)[0] if ok else 0
        return size
    total = sum(plain_size(rec) for _, rec in records)
    struct.pack_into("<IIII", prefix, sfx.at + 12, archive, sfx.config,
                     end_at, total)
    prefix[sfx.at + 8:sfx.at + 12] = bytes(4)
    crc = zlib.crc32(bytes(prefix) + block)
    struct.pack_into("<I", prefix, sfx.at + 8, crc)
    with open(path, "wb") as f:
        f.write(bytes(prefix) + block + bytes(body) + bytes(cd) + end)
    return path


class InspectWalk(Case):
    """--inspect walks the local headers as the extractor does and holds the
    central directory, which other tools read, against that walk."""

    def build_zip(self, entries, opts=("--force",)):
        z = self.p("in.zip")
        with zipfile.ZipFile(z, "w") as zf:
            for name in entries:
                zf.writestr(name, name.encode("cp437", "replace") * 3)
        return BuiltFile(self.build_from(z, opts=opts))

    def inspect(self, path):
        r = run_mksfx("--inspect", path)
        problems = [l for l in r.stdout.splitlines()
                    if l.startswith("Problem: ")]
        return r, problems

    def assert_verdict(self, path, expected):
        """expected: substrings, one per problem line, in order."""
        r, problems = self.inspect(path)
        if not expected:
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertTrue(r.stdout.rstrip().endswith("Verdict: ok"))
            return r
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("Verdict: %d problem(s)" % len(expected), r.stdout)
        self.assertEqual(len(problems), len(expected), r.stdout)
        for line, want in zip(problems, expected):
            self.assertIn(want, line)
        return r

    def test_walk_against_central_directory(self):
        s = self.build_zip(["a.txt", "b.txt", "c.txt"], opts=())
        recs = local_records(s)
        names = [n for n, _ in recs]
        cases = [
            ("as built", recs, [(n, i) for i, n in enumerate(names)], []),
            ("hidden", recs, [(names[0], 0), (names[2], 2)],
             ['"b.txt": hidden: the central directory does not list it']),
            ("listed twice", recs,
             [(names[0], 0), (names[1], 1), (names[1], 1), (names[2], 2)],
             ['"b.txt": the central directory lists it 2 times']),
            ("renamed", recs,
             [(names[0], 0), (b"other.txt", 1), (names[2], 2)],
             ['"b.txt": the central directory calls it "other.txt"']),
            # An entry pointing into a member's data: other tools unpack a
            # file the walk never meets.
            ("phantom", recs, [(n, i) for i, n in enumerate(names)] +
             [(b"ghost.txt", (40,))],
             ['"ghost.txt": the central directory lists it at']),
        ]
        for what, records, central, expected in cases:
            with self.subTest(case=what):
                path = assemble(s, self.p(what + ".sfx"), records, central)
                r = self.assert_verdict(path, expected)
                # The walk itself lists every local header.
                self.assertIn("3 files", r.stdout)

    def test_members_the_extractor_passes_over(self):
        s = self.build_zip(["a.txt", "../up.txt", "b.txt"])
        r = self.assert_verdict(self.p("out.sfx"), [
            '"../up.txt": a ".." component: the extractor passes over it'])
        self.assertRegex(r.stdout, r"skip +\.\./up\.txt")
        self.assertIn("2 files", r.stdout)
        # An entry with an empty name, hidden from the central directory.
        recs = local_records(s)
        empty = bytearray(recs[0][1])
        struct.pack_into("<H", empty, 26, 0)
        empty[30:35] = b""
        recs.insert(1, (b"", bytes(empty)))
        path = assemble(s, self.p("empty.sfx"), recs,
                        [(n, i) for i, (n, _) in enumerate(recs) if n])
        r = self.assert_verdict(path, [
            "has an empty name: the extractor passes over it",
            '"../up.txt": a ".." component',
            '"": hidden: the central directory does not list it'])
        self.assertIn("2 files", r.stdout)

    def test_names_the_extractor_cannot_make(self):
        s = self.build_zip(["ok.txt", "what?.txt", "nul.txt", "dot.",
                            "Same.txt", "SAME.TXT"])
        self.assert_verdict(self.p("out.sfx"), [
            '"what?.txt": the name has the character "?"',
            '"nul.txt": the name has "nul.txt", a DOS device name',
            '"dot.": the name has a part that ends in a dot',
            '"SAME.TXT": the same file as "Same.txt"'])
        self.assertIsNotNone(s)

    def test_control_characters_shown_escaped(self):
        s = self.build_zip(["esc\x1b[2J.txt", "bell\x07.txt", "cr\r.txt",
                            "osc\x1b]52;c;eA==\x07.txt"])
        recs = local_records(s)
        path = assemble(s, self.p("texts.sfx"), recs,
                        [(n, i) for i, (n, _) in enumerate(recs)],
                        texts=[b"C:\\\x1b[31mRED", b"GO\x07.BAT", b"",
                               b"line\r\nnext\x9b"])
        r = subprocess.run([mksfx_path(), "--inspect", path],
                           capture_output=True, timeout=60)
        out = r.stdout
        for raw in (b"\x1b", b"\x07", b"\r"):
            self.assertNotIn(raw, out)
        for shown in (b"esc\\x1b[2J.txt", b"bell\\x07.txt", b"cr\\x0d.txt",
                      b"osc\\x1b]52;c;eA==\\x07.txt",
                      b'"C:\\\\x1b[31mRED"', b'"GO\\x07.BAT"',
                      b'"line\\x0d\\x0anext\xc2\xa2"'):
            self.assertIn(shown, out)
        self.assertEqual(r.returncode, 1)



def local_record(name, raw, method, crc, csize, usize, flags=0, extra=b""):
    """A local header and its data, with the fields given."""
    return (name, struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method,
                              0, 0x5021, crc, csize, usize, len(name),
                              len(extra)) + name + extra + raw)


def deflated(body):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(body) + c.flush()


def unicode_path(name, utf8):
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1,
                       zlib.crc32(name)) + utf8


class InspectVerdict(Case):
    """--inspect's Check column is what the stub does with each member, and
    every place where the stub and other ZIP tools part ways is a problem:
    a table of archives, each unpacked by the stub itself."""

    @classmethod
    def setUpClass(cls):
        problem = stub_problem()
        if problem:
            raise unittest.SkipTest(problem)

    def base(self):
        self.stub = os.environ["TV_SFX"]
        src = self.p("src")
        os.makedirs(src)
        self.bodies = {}
        for n in ("a.txt", "c.txt"):
            self.bodies[n] = (n * 700).encode()
            with open(os.path.join(src, n), "wb") as f:
                f.write(self.bodies[n])
        return BuiltFile(self.build_from(src, opts=("--overwrite",)))

    def inspect_checks(self, path):
        r = run_mksfx("--inspect", path)
        checks = {}
        for line in r.stdout.splitlines():
            m = re.match(r" *\d+  \S+ +\d+ +\d+% \S+ \S+ [0-9a-f]{8}  (\S+) +"
                         r"(.*)$", line)
            if m:
                checks[m.group(2)] = m.group(1)
        problems = [l for l in r.stdout.splitlines()
                    if l.startswith("Problem: ")]
        return r.returncode, checks, problems

    def test_verdict_matches_the_stub(self):
        s = self.base()
        recs = local_records(s)
        a, c = recs[0], recs[1]
        body = b"the member under test " * 200
        raw = deflated(body)
        crc = zlib.crc32(body)
        n = len(body)
        zeros = deflated(bytes(200000))
        cafe = "caf\u00e9.txt".encode("cp437")

        def b(name=b"b.txt", data=raw, method=8, crc_=crc, csize=None,
              usize=n, flags=0, extra=b""):
            return local_record(name, data, method, crc_,
                                len(data) if csize is None else csize,
                                usize, flags, extra)

        # (case, b's record, central fields for b, b's expected check,
        #  a part of each expected problem line)
        cases = [
            ("as built", b(), {}, "ok", []),
            ("central crc", b(), {"crc": crc ^ 1}, "ok",
             ["central directory gives CRC-32"]),
            ("central sizes", b(), {"csize": len(raw) + 1, "usize": n - 1},
             "ok", ["gives compressed size", "gives size"]),
            ("central method", b(), {"method": 0}, "ok", ["gives method 0"]),
            ("encrypted in the central directory only", b(), {"flags": 1},
             "ok", ["encryption flag is set in the central directory only",
                    "central directory marks it encrypted"]),
            ("encrypted in both", b(flags=1), {"flags": 1}, "ok",
             ["local header marks it encrypted"]),
            ("utf-8 flag in the central directory only", b(name=cafe),
             {"flags": 0x800}, "ok",
             ["UTF-8 name flag is set in the central directory only",
              "take the central directory's name as"]),
            # The stub reads the flag as other tools do.
            ("utf-8 flag in both", b(name="caf\u00e9.txt".encode(),
                                      flags=0x800), {"flags": 0x800}, "ok",
             []),
            ("data descriptor", b(data=raw + struct.pack(
                "<IIII", 0x08074B50, crc, len(raw), n), csize=len(raw),
                                  flags=8), {"flags": 8}, "ok",
             ["has a data descriptor"]),
            ("unicode path naming another file", b(name=cafe),
             {"extra": unicode_path(cafe, b"other.txt")}, "ok",
             ['take the central directory\'s name as "other.txt"']),
            ("backslash", b(name=b"sub\\b.txt"), {}, "ok",
             ['holds "\\"']),
            ("local extra cut", b(extra=b"\x75\x70\x09\x00ab"), {}, "ok",
             ["local extra field's records do not fill its length"]),
            ("zip64 field", b(extra=struct.pack("<HHQ", 1, 8, n)), {}, "ok",
             ["holds ZIP64 sizes"]),
            ("bytes after the stream", b(data=raw + b"junk"), {}, "ok",
             ["4 bytes follow the end of its deflate stream"]),
            ("wrong crc", b(crc_=crc ^ 1), {}, "BAD",
             ["does not match its CRC-32", "the extractor stops there"]),
            ("method 12", b(method=12), {}, "BAD",
             ["compression method 12", "the extractor stops there"]),
            ("stream past its data", b(data=raw[:-3],
                                       csize=len(raw) - 3), {}, "BAD",
             ["runs past the member's", "stops there"]),
        ]
        # ZIP64 sizes, where the headers give 0xFFFFFFFF.
        wide = 0xFFFFFFFF
        cases += [
            ("zip64 sizes", b(csize=wide, usize=wide, extra=struct.pack(
                "<HHQQ", 1, 16, n, len(raw))),
             {"extra": struct.pack("<HHQQ", 1, 16, n, len(raw))}, "ok", []),
            ("zip64 sizes missing", b(csize=wide, usize=wide),
             {"extra": struct.pack("<HHQQ", 1, 16, n, len(raw))}, None,
             ["0xFFFFFFFF where its ZIP64 field holds no value",
              "where the extractor's walk meets no member",
              "where the extractor's walk meets no member",
              "the header's total size"]),
        ]
        # A member's declared size holds, as the stub holds it.
        cases += [
            ("declared smaller than the stream",
             b(data=zeros, crc_=zlib.crc32(bytes(200000)), usize=1000),
             {}, "BAD", ["unpacks to more than the declared 1000",
                         "stops there"]),
            ("declared larger than the stream", b(usize=n + 10000), {},
             "BAD", ["unpacks to %d bytes, not the declared" % n,
                     "stops there"]),
            ("stored, declared larger", b(data=body, method=0,
                                          usize=n + 5), {}, "BAD",
             ["stored bytes are not the declared", "stops there"]),
            ("stored, declared smaller", b(data=body, method=0,
                                           usize=n - 5), {}, "BAD",
             ["stored bytes are not the declared", "stops there"]),
        ]
        for what, rec, fix, expect, problems in cases:
            with self.subTest(case=what):
                path = assemble(s, self.p("v.sfx"), [a, rec, c],
                                [(a[0], 0), (rec[0], 1, fix), (c[0], 2)])
                os.chmod(path, 0o755)
                rc, checks, got = self.inspect_checks(path)
                # Listed as the stub writes it: UTF-8 under the flag.
                local_flags = struct.unpack_from("<H", rec[1], 6)[0]
                shown = rec[0].decode("utf-8" if local_flags & 0x800
                                      else "cp437")
                self.assertEqual(checks.get(shown), expect, got)
                self.assertEqual(rc, 1 if problems else 0, got)
                self.assertEqual(len(got), len(problems), got)
                for line, want in zip(got, problems):
                    self.assertIn(want, line)
                # What the stub does with the same file.
                drive = self.p("c")
                shutil.rmtree(drive, True)
                os.makedirs(drive)
                _, transcript = run_sfx(path, drive, self.tmp)
                out = os.path.join(drive, "OUT")
                written = tree_files(out) if os.path.isdir(out) else {}
                target = shown.replace("\\", "/")
                self.assertEqual(written.get("a.txt"), self.bodies["a.txt"])
                if expect == "ok":
                    self.assertNotIn("icon: hand", transcript)
                    self.assertEqual(written.get(target), body, transcript)
                    self.assertEqual(written.get("c.txt"),
                                     self.bodies["c.txt"])
                else:
                    # The walk stops at the damaged member, which leaves
                    # no file.
                    self.assertIn("icon: hand", transcript)
                    self.assertNotIn(target, written, transcript)
                    self.assertNotIn("c.txt", written, transcript)


# ---- Round trips through the real stub ----------------------------------------------

_probe = None


def stub_problem():
    """Why the built stub cannot unpack a self-extractor yet, or None."""
    global _probe
    if _probe is not None:
        return _probe or None
    stub = os.environ.get("TV_SFX")
    _probe = ""
    if not stub or not os.path.exists(stub):
        _probe = "the stub tarvik-sfx is not built"
        return _probe
    with open(stub, "rb") as f:
        count = f.read().count(MARKER)
    if count != 1:
        _probe = "the stub holds no header record yet"
        return _probe
    tmp = tempfile.mkdtemp(prefix="mksfx-probe-")
    try:
        with open(os.path.join(tmp, "probe.txt"), "w") as f:
            f.write("probe " * 100)
        out = os.path.join(tmp, "probe.sfx")
        r = run_mksfx("--stub", stub, out, os.path.join(tmp, "probe.txt"))
        if r.returncode != 0:
            _probe = "the builder refuses the stub: " + r.stderr.strip()
            return _probe
        drive = os.path.join(tmp, "c")
        os.makedirs(drive)
        res = run_sfx(out, drive, tmp)
        got = os.path.join(drive, "OUT", "probe.txt")
        body = None
        if os.path.exists(got):
            with open(got) as f:
                body = f.read()
        if body != "probe " * 100:
            _probe = ("the stub cannot unpack yet (exit %s): %s" %
                      (res[0], res[1].strip()[-300:]))
    except subprocess.TimeoutExpired:
        _probe = "the stub does not finish"
    finally:
        shutil.rmtree(tmp, True)
    return _probe or None


def run_sfx(sfx, drive, tmp, folder="C:\\OUT"):
    answers = os.path.join(tmp, "answers.txt")
    transcript = os.path.join(tmp, "transcript.txt")
    open(answers, "w").close()
    if os.path.exists(transcript):
        os.remove(transcript)
    env = dict(os.environ, TARVIK_DRIVE_C=drive, TARVIK_ANSWERS=answers,
               TARVIK_TRANSCRIPT=transcript)
    args = [sfx, "/AUTO"] + ([folder] if folder else [])
    r = subprocess.run(args, env=env, capture_output=True, text=True,
                       errors="replace", timeout=120,
                       stdin=subprocess.DEVNULL)
    text = ""
    if os.path.exists(transcript):
        with open(transcript, encoding="utf-8", errors="replace") as f:
            text = f.read()
    return r.returncode, text + r.stderr


UTF8_NAMES = {
    "Отчёт/Сводка.docx": b"cyrillic",
    "Ελληνικά.md": b"greek",
    "日本語/表だよ.txt": b"cjk",
    "naïve résumé.txt": b"latin, in code page 437",
    "Łódź ő.txt": b"latin beyond code page 437",
    "plain.txt": b"ascii",
}


class Utf8Names(Case):
    """Names beyond code page 437: stored in UTF-8 under the flag, the same
    names for every peer and the stub, and twins by case or by composition
    refused."""

    def setUp(self):
        super().setUp()
        self.src = self.p("src")
        for name, data in UTF8_NAMES.items():
            path = os.path.join(self.src, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def run_tool(self, *cmd, cwd=None):
        if shutil.which(cmd[0]) is None:
            self.skipTest(cmd[0] + " is not installed")
        r = subprocess.run(cmd, capture_output=True, timeout=120, cwd=cwd,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_flag_only_where_code_page_437_lacks_a_character(self):
        out = self.build_from(self.src)
        with zipfile.ZipFile(out) as zf:
            flagged = {i.filename: bool(i.flag_bits & 0x800)
                       for i in zf.infolist() if not i.is_dir()}
        self.assertEqual(flagged, {
            "Отчёт/Сводка.docx": True, "Ελληνικά.md": True,
            "日本語/表だよ.txt": True, "naïve résumé.txt": False,
            "Łódź ő.txt": True, "plain.txt": False})
        # --inspect lists them as the stub writes them, and finds no fault.
        r = run_mksfx("--inspect", out)
        self.assertEqual(r.returncode, 0, r.stdout)
        for name in UTF8_NAMES:
            self.assertIn("  ok     " + name + "\n", r.stdout)

    def test_every_peer_extracts_the_same_names(self):
        out = self.build_from(self.src)
        peers = [
            ("unzip", ["unzip", "-q", out, "-d", "{dest}"]),
            ("bsdtar", ["bsdtar", "-xf", out, "-C", "{dest}"]),
            ("7zz", ["7zz", "x", "-y", "-o{dest}", out]),
            ("python", [sys.executable, "-m", "zipfile", "-e", out,
                        "{dest}"]),
        ]
        for peer, cmd in peers:
            with self.subTest(peer=peer):
                dest = self.p("x-" + peer)
                os.makedirs(dest)
                self.run_tool(*[c.replace("{dest}", dest) for c in cmd])
                self.assertEqual(tree_files(dest), UTF8_NAMES)

    def test_the_stub_extracts_the_same_names(self):
        problem = stub_problem()
        if problem:
            self.skipTest(problem)
        self.stub = os.environ["TV_SFX"]
        out = self.build_from(self.src)
        os.chmod(out, 0o755)
        drive = self.p("c")
        os.makedirs(drive)
        rc, transcript = run_sfx(out, drive, self.tmp)
        self.assertNotIn("icon: hand", transcript)
        self.assertEqual(tree_files(os.path.join(drive, "OUT")), UTF8_NAMES)

    def test_twins_and_broken_names_refused(self):
        cases = [
            # names of the files, what the one line says
            (["ПРИВЕТ.txt", "привет.txt"], "name occurs twice"),
            (["Σοφία.txt", "ΣΟΦΊΑ.txt"], "name occurs twice"),
            # composed and decomposed: one name to a person and to macOS
            (["caf\u00e9 \u0142.txt", "cafe\u0301 \u0142.txt"],
             "name occurs twice"),
            ([b"bad\xff\xfe.txt"], "name is not well-formed UTF-8"),
        ]
        for names, message in cases:
            with self.subTest(names=names):
                src = self.p("twins")
                shutil.rmtree(src, True)
                os.makedirs(src)
                for name in names:
                    path = os.path.join(os.fsencode(src), name if isinstance(
                        name, bytes) else name.encode())
                    with open(path, "wb") as f:
                        f.write(b"x")
                self.assert_refused(
                    ["--stub", self.stub, self.p("refused.sfx"), src],
                    message)


class RoundTrip(Case):
    """Built with the real stub and unpacked by it, unattended."""

    @classmethod
    def setUpClass(cls):
        problem = stub_problem()
        if problem:
            # ctest reads this line to report the group as skipped.
            print("round trips not run: " + problem, file=sys.stderr)
            raise unittest.SkipTest(problem)

    def setUp(self):
        super().setUp()
        self.stub = os.environ["TV_SFX"]
        self.src = self.p("src")
        self.files = make_tree(self.src)

    def unpack(self, sfx, folder="C:\\OUT"):
        drive = self.p("c")
        shutil.rmtree(drive, True)
        os.makedirs(drive)
        rc, transcript = run_sfx(sfx, drive, self.tmp, folder)
        self.assertEqual(rc, 0, transcript)
        self.assertNotIn("icon: hand", transcript)
        return os.path.join(drive, "OUT"), transcript

    def assert_unpacked(self, sfx):
        out, transcript = self.unpack(sfx)
        self.assertEqual(tree_files(out), self.files, transcript)
        return out

    def test_folder_tree(self):
        sfx = self.build_from(self.src)
        out = self.assert_unpacked(sfx)
        # Dates come from the files, to the even second.
        st = os.stat(os.path.join(out, "docs", "guide", "chapter1.txt"))
        self.assertEqual(int(st.st_mtime), 1700000000)

    def test_configured_folder(self):
        sfx = self.build_from(self.src, opts=("--folder", "C:\\OUT",
                                              "--overwrite"))
        out, transcript = self.unpack(sfx, folder=None)
        self.assertEqual(tree_files(out), self.files, transcript)

    def test_stored_and_fast(self):
        for opts in (("--store",), ("--level", "1"),
                     ("--no-crc", "--no-end-check")):
            with self.subTest(opts=opts):
                self.assert_unpacked(self.build_from(self.src, opts=opts))

    def test_archive_inputs(self):
        makers = {
            "zip": lambda z: subprocess.run(["zip", "-qr", z, "."],
                                            cwd=self.src, check=True),
            "zip-stream": lambda z: subprocess.run(
                "zip -qr - . | cat > '%s'" % z, shell=True, cwd=self.src,
                check=True),
            "7zz": lambda z: subprocess.run(["7zz", "a", "-tzip", z, "."],
                                            cwd=self.src, check=True,
                                            capture_output=True),
            "bsdtar": lambda z: subprocess.run(["bsdtar", "-a", "-cf", z,
                                                "."], cwd=self.src,
                                               check=True),
        }
        for tool, make in makers.items():
            with self.subTest(tool=tool):
                if shutil.which(tool.split("-")[0]) is None:
                    self.skipTest(tool + " is not installed")
                z = self.p(tool + ".zip")
                make(z)
                self.assert_unpacked(self.build_from(z))
        z = self.p("py.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
            for name, body in self.files.items():
                zf.writestr(name, body)
        self.assert_unpacked(self.build_from(z))


def piece_ends_tree(root):
    """Members of several pieces whose pieces end in every way the builder
    joins them: a compressed piece, a stored piece of more than one 64 KB
    stored block, a run, and each of them as the member's last piece."""
    rnd = random.Random(34)
    text = word_text(rnd, 2 * PIECE)
    noise = rnd.randbytes(PIECE)
    files = {
        # compressed, stored, compressed last
        "text-noise-text.bin": text[:PIECE] + noise + text[PIECE:],
        # compressed, then an incompressible last piece of many blocks
        "text-noise-end.bin": text + noise[:200000],
        # stored, then a run that ends the member
        "noise-run-end.bin": noise[:PIECE // 2] + text[:PIECE // 2] +
                             bytes(PIECE + 4321),
        # a run, stored, a short compressed last piece
        "run-noise-text.bin": b"\xaa" * PIECE + noise + text[:70000],
        # exactly two pieces, the second stored in full
        "two-exact.bin": text[:PIECE] + noise,
    }
    os.makedirs(root)
    for name, body in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(body)
    return files


class PieceEnds(Case):
    """Every way a piece can end, through the stub and every peer, at each
    level and thread count: a piece that ends the stream too early, or
    does not end it, breaks only these."""

    def test_every_piece_end_through_stub_and_peers(self):
        problem = stub_problem()
        if problem:
            self.skipTest(problem)
        self.stub = os.environ["TV_SFX"]
        src = self.p("src")
        files = piece_ends_tree(src)
        for level in ("1", "6", "9", "12"):
            built = {}
            for jobs in ("1", "4"):
                out = self.p("l%s-j%s.sfx" % (level, jobs))
                r = run_mksfx("--stub", self.stub, "--level", level, "-j",
                              jobs, "-q", out, src)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    built[jobs] = f.read()
            with self.subTest(level=level):
                self.assertEqual(built["1"], built["4"], "-j changed bytes")
                sfx = self.p("l%s-j1.sfx" % level)
                self.assertEqual(BuiltFile(sfx).files(), files)
                with zipfile.ZipFile(sfx) as zf:
                    kinds = {i.filename: i.compress_type
                             for i in zf.infolist()}
                    self.assertIsNone(zf.testzip())
                    for name, body in files.items():
                        self.assertEqual(zf.read(name), body, name)
                # Each member went in deflated, in pieces.
                self.assertEqual(set(kinds.values()), {zipfile.ZIP_DEFLATED})
                self.assert_peers(sfx, files)
                drive = self.p("c")
                shutil.rmtree(drive, True)
                os.makedirs(drive)
                rc, transcript = run_sfx(sfx, drive, self.tmp)
                self.assertEqual(rc, 0, transcript)
                self.assertNotIn("icon: hand", transcript)
                self.assertEqual(tree_files(os.path.join(drive, "OUT")),
                                 files, transcript)

    def assert_peers(self, sfx, files):
        def run(*cmd):
            r = subprocess.run(cmd, capture_output=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            return r.stdout.decode("utf-8", "replace")

        if shutil.which("unzip"):
            self.assertIn("No errors detected", run("unzip", "-t", sfx))
        # 7-Zip finds an archive only within the first few megabytes of a
        # file, and the sanitizer build's stub alone is larger than that.
        if shutil.which("7zz") and os.path.getsize(self.stub) < 8 << 20:
            self.assertIn("Everything is Ok", run("7zz", "t", sfx))
        if shutil.which("bsdtar"):
            dest = self.p("bsdtar")
            shutil.rmtree(dest, True)
            os.makedirs(dest)
            run("bsdtar", "-xf", sfx, "-C", dest)
            self.assertEqual(tree_files(dest), files)


# ---- Large inputs, threads, failures midway ---------------------------------------

PIECE = 2 << 20  # the builder deflates members in pieces of this size


def word_text(rnd, size):
    """Text-like bytes that deflate about 3:1: slices of a 256 KB base at
    random places, so that large amounts are quick to make."""
    words = [bytes(rnd.choice(b"etaoinshrdlucmfw")
                   for _ in range(rnd.randint(2, 9))) for _ in range(3000)]
    base = b" ".join(rnd.choice(words) for _ in range(45000))
    out = bytearray()
    while len(out) < size:
        at = rnd.randrange(len(base) - 65536)
        out += base[at:at + 65536]
    return bytes(out[:size])


class Scale(Case):
    """Members larger than a piece, many threads, memory that does not grow
    with a member, and builds that fail midway."""

    def big_tree(self):
        rnd = random.Random(20)
        text = word_text(rnd, 9 * PIECE // 4)
        # Pieces of text, text into a run, a whole run, a run into noise.
        mixed = (text[:5 * PIECE // 4] + bytes(2 * PIECE) +
                 rnd.randbytes(PIECE // 2) + b"tail")
        files = {
            "text.txt": text,
            "mixed.bin": mixed,
            "one-piece.bin": bytes(PIECE),
            "noise.bin": rnd.randbytes(2 * PIECE),  # stored in the end
            "small.txt": text[:1000],
        }
        root = self.p("big")
        os.makedirs(root)
        for name, body in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(body)
        z = self.p("in.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("archived/text.txt", text[:PIECE + 5])
        files["archived/text.txt"] = text[:PIECE + 5]
        return root, z, files

    def test_same_archive_for_any_thread_count(self):
        root, z, files = self.big_tree()
        built = []
        for jobs in ("1", "3", "8"):
            out = self.p("j%s.sfx" % jobs)
            r = run_mksfx("--stub", self.stub, "-j", jobs, "-q", out, root, z)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            with open(out, "rb") as f:
                built.append(f.read())
        self.assertEqual(built[0], built[1])
        self.assertEqual(built[0], built[2])
        sfx = BuiltFile(self.p("j1.sfx"))
        self.assertEqual(sfx.files(), files)
        with zipfile.ZipFile(self.p("j1.sfx")) as zf:
            self.assertIsNone(zf.testzip())
            info = {i.filename: i for i in zf.infolist()}
        self.assertEqual(info["noise.bin"].compress_type, zipfile.ZIP_STORED)
        self.assertEqual(info["mixed.bin"].compress_type, zipfile.ZIP_DEFLATED)
        # In pieces still smaller than zlib's best over the whole member.
        whole = len(zlib.compress(files["text.txt"], 9))
        self.assertLess(info["text.txt"].compress_size, whole)
        for bad in ("0", "x", "-3"):
            r = run_mksfx("--stub", self.stub, "-j", bad, self.p("x.sfx"), root)
            self.assertEqual(r.returncode, 2, bad)
            self.assertIn("-j", r.stderr)

    def test_member_beyond_the_memory_bound(self):
        if os.environ.get("TV_SANITIZED", "OFF").upper() in ("ON", "1", "TRUE"):
            self.skipTest("the sanitizers reserve more address space than "
                          "the limit allows")
        problem = stub_problem()
        if problem:
            self.skipTest(problem)
        # 384 MiB, mostly a hole, with noise every 37 MiB: read whole it
        # could not fit the 256 MiB of address space the build gets.
        size = 384 << 20
        src = self.p("src")
        os.makedirs(src)
        path = os.path.join(src, "huge.img")
        rnd = random.Random(600)
        with open(path, "wb") as f:
            f.truncate(size)
            for at in range(0, size, 37 << 20):
                f.seek(at)
                f.write(rnd.randbytes(1 << 20))
        limit = 256 << 20

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        out = self.p("huge.sfx")
        r = subprocess.run([mksfx_path(), "--stub", os.environ["TV_SFX"],
                            "-j", "2", "-q", out, src],
                           capture_output=True, text=True, timeout=600,
                           preexec_fn=limited)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(os.path.getsize(out), 60 << 20)
        drive = self.p("c")
        os.makedirs(drive)
        rc, transcript = run_sfx(out, drive, self.tmp)
        self.assertEqual(rc, 0, transcript)
        self.assertNotIn("icon: hand", transcript)

        def digest(p):
            h = hashlib.sha256()
            with open(p, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            return h.hexdigest()

        got = os.path.join(drive, "OUT", "huge.img")
        self.assertEqual(os.path.getsize(got), size)
        self.assertEqual(digest(got), digest(path))
        # --inspect reads it in pieces too: far less room than the file.
        limit = 64 << 20
        r = subprocess.run([mksfx_path(), "--inspect", out],
                           capture_output=True, text=True, timeout=600,
                           preexec_fn=limited)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"ok +huge\.img")

    def assert_nothing_left(self, before):
        self.assertEqual(sorted(os.listdir(self.tmp)), before)

    def test_interrupted_build_leaves_nothing(self):
        # Long enough at the best level on one thread that it is still
        # running when the signal comes.
        path = self.p("slow.txt")
        with open(path, "wb") as f:
            f.write(word_text(random.Random(3), 48 << 20))
        before = sorted(os.listdir(self.tmp))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                proc = subprocess.Popen(
                    [mksfx_path(), "--stub", self.stub, "-j", "1",
                     self.p("slow.sfx"), path],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 60
                while not any(n.startswith(".tarvik-mksfx.")
                              for n in os.listdir(self.tmp)):
                    self.assertIsNone(proc.poll(), "finished too soon")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.02)
                proc.send_signal(sig)
                proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -sig)
                self.assert_nothing_left(before)

    def test_full_disk_leaves_nothing(self):
        path = self.p("data.bin")
        with open(path, "wb") as f:
            f.write(random.Random(5).randbytes(3 << 20))

        def small_files():
            # The write past the limit fails (EFBIG) instead of killing.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        before = sorted(os.listdir(self.tmp))
        r = subprocess.run([mksfx_path(), "--stub", self.stub, "-q",
                            self.p("out.sfx"), path], capture_output=True,
                           text=True, timeout=120, preexec_fn=small_files)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertIn("cannot write the output", r.stderr)
        self.assert_nothing_left(before)
        # A real full file system where one can be mounted (as root).
        mnt = self.p("small-fs")
        os.makedirs(mnt)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                           mnt], capture_output=True).returncode != 0:
            return
        try:
            r = run_mksfx("--stub", self.stub, "-q",
                          os.path.join(mnt, "out.sfx"), path)
            self.assertEqual(r.returncode, 1)
            self.assertIn("No space left on device", r.stderr)
            self.assertEqual(os.listdir(mnt), [])
        finally:
            subprocess.run(["umount", mnt], check=True)

    def test_progress_line_only_on_a_terminal(self):
        # Several pieces on one thread; the line starts at once here.
        path = self.p("text.txt")
        with open(path, "wb") as f:
            f.write(word_text(random.Random(9), 3 * PIECE))
        env = dict(os.environ, TARVIK_MKSFX_PROGRESS_MS="0")
        for quiet in (False, True):
            with self.subTest(quiet=quiet):
                master, slave = os.openpty()
                args = [mksfx_path(), "--stub", self.stub, "-j", "1"]
                args += ["-q"] if quiet else []
                proc = subprocess.Popen(args + [self.p("t.sfx"), path],
                                        stdout=subprocess.DEVNULL,
                                        stderr=slave, env=env)
                os.close(slave)
                seen = b""
                while True:
                    try:
                        block = os.read(master, 4096)
                    except OSError:
                        break
                    if not block:
                        break
                    seen += block
                os.close(master)
                self.assertEqual(proc.wait(timeout=120), 0)
                if quiet:
                    self.assertEqual(seen, b"")
                else:
                    self.assertRegex(seen, rb"\r\d+/1 files, [\d.]+/[\d.]+ MB, "
                                           rb"[\d.]+ MB/s")
                    self.assertTrue(seen.endswith(b"\r\x1b[K"), seen[-20:])


if __name__ == "__main__":
    unittest.main()
