#!/usr/bin/env python3
"""The scale runs, for a local machine (not CI: minutes of time and about
4 GiB of free disk):

  scale.py members   an archive of 65,535 members, each its own small file
                     in 256 folders; every one must come out with its bytes
  scale.py size      members whose uncompressed sizes add up to just under
                     4 GiB, compressed from repeated data so the archive
                     stays a few MB; sizes and CRCs must come out right
  scale.py zip64     a file of 4.5 GB of zeros and a small one after it,
                     packed by the builder (deflated: the archive stays a
                     few MB), unpacked by the stub and streamed through
                     every peer; sizes and CRCs must come out right (CI
                     runs this one: about 5 GB of free disk)
  scale.py zip64-stored  the same stored: the self-extractor itself passes
                     4 GiB, so the end-record check, the second member's
                     local header and the central directory lie past it
                     (about 10 GB of free disk)
  scale.py all       members and size

Each run prints the members, the bytes written, the wall time and the
stub's peak resident memory (from the kernel's accounting of the child).
TV_SFX names the stub (use the release build for figures), TV_MKSFX the
builder.
"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import sfxlib  # noqa: E402


def run_stub(sfx, root):
    exe = sfx.write(os.path.join(root, "scale.exe"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
    env.update({"TARVIK_DRIVE_C": root, "TARVIK_WINDOWS_DIR": "C:\\WINDOWS",
                "TARVIK_TRANSCRIPT": os.path.join(root, "transcript.txt")})
    # The peak is taken by /usr/bin/time, whose child is the stub alone: a
    # child forked from Python would count Python's pages before its exec.
    peak_file = os.path.join(root, "peak.txt")
    command = [exe, "/AUTO"]
    if os.path.exists("/usr/bin/time"):
        command = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + command
    start = time.time()
    proc = subprocess.run(command, env=env, cwd=root,
                          stdin=subprocess.DEVNULL, capture_output=True)
    elapsed = time.time() - start
    peak_kib = "?"
    if os.path.exists(peak_file):
        with open(peak_file) as f:
            peak_kib = f.read().strip().splitlines()[-1]
    with open(os.path.join(root, "transcript.txt"), encoding="utf-8") as f:
        transcript = f.read()
    return proc.returncode, transcript, elapsed, peak_kib


def members_run(work):
    count = 65535
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr(f"f{i % 256:03d}/m{i:05d}.txt", f"{i}\r\n")
    sfx = sfxlib.build(config=("C:\\OUT", "", "", ""), archive=buf.getvalue())
    code, transcript, elapsed, peak = run_stub(sfx, work)
    ok = code == 0 and f"{count} file(s) unzipped successfully" in transcript
    bad = 0
    for i in range(count):
        path = os.path.join(work, "OUT", f"f{i % 256:03d}", f"m{i:05d}.txt")
        try:
            with open(path, "rb") as f:
                bad += f.read() != f"{i}\r\n".encode()
        except OSError:
            bad += 1
    print(f"members: {count} members, archive {len(sfx.data)} bytes, "
          f"{bad} wrong, {elapsed:.1f} s, peak memory {peak} KiB")
    return ok and bad == 0


def size_run(work):
    # Four members of 1,000 MiB and one that brings the total to
    # 4 GiB - 1 MiB: no member or total reaches 2^32.
    mib = 1 << 20
    sizes = [1000 * mib] * 4 + [(4096 - 1 - 4000) * mib]
    block = bytes((i * 7) & 0xFF for i in range(mib))
    buf = io.BytesIO()
    crcs = []
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED,
                         compresslevel=9) as z:
        for n, size in enumerate(sizes):
            crc = 0
            with z.open(f"big{n}.bin", "w", force_zip64=False) as f:
                for _ in range(size // mib):
                    f.write(block)
                    crc = zlib.crc32(block, crc)
            crcs.append(crc)
    total = sum(sizes)
    sfx = sfxlib.build(config=("C:\\OUT", "", "", ""), archive=buf.getvalue())
    sfx.set_field(sfxlib.OFF_TOTAL, total)
    sfx.reseal()
    code, transcript, elapsed, peak = run_stub(sfx, work)
    ok = code == 0 and f"{len(sizes)} file(s) unzipped successfully" in transcript
    for n, size in enumerate(sizes):
        path = os.path.join(work, "OUT", f"big{n}.bin")
        ok = ok and os.path.getsize(path) == size
        crc = 0
        with open(path, "rb") as f:
            while chunk := f.read(16 * mib):
                crc = zlib.crc32(chunk, crc)
        ok = ok and crc == crcs[n]
        os.remove(path)
    print(f"size: {total} bytes uncompressed ({total / (1 << 30):.3f} GiB) in "
          f"{len(sizes)} members, archive {len(sfx.data)} bytes, "
          f"{elapsed:.1f} s ({total / elapsed / mib:.0f} MiB/s), "
          f"peak memory {peak} KiB, {'ok' if ok else 'FAILED'}")
    return ok


BIG = 4500 * 1000 * 1000  # 4.5 GB, past 2^32
AFTER = b"the member after the big one\r\n"


def zero_crc(size):
    crc = 0
    block = bytes(16 << 20)
    left = size
    while left > 0:
        n = min(left, len(block))
        crc = zlib.crc32(block[:n] if n < len(block) else block, crc)
        left -= n
    return crc


def stream_crc(command):
    """Size and CRC-32 of what a peer writes to its standard output."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    crc = size = 0
    while chunk := proc.stdout.read(16 << 20):
        crc = zlib.crc32(chunk, crc)
        size += len(chunk)
    proc.wait()
    return size, crc


