"""Fault injection over a whole run of a sample self-extractor: every
allocation, open, read and write is made to fail (and every read and write
to come back short), one at a time, walking n = 1, 2, 3, ... until the run
no longer notices. Each run must end with the message for its condition,
keep the files written before, name the file it stopped at, close every
file it opened (traced with strace when present) and leak nothing (the
sanitizer build reports leaks as a non-zero exit)."""

import os
import unittest

import rellib
import sfxlib

# Members in archive order: one small, one deflated over many output
# buffers, one in a folder, one stored.
MEMBERS = [
    ("a.txt", b"first member\r\n"),
    ("big/data.bin", bytes((i * 31 + (i >> 7)) & 0xFF for i in range(9000))),
    ("big/deeper/notes.txt", b"lorem ipsum dolor sit amet\r\n" * 300),
    ("z.txt", b"last"),
]
ORDER = [n for n, _ in MEMBERS]
OWN_PATH = "C:\\sample.exe"
QUIET_AFTER = 6          # clean runs in a row that end a walk
LIMIT = 3000             # no walk goes further

START_TEXTS = {sfxlib.HEADER_CORRUPT, sfxlib.NO_MEMORY}


def target(name):
    return "C:\\OUT\\" + name.replace("/", "\\")


def member_of(text):
    """The member an error message names, from its target path."""
    for name in ORDER:
        if target(name) in text:
            return name
    return None


