"""The hostile-name corpus (hostile_names.py) through the Linux stub, with
long names on and off: nothing lands outside the Unzip To folder, and each
member is skipped, written or refused as its case says."""

import os
import unittest

import hostile_names
import rellib
import sfxlib

REFUSALS = ("Can't create output file: ", "Could not create \"")


class HostileNames(unittest.TestCase):
    names_tried = 0

    @classmethod
    def setUpClass(cls):
        cls.runner = rellib.Runner(trace=False)

    @classmethod
    def tearDownClass(cls):
        print(f"\nhostile names: {cls.names_tried} names tried in "
              f"{cls.runner.runs} runs", flush=True)

    def judge(self, case, expect, target, o, long_names):
        faults = rellib.common_failures(o)
        texts = [b["text"] for b in o.error_boxes()]
        refused = len(texts) == 1 and texts[0].startswith(REFUSALS)
        # Without long names the files get upper-case short names.
        files = o.files if long_names else {
            n.lower(): d for n, d in o.files.items()}
        sentinel = files.get("sentinel.txt") == b"sentinel\r\n"
        others = sorted(n for n in files if n != "sentinel.txt")
        if expect == "inside" and not long_names:
            # A short-name system may have no form of a name at all ("...").
            expect = "either"
        if texts and not refused:
            faults.append(f"unexpected messages {texts}")
        if expect in ("skip", "nothing"):
            if others or texts or not sentinel:
                faults.append(f"wanted nothing for the member, got {others} "
                              f"{texts} sentinel={sentinel}")
        elif expect == "refuse":
            if not refused:
                faults.append(f"wanted a refusal, got {texts} {others}")
        elif expect == "inside":
            if texts or not sentinel or not others:
                faults.append(f"wanted the member written, got {others} {texts}")
            elif long_names and target not in o.files:
                faults.append(f"wanted {target}, got {others}")
        elif expect == "either":
            if not refused and not (sentinel and others):
                faults.append(f"neither written inside nor refused: {others} "
                              f"{texts} sentinel={sentinel}")
        if case == "twice" and files.get("same.txt") != b"one":
            faults.append("the second same.txt replaced the first without a Yes")
        return faults

    def test_every_hostile_name_stays_inside(self):
        problems = []
        for long_names in (True, False) if not rellib.light() else (True,):
            env = {} if long_names else {"TARVIK_LFN": "0"}
            for case, members, expect, target in hostile_names.cases():
                sfx = sfxlib.build(config=("C:\\OUT", "", "", ""),
                                   archive=hostile_names.archive(members))
                o = self.runner.run(sfx, env=env)
                HostileNames.names_tried += len(members) - 1
                faults = self.judge(case, expect, target, o, long_names)
                if faults:
                    problems.append(f"{case} (long names {long_names}):\n  " +
                                    "\n  ".join(faults) + "\n" + o.describe())
        self.assertEqual(problems, [], "\n\n".join(problems[:8]))

    def test_the_corpus_is_written_for_other_stubs(self):
        # The folder form that the Windows suite runs under Wine.
        # A stand-in stub (just a header record) keeps the folder small.
        out = rellib.tempdir("tv-hostile-")
        try:
            stub = os.path.join(out, "stub.bin")
            with open(stub, "wb") as f:
                f.write(b"MZ" + bytes(62) + sfxlib.MARKER + bytes(24))
            manifest = hostile_names.write_corpus(os.path.join(out, "corpus"),
                                                  stub=stub)
            self.assertEqual(len(manifest), len(hostile_names.cases()))
            for entry in manifest:
                exe = os.path.join(out, "corpus", entry["exe"])
                with open(exe, "rb") as f:
                    sfx = f.read()
                with open(os.path.join(out, "corpus",
                                       entry["case"] + ".zip"), "rb") as f:
                    archive = f.read()
                # The self-extractor carries the archive after its image.
                self.assertTrue(sfx.endswith(archive), entry["case"])
                self.assertEqual(entry["names"][-1], "sentinel.txt")
        finally:
            import shutil
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
