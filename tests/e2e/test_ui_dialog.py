"""The main dialog of the real Linux stub, driven by the scripted presenter:
its start state, unattended and scripted runs, the abort question raised by
input injected during a run, the meter, the configured command and the
archive utility button."""

import os
import shutil
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402
from sfxlib import TITLE  # noqa: E402

SMALL = (("readme.txt", b"A small member.\r\n" * 40),
         ("docs/notes.txt", b"Notes.\r\n"))
# Enough output writes (2 KB each) for input injected after the third.
BIG = (("first.txt", b"first\r\n"),
       ("big.bin", bytes((i * 7919) % 251 for i in range(300000))),
       ("last.txt", b"last\r\n"))


def texts(run, kind):
    return [e["text"] for e in run.events if e["kind"] == kind]


def box_texts(run):
    return [b["text"] for b in run.boxes]


class DialogTest(unittest.TestCase):
    def setUp(self):
        self.ws = sfxlib.Workspace()

    def tearDown(self):
        self.ws.close()

    def out(self, *parts):
        return self.ws.path("OUT", *parts)

    def read(self, *parts):
        with open(self.out(*parts), "rb") as f:
            return f.read()

    def test_start_state_in_the_transcript(self):
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""),
                           options=sfxlib.OPT_OVERWRITE_DEFAULT)
        run = self.ws.run(sfx, name="Setup Files.exe")
        self.assertEqual(run.returncode, 1)  # closed: nothing unzipped
        dialog = texts(run, "dialog")
        self.assertIn('open "%s [Setup Files.exe]"' % TITLE, dialog)
        self.assertIn('control 101 STATIC visible "To unzip all files in '
                      'Setup Files.exe to the specified folder press the '
                      'Unzip button."', dialog)
        self.assertIn('control 106 EDIT visible focus "C:\\OUT"', dialog)
        self.assertIn('control 102 BUTTON visible checked '
                      '"&Overwrite Files Without Prompting"', dialog)
        self.assertIn('control 111 BUTTON hidden unchecked ""', dialog)
        self.assertIn('control 1 BUTTON visible default "&Unzip"', dialog)
        self.assertIn('control 201 Meter hidden ""', dialog)
        # Nothing to do without a person, a script or AUTO: closed at once
        # with a hint, and nothing unzipped.
        self.assertIn("/AUTO [folder]", run.stderr)
        self.assertFalse(os.path.exists(self.out()))

    def test_auto_unzips_without_a_box_and_closes(self):
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, args=["/auto"])
        self.assertEqual(run.returncode, 0)
        self.assertEqual(self.read("readme.txt"), SMALL[0][1])
        self.assertEqual(self.read("docs", "notes.txt"), SMALL[1][1])
        self.assertEqual(run.boxes, [])
        status = texts(run, "status")
        self.assertIn("Unzipping readme.txt", status)
        self.assertEqual(status[-1], "2 file(s) unzipped successfully")
        self.assertEqual(texts(run, "dialog")[-1], "end 1")

    def test_auto_with_a_folder_on_the_command_line(self):
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, args=["-AUTO", '"C:\\From Line"'])
        self.assertEqual(run.returncode, 0)
        self.assertTrue(os.path.isfile(
            self.ws.path("From Line", "readme.txt")))
        self.assertFalse(os.path.exists(self.out()))

    def test_scripted_folder_and_overwrite_choice(self):
        os.makedirs(self.ws.path("Typed Folder"))
        with open(self.ws.path("Typed Folder", "readme.txt"), "wb") as f:
            f.write(b"old")
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, answers=["type 106 C:\\Typed Folder",
                                        "check 102", "click 1", "OK",
                                        "click 2"])
        with open(self.ws.path("Typed Folder", "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), SMALL[0][1])
        # Replaced without a question; only the success box.
        self.assertEqual(box_texts(run), ["2 file(s) unzipped successfully"])
        self.assertEqual(run.boxes[0]["owner"], "dialog")
        # Close became the default button for good; Unzip came back.
        dialog = texts(run, "dialog")
        self.assertLess(dialog.index("default 2"), dialog.index("disable 1"))
        self.assertLess(dialog.index("disable 1"), dialog.index("enable 1"))
        self.assertNotIn("default 1", dialog)
        self.assertNotIn("/AUTO", run.stderr)

    def test_without_answers_each_question_loses_nothing(self):
        os.makedirs(self.out())
        with open(self.out("readme.txt"), "wb") as f:
            f.write(b"keep me")
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, args=["/AUTO"], env={"TARVIK_ANSWERS": ""})
        self.assertEqual(self.read("readme.txt"), b"keep me")
        self.assertEqual(self.read("docs", "notes.txt"), SMALL[1][1])
        self.assertEqual([b["answer"] for b in run.boxes], ["No"])
        # Nobody can see it: the box went to stderr as well.
        self.assertIn("readme.txt already exists.  Overwrite file?",
                      run.stderr)
        self.assertIn("answer: No", run.stderr)

    def test_count_past_32767_is_not_negative(self):
        members = [("f%05d" % i, b"") for i in range(32770)]
        sfx = sfxlib.build(members, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, args=["/AUTO"])
        self.assertEqual(texts(run, "status")[-1],
                         "32770 file(s) unzipped successfully")

    def test_help_and_about(self):
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, answers=["click 104", "click 112", "key Esc"],
                          name="pack.exe")
        self.assertEqual(len(run.boxes), 2)
        self.assertTrue(run.boxes[0]["text"].startswith(
            'To unzip all files in pack.exe press the "Unzip" button.'))
        self.assertTrue(run.boxes[0]["text"].endswith(
            "\n\nYou can also unzip this file with a standard zip utility "
            "like Tarvik or PKUNZIP."))
        self.assertEqual([b["buttons"] for b in run.boxes], [["OK"], ["OK"]])
        self.assertEqual(texts(run, "dialog")[-1], "end 1")


