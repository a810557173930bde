"""The builder on the Windows stubs: the icon and version record it writes,
read back by an outside PE reader, and the Authenticode signature, checked
by osslsigncode and by every ZIP reader.

TV_MKSFX names the builder, TV_SFX the Linux stub, TV_WIN32_STUB and
TV_WIN64_STUB the two Windows stubs (each case runs on those built)."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pe_fixtures  # noqa: E402
from pe_fixtures import bitmap_image, read_pe, write_ico  # noqa: E402

PASSWORD = "pfx pass word"
MACHINES = {"win32": (0x14C, 0x10B), "win64": (0x8664, 0x20B)}


def stubs():
    found = {}
    for arch, var in (("win32", "TV_WIN32_STUB"), ("win64", "TV_WIN64_STUB")):
        path = os.environ.get(var)
        if path and os.path.isfile(path):
            found[arch] = path
    return found


def mksfx(*args, env=None):
    return subprocess.run([os.environ["TV_MKSFX"], *map(str, args)],
                          capture_output=True, text=True, timeout=300,
                          env=env)


class Case(unittest.TestCase):
    def setUp(self):
        self.stubs = stubs()
        if not self.stubs:
            self.skipTest("needs the cross-built Windows stubs")
        missing = pe_fixtures.missing_tools()
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        self.tmp = tempfile.mkdtemp(prefix="mksfx-win-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.payload = self.p("payload")
        os.makedirs(os.path.join(self.payload, "sub"))
        with open(os.path.join(self.payload, "readme.txt"), "wb") as f:
            f.write(b"read me\r\n" * 50)
        with open(os.path.join(self.payload, "sub", "data.bin"), "wb") as f:
            f.write(bytes(range(256)) * 300)
        self.icon_images = [(16, bitmap_image(16, (200, 30, 30, 255))),
                            (32, bitmap_image(32, (30, 200, 30, 255))),
                            (48, bitmap_image(48, (30, 30, 200, 255)))]
        self.icon = self.p("app.ico")
        self.icon_group = write_ico(self.icon, self.icon_images)

    def p(self, *parts):
        return os.path.join(self.tmp, *parts)

    def build(self, stub, out, *opts, env=None):
        r = mksfx("-q", "--stub", stub, *opts, out, self.payload, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def signing_env(self, password=PASSWORD):
        return dict(os.environ, TARVIK_SIGN_PASSWORD=password)


class Resources(Case):
    def test_icon_and_version_read_back_by_an_outside_reader(self):
        for arch, stub in self.stubs.items():
            with self.subTest(arch):
                out = self.build(stub, self.p(arch + ".exe"), "--icon",
                                 self.icon, "--product", "Prödukt ✓",
                                 "--company", "Example Company",
                                 "--description", "Setup of the example",
                                 "--version", "2.3.4.65535")
                pe = read_pe(out)
                self.assertEqual((pe["machine"], pe["magic"]),
                                 MACHINES[arch])
                self.assertEqual(pe["sections"][-1], ".rsrc")
                self.assertTrue(pe["checksum_ok"])
                self.assertEqual(pe["strings"], {
                    "CompanyName": "Example Company",
                    "FileDescription": "Setup of the example",
                    "ProductName": "Prödukt ✓",
                    "FileVersion": "2.3.4.65535",
                    "ProductVersion": "2.3.4.65535"})
                self.assertEqual(pe["fixed"], [0x20003, 0x4FFFF] * 2)
                # The group lists the file's images in order, each naming
                # an icon resource that holds the image's bytes.
                self.assertEqual(len(pe["group"]), len(self.icon_images))
                for entry, fields, (_, image) in zip(
                        pe["group"], self.icon_group, self.icon_images):
                    entry = bytes.fromhex(entry)
                    self.assertEqual(entry[:12], fields[:12])
                    number = int.from_bytes(entry[12:14], "little")
                    self.assertEqual(bytes.fromhex(pe["icons"][str(number)]),
                                     image)
                self.assertEqual(len(pe["icons"]), len(self.icon_images))
                r = mksfx("--inspect", out)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertRegex(r.stdout, r"Image CRC: +[0-9a-f]{8}, ok")
                self.assertIn("\nSignature: none\n", r.stdout)
                with zipfile.ZipFile(out) as z:
                    self.assertIsNone(z.testzip())

    def test_what_is_not_asked_for_stays_the_stubs(self):
        for arch, stub in self.stubs.items():
            with self.subTest(arch):
                with open(stub, "rb") as f:
                    stub_bytes = f.read()
                plain = self.build(stub, self.p(arch + "-plain.exe"))
                with open(plain, "rb") as f:
                    data = f.read()
                # Only the header record and the checksum (now over the
                # whole file) differ from the stub.
                pe = read_pe(plain)
                self.assertTrue(pe["checksum_ok"])
                checksum = range(pe["checksum_at"], pe["checksum_at"] + 4)
                differ = [i for i in range(len(stub_bytes))
                          if data[i] != stub_bytes[i] and i not in checksum]
                self.assertTrue(differ)
                self.assertLess(differ[-1] - differ[0], 32)
                # An icon alone keeps the stub's version record.
                pe = read_pe(self.build(stub, self.p(arch + "-icon.exe"),
                                        "--icon", self.icon))
                self.assertEqual(pe["strings"]["ProductName"],
                                 "Tarvik Self-Extractor")
                self.assertEqual(len(pe["group"]), 3)
                # A version record alone keeps the stub's icon.
                stub_pe = read_pe(stub)
                # No link time: a build gives the same bytes wherever and
                # whenever it runs.
                self.assertEqual(stub_pe["timestamp"], 0)
                pe = read_pe(self.build(stub, self.p(arch + "-ver.exe"),
                                        "--company", "C"))
                self.assertEqual(pe["icons"], stub_pe["icons"])
                self.assertEqual(pe["strings"], {"CompanyName": "C"})
                self.assertEqual(pe["fixed"], [0, 0, 0, 0])

    def test_refusals(self):
        stub = next(iter(self.stubs.values()))
        text = self.p("not-an-icon.ico")
        with open(text, "w") as f:
            f.write("plain text, no icon")
        cut = self.p("cut.ico")
        with open(self.icon, "rb") as f:
            whole = f.read()
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        cases = [
            (["--icon", text], "not an icon file"),
            (["--icon", cut], "lies outside the icon file"),
            (["--icon", self.p("absent.ico")], "absent.ico"),
            (["--version", "1.2.3"], "four numbers from 0 to 65535"),
            (["--version", "1.2.3.65536"], "four numbers from 0 to 65535"),
            (["--version=1.2.x.4"], "four numbers from 0 to 65535"),
            (["--product", "two\nlines"], "control character"),
            (["--company", "\udcff"], "not valid UTF-8"),  # byte 0xFF
            (["--company", "caf\udcc3"], "not valid UTF-8"),  # cut short
        ]
        for opts, said in cases:
            with self.subTest(opts):
                out = self.p("refused.exe")
                r = mksfx("--stub", stub, *opts, out, self.payload)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(out))
        # A damaged stub is refused, never read past its end.
        with open(stub, "rb") as f:
            image = bytearray(f.read())
        resources = read_pe(stub)["resources_at"][0]
        looping = bytearray(image)
        looping[resources + 14:resources + 16] = b"\xff\xff"  # entries
        for name, data, said in (
                ("cut.exe", image[:len(image) // 2], "past the end"),
                ("looping.exe", looping, "resources are damaged")):
            with self.subTest(name):
                path = self.p(name)
                with open(path, "wb") as f:
                    f.write(data)
                r = mksfx("--stub", path, "--icon", self.icon,
                          self.p("out.exe"), self.payload)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
        # A stub that is no Windows program takes none of these options.
        linux = os.environ.get("TV_SFX")
        if linux and os.path.isfile(linux):
            for opts in (["--icon", self.icon], ["--product", "P"]):
                r = mksfx("--stub", linux, *opts, self.p("l.sfx"),
                          self.payload)
                self.assertEqual(r.returncode, 1)
                self.assertIn("need a Windows stub", r.stderr)
        # Bare, --version still shows the tool's own.
        r = mksfx("--version")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("tarvik-mksfx "), r.stdout)


class Signing(Case):
    def setUp(self):
        super().setUp()
        self.pfx, self.cert = pe_fixtures.make_certificate(self.tmp,
                                                           PASSWORD)

    def signed(self, stub, name):
        return self.build(stub, self.p(name), "--icon", self.icon,
                          "--product", "Signed product", "--version",
                          "1.2.3.4", "--sign", self.pfx,
                          env=self.signing_env())

    def test_signed_output_verifies_and_every_reader_finds_it_clean(self):
        for arch, stub in self.stubs.items():
            with self.subTest(arch):
                out = self.signed(stub, arch + ".exe")
                r = subprocess.run(["osslsigncode", "verify", "-CAfile",
                                    self.cert, "-in", out],
                                   capture_output=True, text=True,
                                   timeout=120)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                # The certificate table is the file's last structure.
                pe = read_pe(out)
                at, size = pe["certificates"]
                self.assertEqual(at + size, os.path.getsize(out))
                self.assertTrue(pe["checksum_ok"])
                self.assertEqual(pe["strings"]["ProductName"],
                                 "Signed product")
                r = mksfx("--inspect", out)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertRegex(r.stdout, r"Image CRC: +[0-9a-f]{8}, ok")
                self.assertRegex(r.stdout, r"Signer: +.*CN ?= ?Tarvik Test "
                                           r"Signer")
                names = ["readme.txt", "sub/", "sub/data.bin"]
                for command in (["unzip", "-t", out], ["zip", "-T", out],
                                ["7zz", "t", out], ["bsdtar", "-tf", out]):
                    if shutil.which(command[0]) is None:
                        continue
                    r = subprocess.run(command, capture_output=True,
                                       text=True, timeout=120)
                    said = r.stdout + r.stderr
                    self.assertEqual(r.returncode, 0, said)
                    self.assertNotIn("warning", said.lower(), command)
                    self.assertNotIn("error", said.lower().replace(
                        "no errors", ""), command)
                with zipfile.ZipFile(out) as z:
                    self.assertIsNone(z.testzip())
                    self.assertEqual(z.namelist(), names)

    def test_signed_with_source_date_epoch_the_bytes_repeat(self):
        # The signature records its signing time; with SOURCE_DATE_EPOCH
        # set it is that time, so two builds with the inputs touched in
        # between give the same file (the key is RSA, whose signatures do
        # not vary).
        stub = next(iter(self.stubs.values()))
        env = dict(self.signing_env(), SOURCE_DATE_EPOCH="1700000000")
        outs = []
        for i in range(2):
            time.sleep(1.1 if i else 0)
            for root, _, files in os.walk(self.payload):
                for name in files:
                    os.utime(os.path.join(root, name))
            outs.append(self.build(stub, self.p("rep%d.exe" % i), "--sign",
                                   self.pfx, env=env))
        with open(outs[0], "rb") as a, open(outs[1], "rb") as b:
            first, second = a.read(), b.read()
        self.assertEqual(first, second)
        at, size = read_pe(outs[0])["certificates"]
        self.assertGreater(size, 0)

    def test_the_crc_leaves_out_exactly_what_signing_rewrites(self):
        stub = self.stubs.get("win32") or next(iter(self.stubs.values()))
        out = self.signed(stub, "crc.exe")
        with open(out, "rb") as f:
            data = bytearray(f.read())
        pe = int.from_bytes(data[0x3C:0x40], "little")
        magic = int.from_bytes(data[pe + 24:pe + 26], "little")
        checksum = pe + 24 + 64
        entry = pe + 24 + (96 if magic == 0x10B else 112) + 32
        icon = bytes.fromhex(read_pe(out)["icons"]["1"])
        cases = [("the checksum", checksum, True),
                 ("the certificate entry", entry + 4, True),
                 ("the byte before the checksum", checksum - 1, False),
                 ("the byte after the certificate entry", entry + 8, False),
                 ("the new icon's bytes", data.index(icon) + 100, False)]
        for name, at, kept in cases:
            with self.subTest(name):
                changed = bytearray(data)
                changed[at] ^= 0x10
                path = self.p("changed.exe")
                with open(path, "wb") as f:
                    f.write(changed)
                r = mksfx("--inspect", path)
                crc_line = next(line for line in r.stdout.split("\n")
                                if "Image CRC:" in line)
                self.assertEqual(", ok over" in crc_line, kept, crc_line)

    def test_signing_failures_leave_nothing(self):
        stub = next(iter(self.stubs.values()))
        no_password = dict(os.environ)
        no_password.pop("TARVIK_SIGN_PASSWORD", None)
        cases = [
            (no_password, "TARVIK_SIGN_PASSWORD"),
            (self.signing_env("wrong"), "failed"),
        ]
        for env, said in cases:
            with self.subTest(said):
                out = self.p("unsigned.exe")
                r = mksfx("--stub", stub, "--sign", self.pfx, out,
                          self.payload, env=env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(
                    sorted(os.listdir(self.tmp)),
                    sorted(["payload", "app.ico", "key.pem", "cert.pem",
                            "signer.pfx"]))

    def test_the_password_goes_to_the_tool_on_its_input_only(self):
        # A stand-in for the tool records what it was given (its command
        # line, environment and input) and copies the file through unsigned.
        tools = self.p("tools")
        os.makedirs(tools)
        record = self.p("record.txt")
        fake = os.path.join(tools, "osslsigncode")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n"
                    f"printf '%s\\n' \"$@\" > '{record}'\n"
                    f"env > '{record}.env'\n"
                    f"cat > '{record}.stdin'\n"
                    "while [ $# -gt 0 ]; do\n"
                    "  case $1 in -in) i=$2;; -out) o=$2;; esac; shift\n"
                    "done\n"
                    "cp \"$i\" \"$o\"\n")
        os.chmod(fake, stat.S_IRWXU)
        env = self.signing_env()
        env["PATH"] = tools + os.pathsep + env["PATH"]
        stub = next(iter(self.stubs.values()))
        self.build(stub, self.p("fake.exe"), "--sign", self.pfx, env=env)
        with open(record) as f:
            argv = f.read()
        with open(record + ".stdin") as f:
            self.assertEqual(f.read(), PASSWORD)
        self.assertNotIn(PASSWORD, argv)
        self.assertIn(self.pfx, argv.split("\n"))
        with open(record + ".env") as f:
            self.assertNotIn(PASSWORD, f.read())


if __name__ == "__main__":
    unittest.main()
