"""What the Linux stub returns to a script: the exit code of every outcome
of a run."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))
import sfxlib  # noqa: E402

SMALL = (("readme.txt", b"A small member.\r\n" * 40),
         ("docs/notes.txt", b"Notes.\r\n"))


class ExitCodes(unittest.TestCase):
    """One row per outcome: how the run is set up, what it is told, and
    the code it must end with."""

    def run_row(self, sfx, args=(), answers=(), existing=()):
        ws = sfxlib.Workspace()
        self.addCleanup(ws.close)
        for name in existing:
            path = ws.path("OUT", *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"old")
        return ws.run(sfx, args=list(args), answers=list(answers))

    def test_every_outcome_has_its_code(self):
        good = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        climbing = sfxlib.build(config=("C:\\OUT", "", "", ""),
                                archive=sfxlib.make_zip(
                                    SMALL + (("../up.txt", b"out"),)))
        damaged = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        damaged.data[damaged.member_data_at("readme.txt") + 2] ^= 1
        corrupt = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        corrupt.data[corrupt.config_at] ^= 0x55
        missing_command = sfxlib.build(
            SMALL, config=("C:\\OUT", "no-such-program-here", "", ""))
        rows = [
            ("all unzipped", good, ["/AUTO"], (), (), 0),
            ("unzipped by the dialog", good, [], ["click 1", "OK"], (), 0),
            ("an overwrite answered No", good, ["/AUTO"], ["No"],
             ["readme.txt"], 1),
            ("an overwrite answered Yes", good, ["/AUTO"], ["Yes"],
             ["readme.txt"], 0),
            ("Cancel at a question", good, ["/AUTO"], ["Cancel"],
             ["readme.txt"], 1),
            ("a name that leads out of the folder", climbing, ["/AUTO"], (),
             (), 1),
            ("closed without unzipping", good, [], ["click 2"], (), 1),
            ("a damaged member", damaged, ["/AUTO"], (), (), 2),
            ("a damaged self-extractor", corrupt, ["/AUTO"], (), (), 2),
            ("a command that does not start", missing_command, ["/AUTO"], (),
             (), 2),
        ]
        for name, sfx, args, answers, existing, code in rows:
            with self.subTest(name):
                run = self.run_row(sfx, args, answers, existing)
                self.assertEqual(run.returncode, code,
                                 run.stderr + repr(run.boxes))

    def test_the_dialog_and_its_boxes_are_the_same_whatever_the_code(self):
        # Cancel returns 1, yet the dialog says what it always said.
        good = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.run_row(good, ["/AUTO"], ["Cancel"], ["readme.txt"])
        self.assertEqual(run.returncode, 1)
        self.assertEqual([b["text"] for b in run.boxes],
                         ["File C:\\OUT\\readme.txt already exists.  "
                          "Overwrite file?"])
        self.assertIn("Unzip Aborted",
                      [e["text"] for e in run.events if e["kind"] == "status"])


if __name__ == "__main__":
    unittest.main()
