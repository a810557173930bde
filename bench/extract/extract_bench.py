#!/usr/bin/env python3
"""Whole-program extraction: the Linux stub against unzip, bsdtar, 7-Zip and
Python's zipfile on the same archives, each into an empty folder on a RAM
disk, in one run (and, for the one large member, against ISA-L's igzip -d on
a gzip file that wraps the very same deflate stream).

Three cases, built from files of this machine in a temporary folder:
  a  one large deflated member (about 250 MB of text and executables)
  b  about 10,000 small files (headers, documentation, manual pages, programs)
  c  stored members of about 250 MB (libraries and programs), also against a
     plain copy of the same files (cp, which copies inside the kernel) and a
     copy through a program's own memory (memcopy.c, 64 KB reads and writes:
     what any extractor that reads the bytes itself does at least); these
     two are references, not peers
  d  a deep tree of 12,000 small files in nested folders, as found under
     /usr/include and /usr/share/doc (where path resolution costs most)

Besides the times, each program's system calls per member are counted in
one more run under strace -f -c (not timed), in all and without the writes
that carry the data.

Each archive is made once with Info-ZIP zip (-9, or -0 for the stored case)
and handed to tarvik-mksfx, which takes its members over unchanged, so every
program decodes the very same streams. --pin runs every program on the
processors named (taskset -c), e.g. --pin 0 for one processor. The rounds are interleaved (every
program once per round) so that drift of the machine hits all alike; the
first round is a warm-up whose output is checked file by file against the
corpus and is not counted. Before each round the archives (and, for the
plain copy, the corpus) are copied afresh, so no program keeps one lucky or
unlucky placement of its input for the whole run. Times are wall-clock
medians; peak resident memory comes from wait4.
"""

import argparse
import datetime
import filecmp
import json
import os
import platform
import struct
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

MB = 1000 * 1000

TEXT_ROOTS = ["/usr/share/doc", "/usr/include", "/usr/share/man",
              "/usr/share/perl5", "/usr/lib/python3"]
BINARY_ROOTS = ["/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/libexec",
                "/usr/sbin", "/usr/lib"]

DOS_DEVICES = {"CON", "PRN", "AUX", "NUL", "CLOCK$"} | \
    {f"{p}{i}" for p in ("COM", "LPT") for i in range(1, 10)}
BAD_CHARS = set('\\:*?"<>|')


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ---- Corpus ----------------------------------------------------------------

