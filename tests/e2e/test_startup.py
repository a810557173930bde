"""Start-up of the real stub on good and damaged self-extractors: the checks
of the program's own file, the configuration block, allocation failures,
the start-up message and the long-name question."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402
from sfxlib import (HEADER_CORRUPT, NO_LONG_NAMES, NO_MEMORY, OFF_ARCHIVE,
                    OFF_CONFIG, OFF_END_RECORD, OFF_IMAGE_CRC, OFF_OPTIONS,
                    OFF_TOTAL, OPT_WARN_NO_LONG_NAMES, TITLE, ZIP_DAMAGED)

MEMBERS = (("readme.txt", b"A small member.\r\n" * 40),
           ("docs/notes.txt", b"Notes.\r\n"))
CONFIG = ("", "", "", "")

STARTUP_TEXTS = (HEADER_CORRUPT, NO_MEMORY, ZIP_DAMAGED)


def startup_failures(run):
    """Start-up's own failure boxes: shown before the dialog exists."""
    return [b for b in run.boxes
            if b["text"] in STARTUP_TEXTS and b["owner"] == "none"]


def flip(sfx, at):
    sfx.data[at] ^= 0x01
    return sfx


# Each case makes a damaged file (or a run setting) from a good one and
# names the one message start-up must show.
def _cut_in_config(s):
    del s.data[s.config_at + 3:]
    return s


def _cut_in_archive(s):
    del s.data[s.end_at + 2:]
    return s


def _second_marker_before(s):
    gap = sfxlib.elf_gaps(bytes(s.data), s.record_at)[0]
    s.data[gap[0]:gap[0] + 8] = sfxlib.MARKER
    s.reseal()
    return s


def _image_byte(s):
    gap = sfxlib.elf_gaps(bytes(s.data), s.record_at)[0]
    return flip(s, gap[0] + 3)


def _set(offset, value, seal=False, width=4):
    def change(s):
        s.set_field(offset, value, width)
        if seal:
            s.reseal()
        return s
    return change


def _end_moved(s):
    s.set_field(OFF_END_RECORD, s.end_at + 1)
    s.reseal()
    return s


def _archive_rewritten(s):
    # The archive is replaced after the stub was built: its end record moved.
    bigger = sfxlib.make_zip(MEMBERS + (("extra.txt", b"more"),))
    del s.data[s.archive_at:]
    s.data += bigger
    return s


BAD_CASES = [
    # name, change, environment, message
    ("own file cannot be opened", None, {"TARVIK_FAIL_OPEN": "1"},
     HEADER_CORRUPT),
    ("own file unreadable", None, {"TARVIK_FAIL_READ": "1"}, HEADER_CORRUPT),
    ("prefix read comes back short", None, {"TARVIK_SHORT_READ": "1"},
     HEADER_CORRUPT),
    ("file cut short inside the prefix", _cut_in_config, {}, HEADER_CORRUPT),
    ("byte changed in the image", _image_byte, {}, HEADER_CORRUPT),
    ("byte changed in the configuration block",
     lambda s: flip(s, s.config_at + 2), {}, HEADER_CORRUPT),
    ("byte changed in the marker", lambda s: flip(s, s.record_at + 3), {},
     HEADER_CORRUPT),
    ("byte changed in the CRC field",
     lambda s: flip(s, s.record_at + OFF_IMAGE_CRC), {}, HEADER_CORRUPT),
    ("byte changed in the archive offset",
     lambda s: flip(s, s.record_at + OFF_ARCHIVE), {}, HEADER_CORRUPT),
    ("byte changed in the configuration offset",
     lambda s: flip(s, s.record_at + OFF_CONFIG + 1), {}, HEADER_CORRUPT),
    ("byte changed in the end-record offset",
     lambda s: flip(s, s.record_at + OFF_END_RECORD), {}, HEADER_CORRUPT),
    ("byte changed in the total size",
     lambda s: flip(s, s.record_at + OFF_TOTAL + 2), {}, HEADER_CORRUPT),
    ("byte changed in the options",
     lambda s: flip(s, s.record_at + OFF_OPTIONS), {}, HEADER_CORRUPT),
    ("byte changed after the options",
     lambda s: flip(s, s.record_at + OFF_OPTIONS + 1), {}, HEADER_CORRUPT),
    ("second marker before the record", _second_marker_before, {},
     HEADER_CORRUPT),
    ("archive offset below 8 with a CRC", _set(OFF_ARCHIVE, 5), {},
     HEADER_CORRUPT),
    ("archive offset 0 with a CRC", _set(OFF_ARCHIVE, 0), {},
     HEADER_CORRUPT),
    ("end record moved", _end_moved, {}, ZIP_DAMAGED),
    ("end record missing: file cut inside the archive", _cut_in_archive, {},
     ZIP_DAMAGED),
    ("end record offset past the end of the file",
     _set(OFF_END_RECORD, 0x7FFFFF00, seal=True), {}, ZIP_DAMAGED),
    ("archive rewritten after building", _archive_rewritten, {},
     ZIP_DAMAGED),
    ("configuration offset past the archive",
     _set(OFF_CONFIG, 0x7FFFFFF0, seal=True), {}, HEADER_CORRUPT),
    ("configuration block longer than its area",
     lambda s: _long_config(s), {}, HEADER_CORRUPT),
]


