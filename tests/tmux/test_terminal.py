"""The Linux program in a terminal: the real tarvik-sfx run in tmux, keys
sent with send-keys, screens read with capture-pane; and the same cases with
no terminal, where the scripted presenter answers.

Every wait is bounded; a failing wait shows the last screen.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402

TMUX = shutil.which("tmux")
# Every tmux server of the suite has its socket here, so that the suite's
# cleanup (cleanup.py) finds what a test stopped from outside left running.
SOCKETS = os.environ.get("TV_TMUX_SOCKETS") or os.path.join(
    tempfile.gettempdir(), "tarvik-tmux-%d" % os.getuid())
SFX = os.environ.get("TV_SFX", "")
MKSFX = os.environ.get("TV_MKSFX", "")
TITLE = "Tarvik Self-Extractor"


def needs_tmux(cls):
    return unittest.skipUnless(TMUX, "tmux is not installed")(cls)


class Workspace(sfxlib.Workspace):
    """Drive C: with the builder's self-extractor of members in it
    (C:\\sample.exe)."""

    def __init__(self, members, folder="C:\\OUT", run="", overwrite=False):
        super().__init__(prefix="tarvik-tmux-")
        self.exe = sfxlib.make_with_builder(
            self.path("sample.exe"), members, folder=folder, run=run,
            overwrite=overwrite, stub=SFX)
        self.inputs = self.exe + ".in"

    def boxes(self):
        return boxes_of(self.transcript_text())


def boxes_of(text):
    """(text, answer, buttons as written) of every box in a transcript."""
    return [(b["text"], b.get("answer"),
             " ".join(x + "*" if x == b["default"] else x
                      for x in b["buttons"]))
            for b in sfxlib.parse_transcript(text) if b["kind"] == "box"]


def underlined(esc_line):
    """The characters of a captured line (with escapes) drawn underlined."""
    out = ""
    under = False
    i = 0
    while i < len(esc_line):
        m = re.match(r"\x1b\[([0-9;]*)m", esc_line[i:])
        if m:
            for p in (m.group(1) or "0").split(";"):
                if p in ("", "0", "24"):
                    under = False
                elif p == "4":
                    under = True
            i += m.end()
            continue
        if esc_line[i] == "\x1b":
            i += 1
            continue
        if under:
            out += esc_line[i]
        i += 1
    return out


def focused_hint(screen):
    """The button the key hints say Enter presses, or None."""
    m = re.search(r"Enter: (\w+)", screen)
    return m.group(1) if m else None


class Session:
    """The self-extractor running in its own tmux server."""

    def __init__(self, ws, args=(), env=None, cols=80, rows=24, prefix=()):
        self.ws = ws
        os.makedirs(SOCKETS, exist_ok=True)
        self.sock = os.path.join(SOCKETS, uuid.uuid4().hex[:12])
        self.pidfile = os.path.join(ws.root, "pid")
        self.donefile = os.path.join(ws.root, "done")
        script = os.path.join(ws.root, "run.sh")
        lines = ["unset TARVIK_ANSWERS", "cd " + shlex.quote(ws.root)]
        for k, v in ws.env(env).items():
            if k.startswith("TARVIK_"):
                lines.append("export %s=%s" % (k, shlex.quote(v)))
        lines += [
            "stty -a > stty-before",
            "sh -c 'echo $$ > pid; exec \"$@\"' run %s %s %s" % (
                " ".join(shlex.quote(a) for a in prefix),
                shlex.quote(ws.exe), " ".join(shlex.quote(a) for a in args)),
            "echo $? > exitcode",
            "stty -a > stty-after",
            "echo finished > done",
            "sleep 600",
        ]
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows),
                  "sh " + shlex.quote(script))

    def tmux(self, *args):
        return subprocess.run([TMUX, "-S", self.sock, "-f", "/dev/null",
                               *args], check=True, capture_output=True,
                              text=True, timeout=20).stdout

    def screen(self, esc=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if esc else []))

    def lines(self, esc=False):
        return self.screen(esc).split("\n")

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def display(self, fmt):
        return self.tmux("display", "-p", fmt).strip()

    def cursor(self):
        x, y = self.display("#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def wait_for(self, want, timeout=20):
        """Waits until the screen holds the text (or the check is true)."""
        deadline = time.monotonic() + timeout
        text = ""
        while time.monotonic() < deadline:
            text = self.screen()
            if (want(text) if callable(want) else want in text):
                return text
            time.sleep(0.05)
        raise AssertionError("screen never showed %r; last screen:\n%s"
                             % (want, text))

    def wait_done(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.donefile):
                with open(os.path.join(self.ws.root, "exitcode")) as f:
                    return int(f.read())
            time.sleep(0.05)
        raise AssertionError("the program did not end; last screen:\n%s"
                             % self.screen())

    def pid(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(self.pidfile):
                with open(self.pidfile) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        raise AssertionError("no process id")

    def stty(self, which):
        with open(os.path.join(self.ws.root, "stty-" + which)) as f:
            return f.read()

    def hang_up(self):
        """The terminal goes away under the program, which stays."""
        subprocess.run([TMUX, "-S", self.sock, "kill-server"],
                       capture_output=True, timeout=20)

    def close(self):
        # The program goes with its pane's process group: a server gone
        # alone would leave it running on a hung-up terminal.
        stop_server(self.sock)


def stop_server(sock):
    """Kills every pane's process group of the tmux server at sock, then
    the server, and removes the socket."""
    listed = subprocess.run([TMUX, "-S", sock, "list-panes", "-a", "-F",
                             "#{pane_pid}"], capture_output=True, text=True,
                            timeout=20)
    for pid in listed.stdout.split():
        try:
            os.killpg(int(pid), signal.SIGKILL)
        except (ValueError, OSError):
            pass
    subprocess.run([TMUX, "-S", sock, "kill-server"], capture_output=True,
                   timeout=20)
    try:
        os.remove(sock)
    except OSError:
        pass


def stop_all_servers():
    """What the suite's cleanup runs: every server left in SOCKETS."""
    names = sorted(os.listdir(SOCKETS)) if os.path.isdir(SOCKETS) else []
    for name in names:
        stop_server(os.path.join(SOCKETS, name))
    print("%d tmux server(s) stopped" % len(names))