def walk_files(roots, min_size=1, max_size=None):
    """Regular files below roots (no links), in a fixed order."""
    seen = set()
    for root in roots:
        for top, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(top, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                if st.st_size < min_size:
                    continue
                if max_size is not None and st.st_size > max_size:
                    continue
                if (st.st_dev, st.st_ino) in seen:
                    continue
                if not os.access(path, os.R_OK):
                    continue
                seen.add((st.st_dev, st.st_ino))
                yield path, st.st_size


def name_ok(rel):
    """A member name every program here can write the same way."""
    if len(rel) > 180 or not rel.isascii():
        return False
    for part in rel.split("/"):
        if not part or part[0] == " " or part[-1] in " .":
            return False
        if any(c in BAD_CHARS or ord(c) < 32 for c in part):
            return False
        if part.split(".")[0].upper().rstrip(" ") in DOS_DEVICES:
            return False
    return True


class NameSet:
    """Case-insensitive names, since DOS names ignore case: a file and a
    folder or two files may not collide."""

    def __init__(self):
        self.files = set()
        self.dirs = set()

    def add(self, rel):
        low = rel.lower()
        parts = low.split("/")
        prefixes = ["/".join(parts[:i]) for i in range(1, len(parts))]
        if low in self.files or low in self.dirs:
            return False
        if any(p in self.files for p in prefixes):
            return False
        self.files.add(low)
        self.dirs.update(prefixes)
        return True


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def make_large(dest, target):
    """One file of text and executables in turn, each kind about half."""
    text = walk_files(TEXT_ROOTS)
    binary = walk_files(BINARY_ROOTS, max_size=8 * MB)
    counts = {"text": 0, "binary": 0}
    total = 0
    with open(dest, "wb") as out:
        while total < target:
            kind = "text" if counts["text"] <= counts["binary"] else "binary"
            source = text if kind == "text" else binary
            item = next(source, None)
            if item is None:
                if kind == "text":
                    counts["text"] = float("inf")
                else:
                    counts["binary"] = float("inf")
                if all(v == float("inf") for v in counts.values()):
                    break
                continue
            data = read_file(item[0])
            if not data:
                continue
            data = data[:target - total]
            out.write(data)
            counts[kind] += len(data)
            total += len(data)
    return total


def make_tree(dest, sources, count=None, target=None):
    """Copies files (path relative to /usr kept) until count files or
    target bytes; returns (files, bytes)."""
    names = NameSet()
    files = 0
    total = 0
    for path, size in sources:
        rel = os.path.relpath(path, "/usr")
        if not name_ok(rel) or not names.add(rel):
            continue
        out = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        try:
            shutil.copyfile(path, out)
        except OSError:
            continue
        files += 1
        total += size
        if count is not None and files >= count:
            break
        if target is not None and total >= target:
            break
    return files, total


def interleave(*generators):
    gens = list(generators)
    while gens:
        for g in list(gens):
            item = next(g, None)
            if item is None:
                gens.remove(g)
            else:
                yield item


def case_label(key, files, total, src):
    """The corpus as the tables name it, the same for a kept one."""
    size = f"{total / MB:.0f} MB"
    if key == "a":
        return f"one deflated member of {size}"
    if key == "b":
        return f"{files} small deflated files, {size}"
    if key == "d":
        folders = sum(len(d) for _, d, _ in os.walk(src))
        return f"{files} small files in {folders} nested folders, {size}"
    return f"{files} stored members, {size}"


def gzip_of_member(archive, dest):
    """A gzip file around the one member's deflate stream as it stands in
    the archive, so that a gzip decoder decodes the same bits; the member's
    name, or None when the archive holds no single deflated member."""
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        if len(infos) != 1 or infos[0].compress_type != zipfile.ZIP_DEFLATED:
            return None
        info = infos[0]
    with open(archive, "rb") as f, open(dest, "wb") as out:
        f.seek(info.header_offset)
        local = f.read(30)
        name_len, extra_len = struct.unpack("<HH", local[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        # Magic, deflate, no flags, no time, no extra flags, Unix.
        out.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
        left = info.compress_size
        while left > 0:
            block = f.read(min(left, 1 << 20))
            if not block:
                raise RuntimeError(f"{archive}: member cut short")
            out.write(block)
            left -= len(block)
        out.write(struct.pack("<II", info.CRC, info.file_size & 0xFFFFFFFF))
    return info.filename


def build_cases(work, bindir, which, size_mb, small_files, reuse,
                deep_files=12000):
    cases = {}
    mksfx = os.path.join(bindir, "tarvik-mksfx")
    stub = os.path.join(bindir, "tarvik-sfx")
    for key in which:
        src = os.path.join(work, f"src-{key}")
        archive = os.path.join(work, f"{key}.zip")
        sfx = os.path.join(work, f"{key}.sfx")
        started = time.perf_counter()
        if reuse and os.path.exists(archive):
            # A kept corpus: only the self-extractor is made anew.
            files = sum(len(f) for _, _, f in os.walk(src))
            total = sum(os.path.getsize(os.path.join(t, n))
                        for t, _, f in os.walk(src) for n in f)
            label = case_label(key, files, total, src)
            os.makedirs(src, exist_ok=True)
        elif key == "a":
            os.makedirs(src)
            total = make_large(os.path.join(src, "large.bin"), size_mb * MB)
            files = 1
            label = case_label(key, files, total, src)
        elif key == "b":
            os.makedirs(src)
            # Mostly text, one file in ten a program.
            text = walk_files(TEXT_ROOTS, max_size=1 * MB)
            progs = walk_files(["/usr/bin", "/usr/sbin"], max_size=400_000)
            mix = interleave(*([text] * 9 + [progs]))
            files, total = make_tree(src, mix, count=small_files)
            label = case_label(key, files, total, src)
        elif key == "d":
            os.makedirs(src)
            deep = walk_files(["/usr/include", "/usr/share/doc"],
                              max_size=256 * 1024)
            files, total = make_tree(src, deep, count=deep_files)
            label = case_label(key, files, total, src)
        else:
            os.makedirs(src)
            big = walk_files(["/usr/lib/x86_64-linux-gnu", "/usr/bin",
                              "/usr/lib", "/usr/libexec"],
                             min_size=1 * MB, max_size=16 * MB)
            files, total = make_tree(src, big, target=size_mb * MB)
            label = case_label(key, files, total, src)
        if not (reuse and os.path.exists(archive)):
            level = "-0" if key == "c" else "-9"
            subprocess.run(["zip", level, "-q", "-r", archive, "."], cwd=src,
                           check=True)
        subprocess.run([mksfx, "-q", "--stub", stub, "--folder", "C:\\",
                        sfx, archive], check=True)
        log(f"case {key}: {label}; zip {os.path.getsize(archive) / MB:.1f} MB"
            f" ({time.perf_counter() - started:.0f} s to make)")
        cases[key] = {"src": src, "zip": archive, "sfx": sfx, "label": label,
                      "files": files, "bytes": total,
                      "zip_bytes": os.path.getsize(archive)}
        if key == "a" and shutil.which("igzip") is not None:
            gz = os.path.join(work, "a.gz")
            member = gzip_of_member(archive, gz)
            if member is not None:
                cases[key]["gz"] = gz
                cases[key]["member"] = member
    return cases


# ---- Programs ----------------------------------------------------------------

TIME = "/usr/bin/time"
PY_EXTRACT = ("import sys, zipfile; "
              "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])")
# Programs measured beside the peers for reference, never counted as one.
REFERENCES = ("copy", "memcopy")
# Peers with a goal of their own (reads a gzip file, not the archive), left
# out of "the fastest peer".
OWN_GOAL = ("igzip",)
MEMCOPY_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "memcopy.c")


def memcopy_tool(work):
    """memcopy.c built into the work folder (anew, so that a kept folder
    never runs an older build of it); None without a C compiler."""
    cc = shutil.which("cc")
    if cc is None:
        log("no C compiler: case c without the copy through memory")
        return None
    tool = os.path.join(work, "memcopy")
    subprocess.run([cc, "-O2", "-o", tool, MEMCOPY_SOURCE], check=True)
    return tool


def programs(case, key):
    z = case["zip"]
    progs = [
        ("tarvik", lambda d: ([case["sfx"], "/AUTO"],
                              {"TARVIK_DRIVE_C": d})),
        ("unzip", lambda d: (["unzip", "-q", "-o", z, "-d", d], {})),
        ("bsdtar", lambda d: (["bsdtar", "-xf", z, "-C", d], {})),
        ("7zz", lambda d: (["7zz", "x", "-bd", "-y", "-bso0", "-bsp0",
                            "-o" + d, z], {})),
        ("python", lambda d: ([sys.executable, "-c", PY_EXTRACT, z, d], {})),
    ]
    if "gz" in case:
        progs.append(("igzip", lambda d: (["igzip", "-d", "-q", "-o",
                                           os.path.join(d, case["member"]),
                                           case["gz"]], {})))
    if key == "c":
        progs.append(("copy", lambda d: (["cp", "-r", case["src"] + "/.", d],
                                         {})))
        tool = memcopy_tool(os.path.dirname(case["zip"]))
        if tool is not None:
            progs.append(("memcopy", lambda d: ([tool, case["src"], d], {})))
    return progs


def run_once(argv, extra_env, errfile):
    env = dict(os.environ)
    for k in list(env):
        if k.startswith("TARVIK_"):
            del env[k]
    env.update(extra_env)
    # The peak resident set of a process keeps that of the process it was
    # forked from, so this (large) Python process may not fork the program
    # itself: GNU time, small, forks it and reports the peak.
    rssfile = errfile + ".rss"
    with open(os.devnull, "rb") as devnull, open(errfile, "wb") as err:
        started = time.perf_counter()
        proc = subprocess.Popen([TIME, "-f", "%M", "-o", rssfile] + argv,
                                stdin=devnull, stdout=err, stderr=err,
                                env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - started
    code = os.waitstatus_to_exitcode(status)
    with open(rssfile) as f:
        peak_kb = int(f.read().split()[-1])
    if code != 0:
        with open(errfile, "rb") as f:
            raise RuntimeError(f"{argv[0]} exited with {code}: "
                               f"{f.read()[-500:]!r}")
    return elapsed, peak_kb, usage.ru_utime, usage.ru_stime


def same_tree(expected, actual):
    """Every file of the corpus, byte for byte, and nothing else."""
    want = set()
    for top, _, files in os.walk(expected):
        for f in files:
            want.add(os.path.relpath(os.path.join(top, f), expected))
    got = set()
    for top, _, files in os.walk(actual):
        for f in files:
            got.add(os.path.relpath(os.path.join(top, f), actual))
    if want != got:
        missing = sorted(want - got)[:3]
        extra = sorted(got - want)[:3]
        return f"names differ (missing {missing}, extra {extra})"
    for rel in sorted(want):
        if not filecmp.cmp(os.path.join(expected, rel),
                           os.path.join(actual, rel), shallow=False):
            return f"{rel} differs"
    return None


STRACE = "strace"


def count_calls(argv, extra_env, work, tag):
    """(all system calls, all but write) of one run under strace -f -c;
    None when strace is missing."""
    if shutil.which(STRACE) is None:
        return None
    env = dict(os.environ)
    for k in list(env):
        if k.startswith("TARVIK_"):
            del env[k]
    env.update(extra_env)
    table = os.path.join(work, f"strace-{tag}.txt")
    with open(os.devnull, "rb") as devnull, \
            open(os.devnull, "wb") as sink:
        subprocess.run([STRACE, "-f", "-c", "-o", table] + argv, env=env,
                       stdin=devnull, stdout=sink, stderr=sink, check=True)
    total = writes = 0
    with open(table) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[0][0].isdigit() and \
                    fields[-1] != "total":
                calls = int(fields[3])
                total += calls
                if fields[-1] in ("write", "pwrite64", "writev"):
                    writes += calls
    return total, total - writes


def renew_inputs(case, key):
    """Every program's input copied afresh, so that each round reads pages
    placed anew: where tmpfs happens to place one file moves a program's
    times by up to a tenth, and a copy made once would fix that for the
    whole run."""
    for path in (case["zip"], case["sfx"]) + ((case["gz"],)
                                               if "gz" in case else ()):
        fresh = path + ".fresh"
        shutil.copyfile(path, fresh)
        shutil.copymode(path, fresh)
        os.replace(fresh, path)
    if key == "c":  # the plain copy's source
        src = case["src"]
        fresh = src + ".fresh"
        shutil.rmtree(fresh, ignore_errors=True)
        shutil.copytree(src, fresh)
        shutil.rmtree(src)
        os.rename(fresh, src)


def run_rounds(key, case, progs, work, rounds, run, check=None):
    """Every program once per round, in turn, into an empty folder; the
    first round is checked against the corpus (and by check(name, errfile),
    which returns a problem or None) and not counted. run(name, argv, env,
    errfile) gives one sample. Returns the samples per program."""
    samples = {name: [] for name, _ in progs}
    for r in range(rounds + 1):
        renew_inputs(case, key)
        for name, make in progs:
            dest = os.path.join(work, f"out-{key}-{name}")
            shutil.rmtree(dest, ignore_errors=True)
            os.mkdir(dest)
            argv, env = make(dest)
            errfile = os.path.join(work, f"err-{key}-{name}.txt")
            sample = run(name, argv, env, errfile)
            if r == 0:
                problem = same_tree(case["src"], dest)
                if problem is None and check is not None:
                    problem = check(name, errfile)
                if problem is not None:
                    raise RuntimeError(f"case {key}, {name}: {problem}")
            else:
                samples[name].append(sample)
            shutil.rmtree(dest)
        if r > 0:
            log(f"case {key}: round {r}/{rounds} done")
    return samples


def no_message_box(name, errfile):
    if name != "tarvik":
        return None
    with open(errfile, "rb") as f:
        if b"[box]" in f.read():
            return f"a message box; see {errfile}"
    return None


def measure(cases, work, rounds, pin=None):
    results = {}
    wrap = (lambda argv: ["taskset", "-c", pin] + argv) if pin else \
        (lambda argv: argv)
    for key, case in cases.items():
        progs = programs(case, key)
        samples = run_rounds(
            key, case, progs, work, rounds,
            lambda name, argv, env, errfile: run_once(wrap(argv), env,
                                                      errfile),
            no_message_box)
        calls = {}
        for name, make in progs:
            if name in REFERENCES:
                continue
            dest = os.path.join(work, f"out-{key}-{name}")
            shutil.rmtree(dest, ignore_errors=True)
            os.mkdir(dest)
            argv, env = make(dest)
            counted = count_calls(argv, env, work, f"{key}-{name}")
            if counted is not None:
                calls[name] = counted
            shutil.rmtree(dest)
        samples["__calls__"] = calls
        results[key] = samples
    return results


# ---- Report ------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def machine():
    cpu = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = f", {kb / 1024 / 1024:.0f} GiB RAM"
    except (OSError, ValueError, IndexError):
        pass
    os_name = ""
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    os_name = line.split("=", 1)[1].strip().strip('"') + ", "
    except OSError:
        pass
    return (f"{cpu}, {os.cpu_count()} logical CPUs{mem}; {os_name}"
            f"Linux {platform.release()}")


def versions():
    def first_line(argv, pick=0):
        try:
            out = subprocess.run(argv, capture_output=True, text=True,
                                 timeout=10)
            lines = [l for l in (out.stdout + out.stderr).splitlines()
                     if l.strip()]
            return lines[pick].strip() if lines else "?"
        except (OSError, subprocess.SubprocessError):
            return "?"
    return [
        ("unzip", first_line(["unzip", "-v"])),
        ("bsdtar", first_line(["bsdtar", "--version"])),
        ("7zz", first_line(["7zz", "i"], 0)),
        ("python", f"Python {platform.python_version()}"),
        ("zip", first_line(["zip", "-v"], 1)),
    ] + ([("igzip", first_line(["igzip", "-V"]))]
         if shutil.which("igzip") else [])


def report(cases, results, rounds, note="", pin=None):
    lines = []
    now = datetime.datetime.now(datetime.timezone.utc)
    # A pinned run has a section of its own beside the unpinned one.
    lines.append("# Whole-program extraction: results" if not pin else
                 f"# Whole-program extraction on processor(s) {pin}: results")
    lines.append("")
    lines.append(f"Measured {now:%Y-%m-%d %H:%M} UTC on {machine()}.")
    lines.append(f"{rounds} counted rounds per program after one checked "
                 "warm-up round; every program writes into an empty folder "
                 "on /dev/shm and reads an input copied afresh for the "
                 "round.")
    if note:
        lines.append(note)
    lines.append("")
    lines.append("| Case | Corpus | Archive |")
    lines.append("|---|---|---|")
    for key, case in cases.items():
        lines.append(f"| {key} | {case['label']} | "
                     f"{case['zip_bytes'] / MB:.1f} MB |")
    lines.append("")
    lines.append("Times are medians in seconds, with the fastest and the "
                 "slowest round; the ratio is tarvik's median ÷ the "
                 "program's median (below 1: tarvik is faster). Peak memory "
                 "is the median of the maximum resident set size.")
    lines.append("")
    lines.append("| Case | Program | Median s | Min–max s | User s | "
                 "System s | Ratio | Peak RSS MB |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|")
    summary = []
    calls = {key: samples.pop("__calls__", {})
             for key, samples in results.items()}
    for key, samples in results.items():
        ours = median([s[0] for s in samples["tarvik"]])
        ours_rss = median([s[1] for s in samples["tarvik"]])
        for name, runs in samples.items():
            times = [s[0] for s in runs]
            med = median(times)
            rss = median([s[1] for s in runs]) / 1024
            user = median([s[2] for s in runs])
            system = median([s[3] for s in runs])
            ratio = "" if name == "tarvik" else f"{ours / med:.2f}"
            lines.append(f"| {key} | {name} | {med:.3f} | "
                         f"{min(times):.3f}–{max(times):.3f} | {user:.2f} | "
                         f"{system:.2f} | {ratio} | {rss:.1f} |")
        peers = {n: median([s[0] for s in r]) for n, r in samples.items()
                 if n != "tarvik" and n not in REFERENCES + OWN_GOAL}
        fastest = min(peers, key=peers.get)
        text = (f"{key}: tarvik ÷ fastest peer ({fastest}) = "
                f"{ours / peers[fastest]:.2f} (goal ≤ 0.80)")
        if "copy" in samples:
            copy = median([s[0] for s in samples["copy"]])
            text += f"; tarvik ÷ plain copy = {ours / copy:.2f}"
        if "memcopy" in samples:
            through = median([s[0] for s in samples["memcopy"]])
            text += (f"; tarvik ÷ copy through memory = {ours / through:.2f}"
                     f" ({fastest} ÷ it = {peers[fastest] / through:.2f})")
        # The memory goal holds in every case, not only a and b.
        unzip_rss = median([s[1] for s in samples["unzip"]])
        text += (f"; peak RSS tarvik ÷ unzip = {ours_rss / unzip_rss:.2f}"
                 " (goal ≤ 1.00)")
        summary.append(text)
        if "igzip" in samples:
            igzip = median([s[0] for s in samples["igzip"]])
            summary.append(f"{key}: tarvik ÷ igzip -d on the same deflate "
                           f"stream = {ours / igzip:.2f} (goal ≤ 1.00 on one "
                           "processor, --pin 0)")
    if any(calls.values()):
        lines.append("")
        lines.append("System calls per member, from one more run of each "
                     "program under `strace -f -c` (not timed): in all, and "
                     "without the writes that carry the data.")
        lines.append("")
        lines.append("| Case | Program | Calls per member | Besides writes |")
        lines.append("|---|---|---:|---:|")
        for key, counted in calls.items():
            members = max(1, cases[key]["files"])
            for name, (total, besides) in counted.items():
                lines.append(f"| {key} | {name} | {total / members:.1f} | "
                             f"{besides / members:.1f} |")
            if "tarvik" in counted and key == "d":
                summary.append(
                    f"d: tarvik makes {counted['tarvik'][1] / members:.1f} "
                    "system calls per member besides its data writes "
                    "(goal ≤ 10)")
    lines.append("")
    lines.append("Summary:")
    lines.append("")
    for text in summary:
        lines.append(f"- {text}")
    lines.append("")
    lines.append("Versions: " + "; ".join(f"{n}: {v}" for n, v in versions()))
    lines.append("")
    return "\n".join(lines)


def write_section(path, text):
    """Puts text in place of this benchmark's section of the results file
    (from its heading to the next top-level heading or section marker); other sections stay."""
    heading = text.splitlines()[0]
    try:
        with open(path) as f:
            old = f.read().splitlines(keepends=True)
    except FileNotFoundError:
        old = []
    start = next((i for i, l in enumerate(old) if l.rstrip() == heading),
                 None)
    if start is None:
        before, after = old, []
        if before and before[-1].strip():
            before.append("\n")
    else:
        # Another benchmark's section begins at its heading or at the
        # marker line that stands before it.
        end = next((i for i in range(start + 1, len(old))
                    if old[i].startswith(("# ", "<!-- "))), len(old))
        before, after = old[:start], old[end:]
    body = text if text.endswith("\n") else text + "\n"
    if after:
        body += "\n"
    with open(path, "w") as f:
        f.write("".join(before) + body + "".join(after))


DEBIAN_PYTHON = "/usr/bin/python3"


def draw(cases, results, path):
    """Bars of each program's median time per case, tarvik's ratio to the
    fastest peer written over its bar; False when matplotlib is missing."""
    bars = {key: {"label": cases[key]["label"],
                  "medians": {n: median([s[0] for s in runs])
                              for n, runs in samples.items()}}
            for key, samples in results.items()}
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        # Debian's matplotlib belongs to Debian's Python, which need not be
        # the one measuring (its version is a peer's).
        if os.path.exists(DEBIAN_PYTHON) and \
                os.path.realpath(sys.executable) != \
                os.path.realpath(DEBIAN_PYTHON):
            with tempfile.NamedTemporaryFile("w", suffix=".json",
                                             delete=False) as f:
                json.dump(bars, f)
            try:
                done = subprocess.run([DEBIAN_PYTHON, __file__, "--bin", "",
                                       "--draw-from", f.name,
                                       "--picture", path]).returncode == 0
            finally:
                os.unlink(f.name)
            if done:
                return True
        log("matplotlib is not installed: no picture "
            "(apt-get install python3-matplotlib)")
        return False
    draw_bars(bars, path)
    return True


def draw_bars(bars, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    keys = list(bars)
    fig, axes = plt.subplots(1, len(keys), figsize=(3.2 * len(keys), 3.6),
                             squeeze=False)
    for ax, key in zip(axes[0], keys):
        names = list(bars[key]["medians"])
        meds = [bars[key]["medians"][n] for n in names]
        colours = ["#c0392b" if n == "tarvik" else "#7f8c8d" for n in names]
        rects = ax.bar(range(len(names)), meds, color=colours)
        peers = {n: m for n, m in zip(names, meds)
                 if n != "tarvik" and n not in REFERENCES + OWN_GOAL}
        fastest = min(peers, key=peers.get)
        ours = meds[names.index("tarvik")]
        bar = rects[names.index("tarvik")]
        # Up tarvik's own bar, clear of the axis labels; over it when the
        # bar is too short to hold the words.
        inside = bar.get_height() > 0.45 * max(meds)
        ax.text(bar.get_x() + bar.get_width() / 2,
                bar.get_height() / 2 if inside else bar.get_height() * 1.04,
                f"{ours / peers[fastest]:.2f} × {fastest}", rotation=90,
                ha="center", va="center" if inside else "bottom",
                color="white" if inside else "black", fontsize=8,
                fontweight="bold")
        ax.set_xticks(range(len(names)))
        ax.set_xticklabels(names, rotation=45, ha="right", fontsize=8)
        ax.set_title(f"({key}) {bars[key]['label']}", fontsize=8)
        ax.set_ylabel("median seconds", fontsize=8)
        ax.tick_params(axis="y", labelsize=8)
        ax.set_ylim(0, max(meds) * 1.18)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True,
                        help="folder holding tarvik-sfx and tarvik-mksfx")
    parser.add_argument("--rounds", type=int, default=5,
                        help="counted rounds per program (default 5)")
    parser.add_argument("--cases", default="abcd",
                        help="which cases to run (default abcd)")
    parser.add_argument("--size-mb", type=int, default=250,
                        help="size of cases a and c in MB (default 250)")
    parser.add_argument("--files", type=int, default=10000,
                        help="number of files of case b (default 10000)")
    parser.add_argument("--deep-files", type=int, default=12000,
                        help="number of files of case d (default 12000)")
    parser.add_argument("--work", default="/dev/shm",
                        help="RAM disk for corpora and output")
    parser.add_argument("--out",
                        default=os.path.join(here, "..", "RESULTS.md"),
                        help="where the table is written")
    parser.add_argument("--pin", metavar="CPUS",
                        help="run every program on these processors only "
                        "(taskset -c CPUS, e.g. 0)")
    parser.add_argument("--note", default="",
                        help="a line for the results (e.g. what else ran)")
    parser.add_argument("--picture",
                        default=os.path.join(here, "..", "results.png"),
                        help="where the bars are drawn")
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary folder")
    parser.add_argument("--reuse", metavar="DIR",
                        help="work in DIR and keep it; corpora and archives "
                        "found there are used again")
    parser.add_argument("--draw-from", metavar="JSON",
                        help=argparse.SUPPRESS)  # medians to draw, no run
    args = parser.parse_args()
    if args.draw_from:
        with open(args.draw_from) as f:
            draw_bars(json.load(f), args.picture)
        return

    for tool in ("zip", "unzip", "bsdtar", "7zz", "cp", TIME):
        if shutil.which(tool) is None:
            sys.exit(f"extract_bench: {tool} is not installed "
                     "(scripts/setup.sh installs it)")
    if args.reuse:
        work = os.path.abspath(args.reuse)
        os.makedirs(work, exist_ok=True)
        args.keep = True
    else:
        work = tempfile.mkdtemp(prefix="tarvik-bench-", dir=args.work)
    try:
        cases = build_cases(work, os.path.abspath(args.bin), args.cases,
                            args.size_mb, args.files, args.reuse is not None,
                            args.deep_files)
        results = measure(cases, work, args.rounds, args.pin)
        note = args.note
        if args.pin:
            note = (f"Every program pinned to processor(s) {args.pin} "
                    f"(taskset -c). {note}").strip()
        text = report(cases, results, args.rounds, note, args.pin)
        print(text)
        write_section(args.out, text)
        log(f"written to {os.path.normpath(args.out)}")
        if draw(cases, results, args.picture):
            log(f"drawn in {os.path.normpath(args.picture)}")
    finally:
        if args.keep:
            log(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