def _long_config(s):
    # Start the block 1,001 bytes before the archive: longer than allowed.
    s.set_field(OFF_CONFIG, s.archive_at - 1001)
    s.reseal()
    return s


# Files that must start without a start-up message: the checks leave these
# alone. The run then unzips (AUTO) and ends with this status line.
DONE = "2 file(s) unzipped successfully"
GOOD_CASES = [
    ("intact file", None, DONE),
    ("no CRC: a changed image byte is not looked at",
     lambda s: (_set(OFF_IMAGE_CRC, 0)(s), _image_byte(s))[1], DONE),
    ("no end-record check: a moved end record is not looked for",
     lambda s: (_set(OFF_END_RECORD, 0, seal=True)(s),
                _archive_rewritten(s))[1],
     "3 file(s) unzipped successfully"),
    ("bytes appended after the archive",
     lambda s: (s.data.extend(b"trailing bytes"), s)[1], DONE),
    # Member data is not under the image CRC: the member's own CRC check
    # catches it while unzipping.
    ("changed byte inside member data",
     lambda s: flip(s, s.member_data_at("readme.txt") + 2), "Unzip Aborted"),
    ("no configuration block", "noconfig", DONE),
]


class StubImage(unittest.TestCase):
    def test_marker_occurs_once_and_the_record_is_blank(self):
        with open(sfxlib.stub_path(), "rb") as f:
            image = f.read()
        self.assertEqual(image.count(sfxlib.MARKER), 1)
        at = sfxlib.find_marker(image)
        # As linked: every field zero, to be filled in by a builder.
        self.assertEqual(image[at + 8:at + 32], bytes(24))


