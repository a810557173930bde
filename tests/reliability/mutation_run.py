"""A mutation run of small archives on the real Linux stub: each mutant is
a sample self-extractor with bytes of its archive flipped, the archive cut
short, or a local header's sizes made to lie. Whatever the stub says of a
mutant, every file it leaves under a member's name must hold data whose
length and CRC-32 are what one of the mutant's local headers declares:
nothing that misses both may be reported as unzipped.

    python3 tests/reliability/mutation_run.py [count] [seed]

TV_SFX names the stub. Prints what it ran and every mutant that broke the
rule (with the mutation, so that it can be made again), and exits 1 if any
did. Without a count: 400 mutants, or 20,000 with TV_RELIABILITY_LONG=1
(scripts/reliability.sh --long); ctest runs it as reliability.mutation.
"""

import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import sfxlib  # noqa: E402

SUCCESS = " file(s) unzipped successfully"


def sample_members(rng):
    """A few members of the kinds the stub meets: text that deflates, noise
    that does not, an empty one, one that spans output buffers."""
    text = b"".join(b"line %d of the sample, mutated\n" % i
                    for i in range(rng.randint(5, 400)))
    return [("a.txt", text),
            ("sub/b.bin", rng.randbytes(rng.randint(1, 5000))),
            ("empty.txt", b""),
            ("c.dat", bytes(rng.randint(0, 70000)))]


def zip_of(members, rng):
    """The archive: each member stored or deflated at random."""
    local, central = b"", b""
    for name, data in members:
        method = rng.choice((0, 8))
        packed = data if method == 0 else (
            lambda c: c.compress(data) + c.flush())(
                zlib.compressobj(6, zlib.DEFLATED, -15))
        crc = zlib.crc32(data) & 0xFFFFFFFF
        fields = struct.pack("<HHHHHIIIHH", 20, 0, method, 0, 0x5821, crc,
                             len(packed), len(data), len(name), 0)
        offset = len(local)
        local += b"PK\x03\x04" + fields + name.encode() + packed
        central += (b"PK\x01\x02" + struct.pack("<H", 20) + fields +
                    struct.pack("<HHHII", 0, 0, 0, 0, offset) + name.encode())
    return local + central + b"PK\x05\x06" + struct.pack(
        "<HHHHIIH", 0, 0, len(members), len(members), len(central),
        len(local), 0)


def local_headers(archive):
    """(offset, declared size, CRC-32, name) of every local header
    signature; the name as a path below the folder would spell it."""
    found = []
    at = archive.find(b"PK\x03\x04")
    while 0 <= at <= len(archive) - 30:
        crc, _, size, name_len = struct.unpack_from("<IIIH", archive, at + 14)
        name = archive[at + 30:at + 30 + name_len].decode("cp437")
        found.append((at, size, crc, name.replace("\\", "/")))
        at = archive.find(b"PK\x03\x04", at + 1)
    return found


def mutate(archive, rng):
    """One mutation: its description and the mutant archive."""
    data = bytearray(archive)
    headers = local_headers(archive)
    kind = rng.choice(("flip", "flips", "cut", "lying size", "lying csize"))
    if kind == "flip":
        at = rng.randrange(len(data))
        bit = 1 << rng.randrange(8)
        data[at] ^= bit
        return "flip %#x at %d" % (bit, at), bytes(data)
    if kind == "flips":
        spots = [rng.randrange(len(data)) for _ in range(rng.randint(2, 8))]
        for at in spots:
            data[at] = rng.randrange(256)
        return "bytes at %s" % spots, bytes(data)
    if kind == "cut":
        length = rng.randrange(len(data))
        return "cut to %d" % length, bytes(data[:length])
    at, size, _, _ = rng.choice(headers)
    field = at + (22 if kind == "lying size" else 18)
    old, = struct.unpack_from("<I", data, field)
    new = rng.choice((0, 1, old - 1, old + 1, old * 2, old // 2,
                      old + rng.randint(2, 100000), 0xFFFFFFFF,
                      rng.randrange(1 << 32))) & 0xFFFFFFFF
    struct.pack_into("<I", data, field, new)
    return "%s of the header at %d: %d for %d" % (kind, at, new, old), \
        bytes(data)


def check_one(job):
    """Runs one mutant; a list of what broke the rule."""
    index, seed, stub = job
    rng = random.Random(seed * 1_000_003 + index)
    members = sample_members(rng)
    archive = zip_of(members, rng)
    what, mutant = mutate(archive, rng)
    root = tempfile.mkdtemp(prefix="tarvik-mutant-")
    try:
        sfx = sfxlib.build(archive=mutant, config=("C:\\OUT", "", "", ""),
                           options=sfxlib.OPT_OVERWRITE_DEFAULT, stub=stub)
        sfx.set_field(sfxlib.OFF_TOTAL, sum(len(d) for _, d in members))
        sfx.reseal()
        exe = sfx.write(os.path.join(root, "sample.exe"))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TARVIK_") and k != "DISPLAY"}
        env.update({"TARVIK_DRIVE_C": root, "TARVIK_WINDOWS_DIR": "C:\\",
                    "TARVIK_TRANSCRIPT": os.path.join(root, "t.txt")})
        try:
            proc = subprocess.run([exe, "/AUTO"], env=env, cwd=root,
                                  stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return ["%d (%s): did not end" % (index, what)]
        problems = []
        if proc.returncode < 0:
            problems.append("ended by signal %d" % -proc.returncode)
        headers = local_headers(mutant)
        declared = {(size, crc) for _, size, crc, _ in headers}
        by_name = {}
        for _, size, crc, name in headers:
            by_name.setdefault(name, set()).add((size, crc))
        out = os.path.join(root, "OUT")
        for folder, _, files in os.walk(out):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    data = f.read()
                got = (len(data), zlib.crc32(data) & 0xFFFFFFFF)
                # A name the headers hold must have one of its own; a name
                # changed on the way (made safe) one of any header.
                rel = os.path.relpath(path, out)
                if got not in by_name.get(rel, declared):
                    problems.append("%s holds %d bytes, CRC %08x, that no "
                                    "header declares" % (
                                        os.path.relpath(path, out), *got))
        return ["%d (%s): %s" % (index, what, p) for p in problems]
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    long_run = os.environ.get("TV_RELIABILITY_LONG") == "1"
    count = int(sys.argv[1]) if len(sys.argv) > 1 else (
        20000 if long_run else 400)
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20270105
    stub = os.environ.get("TV_SFX")
    if not stub:
        print("TV_SFX must name the built tarvik-sfx")
        return 2
    jobs = [(i, seed, stub) for i in range(count)]
    workers = min(6, os.cpu_count() or 1)
    problems = []
    with concurrent.futures.ProcessPoolExecutor(workers) as pool:
        for found in pool.map(check_one, jobs):
            problems += found
    print("mutation run: %d mutants (seed %d), %d broke the rule"
          % (count, seed, len(problems)))
    for p in problems[:50]:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