def line_with(screen, text):
    for line in screen.split("\n"):
        if text in line:
            return line
    return None


SMALL = (("a.txt", b"first member\r\n" * 10), ("b.txt", b"second\r\n"))


class Base(unittest.TestCase):
    members = SMALL
    options = {}

    def setUp(self):
        self.ws = Workspace(self.members, **self.options)
        self.addCleanup(self.ws.close)

    def start(self, **kw):
        s = Session(self.ws, **kw)
        self.addCleanup(s.close)
        s.wait_for(TITLE + " [sample.exe]")
        return s

    def finish(self, s, code):
        """Close with Esc and check the program ended with the exit code:
        0 after a run that unzipped everything, 1 when members were passed
        over or nothing was unzipped."""
        s.keys("Escape")
        self.assertEqual(s.wait_done(), code)


@needs_tmux
class Drawing(Base):
    def test_dialog_as_drawn(self):
        # The run box's command: appended to its label up to ten characters,
        # else on the line under it; no command hides the box.
        cases = [
            ("", None, None),
            ("go.bat", "[x] When Done Unzipping Run: go.bat", None),
            ("notepad.exe readme.txt", "[x] When Done Unzipping Run:",
             "notepad.exe readme.txt"),
        ]
        for run, box_line, command_line in cases:
            with self.subTest(run=run):
                ws = Workspace(SMALL, run=run)
                self.addCleanup(ws.close)
                s = Session(ws)
                self.addCleanup(s.close)
                # The first frame is one write, but tmux reads it from the
                # terminal in pieces: the title can show before the key
                # line at the bottom.
                screen = s.wait_for(lambda t: TITLE + " [sample.exe]" in t
                                    and "Esc: Close" in t)
                lines = screen.split("\n")
                top = next(i for i, l in enumerate(lines) if "┌" in l)
                self.assertIn("To unzip all files in sample.exe to the",
                              lines[top + 1])
                self.assertIn("specified folder press the Unzip button.",
                              lines[top + 2])
                self.assertRegex(lines[top + 1], r"<\s+Unzip\s+>")
                for label in ("Run Tarvik", "Close", "About", "Help"):
                    self.assertRegex(screen, r"\[\s*%s\s*\]" % label)
                self.assertIn("Unzip To Folder:", screen)
                self.assertRegex(screen, r"\[C:\\OUT\s+\]")
                self.assertIn("[ ] Overwrite Files Without Prompting",
                              screen)
                if box_line is None:
                    self.assertNotIn("When Done Unzipping", screen)
                else:
                    self.assertIn(box_line, screen)
                if command_line is not None:
                    box_row = next(i for i, l in enumerate(lines)
                                   if box_line in l)
                    self.assertIn(command_line, lines[box_row + 2])
                # Help stands below About, as the dialog places them.
                self.assertLess(screen.index("About"), screen.index("Help"))
                # The focus is in the folder field, its caret after the text.
                x, y = s.cursor()
                field = lines[y]
                self.assertIn("[C:\\OUT", field)
                self.assertEqual(x, field.index("[C:\\OUT") + 1 + 6)
                # Mnemonic letters are underlined.
                esc = s.lines(esc=True)
                marks = "".join(underlined(l) for l in esc)
                for letter in "UTFOCAH":
                    self.assertIn(letter, marks)
                self.assertIn("Esc: Close", lines[-2] + lines[-1])
                s.keys("Escape")
                self.assertEqual(s.wait_done(), 1)

    def focused(self, s):
        """What the cursor stands on: a button's label, a check box's label,
        or "field" for the folder field."""
        x, y = s.cursor()
        line = s.lines()[y]
        if "[C:\\OUT" in line and line.index("[C:\\OUT") < x < line.index("]"):
            return "field"
        if line[x - 1] == "[" and line[x + 1] == "]":
            return line[x + 3:].split()[0]
        return line[x:].split()[0]

    def test_tab_order_and_enter_on_a_focused_button(self):
        s = self.start()
        self.assertEqual(self.focused(s), "field")
        seen = []

        def step(key):
            before = (s.screen(esc=True), s.cursor())
            s.keys(key)
            deadline = time.monotonic() + 20
            while (s.screen(esc=True), s.cursor()) == before:
                self.assertLess(time.monotonic(), deadline, key)
                time.sleep(0.05)
            return self.focused(s)

        for _ in range(7):
            seen.append(step("Tab"))
        # Template order: Help comes before About although it stands below.
        self.assertEqual(seen, ["Overwrite", "Unzip", "Run", "Close", "Help",
                                "About", "field"])
        self.assertEqual(step("BTab"), "About")
        self.assertEqual(step("BTab"), "Help")
        # Enter presses the focused push button, not the default one.
        s.keys("Enter")
        s.wait_for("press the \"Unzip\"")
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 1)
        self.assertFalse(os.path.exists(self.ws.host("C:\\OUT")))

    def test_wide_terminal_and_resize(self):
        s = self.start(cols=120, rows=40)
        frame = line_with(s.screen(), "┌")
        self.assertEqual(frame.index("┌"), (120 - 61) // 2)
        s.tmux("resize-window", "-x", "80", "-y", "24")
        s.wait_for(lambda t: (line_with(t, "┌") or "").find("┌")
                   == (80 - 61) // 2)
        screen = s.screen()
        self.assertEqual(len(screen.rstrip("\n").split("\n")), 24)
        self.assertIn("[ ] Overwrite Files Without Prompting", screen)
        self.finish(s, 1)


@needs_tmux
class Editing(Base):
    def test_folder_edited_with_keys_then_unzipped_there(self):
        s = self.start()
        s.keys("End", "BSpace", "BSpace", "BSpace")
        s.type("DEST")
        s.wait_for("[C:\\DEST ")
        s.keys("Home", "Right", "Right", "Right", "DC")
        s.wait_for("[C:\\EST ")
        s.type("B")
        s.wait_for("[C:\\BEST ")
        x, y = s.cursor()
        self.assertEqual(x, s.lines()[y].index("[C:\\BEST") + 1 + 4)
        s.keys("Enter")
        s.wait_for("2 file(s) unzipped successfully")
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 0)
        self.assertEqual(self.ws.read("C:\\BEST\\a.txt"), SMALL[0][1])
        self.assertEqual(self.ws.read("C:\\BEST\\b.txt"), SMALL[1][1])

    def test_characters_beyond_ascii_typed_and_shown(self):
        # Typed in UTF-8, held in the code page of windows, shown in UTF-8.
        ws = Workspace((("café.txt", b"au lait\r\n"),))
        self.addCleanup(ws.close)
        self.ws = ws
        s = self.start()
        s.type("C:\\ÉTÉ")
        s.wait_for("[C:\\ÉTÉ ")
        s.keys("Enter")
        s.wait_for("1 file(s) unzipped successfully")
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 0)
        self.assertEqual(ws.read("C:\\ÉTÉ\\café.txt"), b"au lait\r\n")

    def test_folder_field_keeps_to_260_characters(self):
        s = self.start()
        s.keys("End")
        s.type("0123456789" * 30)
        full = ("C:\\OUT" + "0123456789" * 30)[:260]
        # The field scrolls to its caret: the last characters, then the
        # caret's empty cell.
        s.wait_for(full[-37:] + " ]")
        # Keys are taken in order: once Home and End have shown their
        # effect, every typed character has been taken, and the field
        # still ends where the limit cut it.
        s.keys("Home")
        s.wait_for("[C:\\OUT0123456789")
        s.keys("End")
        s.wait_for(full[-37:] + " ]")
        s.keys("Home")
        s.wait_for("[C:\\OUT0123456789")
        self.finish(s, 1)

    def test_overwrite_box_ticked_by_space_and_letter(self):
        self.ws.put("C:\\OUT\\a.txt", b"old")
        s = self.start()
        s.keys("Tab", "Space")
        s.wait_for("[x] Overwrite Files Without Prompting")
        # Outside the edit field a letter alone is the mnemonic.
        s.keys("o")
        s.wait_for("[ ] Overwrite Files Without Prompting")
        s.keys("o")
        s.wait_for("[x] Overwrite Files Without Prompting")
        s.keys("M-u")
        s.wait_for("2 file(s) unzipped successfully")
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 0)
        self.assertEqual(self.ws.read("C:\\OUT\\a.txt"), SMALL[0][1])
        texts = [b[0] for b in self.ws.boxes()]
        self.assertEqual(texts, ["2 file(s) unzipped successfully"])