class StartupChecks(unittest.TestCase):
    def setUp(self):
        self.ws = sfxlib.Workspace()
        self.addCleanup(self.ws.close)

    def fresh(self):
        """A workspace of its own, so that no run sees another's files."""
        ws = sfxlib.Workspace()
        self.addCleanup(ws.close)
        return ws

    def assertOneStartupBox(self, run, text):
        self.assertEqual(run.returncode, 2, run.stderr)  # the run stopped
        self.assertEqual(len(run.boxes), 1, run.events)
        box = run.boxes[0]
        self.assertEqual(box["text"], text)
        self.assertEqual(box["caption"], TITLE)
        self.assertEqual(box["owner"], "none")
        self.assertEqual(box["icon"], "hand")
        self.assertFalse([e for e in run.events if e["kind"] == "dialog"],
                         "no dialog after a failed start-up")

    def test_damaged_files_give_one_message_and_exit_2(self):
        for name, change, env, text in BAD_CASES:
            with self.subTest(name):
                sfx = sfxlib.build(MEMBERS, config=CONFIG)
                if change:
                    sfx = change(sfx)
                run = self.fresh().run(sfx, args=["-auto"], env=env)
                self.assertOneStartupBox(run, text)

    def test_good_files_start(self):
        for name, change, status in GOOD_CASES:
            with self.subTest(name):
                if change == "noconfig":
                    sfx = sfxlib.build(MEMBERS, config=None)
                else:
                    sfx = sfxlib.build(MEMBERS, config=CONFIG)
                    if change:
                        sfx = change(sfx)
                run = self.fresh().run(sfx, args=["-auto"])
                # A damaged member stops the unzip after start-up.
                self.assertEqual(run.returncode,
                                 2 if status == "Unzip Aborted" else 0,
                                 run.stderr)
                self.assertEqual(startup_failures(run), [])
                statuses = [e["text"] for e in run.events
                            if e["kind"] == "status"]
                self.assertIn(status, statuses, run.events)

    def test_second_marker_after_the_record_is_ignored(self):
        # The first occurrence is the record; a copy further on (here in the
        # unused third text of the configuration) is plain data.
        sfx = sfxlib.build(MEMBERS,
                           config=("", "", sfxlib.MARKER, ""))
        run = self.ws.run(sfx, args=["-auto"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(startup_failures(run), [])

    def test_allocation_failures_during_start_up(self):
        # The allocations of start-up in order: the message buffer, the
        # prefix buffer, the window and the two I/O buffers, the message
        # table; then the decoder's tables (as many as it takes), the
        # start-up text and the dialog template. Each failure before the
        # dialog ends the run after exactly one message.
        sfx = sfxlib.build(MEMBERS, config=("", "", "", "Welcome."))
        path = sfx.write(self.ws.path("alloc.exe"))
        for n in range(1, 2000):
            run = self.ws.run(path, args=["-auto"],
                              env={"TARVIK_FAIL_ALLOC": str(n)})
            failures = startup_failures(run)
            with self.subTest(allocation=n):
                if n == 1:
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertEqual([b["text"] for b in run.boxes],
                                     [NO_MEMORY])
                    self.assertEqual(run.boxes[0]["owner"], "none")
                elif n <= 6:
                    self.assertOneStartupBox(run, HEADER_CORRUPT)
                elif failures:
                    self.assertOneStartupBox(run, NO_MEMORY)
            if not failures:
                # Past start-up: the welcome text was shown once; the
                # failed allocation was the dialog template's, so no
                # dialog ran and nothing else was said.
                self.assertGreater(n, 7)
                self.assertEqual([b["text"] for b in run.boxes],
                                 ["Welcome."])
                self.assertFalse([e for e in run.events
                                  if e["kind"] == "dialog"])
                self.assertEqual(run.returncode, 1)  # nothing unzipped
                break
        else:
            self.fail("start-up never got past its allocations")


class StartupSequence(unittest.TestCase):
    def setUp(self):
        self.ws = sfxlib.Workspace()
        self.addCleanup(self.ws.close)

    def test_startup_message_then_long_name_question_also_with_auto(self):
        sfx = sfxlib.build(MEMBERS, config=("", "", "", "Read me first."),
                           options=OPT_WARN_NO_LONG_NAMES)
        run = self.ws.run(sfx, args=["-auto"], answers=["OK", "No"],
                          env={"TARVIK_LFN": "0"})
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual([b["text"] for b in run.boxes],
                         ["Read me first.", NO_LONG_NAMES])
        first, question = run.boxes
        self.assertEqual((first["owner"], first["buttons"], first["caption"]),
                         ("none", ["OK"], TITLE))
        self.assertEqual((question["owner"], question["icon"],
                          question["buttons"]),
                         ("none", "question", ["Yes", "No"]))
        # No means no dialog and nothing unzipped.
        self.assertFalse([e for e in run.events if e["kind"] == "dialog"])
        self.assertFalse(os.path.exists(os.path.join(run.drive_c,
                                                     "readme.txt")))

    def test_startup_message_keeps_its_characters(self):
        # Stored in the OEM code page, as the builder stores it.
        for message in ("Prix : caf\u00e9 \u00fcber", "\u00c7a va, \u00e0 bient\u00f4t"):
            with self.subTest(message):
                sfx = sfxlib.build(MEMBERS, config=("", "", "", message))
                ws = sfxlib.Workspace()
                self.addCleanup(ws.close)
                run = ws.run(sfx, args=["-auto"], answers=["OK"])
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.boxes[0]["text"], message)
                self.assertIn(message, run.stderr)

    def test_configured_folder_is_where_files_go(self):
        sfx = sfxlib.build(MEMBERS, config=("C:\\OUT\\HERE", "", "", ""))
        run = self.ws.run(sfx, args=["-auto"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.boxes, [])
        with open(os.path.join(run.drive_c, "OUT", "HERE", "readme.txt"),
                  "rb") as f:
            self.assertEqual(f.read(), MEMBERS[0][1])

    def test_program_in_a_folder_with_accented_letters_starts(self):
        # The own path is held in ANSI; opening it must not convert twice.
        os.makedirs(self.ws.path("D\u00e9j\u00e0"))
        sfx = sfxlib.build(MEMBERS, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, args=["-auto"], name="D\u00e9j\u00e0/x.exe")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(startup_failures(run), [])
        with open(os.path.join(run.drive_c, "OUT", "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), MEMBERS[0][1])

    def test_no_question_without_the_option_or_with_long_names(self):
        for options, lfn in ((0, "0"), (OPT_WARN_NO_LONG_NAMES, "1")):
            with self.subTest(options=options, lfn=lfn):
                sfx = sfxlib.build(MEMBERS, config=CONFIG, options=options)
                ws = sfxlib.Workspace()
                self.addCleanup(ws.close)
                run = ws.run(sfx, args=["-auto"], env={"TARVIK_LFN": lfn})
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertNotIn(NO_LONG_NAMES,
                                 [b["text"] for b in run.boxes])


if __name__ == "__main__":
    unittest.main()
