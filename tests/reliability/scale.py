#!/usr/bin/env python3
"""The scale runs, for a local machine (not CI: minutes of time and about
4 GiB of free disk):

  scale.py members   an archive of 65,535 members, each its own small file
                     in 256 folders; every one must come out with its bytes
  scale.py size      members whose uncompressed sizes add up to just under
                     4 GiB, compressed from repeated data so the archive
                     stays a few MB; sizes and CRCs must come out right
  scale.py all       both

Each run prints the members, the bytes written, the wall time and the
stub's peak resident memory (from the kernel's accounting of the child).
TV_SFX names the stub (use the release build for figures).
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


def main(argv):
    which = argv[1] if len(argv) > 1 else "all"
    runs = {"members": [members_run], "size": [size_run],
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
