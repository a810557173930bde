"""Where the Linux stub unzips when no drive is set: drive C: is the folder
the program is run in, so an author's C:\\MYAPP lands in ./MYAPP, also for
an ordinary user."""

import os
import pwd
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))
import sfxlib  # noqa: E402

SMALL = (("readme.txt", b"A small member.\r\n" * 40),
         ("docs/notes.txt", b"Notes.\r\n"))


def tree(root):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, f), root)
                  for f in files]
    return sorted(found)


class DefaultPlace(unittest.TestCase):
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

    def test_the_authors_folder_lands_in_the_current_folder(self):
        sfx = sfxlib.build(SMALL, config=("C:\\MYAPP", "", "", ""))
        here = self.ws.path("here")
        os.makedirs(here)
        os.chmod(here, 0o777)
        run = self.run_here(sfx, here)
        self.assertEqual(run.boxes, [], run.stderr)
        self.assertEqual(tree(os.path.join(here, "MYAPP")),
                         ["docs/notes.txt", "readme.txt"])
        self.assertFalse(os.path.exists("/MYAPP"))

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

    def test_drive_c_still_set_from_the_environment(self):
        sfx = sfxlib.build(SMALL, config=("C:\\MYAPP", "", "", ""))
        elsewhere = self.ws.path("elsewhere")
        os.makedirs(elsewhere)
        run = self.ws.run(sfx, args=["/AUTO"], cwd=self.ws.path(),
                          env={"TARVIK_DRIVE_C": elsewhere})
        self.assertEqual(run.boxes, [], run.stderr)
        self.assertEqual(tree(os.path.join(elsewhere, "MYAPP")),
                         ["docs/notes.txt", "readme.txt"])


if __name__ == "__main__":
    unittest.main()
