"""Shared helpers of the reliability campaigns: the sample self-extractor,
runs of it with fault switches (optionally traced, to see every file it
opened closed again), and the checks every run must pass whatever went
wrong: exit code 0, no sanitizer report, nothing outside the Unzip To
folder, only the program's own texts in its boxes, and every file that is
there either whole or the one the error box names."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import sfxlib  # noqa: E402

SOURCE_DIR = os.environ.get("TV_SOURCE_DIR", os.path.join(HERE, "..", ".."))
LONG = os.environ.get("TV_RELIABILITY_LONG") == "1"

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:",
                   "UndefinedBehaviorSanitizer")


def message_texts():
    """The message table as the transcript shows it, by number."""
    texts = {}
    pattern = re.compile(r'^text (\d+)(?: [A-Z][A-Z0-9_]*)? "(.*)"\s*$')
    with open(os.path.join(SOURCE_DIR, "src", "image", "messages.txt"),
              encoding="utf-8") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                texts[int(m.group(1))] = m.group(2).replace("\\n", "\n")
    return texts


MESSAGES = message_texts()
ALLOWED = list(MESSAGES.values()) + [sfxlib.TITLE, sfxlib.HEADER_CORRUPT,
                                     sfxlib.NO_MEMORY]


def format_regex(fmt):
    parts = re.split(r"%[-0-9.l]*[sdux]", fmt)
    return re.compile("^" + "(.*)".join(re.escape(p) for p in parts) + "$",
                      re.S)


ALLOWED_RE = [format_regex(t) for t in ALLOWED]


def message(n, *args):
    """Message n with its %s (and the like) filled in."""
    text = MESSAGES[n]
    for a in args:
        text = re.sub(r"%[-0-9.l]*[sdux]", a.replace("\\", "\\\\"), text,
                      count=1)
    return text


def allowed_text(text):
    return any(r.match(text) for r in ALLOWED_RE)


class Sample:
    """A self-extractor of known members and the bytes each must get."""

    def __init__(self, members, folder="C:\\OUT", end_check=True, crc=True):
        self.members = list(members)
        self.folder = folder
        self.sfx = sfxlib.build(self.members, config=(folder, "", "", ""),
                                crc=crc, end_record=end_check)

    def expected(self):
        """Relative host paths below the Unzip To folder and their bytes."""
        return {n: d for n, d in self.members if not n.endswith("/")}


def strace_available():
    return shutil.which("strace") is not None


def open_leaks(trace_path, root):
    """Files below root that the traced program opened and never closed."""
    open_fds = {}
    opened = re.compile(r'^(?:\d+ +)?openat\([^,]+, "([^"]*)", [^)]*\) = (\d+)')
    closed = re.compile(r'^(?:\d+ +)?close\((\d+)\) += 0')
    with open(trace_path, errors="replace") as f:
        for line in f:
            m = opened.match(line)
            if m:
                open_fds[int(m.group(2))] = m.group(1)
                continue
            m = closed.match(line)
            if m:
                open_fds.pop(int(m.group(1)), None)
    return sorted(p for p in open_fds.values()
                  if os.path.abspath(p).startswith(root + os.sep))


def sanitized(path):
    """Is the program built with AddressSanitizer? Its leak check does not
    work under a tracer, so such a build is not traced: the plain build
    shows the files left open, the sanitizer build the memory leaked."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def light():
    """CI on the sanitizer build: the same campaigns, thinner where runs
    only repeat a path the plain build covers in full."""
    return not LONG and sanitized(sfxlib.stub_path())


class Runner:
    """Runs a sample in a fresh drive C: per run."""

    def __init__(self, trace=False):
        self.trace = (trace and strace_available()
                      and not sanitized(sfxlib.stub_path()))
        self.runs = 0

    def run(self, sfx, env=None, args=("/AUTO",), answers=None, timeout=30):
        ws = sfxlib.Workspace()
        try:
            if isinstance(sfx, str):
                exe = ws.path("sample.exe")
                shutil.copy(sfx, exe)
                os.chmod(exe, 0o755)
            else:
                exe = sfx.write(ws.path("sample.exe"))
            trace = ws.path("trace.txt")
            extra = dict(env or {})
            wrapped = exe
            if self.trace:
                wrapper = ws.path("traced.sh")
                with open(wrapper, "w") as f:
                    f.write("#!/bin/sh\nexec strace -f -qq -e trace=openat,close"
                            f" -o '{trace}' '{exe}' \"$@\"\n")
                os.chmod(wrapper, 0o755)
                wrapped = wrapper
            try:
                result = ws.run(wrapped, args=args, answers=answers, env=extra,
                                timeout=timeout)
            except subprocess.TimeoutExpired:
                result = None
            self.runs += 1
            outcome = Outcome(result, ws.root, exe)
            if self.trace and result is not None and os.path.exists(trace):
                outcome.leaks = open_leaks(trace, ws.root)
            outcome.snapshot()
            return outcome
        finally:
            ws.close()


