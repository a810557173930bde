#!/usr/bin/env python3
"""The Windows stub under Wine: builds of it side by side on the corpora of
bench/extract, each extracting into an empty folder on a RAM disk mapped as
Wine's drive D:, in one interleaved run.

Each stub given with --stub LABEL=PATH is turned into a self-extractor of
the same archives (made once by bench/extract's corpus builder, zip -9 or
-0 for the stored case, taken over unchanged by tarvik-mksfx). One Wine
prefix, one X server (the stub shows its dialog even with /AUTO) and one
wineserver that stays up serve the whole run, so a program never waits for
a server to start. Every build runs once per round, in turn, with unzip
and the Linux stub natively beside them as fixed points, and each build's
run follows a run of its floor (the same build on one small member:
Wine's start-up and the dialog), which the second table takes off; the
first round is a warm-up whose output is checked file by file against the
corpus and is not counted. Times are wall-clock medians (the wineserver's
share of the work is in them, not in the program's user and system
time); the ratios are of each build's median to the first build's.

With --trace, one more run of every build and of its floor counts the
wineserver requests it makes (from a server started with its request
log) and the host write calls of the stub's process (strace -f -c), per
case; the requests past the floor's are given per member and per MB.
"""

import argparse
import collections
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "extract"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "wine"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lib"))

import extract_bench  # noqa: E402
import winelib  # noqa: E402
from display import Display  # noqa: E402

MB = 1000 * 1000
TIME = "/usr/bin/time"
RUN_TIMEOUT = 900


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def make_prefix(prefix, work):
    """The prefix (made once and kept with --reuse) with D: on work."""
    os.environ["TV_WINE_PREFIX"] = prefix
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        if winelib.setup_prefix() != 0:
            sys.exit("wine_bench: Wine, wineserver, wineboot or Xvfb missing")
    drive = os.path.join(prefix, "dosdevices", "d:")
    if os.path.lexists(drive):
        os.unlink(drive)
    os.symlink(work, drive)


def make_floor(stubs, mksfx, work):
    """Per stub, a self-extractor of one small member: its run is Wine's
    start-up with the dialog shown and closed, the floor under every case."""
    src = os.path.join(work, "floor.txt")
    with open(src, "wb") as f:
        f.write(b"floor\r\n")
    archive = os.path.join(work, "floor.zip")
    if os.path.exists(archive):
        os.unlink(archive)
    subprocess.run(["zip", "-q", "-j", archive, src], check=True)
    floors = {}
    for label, stub in stubs:
        exe = os.path.join(work, f"floor-{label}.exe")
        subprocess.run([mksfx, "-q", "--stub", stub, "--folder", "C:\\",
                        exe, archive], check=True)
        floors[label] = exe
    return floors


def make_exes(cases, stubs, mksfx, work):
    for key, case in cases.items():
        case["exe"] = {}
        for label, stub in stubs:
            exe = os.path.join(work, f"{key}-{label}.exe")
            subprocess.run([mksfx, "-q", "--stub", stub, "--folder", "C:\\",
                            exe, case["zip"]], check=True)
            case["exe"][label] = exe


def server_pid(prefix):
    """The wineserver of the prefix, found by its environment."""
    want = f"WINEPREFIX={prefix}".encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{name}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(name)
        except OSError:
            continue
    return None


def server_seconds(pid):
    """User and system time the wineserver has used so far."""
    if pid is None:
        return 0.0
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_once(argv, env, errfile, server=None):
    """(seconds, peak RSS kB, user s, system s, CPU s with the
    wineserver's) of one run. Every stream is a file or /dev/null: Wine's
    own processes, started by the first program, inherit them and live
    on."""
    rssfile = errfile + ".rss"
    served = server_seconds(server)
    with open(os.devnull, "rb") as devnull, open(errfile, "wb") as err:
        started = time.perf_counter()
        proc = subprocess.Popen([TIME, "-f", "%M", "-o", rssfile] + argv,
                                stdin=devnull, stdout=err, stderr=err,
                                env=env)
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        except KeyboardInterrupt:
            proc.kill()
            raise
        elapsed = time.perf_counter() - started
    served = server_seconds(server) - served
    code = os.waitstatus_to_exitcode(status)
    with open(rssfile) as f:
        peak_kb = int(f.read().split()[-1])
    if code != 0:
        with open(errfile, "rb") as f:
            raise RuntimeError(f"{argv} exited with {code}: "
                               f"{f.read()[-500:]!r}")
    return (elapsed, peak_kb, usage.ru_utime, usage.ru_stime,
            usage.ru_utime + usage.ru_stime + served)