class AbortTest(unittest.TestCase):
    """Input injected while the extraction runs."""

    def setUp(self):
        self.ws = sfxlib.Workspace()
        self.sfx = sfxlib.build(BIG, config=("C:\\OUT", "", "", ""))

    def tearDown(self):
        self.ws.close()

    def test_input_during_a_run_asks_and_the_answer_decides(self):
        cases = [
            ("caption-click after-write 3", "Yes", True),
            ("caption-click after-write 3", "No", False),
            ("key A after-write 3", "Yes", True),
            ("click 2 after-write 3", "No", False),
            ("type 106 X after-write 3", "Yes", True),
        ]
        for action, answer, aborted in cases:
            with self.subTest(action=action, answer=answer):
                shutil.rmtree(self.ws.path("OUT"), ignore_errors=True)
                run = self.ws.run(self.sfx, answers=["click 1", action,
                                                     answer, "OK"])
                self.assertEqual(run.returncode, 2 if aborted else 0)
                question = [b for b in run.boxes
                            if b["text"] == "Abort unzip operation?"]
                self.assertEqual(len(question), 1)
                self.assertEqual(question[0]["buttons"], ["Yes", "No"])
                self.assertEqual(question[0]["default"], "No")
                self.assertEqual(question[0]["icon"], "question")
                status = texts(run, "status")
                if aborted:
                    self.assertEqual(status[-1], "Unzip Aborted")
                    self.assertFalse(os.path.exists(
                        self.ws.path("OUT", "last.txt")))
                else:
                    self.assertEqual(status[-1],
                                     "3 file(s) unzipped successfully")
                    self.assertTrue(os.path.exists(
                        self.ws.path("OUT", "last.txt")))

    def test_mouse_move_and_dropped_characters_ask_nothing(self):
        run = self.ws.run(self.sfx, answers=[
            "click 1", "move after-write 2", "char a after-write 3", "OK"])
        self.assertEqual(box_texts(run), ["3 file(s) unzipped successfully"])

    def test_meter_replaces_the_status_line_on_a_long_run(self):
        # Each output write takes 100 ms of the virtual clock: the first
        # tick comes after five writes, far less than a third of the total.
        run = self.ws.run(self.sfx, answers=["clock step 100", "click 1",
                                             "OK"])
        dialog = texts(run, "dialog")
        self.assertIn("show 201", dialog)
        self.assertLess(dialog.index("hide 109"), dialog.index("show 201"))
        self.assertEqual(dialog[dialog.index("show 201") + 1:][:2],
                         ["hide 201", "show 109"])
        self.assertEqual(texts(run, "status")[-1],
                         "3 file(s) unzipped successfully")

    def test_short_run_keeps_the_status_line(self):
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, answers=["clock step 100", "click 1", "OK"])
        self.assertNotIn("show 201", texts(run, "dialog"))


class SafeTextTest(unittest.TestCase):
    """Texts of the archive and of the configuration that hold control
    characters reach standard error and the transcript as visible escapes:
    nothing can clear the screen, set the clipboard or forge a line."""

    HOSTILE = (
        ("clear screen", "a\x1b[2Jb.txt", "a\\x1b[2Jb.txt"),
        ("clipboard", "c\x1b]52;c;aGk=\x07.txt", "c\\x1b]52;c;aGk=\\x07.txt"),
        ("bell", "d\x07.txt", "d\\x07.txt"),
        ("carriage return", "e\rX.txt", "e\\x0dX.txt"),
        ("line feed", "f\n[status] forged.txt", "f\\x0a[status] forged.txt"),
        ("delete", "h\x7f.txt", "h\\x7f.txt"),
    )

    def setUp(self):
        self.ws = sfxlib.Workspace()

    def tearDown(self):
        self.ws.close()

    def assert_no_controls(self, data, what):
        bad = [b for b in data if (b < 0x20 and b != 0x0A) or b == 0x7F]
        self.assertEqual(bad, [], what)

    def test_names_and_messages_with_control_characters(self):
        for case, name, shown in self.HOSTILE:
            with self.subTest(case=case):
                message = "Hello " + name
                # Made by hand: the builder refuses such texts.
                sfx = sfxlib.build([(name, b"x")], config=sfxlib.config_block(
                    "C:\\OUT", "", "", message))
                run = self.ws.run(sfx, args=["/AUTO"],
                                  env={"TARVIK_ANSWERS": ""})
                with open(self.ws.path("transcript.txt"), "rb") as f:
                    raw = f.read()
                err = run.stderr.encode("utf-8")
                self.assert_no_controls(raw, "transcript")
                self.assert_no_controls(err, "stderr")
                # Shown escaped where a person reads it ...
                self.assertIn("Hello " + shown, run.stderr)
                self.assertIn(shown.encode(), raw)
                # ... and given back exactly by a reader of transcripts.
                self.assertEqual(box_texts(run)[0], message)
                self.assertNotIn("forged", "".join(texts(run, "status")))
                # The name itself: in the status line, or in the box that
                # says the file cannot be made.
                self.assertTrue(any(name in t for t in texts(run, "status")
                                    + box_texts(run)[1:]), run.events)


