"""The optimised Linux stub stores nothing after the part made read-only
after start-up: no initialised writable data, no section table. Either
would take the file a page further once the read-only part reaches its
last page (see DECISIONS.md, the stub's size)."""
import struct
import sys

PT_LOAD, PT_GNU_RELRO, PF_W = 1, 0x6474E552, 2

with open(sys.argv[1], "rb") as f:
    data = f.read()
assert data[:4] == b"\x7fELF" and data[4] == 2, "not a 64-bit ELF file"
phoff, = struct.unpack_from("<Q", data, 0x20)
phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
shnum, = struct.unpack_from("<H", data, 0x3C)
segments = [struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
            for i in range(phnum)]
faults = []
if shnum != 0:
    faults.append(f"it carries a section table of {shnum} entries")
end = max(off + filesz for _, _, off, _, _, filesz in segments)
if len(data) != end:
    faults.append(f"{len(data) - end} bytes follow its last segment")
relro = [s for s in segments if s[0] == PT_GNU_RELRO]
writable = [s for s in segments if s[0] == PT_LOAD and s[1] & PF_W]
if len(relro) != 1 or len(writable) != 1:
    faults.append("it has no single read-only-after-start part and data segment")
else:
    relro_end = relro[0][2] + relro[0][5]
    stored_end = writable[0][2] + writable[0][5]
    if stored_end > relro_end:
        faults.append(
            f"its data segment stores {stored_end - relro_end} bytes of "
            "writable data (a global with a first value other than zero: "
            "start it at zero, or move a value nothing writes into the "
            "read-only part)")
for fault in faults:
    print(f"{sys.argv[1]}: {fault}")
sys.exit(1 if faults else 0)
