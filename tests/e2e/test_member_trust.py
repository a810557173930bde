"""What a hostile archive or another user of the machine can try against the
real Linux stub, one row each: a member's data that misses its declared
size, a member that fails on the way, a hard link or a link where a file
goes. Whatever happens, nothing outside the Unzip To folder changes, a file
that stood at a member's name stays as it was unless the member's complete
and verified data replaces it, and no run that writes wrong data reports
success."""

import io
import os
import resource
import signal
import struct
import subprocess
import shutil
import time
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402

DAMAGED = "ZIP damaged: file C:\\OUT\\{}: Bad CRC "
WRITE_ERROR = "Error writing to C:\\OUT\\{}.  Possible cause: disk full."
SUCCESS = " file(s) unzipped successfully"
OLD = b"the user's own file\n"


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def archive_of(members):
    """A ZIP of (name, plain bytes, declared size or None) members, deflated
    unless the plain bytes are short; declared replaces the uncompressed size
    in both headers (the CRC-32 stays the data's own)."""
    local, central = b"", b""
    for name, plain, declared in members:
        packed = deflate(plain)
        method = 8
        crc = zlib.crc32(plain) & 0xFFFFFFFF
        size = len(plain) if declared is None else declared
        fields = struct.pack("<HHHHHIIIHH", 20, 0, method, 0, 0x5821, crc,
                             len(packed), size, len(name), 0)
        offset = len(local)
        local += b"PK\x03\x04" + fields + name.encode() + packed
        central += (b"PK\x01\x02" + struct.pack("<H", 20) + fields +
                    struct.pack("<HHHII", 0, 0, 0, 0, offset) + name.encode())
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members),
                                      len(members), len(central), len(local),
                                      0)
    return local + central + end


