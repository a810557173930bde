#!/usr/bin/env python3
"""Replaces the MS-DOS part of a PE executable with our own DOS program.

The new DOS program goes at the start of the file and the PE headers follow
it at the next 8-byte boundary, with the offset at 3Ch pointing to them.
When the headers no longer fit in front of the first section, the header
area grows by whole file-alignment units and every file offset stored in
the image moves with the data it names. Running it twice gives the same
file.

usage: put_dos_stub.py EXECUTABLE DOSPROGRAM
"""

import os
import struct
import sys


class PeError(Exception):
    pass


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def put32(data, at, value):
    struct.pack_into("<I", data, at, value)


def align(value, unit):
    return (value + unit - 1) // unit * unit


def pe_checksum(data, checksum_at):
    total = 0
    padded = bytes(data) + (b"\0" if len(data) % 2 else b"")
    for i in range(0, len(padded), 2):
        if checksum_at <= i < checksum_at + 4:
            continue
        total += padded[i] | (padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def put_dos_stub(image, stub):
    image = bytearray(image)
    if len(stub) < 0x40 or stub[:2] != b"MZ":
        raise PeError("the DOS program is not an MZ executable of 64 bytes or more")
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise PeError("not an MZ executable")
    pe = u32(image, 0x3C)
    if pe + 24 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE header")
    coff = pe + 4
    sections = u16(image, coff + 2)
    symbols_at = coff + 8
    optional_size = u16(image, coff + 16)
    opt = coff + 20
    magic = u16(image, opt)
    if magic == 0x20B:
        directories = opt + 112
        count_at = opt + 108
    elif magic == 0x10B:
        directories = opt + 96
        count_at = opt + 92
    else:
        raise PeError("unknown optional header")
    file_alignment = u32(image, opt + 36)
    headers_size = u32(image, opt + 60)
    table = opt + optional_size
    pe_length = table + 40 * sections - pe
    section_list = [table + 40 * i for i in range(sections)]
    first_rva = min((u32(image, s + 12) for s in section_list), default=0)
    first_raw = min((u32(image, s + 20) for s in section_list if u32(image, s + 20)),
                    default=len(image))

    new_pe = align(len(stub), 8)
    needed = new_pe + pe_length
    delta = 0
    if needed > headers_size:
        delta = align(needed - headers_size, file_alignment)
        if first_rva and headers_size + delta > first_rva:
            raise PeError("no room for the headers before the first section")
        if first_raw < headers_size:
            raise PeError("a section starts inside the headers")

    headers = bytearray(image[pe:pe + pe_length])
    rest = image[headers_size:]
    # Offsets below are positions inside `headers`.
    base = pe

    def fix(at_in_image):
        at = at_in_image - base
        value = u32(headers, at)
        if value:
            put32(headers, at, value + delta)

    if delta:
        fix(symbols_at)
        for s in section_list:
            fix(s + 20)  # raw data
            fix(s + 24)  # relocations
            fix(s + 28)  # line numbers
        directory_count = u32(image, count_at)
        if directory_count > 4:
            fix(directories + 4 * 8)  # certificates: a file offset
        if directory_count > 6:
            debug_rva = u32(image, directories + 6 * 8)
            debug_size = u32(image, directories + 6 * 8 + 4)
            for s in section_list:
                va = u32(image, s + 12)
                raw = u32(image, s + 20)
                size = u32(image, s + 16)
                if debug_rva and va <= debug_rva < va + size:
                    at = raw + (debug_rva - va)
                    for entry in range(at, at + debug_size, 28):
                        value = u32(rest, entry + 24 - headers_size)
                        if value:
                            put32(rest, entry + 24 - headers_size, value + delta)
        put32(headers, opt + 60 - base, headers_size + delta)

    out = bytearray(stub) + bytearray(new_pe - len(stub))
    put32(out, 0x3C, new_pe)
    out += headers
    out += bytearray(headers_size + delta - len(out))
    out += rest
    checksum_at = new_pe + (opt - pe) + 64
    if u32(out, checksum_at):
        put32(out, checksum_at, pe_checksum(out, checksum_at))
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    exe_path, stub_path = argv[1], argv[2]
    try:
        with open(exe_path, "rb") as f:
            image = f.read()
        with open(stub_path, "rb") as f:
            stub = f.read()
        result = put_dos_stub(image, stub)
    except (OSError, PeError) as error:
        print(f"put_dos_stub: {exe_path}: {error}", file=sys.stderr)
        return 1
    temporary = exe_path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(result)
    os.chmod(temporary, os.stat(exe_path).st_mode)
    os.replace(temporary, exe_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