BIG = os.urandom(400_000)


@needs_tmux
class Unzipping(Base):
    members = (("big.bin", BIG), ("z.txt", b"last\r\n"))

    def test_success_box_then_status_and_close_default(self):
        s = self.start()
        s.keys("Enter")
        screen = s.wait_for("2 file(s) unzipped successfully")
        self.assertIn("╔", screen)
        self.assertRegex(screen, r"< OK >")
        self.assertIn("Enter: OK", screen)
        s.keys("Enter")
        screen = s.wait_for(lambda t: "╔" not in t)
        status = line_with(screen, "2 file(s) unzipped successfully")
        self.assertIsNotNone(status)
        # After a run Close is the default button.
        self.assertRegex(screen, r"<\s+Close\s+>")
        self.assertIn("Enter: Close", screen)
        s.keys("Enter")
        self.assertEqual(s.wait_done(), 0)
        self.assertIn("2 file(s) unzipped successfully", s.screen())
        self.assertEqual(self.ws.read("C:\\OUT\\big.bin"), BIG)

    def test_key_during_long_unzip_asks_and_yes_aborts(self):
        s = self.start(env={"TARVIK_WRITE_DELAY_MS": "15"})
        s.keys("Enter")
        # The meter takes the status line's place: a bar, the name, percent.
        s.wait_for(lambda t: re.search(r"[█░].*Unzipping big\.bin.*\d+%", t))
        s.keys("x")
        screen = s.wait_for("Abort unzip operation?")
        self.assertIn("(?)", screen)
        self.assertRegex(screen, r"\[ Yes \]\s+< No >")
        self.assertIn("Enter: No", screen)
        x, y = s.cursor()
        self.assertEqual(s.lines()[y][x:x + 2], "No")
        # The typed letter did not reach the folder field.
        self.assertRegex(screen, r"\[C:\\OUT\s+\]")
        s.keys("y")
        self.assertEqual(s.wait_done(), 2)
        self.assertIn("Unzip Aborted", s.screen())
        boxes = self.ws.boxes()
        self.assertEqual(boxes[-1][:2], ("Abort unzip operation?", "Yes"))
        # The aborted member leaves nothing behind, under any name.
        self.assertEqual(os.listdir(self.ws.host("C:\\OUT")), [])

    def test_ctrl_c_is_a_key_press_and_no_goes_on(self):
        s = self.start(env={"TARVIK_WRITE_DELAY_MS": "15"})
        s.keys("Enter")
        s.wait_for("Unzipping big.bin")
        s.keys("C-c")
        s.wait_for("Abort unzip operation?")
        s.keys("Enter")  # No, the default
        s.wait_for("2 file(s) unzipped successfully", timeout=60)
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 0)
        self.assertEqual(self.ws.read("C:\\OUT\\big.bin"), BIG)
        answers = [b[1] for b in self.ws.boxes()
                   if b[0] == "Abort unzip operation?"]
        self.assertEqual(answers, ["No"])


    def test_which_keys_ask_during_a_run(self):
        s = self.start(env={"TARVIK_WRITE_DELAY_MS": "30"})
        s.keys("Enter")
        s.wait_for("Unzipping big.bin")
        # Key presses aimed at the dialog ask, Alt combinations too (Alt+C
        # does not press Close under the run); No lets the run go on.
        for key in ("x", "Escape", "Tab", "BSpace", "C-c", "M-c"):
            with self.subTest(key=key):
                s.keys(key)
                s.wait_for("Abort unzip operation?")
                s.keys("n")
                s.wait_for(lambda t: "Abort unzip" not in t)
        s.wait_for("2 file(s) unzipped successfully", timeout=60)
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 0)
        self.assertEqual(self.ws.read("C:\\OUT\\big.bin"), BIG)
        answers = [b[1] for b in self.ws.boxes()
                   if b[0] == "Abort unzip operation?"]
        self.assertEqual(answers, ["No"] * 6)

    def test_meter_percentage_rises_on_screen(self):
        s = self.start(env={"TARVIK_WRITE_DELAY_MS": "10"})
        s.keys("Enter")
        seen = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            screen = s.screen()
            if "unzipped successfully" in screen:
                break
            line = line_with(screen, "Unzipping big.bin")
            m = re.search(r"(\d+)%\s*[│|]?\s*$", line or "")
            if m and (not seen or seen[-1] != int(m.group(1))):
                seen.append(int(m.group(1)))
            time.sleep(0.05)
        # The meter moved on screen while the member was written, and never
        # went back.
        self.assertEqual(seen, sorted(seen), seen)
        self.assertGreaterEqual(len([p for p in seen if 0 < p < 100]), 2,
                                seen)
        s.wait_for("2 file(s) unzipped successfully")
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 0)

    def test_terminal_hung_up_mid_run_finishes_the_run(self):
        s = self.start(env={"TARVIK_WRITE_DELAY_MS": "10"})
        pid = s.pid()
        s.keys("Enter")
        s.wait_for("Unzipping big.bin")
        s.hang_up()
        deadline = time.monotonic() + 60
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists("/proc/%d" % pid))
        self.assertEqual(self.ws.read("C:\\OUT\\big.bin"), BIG)
        self.assertEqual(self.ws.read("C:\\OUT\\z.txt"), b"last\r\n")


