"""The Linux program on a desktop: the real tarvik-sfx with no terminal and
a display (Xvfb), operated as a person would with xdotool (keys through the
keyboard, clicks at screen positions) and read back through screenshots of
its windows and its transcript. Also the ways it falls back to the
scripted presenter: no display, a display that cannot be opened, no libX11.

Every wait is bounded by the event it waits for: a window that appears, a
line in the transcript, the program's exit.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

import sfxlib  # noqa: E402
from display import DEADLINE, Display, wait_for  # noqa: E402

SFX = os.environ.get("TV_SFX", "")
TITLE = "Tarvik Self-Extractor"
HAVE_X = all(shutil.which(t) for t in ("Xvfb", "xdotool", "import"))

# Colours of the dialog, as 0xRRGGBB.
FACE, WHITE, BLACK, SHADOW = 0xC0C0C0, 0xFFFFFF, 0x000000, 0x808080

# The template's rectangles in dialog units; with 6 x 13 base units a
# dialog unit is 6/4 pixels across and 13/8 down, as under Windows.
LAYOUT = {101: (6, 6, 162, 19), 105: (6, 27, 74, 8), 106: (6, 39, 162, 12),
          102: (6, 56, 161, 10), 1: (174, 6, 50, 14), 113: (174, 24, 50, 14),
          2: (174, 42, 50, 14), 104: (174, 78, 50, 14),
          112: (174, 60, 50, 14)}


def pixels_of(du):
    """Pixels of dialog units as Windows maps them: rounded (MulDiv)."""
    x, y, w, h = du
    return ((x * 6 + 2) // 4, (y * 13 + 4) // 8, (w * 6 + 2) // 4,
            (h * 13 + 4) // 8)


def needs_x(cls):
    return unittest.skipUnless(HAVE_X, "Xvfb or xdotool is not installed")(cls)


class X11:
    """The test's own connection, for what a window manager would send."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        pass

    Event._fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    @staticmethod
    def close_window(display, window):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                  ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(display.encode())
        assert d, "cannot open the display"
        ev = X11.Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
        x.XFlush(d)
        x.XCloseDisplay(d)