class ProgramsTest(unittest.TestCase):
    """The configured command and the Run Tarvik button."""

    def setUp(self):
        self.ws = sfxlib.Workspace()
        os.makedirs(self.ws.path("TOOLS"))

    def tearDown(self):
        self.ws.close()

    def script(self, name, body):
        path = self.ws.path("TOOLS", name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def wait_for(self, path):
        for _ in range(100):
            if os.path.exists(path) and os.path.getsize(path) > 0:
                return True
            time.sleep(0.05)
        return False

    def test_command_runs_in_the_unzip_folder(self):
        marker = self.ws.path("where.txt")
        self.script("RUN.EXE", 'pwd > "%s"\n' % marker)
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "C:\\TOOLS\\RUN.EXE",
                                          "", ""))
        run = self.ws.run(sfx, args=["/AUTO"])
        self.assertEqual(run.returncode, 0)
        self.assertTrue(self.wait_for(marker))
        with open(marker) as f:
            self.assertEqual(os.path.realpath(f.read().strip()),
                             os.path.realpath(self.ws.path("OUT")))
        dialog = texts(run, "dialog")
        self.assertIn('control 111 BUTTON visible checked "When Done '
                      'Unzipping &Run: "', dialog)
        self.assertIn('control 103 STATIC visible "C:\\TOOLS\\RUN.EXE"',
                      dialog)

    def test_run_box_unticked_starts_nothing_and_keeps_the_dialog(self):
        marker = self.ws.path("ran.txt")
        self.script("RUN.EXE", 'echo ran > "%s"\n' % marker)
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "C:\\TOOLS\\RUN.EXE",
                                          "", ""))
        run = self.ws.run(sfx, answers=["uncheck 111", "click 1", "OK"])
        self.assertEqual(run.returncode, 0)
        self.assertTrue(os.path.isfile(self.ws.path("OUT", "readme.txt")))
        # The dialog stayed after the run: Unzip enabled again, Close the
        # default, the count in the status line; only the script's end
        # closed it.
        dialog = texts(run, "dialog")
        self.assertLess(dialog.index("disable 1"), dialog.index("enable 1"))
        self.assertNotIn("default 1", dialog[dialog.index("default 2"):])
        self.assertEqual(texts(run, "status")[-1],
                         "2 file(s) unzipped successfully")
        self.assertIn("nothing left to do: close", dialog)
        time.sleep(0.5)
        self.assertFalse(os.path.exists(marker), "the command ran")

    def test_command_that_cannot_start_is_reported(self):
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "NOPE.EXE", "", ""))
        run = self.ws.run(sfx, args=["/AUTO"])
        self.assertEqual(box_texts(run), ["Error running command NOPE.EXE\n\n"
                                          "The program is not there."])
        self.assertEqual(run.returncode, 2)
        self.assertEqual(texts(run, "dialog")[-1], "end 1")

    def test_run_tarvik_starts_the_associated_program(self):
        marker = self.ws.path("args.txt")
        self.script("TARVIK.EXE", 'echo "$#" > "%s"\n' % marker)
        with open(self.ws.path("WINDOWS", "WIN.INI"), "w") as f:
            f.write("[extensions]\nzip=C:\\TOOLS\\TARVIK.EXE ^.ZIP\n")
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, answers=["click 113"], name="My Archive.exe")
        self.assertEqual(run.boxes, [])
        self.assertTrue(self.wait_for(marker))
        with open(marker) as f:
            self.assertEqual(f.read().strip(), "1")
        self.assertEqual(texts(run, "dialog")[-1], "end 1")

    def test_run_tarvik_without_association(self):
        sfx = sfxlib.build(SMALL, config=("C:\\OUT", "", "", ""))
        run = self.ws.run(sfx, answers=["click 113", "OK", "click 2"])
        self.assertEqual(len(run.boxes), 1)
        self.assertTrue(run.boxes[0]["text"].startswith(
            "Tarvik not found on your system.\n\n"))


if __name__ == "__main__":
    unittest.main()
