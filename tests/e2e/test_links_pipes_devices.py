"""Links and special files that already stand in the Unzip To folder, on the
real Linux stub: nothing is written outside the folder, nothing blocks,
every refusal is told with the program's own message and the exit code is
0. Links in the folder's own path are followed (the user chose it); below
it none is: one met as a folder stops the member (message 19 or 23), and
one where the file goes is an existing file for the overwrite question,
replaced by the file on Yes with its target untouched."""

import os
import shutil
import socket
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402

CANT_CREATE = "Can't create output file: "
NOBODY = 65534  # the user id of nobody on Debian
OVERWRITE = "File {} already exists.  Overwrite file?"


def sfx_of(members, folder="C:\\OUT", options=0):
    sfx = sfxlib.build(members=members, config=(folder, "", "", ""),
                       options=options)
    sfx.set_field(sfxlib.OFF_TOTAL, sum(len(d) for _, d in members))
    sfx.reseal()
    return sfx


def snapshot(top):
    """Every entry below top with what it is and holds."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, top)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    found[rel] = ("file", f.read(), st.st_mtime_ns)
            elif stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", os.readlink(path))
            else:
                found[rel] = (stat.S_IFMT(st.st_mode),)
    return found


class Placements(unittest.TestCase):
    """One table: what stands in OUT before the run, the members, the
    settings, and what must come of it."""

    def setUp(self):
        self.ws = sfxlib.Workspace()
        self.out = self.ws.path("OUT")
        self.elsewhere = self.ws.path("elsewhere")
        os.makedirs(self.out)
        os.makedirs(self.elsewhere)
        with open(os.path.join(self.elsewhere, "victim.txt"), "wb") as f:
            f.write(b"keep me")
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.ws.close()

    # ---- what can stand in the folder ----
    def link(self, name, target):
        path = os.path.join(self.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)

    def fifo(self, name):
        os.mkfifo(os.path.join(self.out, name))

    def sock(self, name):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(self.out, name))
        self.sockets.append(s)

    def device(self, name):
        # A character device node, where the file system allows making one.
        try:
            os.mknod(os.path.join(self.out, name), 0o600 | stat.S_IFCHR,
                     os.makedev(1, 3))
            return True
        except (PermissionError, OSError):
            return False

    def run_case(self, members, lfn="1", overwrite=False, answers=(),
                 folder="C:\\OUT", user=None):
        options = sfxlib.OPT_OVERWRITE_DEFAULT if overwrite else 0
        outside = snapshot(self.elsewhere)
        run = self.ws.run(sfx_of(members, folder=folder, options=options),
                          args=["/AUTO"], answers=list(answers),
                          env={"TARVIK_LFN": lfn}, timeout=30, user=user)
        # What the run returns follows what it showed: a refusal stops the
        # run (2), a No passes a member over (1), else all is unzipped.
        if any(b["icon"] == "hand" for b in run.boxes):
            self.assertEqual(run.returncode, 2, run.boxes)
        elif "No" in answers:
            self.assertEqual(run.returncode, 1)
        else:
            self.assertEqual(run.returncode, 0, run.boxes)
        # Nothing outside the folder changed, whatever happened inside.
        self.assertEqual(snapshot(self.elsewhere), outside)
        return run

    def texts(self, run):
        return [b["text"] for b in run.boxes]

    def test_links_below_the_folder(self):
        E = self.elsewhere
        x = [("link/x.txt", b"payload")]
        cases = [
            # name, plant, members, lfn, overwrite, answers,
            #   expected message start, entries that must stand after
            ("folder link", lambda: self.link("link", E), x, "1", False, (),
             CANT_CREATE + "C:\\OUT\\link\\x.txt", {"link": ("link", E)}),
            ("folder link, upper case member",
             lambda: self.link("link", E), [("LINK/x.txt", b"p")], "1",
             False, (), CANT_CREATE, {"link": ("link", E)}),
            ("folder link, long names off",
             lambda: self.link("LINK", E), [("link/x.txt", b"p")], "0",
             False, (), CANT_CREATE, {"LINK": ("link", E)}),
            ("folder link in the middle",
             lambda: self.link("a/mid", E), [("a/mid/b/x.txt", b"p")], "1",
             False, (), None, {"a/mid": ("link", E)}),
            ("link to the folder itself (a loop)",
             lambda: self.link("loop", self.out),
             [("loop/x.txt", b"p")], "1", False, (), CANT_CREATE, {}),
            ("dangling folder link",
             lambda: self.link("gone", os.path.join(E, "gone")),
             [("gone/x.txt", b"p")], "1", False, (), None, {}),
            ("file link, overwriting on",
             lambda: self.link("a.txt", os.path.join(E, "victim.txt")),
             [("a.txt", b"new")], "1", True, (), None,
             {"a.txt": ("file", b"new")}),
            ("file link, upper case, long names off",
             lambda: self.link("A.TXT", os.path.join(E, "victim.txt")),
             [("a.txt", b"new")], "0", True, (), None,
             {"A.TXT": ("file", b"new")}),
            ("file link, asked, Yes",
             lambda: self.link("a.txt", os.path.join(E, "victim.txt")),
             [("a.txt", b"new")], "1", False, ("Yes",),
             OVERWRITE.format("C:\\OUT\\a.txt"), {"a.txt": ("file", b"new")}),
            ("file link, asked, No",
             lambda: self.link("a.txt", os.path.join(E, "victim.txt")),
             [("a.txt", b"new")], "1", False, ("No",),
             OVERWRITE.format("C:\\OUT\\a.txt"),
             {"a.txt": ("link", os.path.join(E, "victim.txt"))}),
            ("dangling file link, long names off",
             lambda: self.link("NEW.TXT", os.path.join(E, "new.txt")),
             [("new.txt", b"new")], "0", True, (), None,
             {"NEW.TXT": ("file", b"new")}),
            ("dangling file link, asked, Yes",
             lambda: self.link("new.txt", os.path.join(E, "new.txt")),
             [("new.txt", b"new")], "1", False, ("Yes",),
             OVERWRITE.format("C:\\OUT\\new.txt"),
             {"new.txt": ("file", b"new")}),
        ]
        for (name, plant, members, lfn, overwrite, answers, message,
             after) in cases:
            with self.subTest(name):
                for entry in os.listdir(self.out):
                    path = os.path.join(self.out, entry)
                    if os.path.islink(path) or not os.path.isdir(path):
                        os.remove(path)
                    else:
                        shutil.rmtree(path)
                plant()
                run = self.run_case(members, lfn, overwrite, answers)
                texts = self.texts(run)
                if message is None:
                    # Refused or written, every box is the program's own.
                    for t in texts:
                        self.assertTrue(t.startswith(CANT_CREATE) or
                                        t.startswith("Could not create"), t)
                else:
                    self.assertTrue(any(t.startswith(message) for t in texts),
                                    texts)
                found = snapshot(self.out)
                for rel, what in after.items():
                    self.assertIn(rel, found)
                    self.assertEqual(found[rel][:len(what)], what, rel)
                # Nothing was made in what a link names.
                self.assertEqual(sorted(os.listdir(self.elsewhere)),
                                 ["victim.txt"])

    def test_special_files_where_a_file_goes(self):
        makers = [("pipe", self.fifo), ("socket", self.sock)]
        if self.device("probe"):
            os.remove(os.path.join(self.out, "probe"))
            makers.append(("device", self.device))
        for kind, make in makers:
            # Overwriting on never replaces one unasked; Yes to the
            # question does.
            for overwrite, answers, replaced in ((True, (), False),
                                                 (False, ("Yes",), True),
                                                 (False, ("No",), False)):
                with self.subTest(kind=kind, overwrite=overwrite,
                                  answers=answers):
                    target = os.path.join(self.out, "f.txt")
                    if os.path.lexists(target):
                        os.remove(target)
                    make("f.txt")
                    # Below 64 KB a member would vanish into a pipe.
                    run = self.run_case([("f.txt", b"data" * 100)],
                                        overwrite=overwrite, answers=answers)
                    st = os.lstat(target)
                    texts = self.texts(run)
                    if not overwrite:
                        self.assertEqual(
                            texts[0], OVERWRITE.format("C:\\OUT\\f.txt"))
                    if overwrite:
                        self.assertEqual(texts,
                                         [CANT_CREATE + "C:\\OUT\\f.txt"])
                    if replaced:
                        self.assertTrue(stat.S_ISREG(st.st_mode))
                        with open(target, "rb") as f:
                            self.assertEqual(f.read(), b"data" * 100)
                        self.assertNotIn(CANT_CREATE, " ".join(
                            self.texts(run)))
                    else:
                        self.assertFalse(stat.S_ISREG(st.st_mode))

    def test_special_files_where_a_folder_goes(self):
        for kind, make in (("pipe", self.fifo), ("socket", self.sock)):
            with self.subTest(kind):
                target = os.path.join(self.out, "sub")
                if os.path.lexists(target):
                    os.remove(target)
                make("sub")
                run = self.run_case([("sub/x.txt", b"x")], overwrite=True)
                texts = self.texts(run)
                self.assertEqual(len(texts), 1, texts)
                self.assertTrue(texts[0].startswith(CANT_CREATE) or
                                texts[0].startswith("Could not create"),
                                texts)
                self.assertFalse(stat.S_ISREG(os.lstat(target).st_mode))

    def test_the_folder_itself_a_link_is_followed(self):
        real = self.ws.path("real")
        os.makedirs(real)
        os.symlink(real, self.ws.path("CHOSEN"))
        run = self.run_case([("d/x.txt", b"x")], folder="C:\\CHOSEN")
        self.assertEqual(self.texts(run), [])
        with open(os.path.join(real, "d", "x.txt"), "rb") as f:
            self.assertEqual(f.read(), b"x")

    def test_a_folder_that_cannot_be_written(self):
        # Root writes into any folder, so as root the program runs as
        # nobody, in a workspace it may write (its transcript goes there).
        user = None
        if os.geteuid() == 0:
            user = NOBODY
            os.chmod(self.ws.root, 0o777)
        os.chmod(self.out, 0o555)
        try:
            run = self.run_case([("x.txt", b"x")], user=user)
        finally:
            os.chmod(self.out, 0o755)
        self.assertEqual(self.texts(run), [CANT_CREATE + "C:\\OUT\\x.txt"])

    def test_system_folders_as_the_unzip_to_folder(self):
        # Z: is the host's root. The kernel's trees take no files, and a
        # device where a file goes is never written nor, unasked, replaced.
        for folder, member in (("Z:\\proc", "tarvik-probe.txt"),
                               ("Z:\\sys", "tarvik-probe.txt"),
                               ("Z:\\dev", "null")):
            with self.subTest(folder):
                before = os.lstat("/dev/null")
                run = self.ws.run(
                    sfx_of([(member, b"x" * 100)], folder=folder,
                           options=sfxlib.OPT_OVERWRITE_DEFAULT),
                    args=["/AUTO"], timeout=30)
                self.assertEqual(run.returncode, 2)
                texts = self.texts(run)
                self.assertEqual(len(texts), 1, texts)
                self.assertTrue(texts[0].startswith(CANT_CREATE), texts)
                host = os.path.join("/" + folder[3:], member)
                if member == "null":
                    after = os.lstat(host)
                    self.assertEqual((after.st_ino, after.st_rdev),
                                     (before.st_ino, before.st_rdev))
                else:
                    self.assertFalse(os.path.lexists(host))


if __name__ == "__main__":
    unittest.main()
