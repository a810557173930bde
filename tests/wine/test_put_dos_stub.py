"""The post-link step that puts our DOS program in front of the PE headers:
checked on small hand-made PE images, where every moved offset is known."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools", "dosstub")
sys.path.insert(0, TOOLS)

import put_dos_stub  # noqa: E402

SECTION_DATA = bytes(range(256)) * 2


def make_pe(sections=1, headers_size=0x200, lfanew=0x80, debug=False):
    """A PE32+ image with `sections` sections of 512 bytes each, the first
    at file offset headers_size; optionally a debug directory in section 0
    whose entry names raw data in the last section."""
    image = bytearray(headers_size + 0x200 * sections)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, lfanew)
    image[lfanew:lfanew + 4] = b"PE\0\0"
    coff = lfanew + 4
    optional_size = 240
    struct.pack_into("<HHIIIHH", image, coff, 0x8664, sections, 0, 0, 0,
                     optional_size, 0x22)
    opt = coff + 20
    struct.pack_into("<H", image, opt, 0x20B)
    struct.pack_into("<I", image, opt + 32, 0x1000)  # section alignment
    struct.pack_into("<I", image, opt + 36, 0x200)  # file alignment
    struct.pack_into("<I", image, opt + 60, headers_size)
    struct.pack_into("<I", image, opt + 108, 16)  # directories
    table = opt + optional_size
    for i in range(sections):
        at = table + 40 * i
        image[at:at + 8] = b".s%d" % i + b"\0" * 5
        struct.pack_into("<IIII", image, at + 8, 0x200, 0x1000 * (i + 1),
                         0x200, headers_size + 0x200 * i)
        raw = headers_size + 0x200 * i
        image[raw:raw + 0x200] = SECTION_DATA
    if debug:
        debug_rva = 0x1000 + 0x100
        struct.pack_into("<II", image, opt + 112 + 6 * 8, debug_rva, 28)
        entry = headers_size + 0x100
        struct.pack_into("<I", image, entry + 24,
                         headers_size + 0x200 * (sections - 1) + 0x10)
    return bytes(image)


def stub(size):
    program = bytearray(size)
    program[0:2] = b"MZ"
    program[0x40:0x44] = b"\xb4\x4c\xcd\x21"
    return bytes(program)


def field(data, at):
    return struct.unpack_from("<I", data, at)[0]


class PutDosStub(unittest.TestCase):
    def test_small_program_fits_in_the_headers(self):
        image = make_pe(sections=2)
        out = put_dos_stub.put_dos_stub(image, stub(0x4D))
        pe = field(out, 0x3C)
        self.assertEqual(pe, 0x50)  # next 8-byte boundary
        self.assertEqual(out[pe:pe + 4], b"PE\0\0")
        self.assertEqual(out[:0x3C], stub(0x4D)[:0x3C])
        self.assertEqual(out[0x40:0x4D], stub(0x4D)[0x40:0x4D])
        self.assertEqual(len(out), len(image))
        self.assertEqual(out[0x200:], image[0x200:])  # sections untouched
        # Running it again gives the same file.
        self.assertEqual(put_dos_stub.put_dos_stub(out, stub(0x4D)), out)

    def test_headers_grow_and_every_file_offset_moves(self):
        image = make_pe(sections=3, debug=True)
        out = put_dos_stub.put_dos_stub(image, stub(0x1A0))
        pe = field(out, 0x3C)
        opt = pe + 24
        self.assertEqual(field(out, opt + 60), 0x400)  # one alignment unit
        table = opt + 240
        for i in range(3):
            raw = field(out, table + 40 * i + 20)
            self.assertEqual(raw, 0x400 + 0x200 * i)
            # Section 0 holds the debug entry from 0x100 on.
            self.assertEqual(out[raw:raw + 0x100], SECTION_DATA[:0x100])
        entry = 0x400 + 0x100
        self.assertEqual(field(out, entry + 24), 0x400 + 0x400 + 0x10)

    def test_refuses_what_it_cannot_place(self):
        with self.assertRaises(put_dos_stub.PeError):
            put_dos_stub.put_dos_stub(b"not an executable" * 8, stub(0x50))
        with self.assertRaises(put_dos_stub.PeError):
            put_dos_stub.put_dos_stub(make_pe(), b"XX" + bytes(100))
        # Headers that would overrun the first section's address.
        with self.assertRaises(put_dos_stub.PeError):
            put_dos_stub.put_dos_stub(make_pe(), stub(0x1000))


class DosProgram(unittest.TestCase):
    def test_assembled_program_describes_its_own_size(self):
        if shutil.which("nasm") is None:
            self.skipTest("needs nasm")
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "dosstub.bin")
            subprocess.run(["nasm", "-f", "bin", "-o", out,
                            os.path.join(TOOLS, "dosstub.asm")], check=True)
            with open(out, "rb") as f:
                program = f.read()
        last, pages, relocations, header = struct.unpack_from("<4H", program, 2)
        self.assertEqual(program[:2], b"MZ")
        self.assertEqual((pages - 1) * 512 + last, len(program))
        self.assertEqual((relocations, header * 16), (0, 0x40))
        self.assertIn(b"This is a Windows self-extracting ZIP file.  You can "
                      b"run it from\r\nWindows or unzip it with a utility "
                      b"like Tarvik or PKUNZIP.\r\n$", program)


if __name__ == "__main__":
    unittest.main()
