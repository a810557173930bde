"""The hostile-name corpus on the Windows stub under Wine: member names that
try to leave the Unzip To folder (".." in every position, leading
separators, drive letters, long and empty names, device names, links). Each
self-extractor runs with /AUTO into its own folder; whatever happens, the
stub ends with the exit code of its outcome and nothing of the archive
appears outside that folder. The corpus and its expected outcomes come from
tests/reliability/hostile_names.py, which the Linux campaign uses too.
"""

import json
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import winelib  # noqa: E402
from test_scenarios import WineScenario, stub  # noqa: E402
from winelib import parse_box, wine_path  # noqa: E402

CORPUS_TOOL = os.path.join(HERE, "..", "reliability", "hostile_names.py")
REFUSALS = ("Can't create output file: ", "Could not create \"")


def last_component(name):
    return re.split(r"[\\/]", name)[-1]


def new_files(top, since, skip, names, depth=None):
    """Files below top (not below skip) changed after since whose name is
    one of names."""
    found = []
    top_depth = top.rstrip(os.sep).count(os.sep)
    for folder, dirs, files in os.walk(top):
        if os.path.abspath(folder).startswith(skip):
            dirs[:] = []
            continue
        if depth is not None and folder.count(os.sep) - top_depth >= depth:
            dirs[:] = []
        for f in files:
            path = os.path.join(folder, f)
            try:
                if f in names and os.lstat(path).st_mtime >= since:
                    found.append(path)
            except OSError:
                pass
    return found


class HostileNames(WineScenario):
    def test_no_member_lands_outside_the_unzip_folder(self):
        corpus = self.path("corpus")
        subprocess.run([sys.executable, CORPUS_TOOL, corpus, "--stub", stub()],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        with open(os.path.join(corpus, "manifest.json")) as f:
            manifest = json.load(f)
        self.assertGreater(len(manifest), 40)
        prefix = os.environ["TV_WINE_PREFIX"]
        for entry in manifest:
            with self.subTest(entry["case"]):
                self.run_case(corpus, entry, prefix)

    def run_case(self, corpus, entry, prefix):
        root = self.path("runs", entry["case"])
        out = os.path.join(root, "out")
        os.makedirs(root)
        started = time.time() - 1
        proc = self.s.start(os.path.join(corpus, entry["exe"]), "/AUTO",
                            wine_path(out))
        boxes = []
        rc = None
        deadline = time.time() + 90
        while rc is None and time.time() < deadline:
            rc = self.s.wait_exit(proc, 3)
            if rc is None:
                # The only question a run of this corpus asks is whether to
                # overwrite the second copy of a name; everything else is a
                # message to acknowledge.
                answer = "No" if entry["case"] == "twice" else "OK"
                code, text = self.s.driver("box", answer, "3000")
                if code == 0:
                    boxes.append(parse_box(text))
        # A refusal stops the run (2), a name passed over or the No to the
        # second copy leaves one unwritten (1), else all is unzipped (0).
        failed = any(b.get("icon") == "hand" for b in boxes)
        self.assertIn(rc, (2,) if failed else (0, 1),
                      f"{entry['case']}: did not end as it should (exit "
                      f"code {rc}, None: still running after 90 s); boxes "
                      f"{boxes}; standard error:\n{self.s.said(proc)}")

        names = {last_component(n) for n in entry["names"]} - {""}
        # Other test runs share /tmp; only the corpus's own "evil" names
        # are looked for there.
        evil = {n for n in names if "evil" in n}
        outside = (new_files(self.work, started, os.path.abspath(out), names)
                   + new_files(prefix, started, os.path.abspath(out), names)
                   + new_files("/tmp", started, os.path.abspath(out), evil,
                               depth=1))
        self.assertEqual(outside, [], "written outside the Unzip To folder")

        expect = entry["expect"]
        if expect == "inside" and any(
                c.endswith(".") for c in entry["target"].split("/")):
            # Windows drops trailing dots from names, so such a folder
            # cannot be made there: a refusal is as safe as a file.
            expect = "either"
        errors = [b for b in boxes if b["text"].startswith(REFUSALS)]
        others = [b for b in boxes if b not in errors]
        if entry["case"] != "twice":
            self.assertEqual(others, [], "an unexpected message")
        sentinel = os.path.join(out, "sentinel.txt")
        if expect in ("skip", "inside", "nothing"):
            self.assertEqual(errors, [], boxes)
            self.assertTrue(os.path.isfile(sentinel), "the walk stopped")
        if expect == "inside":
            target = os.path.join(out, *entry["target"].split("/"))
            self.assertTrue(os.path.isfile(target), target)
        if expect == "refuse":
            self.assertEqual(len(errors), 1, boxes)
            self.assertTrue(errors[0]["text"].startswith(REFUSALS),
                            errors[0]["text"])


if __name__ == "__main__":
    unittest.main()