def programs(case, key, stubs, env):
    """(name, make) where make(dest folder) gives (argv, env)."""
    progs = []
    for label, _ in stubs:
        exe = case["exe"][label]
        progs.append((label, lambda d, exe=exe: (
            ["wine", exe, "/AUTO", "D:\\" + os.path.basename(d)], env)))
    plain = {k: v for k, v in os.environ.items()
             if not k.startswith("TARVIK_")}
    progs.append(("unzip", lambda d: (
        ["unzip", "-q", "-o", case["zip"], "-d", d], plain)))
    progs.append(("linux", lambda d: (
        [case["sfx"], "/AUTO"], dict(plain, TARVIK_DRIVE_C=d))))
    return progs


def measure(cases, stubs, floors, work, rounds, env):
    """Samples per case and program; each stub's run comes right after a
    run of its floor, whose samples go under "floor LABEL"."""
    server = server_pid(env["WINEPREFIX"])
    if server is None:
        log("wine_bench: the wineserver was not found; CPU without it")
    labels = {label for label, _ in stubs}
    results = {}
    for key, case in cases.items():
        progs = programs(case, key, stubs, env)
        floor_samples = {label: [] for label in labels}

        def run(name, argv, penv, errfile):
            if name not in labels:
                return run_once(argv, penv, errfile)
            dest = os.path.join(work, f"out-floor-{name}")
            shutil.rmtree(dest, ignore_errors=True)
            os.mkdir(dest)
            floor_samples[name].append(run_once(
                ["wine", floors[name], "/AUTO", "D:\\" +
                 os.path.basename(dest)], penv, errfile, server))
            shutil.rmtree(dest)
            return run_once(argv, penv, errfile, server)

        samples = extract_bench.run_rounds(key, case, progs, work, rounds, run)
        for label in labels:
            # The warm-up round's floor is not counted either.
            samples["floor " + label] = floor_samples[label][1:]
        results[key] = samples
    return results


REQUEST = re.compile(r"^[0-9a-f]+: ([a-z_]+)\(")


def trace(cases, stubs, floors, work, env):
    """Per case and build: the wineserver's requests (name -> count) and
    the host write calls, each from one untimed run; under "floor" those of
    each build's floor."""
    traced = {}
    for label, _ in stubs:
        traced[("floor", label)] = trace_one({"exe": floors}, "floor", label,
                                             work, env)
    for key, case in cases.items():
        for label, _ in stubs:
            traced[(key, label)] = trace_one(case, key, label, work, env)
    return traced


def trace_one(case, key, label, work, env):
    winelib.stop_wineserver(env)
    log_path = os.path.join(work, f"server-{key}.txt")
    with open(log_path, "wb") as out:
        server = subprocess.Popen(["wineserver", "-f", "-p", "-d1"],
                                  env=env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out)
    time.sleep(1)
    # Wine's services start with the first program and live as long as
    # the server: started here, they are neither traced (strace would
    # wait for them) nor counted.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    time.sleep(1)
    skip = os.path.getsize(log_path)
    dest = os.path.join(work, f"out-{key}-trace")
    shutil.rmtree(dest, ignore_errors=True)
    os.mkdir(dest)
    table = os.path.join(work, f"strace-{key}.txt")
    argv = ["strace", "-f", "-c", "-o", table, "wine", case["exe"][label],
            "/AUTO", "D:\\" + os.path.basename(dest)]
    subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT, check=True)
    shutil.rmtree(dest)
    winelib.stop_wineserver(env)
    server.wait(timeout=60)
    requests = collections.Counter()
    with open(log_path, "rb") as f:
        f.seek(skip)
        for raw in f:
            line = raw.decode("ascii", "replace")
            m = REQUEST.match(line)
            if m and ") = " not in line:  # not the reply's line
                requests[m.group(1)] += 1
    os.unlink(log_path)
    writes = 0
    with open(table) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in ("write", "pwrite64"):
                writes += int(fields[3])
    winelib.start_wineserver(env)
    return requests, writes