class Outcome:
    """What one run left: result, boxes, status lines, files."""

    def __init__(self, result, root, exe):
        self.result = result
        self.root = root
        self.exe = exe
        self.leaks = []
        self.files = {}
        self.folders = set()
        self.outside = []

    def snapshot(self):
        if self.result is None:
            return
        keep = {"sample.exe", "transcript.txt", "answers.txt", "trace.txt",
                "traced.sh", "WINDOWS"}
        for dirpath, dirnames, filenames in os.walk(self.root):
            rel_dir = os.path.relpath(dirpath, self.root)
            for name in dirnames + filenames:
                rel = os.path.normpath(os.path.join(rel_dir, name))
                top = rel.split(os.sep)[0]
                if rel in keep or top == "WINDOWS":
                    continue
                if top != "OUT":
                    self.outside.append(rel)
                    continue
                full = os.path.join(self.root, rel)
                inner = os.path.relpath(full, os.path.join(self.root, "OUT"))
                if os.path.isdir(full):
                    self.folders.add(inner.replace(os.sep, "/"))
                else:
                    with open(full, "rb") as f:
                        self.files[inner.replace(os.sep, "/")] = f.read()

    @property
    def timed_out(self):
        return self.result is None

    @property
    def boxes(self):
        return [] if self.result is None else self.result.boxes

    @property
    def status(self):
        if self.result is None:
            return []
        return [e["text"] for e in self.result.events if e["kind"] == "status"]

    def error_boxes(self):
        return [b for b in self.boxes if b.get("icon") == "hand"]

    def opened_dialog(self):
        return self.result is not None and any(
            e["kind"] == "dialog" and e["text"].startswith("open")
            for e in self.result.events)

    def succeeded(self):
        return any(s.endswith("file(s) unzipped successfully")
                   for s in self.status) or any(
            b["text"].endswith("file(s) unzipped successfully")
            for b in self.boxes)

    def describe(self):
        if self.result is None:
            return "timed out"
        lines = [f"rc={self.result.returncode}"]
        lines += [f"box[{b.get('icon')}/{b.get('owner')}]: {b['text']!r}"
                  for b in self.boxes]
        lines += [f"status: {s!r}" for s in self.status]
        lines += [f"file: {n} ({len(d)} bytes)" for n, d in
                  sorted(self.files.items())]
        if self.result.stderr.strip():
            lines.append("stderr: " + self.result.stderr.strip()[-2000:])
        return "\n".join(lines)


def common_failures(outcome, expected=None, failing_name=None):
    """Faults every run is checked for, as a list of texts (empty: sound).
    expected maps member names to their bytes; a file that exists must hold
    them, except the one failing_name names (it may be cut short)."""
    faults = []
    if outcome.timed_out:
        return ["the run did not end in time"]
    r = outcome.result
    # A failure told in a box stops the run, and the exit code says so.
    failed = any(b.get("icon") == "hand" for b in outcome.boxes)
    if r.returncode not in (0, 1, 2):
        faults.append(f"exit code {r.returncode}")
    elif failed and r.returncode != 2:
        faults.append(f"a failure was shown, yet the exit code is "
                      f"{r.returncode}")
    elif not failed and r.returncode == 2 and not any(
            b["text"] == "Abort unzip operation?" for b in outcome.boxes):
        faults.append("exit code 2 with no failure shown")
    for mark in SANITIZER_MARKS:
        if mark in r.stderr:
            faults.append("sanitizer: " + r.stderr.strip()[-3000:])
            break
    if outcome.outside:
        faults.append(f"written outside the Unzip To folder: {outcome.outside}")
    for b in outcome.boxes:
        if b.get("caption") != sfxlib.TITLE:
            faults.append(f"box caption {b.get('caption')!r}")
        if not allowed_text(b["text"]):
            faults.append(f"a box shows a text not the program's: {b['text']!r}")
    if outcome.leaks:
        faults.append(f"files left open at exit: {outcome.leaks}")
    if expected is not None:
        for name, data in outcome.files.items():
            if name not in expected:
                faults.append(f"unexpected file {name}")
            elif data != expected[name] and name != failing_name:
                faults.append(f"{name} holds wrong bytes ({len(data)} of "
                              f"{len(expected[name])})")
    return faults


def tempdir(prefix):
    return tempfile.mkdtemp(prefix=prefix)