@needs_tmux
class Questions(Base):
    def test_overwrite_questions_answered_by_letter_and_arrows(self):
        self.ws.put("C:\\OUT\\a.txt", b"old a")
        self.ws.put("C:\\OUT\\b.txt", b"old b")
        s = self.start()
        s.keys("Enter")
        s.wait_for("File C:\\OUT\\a.txt already exists.  Overwrite file?")
        s.keys("n")
        s.wait_for("File C:\\OUT\\b.txt already exists.")
        # Arrows move between the buttons; Enter takes the focused one. Each
        # press is followed by the hint it changes, so that no press is
        # made on a screen that has not caught up.
        for _ in range(3):
            hint = focused_hint(s.screen())
            if hint == "Yes":
                break
            s.keys("Left")
            s.wait_for(lambda t, h=hint: focused_hint(t) != h)
        s.wait_for("Enter: Yes")
        s.keys("Enter")
        s.wait_for("file(s) unzipped successfully")
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 1)
        self.assertEqual(self.ws.read("C:\\OUT\\a.txt"), b"old a")
        self.assertEqual(self.ws.read("C:\\OUT\\b.txt"), SMALL[1][1])
        answers = [b[1] for b in self.ws.boxes() if "already exists" in b[0]]
        self.assertEqual(answers, ["No", "Yes"])

    def test_cancel_by_letter_ends_the_run(self):
        self.ws.put("C:\\OUT\\a.txt", b"old a")
        s = self.start()
        s.keys("Enter")
        s.wait_for("already exists")
        s.keys("c")
        self.assertEqual(s.wait_done(), 1)
        self.assertIn("Unzip Aborted", s.screen())
        self.assertEqual(self.ws.read("C:\\OUT\\a.txt"), b"old a")


    def test_in_use_question_and_enter_takes_ok(self):
        # The running program itself is a member: the in-use question.
        ws = Workspace(SMALL + (("sample.exe", b"not me"),))
        self.addCleanup(ws.close)
        inside = ws.host("C:\\OUT\\sample.exe")
        os.makedirs(os.path.dirname(inside))
        shutil.copy(ws.exe, inside)
        ws.exe = inside
        self.ws = ws
        s = self.start()
        s.keys("Enter")
        screen = s.wait_for("is in use by the system.  Skipping ...")
        self.assertRegex(screen, r"< OK >\s+\[ Cancel \]")
        s.keys("Enter")
        s.wait_for("2 file(s) unzipped successfully")
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        self.finish(s, 1)
        with open(inside, "rb") as f:
            self.assertNotEqual(f.read(), b"not me")

    def test_question_before_the_dialog_answered_no_ends_the_program(self):
        ws = Workspace(SMALL)
        self.addCleanup(ws.close)
        subprocess.run([MKSFX, "-q", "--stub", SFX, "--warn-short-names",
                        "--folder", "C:\\OUT", ws.exe,
                        ws.inputs + os.sep],
                       check=True, timeout=60)
        s = Session(ws, env={"TARVIK_LFN": "0"})
        self.addCleanup(s.close)
        screen = s.wait_for("Continue anyway?")
        self.assertNotIn("┌", screen)  # no dialog yet
        self.assertIn("< Yes >", screen)
        s.keys("n")
        self.assertEqual(s.wait_done(), 1)
        self.assertFalse(os.path.exists(ws.host("C:\\OUT")))


