"""What the Linux stub returns to a script: the exit code of every outcome
of a run; and where it unzips when no drive is set."""

import os
import pwd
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


class DefaultPlace(unittest.TestCase):
    """Without TARVIK_DRIVE_C, drive C: is the folder the program is run
    in: a folder that cannot be made there stops the run."""

    def setUp(self):
        self.ws = sfxlib.Workspace()
        self.addCleanup(self.ws.close)
        # Root may write anywhere: the run is an ordinary user's.
        self.user = None
        if os.geteuid() == 0:
            self.user = pwd.getpwnam("nobody").pw_uid
            os.chmod(self.ws.root, 0o777)

    def run_here(self, sfx, here):
        return self.ws.run(sfx, args=["/AUTO"], user=self.user, cwd=here,
                           env={"TARVIK_DRIVE_C": "",
                                "TARVIK_WINDOWS_DIR": ""})

    def test_a_folder_that_cannot_be_made_stops_the_run(self):
        sfx = sfxlib.build(SMALL, config=("C:\\MYAPP", "", "", ""))
        here = self.ws.path("here")
        os.makedirs(here)
        os.chmod(here, 0o555)
        try:
            run = self.run_here(sfx, here)
        finally:
            os.chmod(here, 0o777)
        self.assertEqual(run.returncode, 2)
        # DOS counts a folder it may not make as made; the next one is
        # not found.
        self.assertEqual([b["text"] for b in run.boxes], [
            'Could not create "C:\\MYAPP\\docs" - aborting unzip '
            "operation"])
        self.assertFalse(os.path.exists(os.path.join(here, "MYAPP")))


if __name__ == "__main__":
    unittest.main()
