#!/usr/bin/env python3
"""Builder benchmark: tarvik-mksfx against zip -9 and 7-Zip's ZIP mode.

Two corpora, made on a RAM disk: many small files copied from this
machine's /usr/include and /usr/share/doc, and a large-member corpus (a
file of zeros several GB long, made sparse, and a file of random bytes).
Each program packs each corpus in the same run; the table gives wall time,
CPU time, peak resident memory and size. For tarvik the size of the ZIP
archive behind the stub is compared, the same archive the other two write;
the stub and its settings come on top and are listed apart. Every tarvik
output is tested with unzip.
"""

import argparse
import datetime
import os
import platform
import shutil
import subprocess
import sys
import tempfile

TIME = "/usr/bin/time"
HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = b"ktv" + b"\x01" + b"sfx" + b"\x02"
SECTION_START = "<!-- builder benchmark: written by bench/build/run.sh -->"
SECTION_END = "<!-- end of builder benchmark -->"
DOS_DEVICES = {"CON", "PRN", "AUX", "NUL", "CLOCK$"} | \
    {f"{p}{i}" for p in ("COM", "LPT") for i in range(1, 10)}


def log(*args):
    print("build_bench:", *args, file=sys.stderr, flush=True)


def usable(rel, seen):
    """Names every program takes as they are: ASCII, no DOS device, no
    two that differ only in case, short enough for the stub."""
    if len(rel) > 200 or not all(32 < ord(c) < 127 for c in rel):
        return False
    if any(c in rel for c in '\\:*?"<>|'):
        return False
    for part in rel.split("/"):
        if part.split(".")[0].upper() in DOS_DEVICES:
            return False
    key = rel.upper()
    parts = key.split("/")
    for i in range(1, len(parts)):
        if seen.get("/".join(parts[:i])) == "file":
            return False
    if key in seen:
        return False
    seen[key] = "file"
    for i in range(1, len(parts)):
        d = "/".join(parts[:i])
        if seen.get(d) == "file":
            return False
        seen[d] = "dir"
    return True


def make_many(dest, count, max_size):
    seen = {}
    files = total = 0
    for root in ("/usr/include", "/usr/share/doc"):
        for dirpath, dirs, names in os.walk(root):
            dirs.sort()
            for n in sorted(names):
                path = os.path.join(dirpath, n)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                rel = os.path.relpath(path, "/usr")
                if size > max_size or not usable(rel, seen):
                    continue
                out = os.path.join(dest, rel)
                os.makedirs(os.path.dirname(out), exist_ok=True)
                shutil.copyfile(path, out)
                files += 1
                total += size
                if files >= count:
                    return files, total
    return files, total


def make_large(dest, zeros, noise):
    os.makedirs(dest)
    with open(os.path.join(dest, "zeros.img"), "wb") as f:
        f.truncate(zeros)
    with open(os.path.join(dest, "noise.bin"), "wb") as f:
        left = noise
        while left:
            n = min(left, 16 << 20)
            f.write(os.urandom(n))
            left -= n
    return 2, zeros + noise


def run(argv, cwd, timing):
    """Wall seconds, CPU seconds, peak RSS in MB of one run, as GNU time
    reports them (its own small process execs the program, so the
    figures are the program's alone)."""
    proc = subprocess.run([TIME, "-f", "%e %U %S %M", "-o", timing] + argv,
                          cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit(f"build_bench: {argv[0]} failed ({proc.returncode}): "
                 + proc.stderr.decode(errors="replace"))
    with open(timing) as f:
        wall, user, system, rss = f.read().split()[-4:]
    return float(wall), float(user) + float(system), int(rss) / 1024


def archive_part(path):
    """Bytes from the ZIP archive's start (the header record says where)."""
    with open(path, "rb") as f:
        head = f.read(4 << 20)
    at = head.find(MARKER)
    offset = int.from_bytes(head[at + 12:at + 16], "little")
    return os.path.getsize(path) - offset


# The builder's goals: at its default level, on one thread no slower than
# zip -9 and on five processors at most 0.4 of its time, no larger either
# way; --best the smallest.
FIVE = "0-4"
GOALS = {"tarvik -j 1": 1.0, "tarvik on 5 CPUs": 0.4}


def programs(bindir, corpus, out):
    mksfx = os.path.join(bindir, "tarvik-mksfx")
    stub = os.path.join(bindir, "tarvik-sfx")
    ours = [mksfx, "-q", "--stub", stub, out + ".sfx", "."]
    return [
        ("tarvik", ours, out + ".sfx"),
        ("tarvik -j 1", ours[:1] + ["-j", "1"] + ours[1:], out + ".sfx"),
        ("tarvik on 5 CPUs", ["taskset", "-c", FIVE] + ours, out + ".sfx"),
        ("tarvik --best", ours[:1] + ["--best"] + ours[1:], out + ".sfx"),
        ("zip -9", ["zip", "-q", "-r", "-9", out + "-zip.zip", "."],
         out + "-zip.zip"),
        ("7zz -mx9", ["7zz", "a", "-tzip", "-mx9", "-bso0", "-bsp0",
                      out + "-7z.zip", "."], out + "-7z.zip"),
    ]


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) // (1 << 20)
    return f"{cpu}, {os.cpu_count()} logical CPUs, {mem} GiB RAM"


