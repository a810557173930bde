"""Drops the section header table of the ELF program at sys.argv[1].

The kernel and the loader read only the program headers; the table (and
the names after the last segment) would take the stub's file past the
page its read-only part ends on. The file is cut after the last byte a
segment loads, and the header stops pointing at the table."""
import struct
import sys

path = sys.argv[1]
with open(path, "r+b") as f:
    data = bytearray(f.read())
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    end = 0
    for i in range(phnum):
        off = phoff + i * phentsize
        _, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data, off)
        end = max(end, p_offset + p_filesz)
    end = max(end, phoff + phnum * phentsize)
    struct.pack_into("<Q", data, 0x28, 0)        # e_shoff
    struct.pack_into("<HHH", data, 0x3A, 0, 0, 0)  # e_shentsize, e_shnum, e_shstrndx
    f.seek(0)
    f.write(data[:end])
    f.truncate(end)