class Run:
    """One self-extractor in a temporary drive C:, started with a display
    and without a terminal."""

    def __init__(self, display, members, folder="C:\\OUT", args=(),
                 env=None, name="sample.exe"):
        self.display = display
        self.ws = sfxlib.Workspace(prefix="tarvik-x11-")
        self.root = self.ws.root
        self.exe = sfxlib.make_with_builder(self.ws.path(name), members,
                                            folder=folder, stub=SFX)
        self.transcript_path = self.ws.transcript
        self.env = self.ws.env(env, display=display)
        self.args = list(args)
        self.proc = None

    def start(self, command=None):
        self.proc = subprocess.Popen(
            (command or []) + [self.exe, *self.args], env=self.env,
            cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        return self

    def finish(self, timeout=DEADLINE):
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, err.decode("utf-8", "replace")

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        self.ws.close()

    def x(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env,
                              capture_output=True, text=True, timeout=30,
                              check=check).stdout

    def window(self, name):
        """The id of our window whose title is exactly name."""
        pid = str(self.proc.pid)

        def probe():
            if self.proc.poll() is not None:
                _, err = self.proc.communicate()
                raise AssertionError(
                    f"ended ({self.proc.returncode}) before window {name!r} "
                    f"appeared: {err.decode('utf-8', 'replace')}\n"
                    f"{self.transcript()}")
            out = self.x("search", "--all", "--onlyvisible", "--pid", pid, "--name",
                         "^" + name.replace("[", "\\[").replace("]", "\\]")
                         .replace(".", "\\.") + "$", check=False)
            ids = out.split()
            return ids[-1] if ids else None
        return int(wait_for(f"window {name!r}", probe))

    def gone(self, window):
        out = self.x("search", "--all", "--onlyvisible", "--pid", str(self.proc.pid),
                     "--name", ".", check=False)
        return str(window) not in out.split()

    def wait_gone(self, window):
        try:
            wait_for("the box to close", lambda: self.gone(window))
        except AssertionError:
            self.proc.kill()
            _, err = self.proc.communicate()
            raise AssertionError(
                f"window {window:#x} still there; the program said:\n"
                + err.decode("utf-8", "replace")[-3000:]
                + "\n" + self.transcript()[-1500:]) from None

    def geometry(self, window):
        out = self.x("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def key(self, window, *keys):
        self.x("windowfocus", "--sync", str(window))
        for k in keys:
            self.x("key", "--clearmodifiers", k)

    def type(self, window, text):
        self.x("windowfocus", "--sync", str(window))
        self.x("type", "--delay", "20", text)

    def click(self, window, x, y):
        wx, wy, _, _ = self.geometry(window)
        self.x("mousemove", "--sync", str(wx + x), str(wy + y), "click", "1")

    def transcript(self):
        if not os.path.exists(self.transcript_path):
            return ""
        with open(self.transcript_path, encoding="utf-8") as f:
            return f.read()

    def wait_transcript(self, text):
        return wait_for(repr(text), lambda: text in self.transcript())

    def boxes(self):
        """(text, answer) of every message box answered so far."""
        return [(b["text"], b["answer"]) for b in self.ws.boxes()]

    def screenshot(self, window, name):
        folder = os.environ.get("TV_X11_ARTIFACTS") or self.root
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        subprocess.run(["import", "-window", str(window), path],
                       env=self.env, check=True, timeout=60,
                       capture_output=True)
        return Picture(path)

    def host(self, dos_path):
        return self.ws.host(dos_path)

    def read(self, dos_path):
        return self.ws.read(dos_path)


class Picture:
    """A screenshot's pixels as 0xRRGGBB values."""

    def __init__(self, path):
        self.path = path
        size = subprocess.run(["identify", "-format", "%w %h", path],
                              capture_output=True, text=True, check=True,
                              timeout=60).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"],
                             capture_output=True, check=True,
                             timeout=60).stdout
        self.raw = raw

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return (self.raw[i] << 16) | (self.raw[i + 1] << 8) | self.raw[i + 2]

    def dark_in(self, x, y, w, h):
        """How many pixels of a rectangle are darker than the face."""
        return sum(1 for yy in range(y, y + h) for xx in range(x, x + w)
                   if self.at(xx, yy) in (BLACK, SHADOW))


MEMBERS = [("a.txt", b"one\n"), ("b.txt", b"two\n" * 1000)]


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def run_sfx(self, members=MEMBERS, **kw):
        run = Run(self.display.name, members, **kw).start()
        self.addCleanup(run.close)
        return run

    def dialog(self, run):
        return run.window(f"{TITLE} [sample.exe]")

    def box(self, run):
        return run.window(TITLE)

    def assert_unzipped(self, run, folder="C:\\OUT"):
        for name, data in MEMBERS:
            self.assertEqual(run.read(folder + "\\" + name), data)


@needs_x
class Window(Base):
    def test_dialog_appears_with_caption_class_and_fixed_size(self):
        run = self.run_sfx()
        w = self.dialog(run)
        # The client area of 230 x 114 dialog units, centred on the screen.
        x, y, width, height = run.geometry(w)
        self.assertEqual((width, height), (345, 185))
        self.assertLess(abs((x + width // 2) - 512), 20)
        self.assertLess(abs((y + height // 2) - 384), 30)
        found = run.x("search", "--classname", "^tarvik-sfx$").split()
        self.assertIn(str(w), found)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 1)

    def test_at_rest_every_control_stands_in_its_rectangle(self):
        run = self.run_sfx()
        w = self.dialog(run)
        run.wait_transcript("[dialog] open")
        pic = wait_for("the painted dialog", lambda: (
            lambda p: p if p.at(5, 5) == FACE else None)(
                run.screenshot(w, "x11-dialog-at-rest")))
        check_layout(self, pic, 0, 0)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 1)

    def test_window_manager_close_ends_the_program(self):
        run = self.run_sfx()
        w = self.dialog(run)
        X11.close_window(self.display.name, w)
        rc, _ = run.finish()
        self.assertEqual(rc, 1)
        self.assertIn("[dialog] end", run.transcript())
        self.assertFalse(os.path.exists(run.host("C:\\OUT")))


def check_layout(test, pic, ox, oy):
    """The frames Windows draws, at the template's rectangles in pixels
    from the client origin (ox, oy): the default button's black frame, the
    raised push buttons, the sunken edit field and check box, and ink in
    every label."""
    def px(x, y):
        return pic.at(ox + x, oy + y)
    for cid in (113, 2, 104, 112):
        x, y, w, h = pixels_of(LAYOUT[cid])
        mid = y + h // 2
        test.assertEqual(px(x, mid), WHITE, cid)
        test.assertEqual(px(x + w - 1, mid), BLACK, cid)
        test.assertEqual(px(x + w - 2, mid), SHADOW, cid)
        test.assertEqual(px(x - 1, mid), FACE, cid)
        test.assertEqual(px(x + w, mid), FACE, cid)
        test.assertGreater(pic.dark_in(ox + x + 4, oy + y + 4, w - 8, h - 8),
                           15, cid)
    x, y, w, h = pixels_of(LAYOUT[1])
    test.assertEqual(px(x, y + h // 2), BLACK)  # the default frame
    test.assertEqual(px(x + 1, y + h // 2), WHITE)
    test.assertEqual(px(x + w - 1, y + h // 2), BLACK)
    x, y, w, h = pixels_of(LAYOUT[106])
    test.assertEqual(px(x, y + h // 2), SHADOW)
    test.assertEqual(px(x + 1, y + h // 2), BLACK)
    test.assertEqual(px(x + w - 1, y + h // 2), WHITE)
    test.assertEqual(px(x + w - 4, y + h // 2), WHITE)
    test.assertEqual(px(x - 1, y + h // 2), FACE)
    x, y, w, h = pixels_of(LAYOUT[102])
    top = y + (h - 13) // 2
    test.assertEqual(px(x, top + 6), SHADOW)
    test.assertEqual(px(x + 1, top + 6), BLACK)
    test.assertEqual(px(x + 6, top + 6), WHITE)
    for cid in (101, 105, 102):
        x, y, w, h = pixels_of(LAYOUT[cid])
        test.assertGreater(pic.dark_in(ox + x + (16 if cid == 102 else 0),
                                       oy + y, w // 2, h), 20, cid)


@needs_x
class Keys(Base):
    def test_enter_unzips_and_escape_closes(self):
        run = self.run_sfx()
        w = self.dialog(run)
        run.key(w, "Return")
        b = self.box(run)
        run.key(b, "Return")
        run.wait_gone(b)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 0)
        self.assertEqual(run.boxes(),
                         [("2 file(s) unzipped successfully", "OK")])
        self.assert_unzipped(run)

    def test_tab_order(self):
        # From the folder field: Tab moves through the tab stops in
        # template order (the hidden run box left out), Help before About;
        # Shift+Tab goes back. Enter on a button presses it.
        help_text = "To unzip all files in sample.exe press"
        # The exit code: 0 after the Unzip, 1 when nothing was unzipped.
        cases = [
            (["Tab", "Tab"], "2 file(s) unzipped successfully", 0),
            (["Tab", "Tab", "Tab"], "Tarvik not found on your system.", 1),
            (["Tab"] * 5, help_text, 1),
            (["shift+Tab"], "Tarvik Self-Extractor", 1),  # About
            (["shift+Tab", "shift+Tab"], help_text, 1),
        ]
        for keys, text, code in cases:
            with self.subTest(keys=keys):
                run = self.run_sfx()
                w = self.dialog(run)
                run.key(w, *keys, "Return")
                b = self.box(run)
                run.key(b, "Return")
                run.wait_gone(b)
                run.key(w, "Escape")
                self.assertEqual(run.finish()[0], code)
                boxes = run.boxes()
                self.assertEqual(len(boxes), 1, boxes)
                self.assertIn(text, boxes[0][0])

    def test_tab_to_close_and_enter_ends(self):
        run = self.run_sfx()
        w = self.dialog(run)
        run.key(w, "Tab", "Tab", "Tab", "Tab", "Return")
        self.assertEqual(run.finish()[0], 1)
        self.assertEqual(run.boxes(), [])

    def test_alt_o_ticks_the_overwrite_box(self):
        run = self.run_sfx()
        os.makedirs(run.host("C:\\OUT"))
        with open(run.host("C:\\OUT\\a.txt"), "wb") as f:
            f.write(b"old")
        w = self.dialog(run)
        box = pixels_of(LAYOUT[102])
        top = box[1] + (box[3] - 13) // 2
        before = run.screenshot(w, "x11-before-alt-o")
        run.key(w, "alt+o")
        ticked = wait_for("the tick", lambda: (lambda p: p if p.dark_in(
            box[0] + 2, top + 2, 9, 9) > 5 else None)(
                run.screenshot(w, "x11-after-alt-o")))
        self.assertEqual(before.dark_in(box[0] + 2, top + 2, 9, 9), 0)
        self.assertTrue(ticked)
        run.key(w, "alt+u")
        b = self.box(run)
        run.key(b, "Return")
        run.wait_gone(b)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 0)
        # Ticked: no overwrite question, the old file replaced.
        self.assertEqual(run.boxes(),
                         [("2 file(s) unzipped successfully", "OK")])
        self.assert_unzipped(run)

    def test_typing_and_editing_the_folder(self):
        run = self.run_sfx()
        w = self.dialog(run)
        # The field starts focused with its text selected: typing replaces
        # it; BackSpace, Home, Delete and End edit it.
        run.type(w, "XC:\\NEWW")
        run.key(w, "BackSpace", "Home", "Delete", "End", "Return")
        b = self.box(run)
        run.key(b, "Return")
        run.wait_gone(b)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 0)
        self.assert_unzipped(run, "C:\\NEW")


@needs_x
class Clicks(Base):
    def centre(self, cid):
        x, y, w, h = pixels_of(LAYOUT[cid])
        return x + w // 2, y + h // 2

    def test_click_on_unzip_unzips(self):
        run = self.run_sfx()
        w = self.dialog(run)
        run.click(w, *self.centre(1))
        b = self.box(run)
        # The box's own OK button, clicked where it is drawn.
        _, _, bw, bh = run.geometry(b)
        run.click(b, bw // 2, bh - 12 - 11)
        run.wait_gone(b)
        run.click(w, *self.centre(2))
        self.assertEqual(run.finish()[0], 0)
        self.assertEqual(run.boxes(),
                         [("2 file(s) unzipped successfully", "OK")])
        self.assert_unzipped(run)

    def test_click_on_the_check_box_and_on_help(self):
        run = self.run_sfx()
        w = self.dialog(run)
        x, y, _, h = pixels_of(LAYOUT[102])
        run.click(w, x + 6, y + h // 2)
        box = wait_for("the tick", lambda: (lambda p: p if p.dark_in(
            x + 2, y + (h - 13) // 2 + 2, 9, 9) > 5 else None)(
                run.screenshot(w, "x11-clicked-box")))
        self.assertTrue(box)
        run.click(w, *self.centre(104))
        b = self.box(run)
        pic = run.screenshot(b, "x11-help-box")
        self.assertGreater(pic.dark_in(0, 0, pic.width, pic.height // 2),
                           200)
        run.key(b, "Escape")  # Esc closes a box with OK alone
        run.wait_gone(b)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 1)
        self.assertIn("press the \"Unzip\" button", run.boxes()[0][0])


SLOW = [("big%d.bin" % i, bytes(range(256)) * 256) for i in range(6)]


@needs_x
class Running(Base):
    def test_key_during_a_run_asks_and_no_goes_on(self):
        run = self.run_sfx(SLOW, env={"TARVIK_WRITE_DELAY_MS": "40"})
        w = self.dialog(run)
        run.key(w, "Return")
        run.wait_transcript("[status] Unzipping")
        run.key(w, "x")
        b = self.box(run)
        pic = run.screenshot(b, "x11-abort-question")
        self.assertGreater(pic.width, 150)
        run.key(b, "Return")  # No is the default
        run.wait_gone(b)
        run.wait_transcript("[status] 6 file(s) unzipped successfully")
        b = self.box(run)
        run.key(b, "Return")
        run.wait_gone(b)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 0)
        self.assertEqual(run.boxes(), [
            ("Abort unzip operation?", "No"),
            ("6 file(s) unzipped successfully", "OK")])
        for name, data in SLOW:
            self.assertEqual(run.read("C:\\OUT\\" + name), data)

    def test_auto_shows_the_dialog_while_it_unzips(self):
        run = self.run_sfx(SLOW, args=["/AUTO"],
                           env={"TARVIK_WRITE_DELAY_MS": "40"})
        self.dialog(run)  # the window stands while the files are written
        self.assertEqual(run.finish(timeout=60)[0], 0)
        self.assertEqual(run.boxes(), [])
        for name, data in SLOW:
            self.assertEqual(run.read("C:\\OUT\\" + name), data)


@needs_x
class Fallback(Base):
    """Without a usable display the scripted presenter answers, as with no
    terminal: the dialog closes at once with a hint on standard error."""

    HINT = "no terminal to show the dialog"

    def scripted(self, run, command=None):
        run.start(command)
        rc, err = run.finish()
        self.assertEqual(rc, 1)  # the dialog closed: nothing unzipped
        self.assertIn(self.HINT, err)
        self.assertIn("[dialog] nothing left to do: close", run.transcript())

    def test_no_display(self):
        run = Run(None, MEMBERS)
        self.addCleanup(run.close)
        self.scripted(run)

    def test_a_display_that_cannot_be_opened(self):
        run = Run(":87", MEMBERS)  # nothing listens there
        self.addCleanup(run.close)
        self.scripted(run)

    def test_the_stub_does_not_link_libx11(self):
        out = subprocess.run(["readelf", "-d", SFX], capture_output=True,
                             text=True, check=True, timeout=60).stdout
        needed = [line for line in out.split("\n") if "(NEEDED)" in line]
        self.assertTrue(needed)
        self.assertFalse([n for n in needed if "X11" in n or "xcb" in n])

    def test_libx11_absent(self):
        # A loader path without libX11: the library's file is hidden in a
        # mount namespace of the run's own (needs the right to make one).
        lib = subprocess.run(
            ["sh", "-c", "ldconfig -p | grep -m1 'libX11.so.6 '"],
            capture_output=True, text=True, timeout=60).stdout
        path = lib.split("=> ")[-1].strip()
        probe = subprocess.run(
            ["unshare", "--mount", "sh", "-c",
             f"mount --bind /dev/null {path}"], capture_output=True,
            timeout=60)
        if not path or probe.returncode != 0:
            self.skipTest("cannot make a mount namespace here")
        run = Run(self.display.name, MEMBERS)
        self.addCleanup(run.close)
        self.scripted(run, ["unshare", "--mount", "sh", "-c",
                            f"mount --bind /dev/null {path} && "
                            "exec \"$0\" \"$@\""])


if __name__ == "__main__":
    unittest.main()