@needs_tmux
class Boxes(Base):
    def test_help_and_about(self):
        s = self.start()
        s.keys("M-h")
        screen = s.wait_for("press the \"Unzip\"")
        self.assertIn("To unzip all files in sample.exe press", screen)
        self.assertIn("You can also unzip this file with a standard zip",
                      screen)
        for line in screen.split("\n"):
            self.assertLessEqual(len(line), 80)
        self.assertIn("< OK >", screen)
        s.keys("Enter")
        s.wait_for(lambda t: "╔" not in t)
        # In the folder field a letter is typed; outside it presses.
        s.keys("Tab", "a")
        screen = s.wait_for("version 1.0")
        self.assertIn("╔", screen)
        s.keys("Escape")  # Esc closes a plain message
        s.wait_for(lambda t: "╔" not in t)
        self.assertRegex(s.screen(), r"\[C:\\OUT\s+\]")
        self.finish(s, 1)
        texts = [b[0] for b in self.ws.boxes()]
        self.assertEqual(len(texts), 2)
        self.assertIn("press the \"Unzip\" button", texts[0])
        self.assertIn("version 1.0", texts[1])


# Runs argv[2:] as a job in the foreground process group of its own, as an
# interactive shell does, and waits through its stops.
JOB_PARENT = """
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[2], sys.argv[2:])
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(pid))
os.rename(sys.argv[1] + ".new", sys.argv[1])
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
os.tcsetpgrp(0, os.getpgrp())
sys.exit(os.waitstatus_to_exitcode(status))
"""


