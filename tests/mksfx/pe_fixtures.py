"""Fixtures for the Windows stub's icon, version record and signature: an
icon file written here, a certificate made by openssl, and what an outside
PE reader (pefile) sees in a finished self-extractor.

pefile is Debian's python3-pefile; where the interpreter running the tests
lacks it, the system's python3 reads the file instead."""

import json
import os
import shutil
import struct
import subprocess
import sys

SYSTEM_PYTHON = "/usr/bin/python3"

# What the reader reports, as JSON: the section names in order, the version
# record's strings and fixed versions, the icon group's entries with the
# bytes of the images they name, the certificate table's place, and whether
# the PE checksum (over the whole file) is right, where it lies, and where
# the resource section starts in the file.
READER = r"""
import json, sys
import pefile
pe = pefile.PE(sys.argv[1])
out = {"sections": [s.Name.rstrip(b"\0").decode() for s in pe.sections],
       "strings": {}, "fixed": None, "group": None, "icons": {},
       "checksum_ok": pe.verify_checksum(),
       "checksum_at": pe.OPTIONAL_HEADER.get_file_offset() + 64,
       "resources_at": [s.PointerToRawData for s in pe.sections
                        if s.Name.startswith(b".rsrc")],
       "machine": pe.FILE_HEADER.Machine,
       "timestamp": pe.FILE_HEADER.TimeDateStamp,
       "magic": pe.OPTIONAL_HEADER.Magic}
for info in getattr(pe, "FileInfo", []) or []:
    for entry in info:
        if entry.Key == b"StringFileInfo":
            for table in entry.StringTable:
                for k, v in table.entries.items():
                    out["strings"][k.decode()] = v.decode()
if getattr(pe, "VS_FIXEDFILEINFO", None):
    f = pe.VS_FIXEDFILEINFO[0]
    out["fixed"] = [f.FileVersionMS, f.FileVersionLS,
                    f.ProductVersionMS, f.ProductVersionLS]
def data_of(entry):
    d = entry.directory.entries[0].data.struct
    return pe.get_data(d.OffsetToData, d.Size)
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if t.id == 3:
        for e in t.directory.entries:
            out["icons"][str(e.id)] = data_of(e).hex()
    if t.id == 14:
        group = data_of(t.directory.entries[0])
        n = int.from_bytes(group[4:6], "little")
        out["group"] = [group[6 + 14 * i:6 + 14 * i + 14].hex()
                        for i in range(n)]
sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
out["certificates"] = [sec.VirtualAddress, sec.Size]
print(json.dumps(out))
"""


def pe_reader():
    """The interpreter that has pefile, or None."""
    for python in (sys.executable, SYSTEM_PYTHON):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import pefile"], capture_output=True,
                timeout=60).returncode == 0:
            return python
    return None


def read_pe(path):
    python = pe_reader()
    done = subprocess.run([python, "-c", READER, path], capture_output=True,
                          text=True, timeout=120, check=True)
    return json.loads(done.stdout)


def bitmap_image(size, rgba):
    """One icon image: a 32-bit bitmap of one colour with its mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0,
                         0, 0, 0)
    r, g, b, a = rgba
    pixels = bytes((b, g, r, a)) * (size * size)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def write_ico(path, images):
    """An .ico file of the given (size, image bytes); returns the images'
    directory entries as an icon group lists them (without the number)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data, group = b"", b"", []
    for size, image in images:
        fields = struct.pack("<BBBBHHI", size % 256, size % 256, 0, 0, 1, 32,
                             len(image))
        entries += fields + struct.pack("<I", offset + len(data))
        group.append(fields)
        data += image
    with open(path, "wb") as f:
        f.write(head + entries + data)
    return group


def make_certificate(folder, password):
    """A self-signed code-signing certificate and its PKCS#12 file."""
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    pfx = os.path.join(folder, "signer.pfx")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048",
                    "-keyout", key, "-out", cert, "-days", "30", "-nodes",
                    "-subj", "/CN=Tarvik Test Signer/O=Tarvik Tests",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True, timeout=120)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey",
                    key, "-out", pfx, "-passout", "env:TV_TEST_PFX_PASS"],
                   check=True, capture_output=True, timeout=120,
                   env=dict(os.environ, TV_TEST_PFX_PASS=password))
    return pfx, cert


def missing_tools():
    """What the signing and reading tests need and the machine lacks."""
    missing = [t for t in ("openssl", "osslsigncode") if not shutil.which(t)]
    if pe_reader() is None:
        missing.append("pefile (python3-pefile)")
    return missing
