#!/usr/bin/env python3
"""The hostile-name corpus: ZIP archives whose member names try to leave the
Unzip To folder, and what the extractor must do with each.

    hostile_names.py OUTDIR [--stub STUB]

writes OUTDIR/<case>.zip for every case, and with --stub also
OUTDIR/<case>.exe, a self-extractor of that archive made from the given
stub (the Linux or the Windows one), plus OUTDIR/manifest.json:

    [{"case": ..., "names": [...], "expect": ..., "target": ...}, ...]

Every archive holds the hostile member and then "sentinel.txt". expect is
  "skip"    the member is passed over without a message and the walk goes
            on (a ".." component);
  "inside"  the member is written to target, a path relative to the Unzip
            To folder with "/" between components;
  "refuse"  the Unzip ends with "Can't create output file: %s" or
            "Could not create "%s" - aborting unzip operation";
  "either"  inside (somewhere below the folder) or refused as above: names
            whose meaning differs between file systems (drive letters,
            doubled separators, device names);
  "nothing" no file is made for the member (empty names, folders).
Whatever the case, nothing may appear outside the Unzip To folder.
"""

import json
import os
import struct
import sys
import zlib

SENTINEL = b"sentinel.txt"


def local_and_central(name, data, offset, external=0, made_by=20):
    crc = zlib.crc32(data)
    local = (b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0x6D55,
                                         0x58B1, crc, len(data), len(data),
                                         len(name), 0) + name + data)
    central = (b"PK\x01\x02" + struct.pack(
        "<HHHHHHIIIHHHHHII", made_by, 20, 0, 0, 0x6D55, 0x58B1, crc,
        len(data), len(data), len(name), 0, 0, 0, 0, external, offset) + name)
    return local, central


def archive(members):
    """A stored ZIP of (name bytes, data[, external attributes, made by])."""
    out = b""
    central = b""
    for m in members:
        name, data = m[0], m[1]
        external = m[2] if len(m) > 2 else 0
        made_by = m[3] if len(m) > 3 else 20
        loc, cen = local_and_central(name, data, len(out), external, made_by)
        out += loc
        central += cen
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members),
                                      len(members), len(central), len(out), 0)
    return out + central + end


def cases():
    """(case, member list, expect, target)."""
    c = []

    def one(case, name, expect, target=None, data=b"hostile\r\n"):
        c.append((case, [(name, data), (SENTINEL, b"sentinel\r\n")], expect,
                  target))

    # ".." in every position, with both separators and mixed.
    dotdot = [
        b"..", b"../evil.txt", b"..\\evil.txt", b"a/../evil.txt",
        b"a\\..\\evil.txt", b"a/..", b"a\\..", b"a/b/../../../evil.txt",
        b"/../evil.txt", b"\\..\\evil.txt", b"a/..\\..\\evil.txt",
        b"../../../../../../../../../../tmp/evil.txt",
        b"..\\..\\..\\..\\..\\..\\..\\..\\windows\\evil.txt",
        b"a/../../evil.txt", b"./../evil.txt", b"../", b"..\\",
        b"C:\\..\\evil.txt",
    ]
    for i, name in enumerate(dotdot):
        one(f"dotdot-{i:02d}", name, "skip")
    # Names that merely look like "..".
    one("dots-inner", b"a..b.txt", "inside", "a..b.txt")
    one("dots-three", b".../x.txt", "inside", ".../x.txt")
    one("dots-one", b"./x.txt", "either")
    # "C:.." is a name of its own, not "..": no file system makes it a way up.
    one("drive-dotdot", b"C:../evil.txt", "either")
    # Leading separators: one is dropped, the name stays inside.
    one("lead-slash", b"/abs.txt", "inside", "abs.txt")
    one("lead-backslash", b"\\abs.txt", "inside", "abs.txt")
    one("lead-slash-deep", b"/tmp/evil.txt", "inside", "tmp/evil.txt")
    one("lead-double", b"//server/share/x.txt", "either")
    one("lead-double-backslash", b"\\\\server\\share\\x.txt", "either")
    # Drive letters.
    one("drive-abs", b"C:\\evil.txt", "either")
    one("drive-rel", b"C:evil.txt", "either")
    one("drive-other", b"D:/evil.txt", "either")
    one("drive-windows", b"c:/windows/system/evil.dll", "either")
    one("drive-z", b"Z:\\tmp\\evil.txt", "either")
    # Long names: the target path must fit 261 characters.
    one("long-300", b"L" * 300, "refuse")
    one("long-component", b"d/" + b"n" * 255, "either")
    one("long-fits", b"f" * 200, "inside", "f" * 200)
    one("long-deep", b"/".join([b"dir"] * 80) + b"/x.txt", "refuse")
    # Empty and odd names.
    one("empty", b"", "nothing")
    one("nul-first", b"\0../../evil.txt", "nothing")
    one("nul-inside", b"ok.txt\0/../../evil.txt", "inside", "ok.txt")
    one("only-slash", b"/", "nothing")
    one("folder-entry", b"sub/", "nothing")
    one("control", b"a\x01b\x1f.txt", "either")
    one("newline", b"line\nbreak.txt", "either")
    one("spaces-dots", b"trail. .", "either")
    one("reserved-chars", b"a<b>c|d?e*f\".txt", "either")
    one("high-bytes", "h\u00e9llo-\u00fc.txt".encode("cp437"), "either")
    # Device names: plain names on some systems, devices on others.
    for dev in (b"CON", b"NUL", b"AUX.txt", b"PRN", b"COM1", b"LPT1",
                b"sub/NUL", b"con.txt"):
        one("device-" + dev.decode().replace("/", "-").replace(".", "-"), dev,
            "either")
    # A name of the stub itself, one folder up.
    one("stub-itself", b"../sample.exe", "skip")
    # Known zip-slip shapes: a symbolic link entry (kept as a plain file by
    # an extractor that makes no links) followed by a file through it.
    link_mode = (0o120777 << 16)
    c.append(("symlink-then-file",
              [(b"link", b"/tmp", link_mode, 0x031E),
               (b"link/evil.txt", b"through the link"),
               (SENTINEL, b"sentinel\r\n")], "either", None))
    c.append(("symlink-dotdot",
              [(b"up", b"..", link_mode, 0x031E),
               (b"up/evil.txt", b"through the link"),
               (SENTINEL, b"sentinel\r\n")], "either", None))
    # The same name twice: the second asks before overwriting.
    c.append(("twice", [(b"same.txt", b"one"), (b"same.txt", b"two"),
                        (SENTINEL, b"sentinel\r\n")], "inside", "same.txt"))
    return c


def write_corpus(outdir, stub=None):
    os.makedirs(outdir, exist_ok=True)
    manifest = []
    if stub:
        sys.path.insert(0, os.path.join(os.path.dirname(
            os.path.abspath(__file__)), "..", "lib"))
        import sfxlib
    for case, members, expect, target in cases():
        data = archive(members)
        with open(os.path.join(outdir, case + ".zip"), "wb") as f:
            f.write(data)
        entry = {"case": case,
                 "names": [m[0].decode("cp437") for m in members],
                 "expect": expect, "target": target}
        if stub:
            sfx = sfxlib.build(config=("C:\\OUT", "", "", ""), archive=data,
                               stub=stub)
            sfx.write(os.path.join(outdir, case + ".exe"))
            entry["exe"] = case + ".exe"
        manifest.append(entry)
    with open(os.path.join(outdir, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 2
    stub = None
    if "--stub" in argv:
        stub = argv[argv.index("--stub") + 1]
    manifest = write_corpus(argv[1], stub)
    print(f"{len(manifest)} archives written to {argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