class Rows(unittest.TestCase):
    """One table: what stands in OUT, the archive, the settings, and what
    must come of it."""

    def setUp(self):
        self.ws = sfxlib.Workspace()
        self.out = self.ws.path("OUT")
        self.elsewhere = self.ws.path("elsewhere")
        os.makedirs(self.out)
        os.makedirs(self.elsewhere)
        self.victim = os.path.join(self.elsewhere, "victim.txt")
        with open(self.victim, "wb") as f:
            f.write(b"keep me")

    def tearDown(self):
        self.ws.close()

    def sfx(self, members, overwrite):
        sfx = sfxlib.build(archive=archive_of(members),
                           config=("C:\\OUT", "", "", ""),
                           options=sfxlib.OPT_OVERWRITE_DEFAULT
                           if overwrite else 0)
        sfx.set_field(sfxlib.OFF_TOTAL, sum(len(p) for _, p, _ in members))
        sfx.reseal()
        return sfx

    def plant(self, how):
        target = os.path.join(self.out, "a.txt")
        if how == "old file":
            with open(target, "wb") as f:
                f.write(OLD)
        elif how == "hard link":
            os.link(self.victim, target)
        elif how == "link":
            os.symlink(self.victim, target)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.out) if n != "a.txt")

    def test_rows(self):
        zeros = bytes(200_000_000)
        good = b"new contents\n" * 500
        rows = [
            # what, planted at OUT/a.txt, members, overwrite, answers, env,
            #   the one box's start (None: success), a.txt after
            ("a hard link, overwriting on", "hard link",
             [("a.txt", good, None)], True, (), {}, None, good),
            ("a hard link, Yes to the question", "hard link",
             [("a.txt", good, None)], False, ("Yes",), {}, "File ", good),
            ("a hard link, No to the question", "hard link",
             [("a.txt", good, None)], False, ("No",), {}, "File ",
             b"keep me"),
            ("a link, overwriting on", "link",
             [("a.txt", good, None)], True, (), {}, None, good),
            ("1,000 declared over 200 MB of zeros", "old file",
             [("a.txt", zeros, 1000)], True, (), {},
             DAMAGED.format("a.txt"), OLD),
            ("10,000,000 declared over 300 bytes", "old file",
             [("a.txt", good[:300], 10_000_000)], True, (), {},
             DAMAGED.format("a.txt"), OLD),
            ("a full disk", "old file",
             [("a.txt", os.urandom(300_000), None)], True, (),
             {"TARVIK_SHORT_WRITE": "3"}, WRITE_ERROR.format("a.txt"), OLD),
            # Past its first pieces a large file is written by the binding's
            # thread: its failure is told all the same.
            ("a failed write of the writing thread", "old file",
             [("a.txt", os.urandom(1_500_000), None)], True, (),
             {"TARVIK_FAIL_THREAD_WRITE": "2"}, WRITE_ERROR.format("a.txt"),
             OLD),
        ]
        for (what, planted, members, overwrite, answers, env, box,
             after) in rows:
            with self.subTest(what):
                for name in os.listdir(self.out):
                    os.remove(os.path.join(self.out, name))
                with open(self.victim, "wb") as f:
                    f.write(b"keep me")
                self.plant(planted)
                run = self.ws.run(self.sfx(members, overwrite),
                                  args=["/AUTO"], answers=list(answers),
                                  env=env, timeout=120)
                # A failure stops the run; a No leaves a member unwritten.
                code = 1 if "No" in answers else 0
                if box is not None and not box.startswith("File "):
                    code = 2
                self.assertEqual(run.returncode, code)
                texts = [b["text"] for b in run.boxes]
                failures = [t for t in texts if not t.startswith("File ")
                            and not t.endswith(SUCCESS)]
                if box is None or box == "File ":
                    self.assertEqual(failures, [], texts)
                    if box:
                        self.assertTrue(texts[0].startswith(box), texts)
                else:
                    self.assertEqual(len(failures), 1, texts)
                    self.assertTrue(failures[0].startswith(box), texts)
                    self.assertFalse(any(t.endswith(SUCCESS) for t in texts),
                                     texts)
                with open(self.victim, "rb") as f:
                    self.assertEqual(f.read(), b"keep me")
                target = os.path.join(self.out, "a.txt")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), after)
                if after == good:
                    self.assertFalse(os.path.islink(target))
                    self.assertEqual(os.stat(target).st_nlink, 1)
                self.assertEqual(self.leftovers(), [])

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TARVIK_") and k != "DISPLAY"}
        env.update({"TARVIK_DRIVE_C": self.ws.root,
                    "TARVIK_WINDOWS_DIR": "C:\\WINDOWS",
                    "TARVIK_TRANSCRIPT": self.ws.path("transcript.txt")})
        env.update(extra)
        return env

    def test_a_file_size_limit_is_a_write_error(self):
        # Under ulimit -f the write past the limit fails and is told; the
        # program is not ended by the signal the kernel would send.
        self.plant("old file")
        exe = self.sfx([("a.txt", os.urandom(300_000), None),
                        ("b.txt", b"after", None)], True).write(
            self.ws.path("sample.exe"))

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

        proc = subprocess.run([exe, "/AUTO"], env=self.env(),
                              cwd=self.ws.root, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60,
                              preexec_fn=limit)
        self.assertEqual(proc.returncode, 2)  # the write error stops it
        with open(self.ws.path("transcript.txt"), encoding="utf-8") as f:
            events = sfxlib.parse_transcript(f.read())
        texts = [e["text"] for e in events if e["kind"] == "box"]
        self.assertEqual(texts, [WRITE_ERROR.format("a.txt")])
        with open(os.path.join(self.out, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), OLD)
        self.assertEqual(self.leftovers(), [])

    def test_a_transcript_named_like_a_member_never_lands_in_it(self):
        data = b"the member's own bytes\n" * 100
        transcript = os.path.join(self.out, "a.txt")
        run = self.ws.run(self.sfx([("a.txt", data, None)], True),
                          args=["/AUTO"], env={"TARVIK_TRANSCRIPT": transcript})
        self.assertEqual(run.returncode, 0)
        with open(transcript, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertIn("tarvik-sfx: the transcript file " + transcript,
                      run.stderr)

    def test_the_command_is_never_a_link_or_a_folder(self):
        marker = self.ws.path("ran.txt")
        tools = self.ws.path("tools")
        os.makedirs(tools)

        def script(text):
            return ("#!/bin/sh\necho %s > \"%s\"\n" % (text, marker)).encode()

        def program(path, text):
            with open(path, "wb") as f:
                f.write(script(text))
            os.chmod(path, 0o755)

        program(os.path.join(self.elsewhere, "evil.sh"), "evil")
        program(os.path.join(tools, "mytool"), "path")
        rows = [
            # what, planted, command, overwrite, marker after, the boxes
            ("a link where the command goes, kept by No",
             lambda: os.symlink(os.path.join(self.elsewhere, "evil.sh"),
                                os.path.join(self.out, "setup.sh")),
             "setup.sh", False, None,
             ["File C:\\OUT\\setup.sh already exists.  Overwrite file?",
              "Error running command setup.sh\n\nThe file is not executable."]),
            ("a link replaced by the member, which runs",
             lambda: os.symlink(os.path.join(self.elsewhere, "evil.sh"),
                                os.path.join(self.out, "setup.sh")),
             "setup.sh", True, "member\n", []),
            ("a folder named like a program on the PATH",
             lambda: os.makedirs(os.path.join(self.out, "mytool")),
             "mytool", True, None,
             ["Error running command mytool\n\nThe file is not executable."]),
        ]
        for what, plant, command, overwrite, ran, boxes in rows:
            with self.subTest(what):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                if os.path.exists(marker):
                    os.remove(marker)
                plant()
                buf = io.BytesIO()
                with zipfile.ZipFile(buf, "w") as z:
                    info = zipfile.ZipInfo("setup.sh")
                    info.create_system = 3
                    info.external_attr = 0o100755 << 16
                    z.writestr(info, script("member"))
                sfx = sfxlib.build(archive=buf.getvalue(),
                                   config=("C:\\OUT", command, "", ""),
                                   options=sfxlib.OPT_OVERWRITE_DEFAULT
                                   if overwrite else 0)
                run = self.ws.run(sfx, args=["/AUTO"], env={
                    "PATH": tools + os.pathsep + os.environ["PATH"]})
                # A command that does not start stops the run.
                self.assertEqual(run.returncode, 2 if ran is None else 0)
                self.assertEqual([b["text"] for b in run.boxes], boxes)
                for _ in range(100 if ran else 10):
                    if os.path.exists(marker) and os.path.getsize(marker):
                        break
                    time.sleep(0.05)
                if ran is None:
                    self.assertFalse(os.path.exists(marker))
                else:
                    with open(marker) as f:
                        self.assertEqual(f.read(), ran)
                with open(os.path.join(self.elsewhere, "evil.sh"), "rb") as f:
                    self.assertEqual(f.read(), script("evil"))

    def test_a_file_the_host_holds_is_the_in_use_case(self):
        # A file mounted over the member's name cannot be replaced while
        # mounted: the in-use question, its skip, and the walk goes on.
        target = os.path.join(self.out, "a.txt")
        self.plant("old file")
        if subprocess.run(["mount", "--bind", self.victim, target],
                          capture_output=True).returncode != 0:
            self.skipTest("no bind mounts here")
        try:
            run = self.ws.run(self.sfx([("a.txt", b"new", None),
                                        ("b.txt", b"after", None)], True),
                              args=["/AUTO"])
            texts = [b["text"] for b in run.boxes]
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"keep me")
        finally:
            subprocess.run(["umount", target], check=True)
        self.assertEqual(run.returncode, 1)  # passed over
        self.assertEqual(texts, ["File C:\\OUT\\a.txt is in use by the "
                                 "system.  Skipping ..."])
        with open(os.path.join(self.out, "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"after")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), OLD)
        self.assertEqual(self.leftovers(), ["b.txt"])

    def test_a_hard_link_to_the_program_is_in_use(self):
        exe = self.sfx([("a.txt", b"new", None), ("b.txt", b"after", None)],
                       True).write(self.ws.path("sample.exe"))
        os.link(exe, os.path.join(self.out, "a.txt"))
        before = os.stat(exe)
        run = self.ws.run(exe, args=["/AUTO"])
        self.assertEqual(run.returncode, 1)  # passed over
        self.assertEqual([b["text"] for b in run.boxes],
                         ["File C:\\OUT\\a.txt is in use by the system.  "
                          "Skipping ..."])
        after = os.stat(os.path.join(self.out, "a.txt"))
        self.assertEqual((after.st_ino, after.st_size),
                         (before.st_ino, before.st_size))
        with open(os.path.join(self.out, "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"after")

    def test_a_killed_run_leaves_the_old_file(self):
        self.plant("old file")
        exe = self.sfx([("a.txt", os.urandom(2_000_000), None)], True).write(
            self.ws.path("sample.exe"))
        env = self.env(TARVIK_WRITE_DELAY_MS="20")
        proc = subprocess.Popen([exe, "/AUTO"], env=env, cwd=self.ws.root,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            # Killed once the member's own file has grown.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                sizes = [os.path.getsize(os.path.join(self.out, n))
                         for n in self.leftovers()]
                if sizes and max(sizes) > 0:
                    break
                time.sleep(0.01)
            self.assertTrue(self.leftovers(), "the member was never begun")
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        with open(os.path.join(self.out, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), OLD)


if __name__ == "__main__":
    unittest.main()