def report(cases, stubs, results, rounds, traced, note):
    med = statistics.median
    now = datetime.datetime.now(datetime.timezone.utc)
    first = stubs[0][0]
    lines = ["# The Windows stub under Wine: results", ""]
    lines.append(f"Measured {now:%Y-%m-%d %H:%M} UTC on "
                 f"{extract_bench.machine()}; "
                 f"{winelib_version()}. {rounds} counted rounds after one "
                 "checked warm-up round; output into an empty folder on "
                 "/dev/shm mapped as D:.")
    if note:
        lines.append(note)
    lines.append("")
    lines.append("Builds: " + "; ".join(f"`{label}` {path}"
                                        for label, path in stubs))
    lines.append("")
    lines.append("| Case | Corpus | Archive |")
    lines.append("|---|---|---|")
    for key, case in cases.items():
        lines.append(f"| {key} | {case['label']} | "
                     f"{case['zip_bytes'] / MB:.1f} MB |")
    lines.append("")
    lines.append(f"Medians in seconds with the fastest and slowest round; "
                 f"the ratios are the program's median ÷ `{first}`'s (unzip "
                 "runs natively, as a fixed point). User and system time are "
                 "the program's own; CPU adds the wineserver's time during "
                 "the run (under load it moves far less than the wall "
                 "time: a Wine program waits for the server at every "
                 "message-queue call).")
    lines.append("")
    lines.append("| Case | Program | Median s | Min–max s | User s | "
                 "System s | CPU s | Ratio | CPU ratio | Peak RSS MB |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    summary = []
    for key, samples in results.items():
        base = med([s[0] for s in samples[first]])
        base_cpu = med([s[4] for s in samples[first]])
        for name, runs in samples.items():
            times = [s[0] for s in runs]
            m = med(times)
            cpu = med([s[4] for s in runs])
            ratio = "" if name == first else f"{m / base:.3f}"
            cpu_ratio = "" if name == first else f"{cpu / base_cpu:.3f}"
            lines.append(
                f"| {key} | {name} | {m:.3f} | {min(times):.3f}–"
                f"{max(times):.3f} | {med([s[2] for s in runs]):.2f} | "
                f"{med([s[3] for s in runs]):.2f} | {cpu:.2f} | {ratio} | "
                f"{cpu_ratio} | {med([s[1] for s in runs]) / 1024:.1f} |")
        for label, _ in stubs[1:]:
            m = med([s[0] for s in samples[label]])
            cpu = med([s[4] for s in samples[label]])
            summary.append(f"{key}: `{label}` ÷ `{first}` = {m / base:.3f} "
                           f"in time, {cpu / base_cpu:.3f} in CPU")
    lines.append("")
    lines.append("Each build's median less its floor (the same build on an "
                 "archive of one small member, run just before it in every "
                 "round: Wine's start-up and the dialog), beside unzip's and "
                 "the Linux stub's medians, both native; the goal is a "
                 "difference of at most unzip's time.")
    lines.append("")
    header = "| Case | Build | Median s | Floor s | Less the floor s | " \
        "unzip s | ÷ unzip | Linux stub s |"
    rule = "|---|---|---:|---:|---:|---:|---:|---:|"
    if traced:
        lines.append("Requests are counted past the floor's own (its "
                     "requests taken off).")
        lines.append("")
        header += " Requests | Per member | Per MB |"
        rule += "---:|---:|---:|"
    lines.append(header)
    lines.append(rule)
    for key, samples in results.items():
        unzip = med([s[0] for s in samples["unzip"]])
        linux = med([s[0] for s in samples["linux"]])
        members = max(1, cases[key]["files"])
        megabytes = max(1, cases[key]["bytes"]) / MB
        for label, _ in stubs:
            m = med([s[0] for s in samples[label]])
            floor = med([s[0] for s in samples["floor " + label]])
            row = (f"| {key} | {label} | {m:.3f} | {floor:.3f} | "
                   f"{m - floor:.3f} | {unzip:.3f} | "
                   f"{(m - floor) / unzip:.2f} | {linux:.3f} |")
            if traced:
                total = sum(traced[(key, label)][0].values()) - \
                    sum(traced[("floor", label)][0].values())
                row += (f" {total} | {total / members:.1f} | "
                        f"{total / megabytes:.0f} |")
            lines.append(row)
    if traced:
        lines.append("")
        lines.append("One more run of each build per case (not timed): the "
                     "wineserver requests it made, the most frequent first, "
                     "and its host write calls.")
        lines.append("")
        lines.append("| Case | Build | Members | Requests | Per member | "
                     "Most frequent | Host writes |")
        lines.append("|---|---|---:|---:|---:|---|---:|")
        for (key, label), (requests, writes) in traced.items():
            members = 1 if key == "floor" else max(1, cases[key]["files"])
            total = sum(requests.values())
            top = ", ".join(f"{n} {c}" for n, c in requests.most_common(4))
            lines.append(f"| {key} | {label} | {members} | {total} | "
                         f"{total / members:.1f} | {top} | {writes} |")
    lines.append("")
    lines.append("Summary:")
    lines.append("")
    lines.extend(f"- {s}" for s in summary)
    lines.append("")
    return "\n".join(lines)


def winelib_version():
    try:
        out = subprocess.run(["wine", "--version"], capture_output=True,
                             text=True, timeout=60).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        out = "wine ?"
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True,
                        help="folder of the native tarvik-mksfx and "
                        "tarvik-sfx (the corpus builder needs both)")
    parser.add_argument("--stub", action="append", required=True,
                        metavar="LABEL=PATH",
                        help="a Windows stub to measure; the first is the "
                        "base of the ratios")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cases", default="abc")
    parser.add_argument("--size-mb", type=int, default=100,
                        help="size of cases a and c (default 100)")
    parser.add_argument("--files", type=int, default=3000,
                        help="files of case b (default 3000)")
    parser.add_argument("--work", default="/dev/shm")
    parser.add_argument("--reuse", metavar="DIR",
                        help="work in DIR and keep it (corpora, prefix)")
    parser.add_argument("--trace", action="store_true",
                        help="count wineserver requests and host writes")
    parser.add_argument("--note", default="")
    parser.add_argument("--out", default=os.path.join(HERE, "..",
                                                      "RESULTS.md"))
    args = parser.parse_args()

    stubs = []
    for item in args.stub:
        label, _, path = item.partition("=")
        if not path or not os.path.isfile(path):
            sys.exit(f"wine_bench: no stub at {path!r} ({item})")
        stubs.append((label, os.path.abspath(path)))
    for tool in ("wine", "wineserver", "Xvfb", "zip", "unzip", TIME):
        if shutil.which(tool) is None:
            sys.exit(f"wine_bench: {tool} is not installed")
    if args.trace and shutil.which("strace") is None:
        sys.exit("wine_bench: --trace needs strace")
    if args.reuse:
        work = os.path.abspath(args.reuse)
        os.makedirs(work, exist_ok=True)
    else:
        import tempfile
        work = tempfile.mkdtemp(prefix="tarvik-wine-bench-", dir=args.work)
    prefix = os.path.join(work, "prefix")
    x = None
    env = None
    try:
        cases = extract_bench.build_cases(work, os.path.abspath(args.bin),
                                          args.cases, args.size_mb,
                                          args.files, args.reuse is not None)
        make_exes(cases, stubs, os.path.join(args.bin, "tarvik-mksfx"), work)
        floors = make_floor(stubs, os.path.join(args.bin, "tarvik-mksfx"),
                            work)
        make_prefix(prefix, work)
        x = Display()
        env = winelib.base_env(x.name)
        winelib.start_wineserver(env)
        results = measure(cases, stubs, floors, work, args.rounds, env)
        traced = (trace(cases, stubs, floors, work, env) if args.trace
                  else {})
        text = report(cases, stubs, results, args.rounds, traced, args.note)
        print(text)
        extract_bench.write_section(args.out, text)
        log(f"written to {os.path.normpath(args.out)}")
    finally:
        if env is not None:
            winelib.stop_wineserver(env)
        if x is not None:
            x.stop()
        if args.reuse:
            log(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
