#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.
Run again after changing a target's input layout; the files are small and
kept in the repository."""

import io
import warnings
import os
import struct
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus")


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def zip_of(members, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (2024, 5, 17, 13, 37, 42)), data,
                       compress_type=method)
    return buf.getvalue()


def local(name, data, method=0, flags=0, crc=None, csize=None):
    """One local header with its data, written field by field."""
    plain = zlib.decompress(data, -15) if method == 8 else data
    crc = zlib.crc32(plain) if crc is None else crc
    body = data
    csize = len(body) if csize is None else csize
    usize = len(plain)
    return (b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, flags, method,
                                        0x6D55, 0x58B1, crc, csize, usize,
                                        len(name), 0) + name + body)


END = b"PK\x05\x06" + b"\0" * 18


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def unzip_seeds():
    text = b"The quick brown fox jumps over the lazy dog.\r\n" * 20
    # switches: bit 0 overwrite, bit 1 no long names, bits 2-4 answers
    seeds = {
        "deflated": b"\x00" + zip_of([("readme.txt", text),
                                      ("sub/dir/a.bin", bytes(range(256)))]),
        "stored": b"\x01" + zip_of([("A.TXT", b"hello\r\n"),
                                    ("folder/", b"")], zipfile.ZIP_STORED),
        "short-names": b"\x02" + zip_of([("Long File Name.text", text),
                                         ("x.y.z/lower case.c", b"int x;\n")]),
        "overwrite-asked": b"\x0C\x01\x00" + zip_of([("same.txt", b"1"),
                                                     ("same.txt", b"2")]),
        "dotdot": b"\x00" + local(b"../out.txt", b"x") +
                  local(b"a\\..\\..\\b.txt", b"y") + local(b"ok.txt", b"z") + END,
        "bad-crc": b"\x00" + local(b"crc.txt", b"data", crc=1) + END,
        "method": b"\x00" + local(b"m.txt", b"data", method=12) + END,
        "descriptor": b"\x00" + local(b"d.txt", b"abc", flags=8) +
                      b"PK\x07\x08" + b"\0" * 12 + END,
        "deflate-dynamic": b"\x00" + local(b"dyn.bin", raw_deflate(
            bytes((i * 7) % 251 for i in range(3000))), method=8) + END,
        "junk": b"\x00PK\x09\x09",
    }
    for name, data in seeds.items():
        write("unzip", name, data)


def config_seeds():
    def block(*texts):
        return b"".join(t + b"\0" for t in texts)
    seeds = {
        "plain": raw_deflate(block(b"C:\\OUT", b"setup.exe", b"", b"Hello")),
        "empty": raw_deflate(block(b"", b"", b"", b"")),
        "limits": raw_deflate(block(b"F" * 260, b"c" * 99, b"t",
                                    b"s" * 513)),
        "stored": b"\x01" + struct.pack("<HH", 20, 20 ^ 0xFFFF) +
                  block(b"D:\\X", b"", b"", b"m")[:20].ljust(20, b"\0"),
        "fixed": raw_deflate(block(b"OUT", b"", b"third", b""), 1),
        "missing-texts": raw_deflate(b"C:\\ONLY"),
    }
    for name, data in seeds.items():
        write("config", name, data)


def cmdline_seeds():
    seeds = {
        "auto": b"/AUTO",
        "auto-folder": b"-auto C:\\OUT",
        "quoted": b"/Automatic \"C:\\My Folder\" rest",
        "short": b"/AUT",
        "other": b"file -x /autox",
        "unterminated": b"/AUTO \"C:\\X",
        "long": b"/AUTO " + b"D" * 300,
    }
    for name, data in seeds.items():
        write("cmdline", name, data)


def huft_seeds():
    fixed_lit = bytes(8 if v < 144 else 9 if v < 256 else 7 if v < 280 else 8
                      for v in range(288))
    seeds = {
        "fixed-literal": b"\x00\x00" + fixed_lit,
        "fixed-distance": b"\x01\x00" + bytes([5] * 30),
        "code-lengths": b"\x02\x00" + bytes([3, 3, 3, 3, 3, 2, 4, 4] + [0] * 11),
        "incomplete": b"\x04\x1C" + bytes([1, 2]),
        "one-code": b"\x04\x1D" + bytes([1]),
        "oversubscribed": b"\x02\x00" + bytes([1, 1, 1]),
        "long-codes": b"\x03\x00" + bytes([15] * 40 + [0x8F] * 4 + [1]),
        "empty": b"\x01\x00" + bytes(30),
    }
    for name, data in seeds.items():
        write("huft", name, data)


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    unzip_seeds()
    config_seeds()
    cmdline_seeds()
    huft_seeds()
    sys.exit(0)
