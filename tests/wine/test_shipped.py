"""A self-extractor as an author ships it, on the Windows stub under Wine:
their icon and version record, signed with a certificate made here. The
system's own calls read the new icon and record; the stub's own checks
must still pass on it, and must still catch damage to the resources the
builder wrote."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "mksfx"))

import pe_fixtures  # noqa: E402
import sfxlib  # noqa: E402
from test_scenarios import TITLE, WineScenario, stub  # noqa: E402
from winelib import wine_path  # noqa: E402

PASSWORD = "wine pass"


class Shipped(WineScenario):
    def setUp(self):
        super().setUp()
        mksfx = os.environ.get("TV_MKSFX")
        missing = [t for t in ("openssl", "osslsigncode")
                   if shutil.which(t) is None]
        if not mksfx or not os.path.isfile(mksfx) or missing:
            self.skipTest("needs the builder, " + ", ".join(
                missing or ["openssl", "osslsigncode"]))
        self.mksfx = mksfx
        self.payload = self.path("payload")
        os.makedirs(os.path.join(self.payload, "docs"))
        self.files = {"setup.txt": b"installed\r\n" * 40,
                      "docs/notes.bin": bytes(range(256)) * 200}
        for name, data in self.files.items():
            with open(os.path.join(self.payload, *name.split("/")),
                      "wb") as f:
                f.write(data)
        self.image = pe_fixtures.bitmap_image(32, (250, 180, 20, 255))
        self.icon = self.path("app.ico")
        pe_fixtures.write_ico(self.icon, [(32, self.image)])
        pfx, _ = pe_fixtures.make_certificate(self.work, PASSWORD)
        self.sfx = self.path("shipped.exe")
        subprocess.run(
            [self.mksfx, "-q", "--stub", stub(), "--icon", self.icon,
             "--product", "Shipped Product", "--company", "Example",
             "--description", "Shipped setup", "--version", "3.1.4.1",
             "--sign", pfx, self.sfx, self.payload],
            check=True, timeout=300,
            env=dict(os.environ, TARVIK_SIGN_PASSWORD=PASSWORD))

    def test_signed_with_icon_and_version_unzips(self):
        out = self.path("out")
        proc = self.s.start(self.sfx, "/AUTO", wine_path(out))
        self.assert_ends(proc)
        for name, data in self.files.items():
            with open(os.path.join(out, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_the_system_reads_the_new_icon_and_version_record(self):
        rc, out = self.s.driver("resources", wine_path(self.sfx))
        self.assertEqual(rc, 0, out)
        seen = dict(line.split(": ", 1) for line in out.split("\n")
                    if ": " in line)
        self.assertEqual(seen, {
            "icons": "1", "icon32": "fab414", "version": "3.1.4.1",
            "CompanyName": "Example", "FileDescription": "Shipped setup",
            "ProductName": "Shipped Product", "FileVersion": "3.1.4.1"})

    def test_damage_to_the_new_icon_is_caught(self):
        with open(self.sfx, "rb") as f:
            data = bytearray(f.read())
        data[data.index(self.image) + 200] ^= 0x01
        damaged = self.path("damaged.exe")
        with open(damaged, "wb") as f:
            f.write(data)
        proc = self.s.start(damaged)
        box = self.box("OK")
        self.assertEqual((box["caption"], box["icon"], box["text"]),
                         (TITLE, "hand", sfxlib.HEADER_CORRUPT))
        self.assert_ends(proc, 30, code=2)


if __name__ == "__main__":
    unittest.main()
