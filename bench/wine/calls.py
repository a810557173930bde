#!/usr/bin/env python3
"""Which calls of the Windows stub make which wineserver requests.

Runs a stub made by wine_bench.py (kept with its --reuse DIR) once per case
under a wineserver started with its request log, with Wine's relay trace of
the program in the same file: the program's calls and the server's
requests then stand in the order they happened, and each request is put
down to the innermost call the program itself made (one whose return
address lies in the program) that was running on its thread. Requests made
outside any such call (the loader, Wine's own start-up) go under "-".

    python3 bench/wine/calls.py --reuse DIR [--label this] [--cases abc]
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "wine"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lib"))

import winelib  # noqa: E402
from display import Display  # noqa: E402

# The program is linked at 0x140000000 (64-bit) or 0x400000 (32-bit).
CALL = re.compile(r"^([0-9a-f]{4}):Call ([\w.]+)\(.*\) ret=(14[0-9a-f]{7}|"
                  r"00[4-7][0-9a-f]{5})$")
RET = re.compile(r"^([0-9a-f]{4}):Ret  ([\w.]+)\(\).* ret=")
REQUEST = re.compile(r"^([0-9a-f]{4}): ([a-z_]+)\(")
MARK = b"=== the program starts\n"


def attribute(path):
    """(requests per (call, request), calls per call name) after MARK."""
    stacks = {}
    counts = collections.Counter()
    calls = collections.Counter()
    started = False
    with open(path, "rb") as f:
        for raw in f:
            if not started:
                started = raw == MARK
                continue
            line = raw.decode("latin-1").rstrip("\n")
            m = CALL.match(line)
            if m:
                stacks.setdefault(m.group(1), []).append(m.group(2))
                calls[m.group(2)] += 1
                continue
            m = RET.match(line)
            if m:
                stack = stacks.get(m.group(1))
                if stack and stack[-1] == m.group(2):
                    stack.pop()
                continue
            m = REQUEST.match(line)
            if m and ") = " not in line:
                stack = stacks.get(m.group(1))
                counts[(stack[-1] if stack else "-", m.group(2))] += 1
    return counts, calls


def run_case(work, exe, env, log):
    dest = os.path.join(work, "out-calls")
    shutil.rmtree(dest, ignore_errors=True)
    os.mkdir(dest)
    winelib.stop_wineserver(env)
    if os.path.exists(log):
        os.unlink(log)
    # Every writer appends, so that the lines stand in the order written.
    with open(log, "ab") as out:
        server = subprocess.Popen(["wineserver", "-f", "-p", "-d1"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=out)
    time.sleep(1)
    # Wine's services start with the first program; not counted.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)
    time.sleep(1)
    with open(log, "ab") as out:
        out.write(MARK)
    traced = dict(env, WINEDEBUG="+relay")
    with open(log, "ab") as out:
        subprocess.run(["wine", exe, "/AUTO", "D:\\" + os.path.basename(dest)],
                       env=traced, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=out, timeout=1800, check=True)
    winelib.stop_wineserver(env)
    server.wait(timeout=60)
    shutil.rmtree(dest)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reuse", required=True,
                        help="the work folder wine_bench.py kept")
    parser.add_argument("--label", default="this")
    parser.add_argument("--cases", default="abc")
    parser.add_argument("--top", type=int, default=12)
    args = parser.parse_args()
    work = os.path.abspath(args.reuse)
    os.environ["TV_WINE_PREFIX"] = os.path.join(work, "prefix")
    x = Display()
    env = winelib.base_env(x.name)
    try:
        for key in args.cases:
            exe = os.path.join(work, f"{key}-{args.label}.exe")
            log = os.path.join(work, f"calls-{key}.txt")
            run_case(work, exe, env, log)
            counts, calls = attribute(log)
            os.unlink(log)
            per_call = collections.Counter()
            for (name, _), n in counts.items():
                per_call[name] += n
            print(f"\ncase {key}: {sum(counts.values())} requests\n")
            print("| Call | Calls | Requests | Most frequent |")
            print("|---|---:|---:|---|")
            for name, n in per_call.most_common(args.top):
                kinds = ", ".join(
                    f"{c} {r}" for (g, r), c in counts.most_common()
                    if g == name)
                kinds = kinds if len(kinds) < 120 else kinds[:117] + "..."
                print(f"| {name} | {calls[name]} | {n} | {kinds} |")
    finally:
        winelib.stop_wineserver(env)
        x.stop()


if __name__ == "__main__":
    main()