@needs_tmux
class Restoring(Base):
    def assert_restored(self, s):
        before, after = s.stty("before"), s.stty("after")
        self.assertEqual(before, after)
        for flag in ("icanon", "echo", "isig"):
            self.assertRegex(after, r"(^|\s)%s(\s|$)" % flag)
        self.assertEqual(s.display("#{cursor_flag} #{alternate_on}"), "1 0")

    def test_after_a_normal_exit(self):
        s = self.start()
        self.assertEqual(s.display("#{alternate_on}"), "1")
        self.finish(s, 1)
        self.assert_restored(s)

    def test_after_a_crash_signal(self):
        # Every signal that ends a program by default, a few of each kind.
        for sig in (signal.SIGTERM, signal.SIGSEGV, signal.SIGABRT,
                    signal.SIGUSR1, signal.SIGALRM, signal.SIGPIPE,
                    signal.SIGRTMIN + 3):
            with self.subTest(signal=getattr(sig, "name", sig)):
                s = self.start()
                os.kill(s.pid(), sig)
                self.assertEqual(s.wait_done(), 128 + sig)
                self.assert_restored(s)
                s.close()
                os.remove(s.donefile)
                os.remove(s.pidfile)


    def test_stop_gives_the_terminal_back_and_continue_takes_it_again(self):
        # A job-control parent of its own, so that the stop is not dropped
        # (a process group with no shell to return to is never stopped).
        childpid = os.path.join(self.ws.root, "childpid")
        s = self.start(prefix=(sys.executable, "-c", JOB_PARENT, childpid))
        deadline = time.monotonic() + 10
        while not os.path.exists(childpid) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(childpid) as f:
            pid = int(f.read())

        def state():
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0]

        os.kill(pid, signal.SIGTSTP)
        deadline = time.monotonic() + 10
        while state() != "T" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(state(), "T")
        self.assertEqual(s.display("#{cursor_flag} #{alternate_on}"), "1 0")
        os.kill(pid, signal.SIGCONT)
        deadline = time.monotonic() + 10
        while (s.display("#{alternate_on}") != "1"
               and time.monotonic() < deadline):
            time.sleep(0.05)
        # Redrawn whole, and taking keys again.
        s.wait_for(TITLE + " [sample.exe]")
        s.wait_for("Unzip To Folder")
        self.finish(s, 1)
        self.assert_restored(s)