def report(rows, corpora, rounds, load):
    now = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC")
    lines = [SECTION_START, "", "# Builder: results", "",
             f"Measured {now} on {machine()}; load average "
             f"{load[0]:.1f} when the run began (other work shares the "
             f"machine, so times vary between runs; the three programs run "
             f"one after another in the same minutes). {rounds} round(s); "
             f"the median counts. Corpora and outputs on /dev/shm.", "",
             "| Corpus | Members | Bytes |", "|---|---:|---:|"]
    for name, (files, total) in corpora.items():
        lines.append(f"| {name} | {files} | {total / 1e6:.1f} MB |")
    lines += ["", "Size is the ZIP archive (for tarvik: behind the stub, "
              "which its own column gives). The ratios are the program's wall "
              "time and size ÷ zip -9's. `tarvik` runs on every processor, "
              "`-j 1` on one thread, `on 5 CPUs` under `taskset -c " + FIVE +
              "` (one thread per processor it may use), all at the default "
              "level; `--best` is level 12 on every processor.", "",
              "| Corpus | Program | Wall s | CPU s | Peak RSS MB | Size bytes "
              "| Stub and settings | Time ÷ zip -9 | Size ÷ zip -9 |",
              "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    summary = []
    for corpus in corpora:
        res = rows[corpus]
        ours = res["tarvik"]
        z = res["zip -9"]
        for prog, r in res.items():
            stub = f"{r['prefix']}" if prog.startswith("tarvik") else ""
            lines.append(f"| {corpus} | {prog} | {r['wall']:.2f} | "
                         f"{r['cpu']:.2f} | {r['rss']:.1f} | {r['size']} | "
                         f"{stub} | {r['wall'] / z['wall']:.2f} | "
                         f"{r['size'] / z['size']:.4f} |")
        for prog, goal in GOALS.items():
            r = res[prog]
            summary.append(
                f"- {corpus}, {prog}: time ÷ zip -9 = "
                f"{r['wall'] / z['wall']:.2f} (goal ≤ {goal:.1f}); size ÷ "
                f"zip -9 = {r['size'] / z['size']:.4f} (goal ≤ 1)")
        best = res["tarvik --best"]
        summary.append(
            f"- {corpus}, tarvik --best: size ÷ the default's = "
            f"{best['size'] / ours['size']:.4f}; peak RSS of every tarvik "
            f"run at most "
            f"{max(r['rss'] for p, r in res.items() if p.startswith('tarvik')):.1f}"
            f" MB (goal ≤ 256)")
        summary.append(
            f"- {corpus}, tarvik on every processor: time ÷ zip -9 = "
            f"{ours['wall'] / z['wall']:.2f}, CPU time ÷ zip -9 = "
            f"{ours['cpu'] / z['cpu']:.2f}")
    lines += ["", "Summary:", ""] + summary + ["", SECTION_END, ""]
    return "\n".join(lines)


def write_section(path, text):
    old = ""
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if SECTION_START in old and SECTION_END in old:
        a = old.index(SECTION_START)
        b = old.index(SECTION_END) + len(SECTION_END)
        new = old[:a] + text.rstrip("\n") + old[b:]
    else:
        new = old.rstrip("\n") + ("\n\n" if old else "") + text
    with open(path, "w") as f:
        f.write(new)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", required=True, help="folder of the built tools")
    p.add_argument("--corpora", default="many,large")
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--files", type=int, default=12000)
    p.add_argument("--zeros-gb", type=float, default=3.0)
    p.add_argument("--noise-mb", type=int, default=512)
    p.add_argument("--work", default="/dev/shm")
    p.add_argument("--out", default=os.path.join(HERE, "..", "RESULTS.md"))
    args = p.parse_args()
    for tool in ("zip", "7zz", "unzip", "taskset", TIME):
        if shutil.which(tool) is None:
            sys.exit(f"build_bench: {tool} is not installed "
                     "(scripts/setup.sh installs it)")
    load = os.getloadavg()
    work = tempfile.mkdtemp(prefix="tarvik-build-bench-", dir=args.work)
    try:
        corpora = {}
        wanted = args.corpora.split(",")
        if "many" in wanted:
            log("making the many-files corpus")
            corpora["many files"] = make_many(os.path.join(work, "many"),
                                              args.files, 1 << 20)
        if "large" in wanted:
            log("making the large-member corpus")
            corpora["large members"] = make_large(
                os.path.join(work, "large"), int(args.zeros_gb * (1 << 30)),
                args.noise_mb << 20)
        rows = {}
        for corpus in corpora:
            src = os.path.join(work, "many" if corpus == "many files"
                               else "large")
            res = {}
            for prog, argv, out in programs(os.path.abspath(args.bin), src,
                                            os.path.join(work, "out")):
                walls, cpus, rsss = [], [], []
                for _ in range(args.rounds):
                    if os.path.exists(out):
                        os.remove(out)
                    log(f"{corpus}: {prog}")
                    w, c, r = run(argv, src, os.path.join(work, "time"))
                    walls.append(w)
                    cpus.append(c)
                    rsss.append(r)
                size = os.path.getsize(out)
                prefix = 0
                if prog.startswith("tarvik"):
                    subprocess.run(["unzip", "-tqq", out], check=True)
                    part = archive_part(out)
                    prefix = size - part
                    size = part
                mid = sorted(range(len(walls)), key=walls.__getitem__)[
                    len(walls) // 2]
                res[prog] = {"wall": walls[mid], "cpu": cpus[mid],
                             "rss": max(rsss), "size": size,
                             "prefix": prefix}
                os.remove(out)
            rows[corpus] = res
        text = report(rows, corpora, args.rounds, load)
        print(text)
        write_section(args.out, text)
        log(f"written to {os.path.normpath(args.out)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