class FaultWalk(unittest.TestCase):
    figures = {}
    # Split into classes by kind, so that ctest can run them side by side.

    @classmethod
    def setUpClass(cls):
        cls.sample = rellib.Sample(MEMBERS)
        cls.runner = rellib.Runner(trace=True)
        cls.fast = rellib.Runner(trace=False)
        clean = cls.runner.run(cls.sample.sfx)
        cls.clean = clean

    @classmethod
    def tearDownClass(cls):
        total = sum(cls.figures.values())
        print(f"\nfault walk: {total} faults injected "
              f"({', '.join(f'{k} {v}' for k, v in sorted(cls.figures.items()))}), "
              f"{cls.runner.runs} runs", flush=True)

    def is_clean(self, o):
        return (not o.error_boxes() and o.succeeded()
                and o.files == self.sample.expected())

    def expect_kept(self, o, stopped_at):
        """Every member before the one the run stopped at is whole."""
        if stopped_at is None:
            return []
        before = ORDER[:ORDER.index(stopped_at)]
        expected = self.sample.expected()
        return [f"{n} written before the fault is missing or cut"
                for n in before if o.files.get(n) != expected[n]]

    def count_operations(self, switch):
        """How many operations of a kind the run makes: the largest n whose
        failure is still noticed (found by doubling, then halving)."""
        def noticed(n):
            o = self.fast.run(self.sample.sfx, env={switch: str(n)})
            return not self.is_clean(o)
        high = 1
        while noticed(high) and high < LIMIT:
            high *= 2
        low = high // 2
        while high - low > 1:
            mid = (low + high) // 2
            if noticed(mid):
                low = mid
            else:
                high = mid
        return low

    def numbers(self, switch, stride):
        """Every n up to the count and a few past it; in the CI mode with a
        stride, the first few, every stride-th and the last sixty (the
        image's CRC reads in between all take the same path)."""
        total = self.count_operations(switch)
        if stride <= 1 or rellib.LONG:
            return list(range(1, total + QUIET_AFTER + 1))
        picked = set(range(1, 9)) | set(range(max(1, total - 60),
                                              total + QUIET_AFTER + 1))
        picked |= set(range(1, total, stride))
        return sorted(picked)

    def walk(self, switch, judge, suffix="", stride=1):
        """Runs n = 1, 2, ... with switch=n<suffix>; judge(outcome) gives a
        list of faults."""
        n = 0
        noticed = 0
        problems = []
        for n in self.numbers(switch, stride):
            o = self.runner.run(self.sample.sfx, env={switch: f"{n}{suffix}"})
            if self.is_clean(o):
                faults = rellib.common_failures(o, self.sample.expected())
            else:
                noticed += 1
                faults = judge(o)
            if faults:
                problems.append(f"{switch}={n}{suffix}:\n  " +
                                "\n  ".join(faults) + "\n" + o.describe())
        self.figures[switch + suffix] = noticed
        self.assertLess(n, LIMIT + QUIET_AFTER, f"{switch}: the walk did not end")
        self.assertGreater(noticed, 0, f"{switch}: no fault was ever noticed")
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))

    # What each condition must show. A fault before the dialog exists shows
    # one box without owner and ends the program; one during the Unzip shows
    # its message in a box owned by the dialog and ends the Unzip.
    def judge_start(self, o, allowed):
        faults = rellib.common_failures(o, self.sample.expected())
        boxes = o.error_boxes()
        if o.files:
            faults.append("files written although start-up failed")
        if len(boxes) != 1 or boxes[0]["text"] not in allowed:
            faults.append(f"start-up failure shows {[b['text'] for b in boxes]}")
        elif boxes[0].get("owner") != "none":
            faults.append("a start-up failure's box has an owner")
        return faults

    def judge_unzip(self, o, texts):
        """texts(member) gives the messages allowed when the run stopped at
        that member (None: before the first)."""
        boxes = o.error_boxes()
        stopped = None
        if boxes:
            stopped = member_of(boxes[0]["text"])
        if stopped is None:
            started = [s[len("Unzipping "):] for s in o.status
                       if s.startswith("Unzipping ")]
            if started:
                stopped = next((n for n in ORDER
                                if n.split("/")[-1] == started[-1]), None)
        faults = rellib.common_failures(o, self.sample.expected(), stopped)
        faults += self.expect_kept(o, stopped)
        if len(boxes) != 1 or boxes[0]["text"] not in texts(stopped):
            faults.append(f"the Unzip's failure shows {[b['text'] for b in boxes]}"
                          f" (stopped at {stopped})")
        elif boxes[0].get("owner") != "dialog":
            faults.append("the failure's box is not owned by the dialog")
        if "Unzip Aborted" not in o.status:
            faults.append("the Unzip was not reported aborted")
        if o.succeeded():
            faults.append("reported success after a failure")
        return faults

    def judge(self, o, start_texts, unzip_texts, silent_ok=False):
        if not o.opened_dialog():
            if silent_ok and not o.boxes and not o.files:
                # No block for the dialog template: the program ends
                # without a dialog and without a message.
                return rellib.common_failures(o, self.sample.expected())
            return self.judge_start(o, start_texts)
        return self.judge_unzip(o, unzip_texts)

    def test_every_allocation_fails_once(self):
        self.walk("TARVIK_FAIL_ALLOC", lambda o: self.judge(
            o, START_TEXTS, lambda m: {sfxlib.NO_MEMORY}, silent_ok=True))

    def test_every_allocation_fails_from_then_on(self):
        self.walk("TARVIK_FAIL_ALLOC", lambda o: self.judge(
            o, START_TEXTS, lambda m: {sfxlib.NO_MEMORY}, silent_ok=True),
            suffix="+")

    def test_every_open_fails(self):
        def unzip(m):
            if m is None:
                return set()
            folder = target(m).rsplit("\\", 1)[0]
            return {rellib.message(19, target(m)), rellib.message(23, folder)}
        self.walk("TARVIK_FAIL_OPEN", lambda o: self.judge(
            o, {sfxlib.HEADER_CORRUPT}, unzip))

    def test_every_read_fails_or_comes_back_short(self):
        # Start-up: the image, the tables and the configuration block say the
        # header is corrupt; the end record's check says the archive changed.
        read_error = {rellib.message(27, OWN_PATH)}
        start = {sfxlib.HEADER_CORRUPT, rellib.message(30)}
        for switch in ("TARVIK_FAIL_READ", "TARVIK_SHORT_READ"):
            with self.subTest(switch=switch):
                self.walk(switch, lambda o: self.judge(
                    o, start, lambda m: read_error), stride=7)

    def test_every_write_fails_or_comes_back_short(self):
        for switch in ("TARVIK_FAIL_WRITE", "TARVIK_SHORT_WRITE"):
            with self.subTest(switch=switch):
                self.walk(switch, lambda o: self.judge(
                    o, set(), lambda m: {rellib.message(26, target(m))}
                    if m else set()))


if __name__ == "__main__":
    unittest.main()