class NoTerminal(Base):
    """Standard input is not a terminal: the scripted presenter answers,
    boxes go to standard error, and nothing ever waits."""

    def run_sfx(self, args=(), answers=None, env=None, code=0):
        extra = dict(env or {})
        if answers is not None:
            path = os.path.join(self.ws.root, "answers.txt")
            with open(path, "w") as f:
                f.write("".join(a + "\n" for a in answers))
            extra["TARVIK_ANSWERS"] = path
        if os.path.exists(self.ws.transcript):
            os.remove(self.ws.transcript)
        proc = subprocess.run([self.ws.exe, *args], env=self.ws.env(extra),
                              cwd=self.ws.root, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, code)
        return proc.stderr.decode("utf-8", "replace")

    def test_without_auto_the_dialog_closes_and_says_how(self):
        err = self.run_sfx(code=1)
        self.assertIn("/AUTO [folder]", err)
        self.assertFalse(os.path.exists(self.ws.host("C:\\OUT")))

    def test_auto_goes_through_and_keeps_existing_files(self):
        self.ws.put("C:\\OUT\\a.txt", b"old a")
        err = self.run_sfx(args=["/AUTO"], code=1)  # a.txt kept
        self.assertNotIn("/AUTO [folder]", err)
        self.assertEqual(self.ws.read("C:\\OUT\\a.txt"), b"old a")
        self.assertEqual(self.ws.read("C:\\OUT\\b.txt"), SMALL[1][1])
        boxes = boxes_of(err)
        self.assertEqual([(b[0], b[1]) for b in boxes],
                         [("File C:\\OUT\\a.txt already exists.  "
                           "Overwrite file?", "No")])

    def test_auto_with_a_folder(self):
        self.run_sfx(args=["/auto", "C:\\ELSE"])
        self.assertEqual(self.ws.read("C:\\ELSE\\a.txt"), SMALL[0][1])

    def test_questions_get_the_answer_that_loses_nothing(self):
        def in_use(ws):
            inside = ws.host("C:\\OUT\\sample.exe")
            os.makedirs(os.path.dirname(inside))
            shutil.copy(ws.exe, inside)
            ws.exe = inside

        def short_names(ws):
            subprocess.run([MKSFX, "-q", "--stub", SFX, "--warn-short-names",
                            "--folder", "C:\\OUT", ws.exe,
                            ws.inputs + os.sep],
                           check=True, timeout=60)

        cases = [
            # setup, environment, the box's text starts, its answer, the
            # exit code (a file in use is passed over)
            (in_use, {}, "File C:\\OUT\\sample.exe is in use", "OK", 1),
            (short_names, {"TARVIK_LFN": "0"}, "This file is intended", "Yes",
             0),
        ]
        for setup, env, text, answer, code in cases:
            with self.subTest(text=text):
                ws = Workspace(SMALL + (("sample.exe", b"not me"),))
                self.addCleanup(ws.close)
                setup(ws)
                self.ws = ws
                err = self.run_sfx(args=["/AUTO"], env=env, code=code)
                boxes = [b for b in boxes_of(err) if b[0].startswith(text)]
                self.assertEqual([b[1] for b in boxes], [answer])
                # The run went on (without long names, in upper case).
                names = [n.lower() for n in os.listdir(ws.host("C:\\OUT"))]
                self.assertIn("a.txt", names)

    def test_answers_file_edits_ticks_and_unzips(self):
        self.ws.put("C:\\BEST\\a.txt", b"old a")
        err = self.run_sfx(answers=["type 106 C:\\BEST", "check 102",
                                    "click 1", "OK", "click 2"])
        self.assertEqual(self.ws.read("C:\\BEST\\a.txt"), SMALL[0][1])
        self.assertEqual([(b[0], b[1]) for b in boxes_of(err)],
                         [("2 file(s) unzipped successfully", "OK")])
        self.assertNotIn("/AUTO [folder]", err)

    def test_answers_file_answers_overwrite_questions(self):
        self.ws.put("C:\\OUT\\a.txt", b"old a")
        self.ws.put("C:\\OUT\\b.txt", b"old b")
        err = self.run_sfx(answers=["click 1", "No", "Yes", "OK"], code=1)
        self.assertEqual(self.ws.read("C:\\OUT\\a.txt"), b"old a")
        self.assertEqual(self.ws.read("C:\\OUT\\b.txt"), SMALL[1][1])
        self.assertEqual([b[1] for b in boxes_of(err)],
                         ["No", "Yes", "OK"])

    def test_answers_file_aborts_a_long_unzip(self):
        ws = Workspace((("big.bin", BIG),))
        self.addCleanup(ws.close)
        self.ws = ws
        err = self.run_sfx(answers=["click 1", "caption-click after-write 3",
                                    "Yes"],
                           env={"TARVIK_WRITE_DELAY_MS": "2"}, code=2)
        boxes = boxes_of(err)
        self.assertEqual((boxes[0][0], boxes[0][1], boxes[0][2]),
                         ("Abort unzip operation?", "Yes", "Yes No*"))
        with open(ws.transcript, encoding="utf-8") as f:
            self.assertIn("[status] Unzip Aborted", f.read())

    def test_help_and_about_from_answers(self):
        err = self.run_sfx(answers=["click 104", "OK", "click 112", "OK"],
                           code=1)
        boxes = boxes_of(err)
        self.assertEqual(len(boxes), 2)
        self.assertIn("press the \"Unzip\" button", boxes[0][0])
        self.assertIn("version 1.0", boxes[1][0])

    def test_a_key_while_unzipping_without_answers_never_waits(self):
        # With AUTO and nobody to answer, a long run goes to its end.
        ws = Workspace((("big.bin", BIG[:100_000]),))
        self.addCleanup(ws.close)
        self.ws = ws
        self.run_sfx(args=["/AUTO"], env={"TARVIK_WRITE_DELAY_MS": "1"})
        self.assertEqual(ws.read("C:\\OUT\\big.bin"), BIG[:100_000])


if __name__ == "__main__":
    if sys.argv[1:] == ["cleanup"]:
        stop_all_servers()
    else:
        unittest.main()