def zip64_run(work, stored=False):
    src = os.path.join(work, "src")
    os.makedirs(src)
    with open(os.path.join(src, "big.bin"), "wb") as f:
        f.truncate(BIG)  # sparse: zeros to read
    with open(os.path.join(src, "z-after.txt"), "wb") as f:
        f.write(AFTER)
    sfx_path = os.path.join(work, "big.exe")
    start = time.time()
    subprocess.run([os.environ["TV_MKSFX"], "-q", "--folder", "C:\\OUT",
                    "--stub", sfxlib.stub_path(), *(["--store"] if stored
                                                    else []),
                    sfx_path, src], check=True)
    built = time.time() - start
    os.remove(os.path.join(src, "big.bin"))
    with open(sfx_path, "rb") as f:
        head = f.read(64 << 20)
    record = sfxlib.find_marker(head)
    wide = head[record + 28] & 0x10 != 0
    big_crc = zero_crc(BIG)
    want = {"big.bin": (BIG, big_crc),
            "z-after.txt": (len(AFTER), zlib.crc32(AFTER))}
    sfx = sfxlib.Sfx(head, record, 0, 0, 0)
    sfx.write = lambda path: sfx_path  # the file as built, not a copy
    code, transcript, elapsed, peak = run_stub(sfx, work)
    ok = wide and code == 0 and "2 file(s) unzipped successfully" in transcript
    got = {}
    for name in want:
        path = os.path.join(work, "OUT", name)
        size, crc = stream_crc(["cat", path])
        got[name] = (size, crc)
        os.remove(path)
    ok = ok and got == want
    report = [f"stub {elapsed:.1f} s, peak memory {peak} KiB"]
    peers = {"unzip": lambda n: ["unzip", "-p", sfx_path, n],
             "bsdtar": lambda n: ["bsdtar", "-xOf", sfx_path, n],
             "7zz": lambda n: ["7zz", "x", "-so", sfx_path, n],
             "zipfile": lambda n: [sys.executable, "-c",
                                   "import shutil, sys, zipfile;"
                                   "shutil.copyfileobj(zipfile.ZipFile("
                                   "sys.argv[1]).open(sys.argv[2]),"
                                   " sys.stdout.buffer, 16 << 20)",
                                   sfx_path, n]}
    for peer, command in peers.items():
        if peer != "zipfile" and shutil.which(peer) is None:
            report.append(f"{peer} missing")
            continue
        start = time.time()
        seen = {name: stream_crc(command(name)) for name in want}
        report.append(f"{peer} {time.time() - start:.1f} s"
                      + ("" if seen == want else " WRONG"))
        ok = ok and seen == want
    print(f"zip64{'-stored' if stored else ''}: {BIG} + {len(AFTER)} bytes, "
          f"archive {os.path.getsize(sfx_path)} bytes, built in {built:.1f} s;"
          f" {', '.join(report)}; {'ok' if ok else 'FAILED'}")
    return ok


def main(argv):
    which = argv[1] if len(argv) > 1 else "all"
    runs = {"members": [members_run], "size": [size_run],
            "zip64": [zip64_run],
            "zip64-stored": [lambda work: zip64_run(work, stored=True)],
            "all": [members_run, size_run]}.get(which)
    if runs is None:
        print(__doc__)
        return 2
    ok = True
    for r in runs:
        work = tempfile.mkdtemp(prefix="tv-scale-")
        try:
            ok = r(work) and ok
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
