"""The Windows stub under Wine with its real dialog: the scenarios of a user.

Run by ctest after `winelib.py setup` has made this run's Wine prefix
(TV_WINE_PREFIX); TV_WIN_BIN names the folder of the cross-built programs.
Each scenario skips itself when Wine, Xvfb or the programs are missing.
By hand:
    TV_WIN_BIN=build/windows/bin TV_WINE_PREFIX=/tmp/tvwine/prefix \\
        python3 tests/wine/winelib.py setup
    TV_WIN_BIN=build/windows/bin TV_WINE_PREFIX=/tmp/tvwine/prefix \\
        python3 -m unittest -v tests/wine/test_scenarios.py -k test_2
"""

import io
import os
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import sfxlib  # noqa: E402
import winelib  # noqa: E402
from winelib import parse_box, parse_dialog, wine_path  # noqa: E402

TITLE = "Tarvik Self-Extractor"
TEMPLATE_IDS = [101, 105, 106, 102, 111, 1, 113, 2, 104, 112, 103, 109, 201]
# The main dialog's controls in dialog units (x, y, width, height).
LAYOUT = {101: (6, 6, 162, 19), 105: (6, 27, 74, 8), 106: (6, 39, 162, 12),
          102: (6, 56, 161, 10), 111: (6, 70, 166, 10), 1: (174, 6, 50, 14),
          113: (174, 24, 50, 14), 2: (174, 42, 50, 14),
          104: (174, 78, 50, 14), 112: (174, 60, 50, 14),
          103: (17, 82, 153, 8), 109: (0, 101, 230, 8),
          201: (6, 98, 218, 12)}
DIALOG_SIZE = (230, 114)
VK_RETURN = "0x0D"


def stub():
    return winelib.program("tarvik-sfx.exe")


def zip_of(members):
    """(name, data, method, date_time) members, in this order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method, when in members:
            info = zipfile.ZipInfo(name, when)
            info.compress_type = method
            z.writestr(info, data)
    return buf.getvalue()


def make_sfx(path, members, config=("", "", "", ""), options=0, force=False):
    """A self-extractor of the Windows stub over the given members, made by
    the builder (TV_MKSFX) as a user would; without it, by the test
    helper that assembles one by hand."""
    archive = zip_of(members)
    mksfx = os.environ.get("TV_MKSFX")
    if mksfx and os.path.isfile(mksfx):
        source = path + ".zip"
        with open(source, "wb") as f:
            f.write(archive)
        folder, command, _, message = config
        args = [mksfx, "-q", "--stub", stub()] + (["--force"] if force else [])
        for flag, text in (("--folder", folder), ("--run", command),
                           ("--message", message)):
            if text:
                args += [flag, text]
        for bit, flag in ((sfxlib.OPT_OVERWRITE_DEFAULT, "--overwrite"),
                          (sfxlib.OPT_3D_CONTROLS, "--3d"),
                          (sfxlib.OPT_WARN_NO_LONG_NAMES,
                           "--warn-short-names")):
            if options & bit:
                args.append(flag)
        subprocess.run(args + [path, source], check=True, timeout=120)
        return path
    sfx = sfxlib.build(archive=archive, config=config, options=options,
                       stub=stub(), crc=False)
    sfx.set_field(sfxlib.OFF_TOTAL, sum(len(m[1]) for m in members))
    sfx.reseal()
    return sfx.write(path)


def noise(n, seed):
    """Bytes that deflate does not shrink much."""
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


class WineScenario(unittest.TestCase):
    def setUp(self):
        missing = winelib.missing_tools() + winelib.missing_programs()
        if missing or not os.environ.get("TV_WINE_PREFIX") or not \
                os.path.isdir(os.environ["TV_WINE_PREFIX"]):
            self.skipTest("needs " + (" ".join(missing) or "a Wine prefix"))
        self.s = winelib.Session(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.s.close)
        self.work = self.s.work

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def dialog(self, timeout=20000):
        rc, out = self.s.driver("wait-dialog", str(timeout))
        self.assertEqual(rc, 0, f"the dialog did not appear; the driver "
                         f"said {out!r}")
        return parse_dialog(out)

    def box(self, answer, timeout=20000):
        rc, out = self.s.driver("box", answer, str(timeout))
        self.assertEqual(rc, 0, f"no message box to answer {answer}; the "
                         f"driver said {out!r}")
        return parse_box(out)

    def assert_ends(self, proc, timeout=60, code=0):
        """The stub ends within the timeout with the exit code: 0 when
        everything was unzipped, 1 when not everything (or nothing) was, 2
        when the run stopped."""
        rc = self.s.wait_exit(proc, timeout)
        self.assertEqual(rc, code, f"the stub did not end with exit code {code} "
                         f"(exit code {rc}, None: still running after "
                         f"{timeout} s); standard error:\n"
                         f"{self.s.said(proc)}")

    def record(self, path, timeout=20):
        """The lines the recorder wrote, once a whole record is there (it
        creates the file, then writes the record in one piece)."""
        deadline = time.monotonic() + timeout
        text = None
        while time.monotonic() < deadline:
            try:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except FileNotFoundError:
                text = None
            if text and "\ncwd: " in text and text.endswith("\n"):
                return text.split("\n")
            time.sleep(0.1)
        self.fail(f"the started program left no whole record in {path} "
                  f"within {timeout} s: {text!r}")

    def control(self, info, cid):
        return next(c for c in info["controls"] if c["id"] == cid)


class Scenarios(WineScenario):
    def test_1_auto_extracts_mixed_archive(self):
        when = (2021, 3, 4, 5, 6, 8)
        members = [
            ("readme.txt", b"stored text\r\n", zipfile.ZIP_STORED, when),
            ("docs/guide.txt", b"deflated line\r\n" * 500,
             zipfile.ZIP_DEFLATED, (2019, 12, 31, 23, 59, 58)),
            ("docs/deep/er/data.bin", noise(70000, 7), zipfile.ZIP_DEFLATED,
             when),
            ("docs/empty.txt", b"", zipfile.ZIP_STORED, when),
        ]
        sfx = make_sfx(self.path("auto.exe"), members)
        out = self.path("out")
        proc = self.s.start(sfx, "/AUTO", wine_path(out))
        # No success box in AUTO mode: the dialog closes by itself.
        self.assert_ends(proc)
        for name, data, _, stamp in members:
            target = os.path.join(out, *name.split("/"))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), data, name)
            expected = time.mktime(stamp + (0, 0, -1))
            self.assertEqual(os.stat(target).st_mtime, expected, name)

    def test_2_interactive_unzip_then_enter_closes(self):
        sfx = make_sfx(self.path("inter.exe"), [
            ("a.txt", b"one", zipfile.ZIP_STORED, (2020, 1, 1, 0, 0, 0)),
            ("b/c.txt", b"two" * 100, zipfile.ZIP_DEFLATED,
             (2020, 1, 1, 0, 0, 0))])
        proc = self.s.start(sfx)
        info = self.dialog()
        self.assertEqual(info["caption"], f"{TITLE} [inter.exe]")
        self.assertEqual([c["id"] for c in info["controls"]], TEMPLATE_IDS)
        self.assertEqual(
            self.control(info, 101)["text"],
            "To unzip all files in inter.exe to the specified folder press "
            "the Unzip button.")
        _, temp = self.s.driver("env", "TEMP")
        self.assertEqual(self.control(info, 106)["text"], temp.strip())
        # Every control where the template places it: dialog units scaled
        # by the dialog's own units (its client area is 230 x 114 of them).
        _, out = self.s.driver("dump")
        client = next(line for line in out.split("\n")
                      if line.startswith("client: ")).split()[1:]
        sx = int(client[0]) / DIALOG_SIZE[0]
        sy = int(client[1]) / DIALOG_SIZE[1]
        for cid, (x, y, w, h) in LAYOUT.items():
            c = self.control(info, cid)
            expected = (x * sx, y * sy, w * sx, h * sy)
            for got, want in zip((c["x"], c["y"], c["w"], c["h"]), expected):
                self.assertLessEqual(abs(got - want), 1.0, (cid, c))
        meter, status = self.control(info, 201), self.control(info, 109)
        self.assertFalse(meter["visible"])
        self.assertTrue(status["visible"])
        self.assertLess(meter["y"], status["y"] + status["h"])
        self.assertLess(status["y"], meter["y"] + meter["h"])
        self.assertFalse(self.control(info, 111)["visible"])  # no command
        self.s.screenshot("dialog-at-rest", info["window"])

        out = self.path("edited")
        self.assertEqual(self.s.driver("type", "106", wine_path(out))[0], 0)
        self.assertEqual(self.s.driver("set-check", "102", "1")[0], 0)
        self.assertEqual(self.s.driver("click", "1")[0], 0)
        box = self.box("-")
        self.s.screenshot("message-box", box["window"])
        self.assertEqual(self.box("OK")["text"],
                         "2 file(s) unzipped successfully")
        self.assertEqual((box["owner"], box["buttons"]), ("dialog", "OK*"))
        info = self.dialog()
        self.assertEqual(self.control(info, 109)["text"],
                         "2 file(s) unzipped successfully")
        self.assertEqual(self.control(info, 2)["kind"], "default-button")
        with open(os.path.join(out, "b", "c.txt"), "rb") as f:
            self.assertEqual(f.read(), b"two" * 100)
        # Enter now presses Close, not Unzip.
        self.s.driver("key", VK_RETURN)
        self.assertEqual(self.s.driver("wait-gone", "10000")[0], 0)
        self.assert_ends(proc)

    def test_3_overwrite_question_yes_no_cancel(self):
        stamp = (2020, 6, 1, 12, 0, 0)
        members = [(n, n.encode() * 3, zipfile.ZIP_DEFLATED, stamp)
                   for n in ("first.txt", "second.txt", "third.txt")]
        sfx = make_sfx(self.path("over.exe"), members)
        out = self.path("out")
        self.assert_ends(self.s.start(sfx, "/AUTO", wine_path(out)))
        for name, _, _, _ in members:
            with open(os.path.join(out, name), "wb") as f:
                f.write(b"old")
        proc = self.s.start(sfx, "/AUTO", wine_path(out))
        answers = []
        for answer in ("Yes", "No", "Cancel"):
            box = self.box(answer)
            answers.append(box)
            self.assertEqual(box["buttons"].replace("*", ""),
                             "Yes No Cancel")
            self.assertEqual(box["owner"], "dialog")
        for box, (name, _, _, _) in zip(answers, members):
            self.assertEqual(
                box["text"], f"File {wine_path(os.path.join(out, name))} "
                "already exists.  Overwrite file?")
        # Cancel ends the run; the dialog reports it and closes, no box.
        self.assertEqual(self.s.driver("no-box", "1500")[0], 0)
        self.assert_ends(proc, code=1)
        contents = []
        for name, _, _, _ in members:
            with open(os.path.join(out, name), "rb") as f:
                contents.append(f.read())
        self.assertEqual(contents, [b"first.txt" * 3, b"old", b"old"])

    def test_4_long_extraction_meter_and_abort_by_click(self):
        members = [(f"big{i}.bin", noise(300000, i), zipfile.ZIP_DEFLATED,
                    (2020, 1, 1, 0, 0, 0)) for i in range(3)]
        sfx = make_sfx(self.path("long.exe"), members)
        out = self.path("out")
        proc = self.s.start(sfx, "/AUTO", wine_path(out),
                            env={"TARVIK_WRITE_DELAY_MS": "40"})
        self.dialog()
        self.assertEqual(self.s.driver("wait-visible", "201", "20000")[0], 0,
                         "the meter did not replace the status line")
        info = self.dialog()
        self.assertFalse(self.control(info, 109)["visible"])
        time.sleep(1.0)
        self.s.screenshot("meter", info["window"])
        rc, point = self.s.driver("caption-point")
        self.assertEqual(rc, 0)
        x, y = (int(v) for v in point.split())
        self.s.click_screen(x, y)
        box = self.box("-")
        self.assertEqual(box["text"], "Abort unzip operation?")
        self.assertEqual((box["icon"], box["buttons"]), ("question", "Yes No*"))
        self.s.screenshot("abort-question", box["window"])
        self.box("Yes")
        self.assertEqual(self.s.driver("wait-gone", "20000")[0], 0)
        self.assert_ends(proc, code=2)
        self.assertFalse(os.path.exists(os.path.join(out, "big2.bin")),
                         "the run was not stopped")

    def test_4_key_press_asks_and_no_goes_on(self):
        members = [(f"part{i}.bin", noise(120000, 10 + i),
                    zipfile.ZIP_DEFLATED, (2020, 1, 1, 0, 0, 0))
                   for i in range(2)]
        sfx = make_sfx(self.path("keys.exe"), members)
        out = self.path("out")
        proc = self.s.start(sfx, "/AUTO", wine_path(out),
                            env={"TARVIK_WRITE_DELAY_MS": "40"})
        self.assertEqual(self.s.driver("wait-visible", "201", "20000")[0], 0)
        self.s.driver("key", "0x41")  # the A key, in the field with focus
        box = self.box("No")
        self.assertEqual(box["text"], "Abort unzip operation?")
        # No goes on, the key typed nothing, and AUTO closes after the run.
        rc, dump = self.s.driver("dump")
        if rc == 0:  # the run may already have ended
            self.assertEqual(self.control(parse_dialog(dump), 106)["text"],
                             wine_path(out))
        self.assert_ends(proc, 120)
        for name, data, _, _ in members:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def long_run(self, name):
        """A slowed run started by a real mouse click on Unzip."""
        members = [(f"part{i}.bin", noise(200000, 20 + i),
                    zipfile.ZIP_DEFLATED, (2020, 1, 1, 0, 0, 0))
                   for i in range(2)]
        sfx = make_sfx(self.path(name + ".exe"), members,
                       config=(wine_path(self.path("out")), "", "", ""))
        proc = self.s.start(sfx, env={"TARVIK_WRITE_DELAY_MS": "40"})
        self.dialog()
        rc, point = self.s.driver("item-point", "1")
        self.assertEqual(rc, 0)
        x, y = (int(v) for v in point.split())
        self.s.click_screen(x, y)
        self.assertEqual(self.s.driver("wait-visible", "201", "20000")[0], 0)
        return proc, members

    def finish_long_run(self, proc, members):
        self.assertEqual(self.box("OK")["text"],
                         "2 file(s) unzipped successfully")
        self.s.driver("key", VK_RETURN)  # Close, the default after a run
        self.assertEqual(self.s.driver("wait-gone", "10000")[0], 0)
        self.assert_ends(proc)
        for name, data, _, _ in members:
            with open(self.path("out", name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_4_click_on_unzip_then_a_key_asks(self):
        proc, members = self.long_run("clicked")
        # The disabled Unzip button handed its focus to Close.
        rc, focus = self.s.driver("focus")
        self.assertEqual((rc, focus.strip()), (0, "2"))
        self.s.key_screen("Escape")
        box = self.box("No")
        self.assertEqual(box["text"], "Abort unzip operation?")
        self.finish_long_run(proc, members)

    def test_4_alt_f4_during_a_run_asks(self):
        proc, members = self.long_run("altf4")
        self.s.key_screen("alt+F4")
        box = self.box("No")
        self.assertEqual(box["text"], "Abort unzip operation?")
        # The dialog is still there, and the run goes on to its end.
        self.assertEqual(self.s.driver("dump")[0], 0)
        self.finish_long_run(proc, members)

    def test_4_many_small_files_move_the_meter_on_screen(self):
        # Small members, each a few full writes: the meter's done part and
        # the name it shows must change on screen while the run goes on,
        # not only at its end.
        members = [(f"f{i:03d}.bin", noise(6144, 100 + i),
                    zipfile.ZIP_DEFLATED, (2020, 1, 1, 0, 0, 0))
                   for i in range(240)]
        sfx = make_sfx(self.path("small.exe"), members)
        out = self.path("out")
        proc = self.s.start(sfx, "/AUTO", wine_path(out),
                            env={"TARVIK_WRITE_DELAY_MS": "10"})
        self.assertEqual(self.s.driver("wait-visible", "201", "20000")[0], 0)
        seen = []
        for moment in range(3):
            time.sleep(1.5)
            rc, shown = self.s.driver("meter")
            self.assertEqual(rc, 0, shown)
            info = self.dialog()
            self.s.screenshot(f"small-files-{moment}", info["window"])
            lines = dict(line.split(": ", 1)
                         for line in shown.strip().split("\n"))
            seen.append((int(lines["done"].split()[0]), lines["pixels"]))
        self.assertLess(seen[0][0], seen[-1][0],
                        f"the done part did not grow: {seen}")
        self.assertEqual(len({p for _, p in seen}), len(seen),
                         f"the meter looked the same twice: {seen}")
        self.assert_ends(proc, 120)
        for name, data, _, _ in members:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_5_command_runs_in_unzip_folder_or_reports_failure(self):
        rec = self.path("rec")
        os.makedirs(rec)
        shutil.copy(winelib.program("tarvik-wine-recorder.exe"),
                    os.path.join(rec, "tvrec.exe"))
        command = wine_path(os.path.join(rec, "tvrec.exe")) + " hello"
        self.assertLessEqual(len(command), 99)
        sfx = make_sfx(self.path("run.exe"),
                       [("x.txt", b"x", zipfile.ZIP_STORED,
                         (2020, 1, 1, 0, 0, 0))], config=("", command, "", ""))
        out = self.path("out")
        proc = self.s.start(sfx, "/AUTO", wine_path(out),
                            env={"TVRECORD_DIR": wine_path(rec)})
        self.assert_ends(proc)
        lines = self.record(os.path.join(rec, "record.txt"))
        self.assertEqual(lines[0], "cmdline: " + command)
        self.assertEqual(lines[1].lower(), "cwd: " + wine_path(out).lower())

        missing = wine_path(self.path("nowhere", "nothing.exe"))
        sfx = make_sfx(self.path("bad.exe"),
                       [("y.txt", b"y", zipfile.ZIP_STORED,
                         (2020, 1, 1, 0, 0, 0))], config=("", missing, "", ""))
        proc = self.s.start(sfx, "/AUTO", wine_path(self.path("out2")))
        box = self.box("OK")
        self.assertEqual(box["text"], f"Error running command {missing}\n\n"
                         "The program is not there.")
        self.assert_ends(proc, code=2)

    def test_6_run_tarvik_through_win_ini(self):
        rec = self.path("util")
        os.makedirs(rec)
        utility = os.path.join(rec, "TARVIK.EXE")
        shutil.copy(winelib.program("tarvik-wine-recorder.exe"), utility)
        sfx = make_sfx(self.path("launch-me.exe"),
                       [("x.txt", b"x", zipfile.ZIP_STORED,
                         (2020, 1, 1, 0, 0, 0))])
        self.addCleanup(self.s.driver, "profile-set", "extensions", "zip", "-")
        self.assertEqual(self.s.driver("profile-set", "extensions", "zip",
                                       wine_path(utility) + " ^.zip")[0], 0)
        env = {"TVRECORD_DIR": wine_path(rec)}
        proc = self.s.start(sfx, env=env)
        self.dialog()
        self.s.driver("click", "113")
        self.assertEqual(self.s.driver("wait-gone", "20000")[0], 0)
        self.assert_ends(proc, code=1)
        _, short = self.s.driver("short-path", wine_path(sfx))
        first = self.record(os.path.join(rec, "record.txt"))[0]
        self.assertEqual(first,
                         f"cmdline: {wine_path(utility)} {short.strip()}")

        # Without the association: the not-found message, the dialog stays.
        self.assertEqual(self.s.driver("profile-set", "extensions", "zip",
                                       "-")[0], 0)
        proc = self.s.start(sfx, env=env)
        self.dialog()
        self.s.driver("click", "113")
        box = self.box("OK")
        self.assertTrue(box["text"].startswith(
            "Tarvik not found on your system.\n\n"), box["text"])
        self.dialog(5000)
        self.s.driver("click", "2")
        self.assertEqual(self.s.driver("wait-gone", "10000")[0], 0)
        self.assert_ends(proc, code=1)

    def test_7_damaged_file_one_header_corrupt_box(self):
        sfx = sfxlib.build(members=[("x.txt", b"x")], config=("", "", "", ""),
                           stub=stub(), crc=True)
        sfx.data[sfx.config_at] ^= 0x55  # a byte the image CRC covers
        path = sfx.write(self.path("damaged.exe"))
        proc = self.s.start(path)
        box = self.box("OK")
        self.assertEqual(box, {**box, "owner": "none", "caption": TITLE,
                               "icon": "hand", "buttons": "OK*",
                               "text": sfxlib.HEADER_CORRUPT})
        self.assertEqual(self.s.driver("no-box", "2000")[0], 0)
        self.assert_ends(proc, 30, code=2)


    def test_8_device_names_never_open_a_device(self):
        stamp = (2020, 1, 1, 0, 0, 0)
        sfx = make_sfx(self.path("dev.exe"), [
            ("ok.txt", b"fine", zipfile.ZIP_STORED, stamp),
            ("sub/Aux.txt", b"to a device?", zipfile.ZIP_STORED, stamp)],
            force=True)  # as a builder that does not look would make it
        out = self.path("out")
        proc = self.s.start(sfx, "/AUTO", wine_path(out))
        box = self.box("OK")
        target = wine_path(os.path.join(out, "sub", "Aux.txt"))
        self.assertEqual((box["text"], box["icon"]),
                         (f"Can't create output file: {target}", "hand"))
        self.assert_ends(proc, code=2)
        with open(os.path.join(out, "ok.txt"), "rb") as f:
            self.assertEqual(f.read(), b"fine")

    def test_9_without_long_names_asks_and_uses_plain_calls(self):
        stamp = (2020, 1, 1, 0, 0, 0)
        data = b"plain DOS calls\r\n" * 50
        sfx = make_sfx(self.path("short.exe"),
                       [("folder/file.txt", data, zipfile.ZIP_DEFLATED, stamp)],
                       options=sfxlib.OPT_WARN_NO_LONG_NAMES)
        # With long names (C: answers the volume query with them) nothing
        # is asked.
        proc = self.s.start(sfx, "/AUTO", wine_path(self.path("long")))
        self.assert_ends(proc)
        proc = self.s.start(sfx, "/AUTO", wine_path(self.path("plain")),
                            env={"TARVIK_LFN": "0"})
        box = self.box("Yes")
        self.assertEqual((box["text"], box["owner"], box["buttons"]),
                         (sfxlib.NO_LONG_NAMES, "none", "Yes* No"))
        self.assert_ends(proc)
        for folder in ("long", "plain"):
            with open(self.path(folder, "folder", "file.txt"), "rb") as f:
                self.assertEqual(f.read(), data, folder)


    def test_10_builder_output_with_message_and_folder(self):
        mksfx = os.environ.get("TV_MKSFX")
        if not mksfx or not os.path.isfile(mksfx):
            self.skipTest("needs the builder")
        source = self.path("source")
        os.makedirs(os.path.join(source, "nested", "deeper"))
        files = {"top.txt": b"top\r\n",
                 "nested/deeper/data.bin": noise(50000, 3)}
        for name, data in files.items():
            with open(os.path.join(source, *name.split("/")), "wb") as f:
                f.write(data)
        out = self.path("Z\u00fcrich")  # a folder the OEM code page spells
        sfx = self.path("built.exe")
        # The message's accents are stored in the OEM code page and shown
        # as they were typed.
        subprocess.run([mksfx, "-q", "--stub", stub(), "--message",
                        "Prix : caf\u00e9 \u00fcber", "--folder",
                        wine_path(out),
                        sfx, source + "/"], check=True, timeout=120)
        proc = self.s.start(sfx)
        box = self.box("OK")
        self.assertEqual((box["text"], box["owner"], box["buttons"]),
                         ("Prix : caf\u00e9 \u00fcber", "none", "OK*"))
        info = self.dialog()
        self.assertEqual(self.control(info, 106)["text"], wine_path(out))
        self.s.driver("click", "1")
        self.assertEqual(self.box("OK")["text"],
                         "2 file(s) unzipped successfully")
        self.s.driver("click", "2")
        self.assertEqual(self.s.driver("wait-gone", "10000")[0], 0)
        self.assert_ends(proc)
        for name, data in files.items():
            found = [os.path.join(d, f) for d, _, fs in os.walk(out)
                     for f in fs if f == name.split("/")[-1]]
            self.assertEqual(len(found), 1, name)
            with open(found[0], "rb") as f:
                self.assertEqual(f.read(), data, name)


class ExitCodesAndSwitches(WineScenario):
    """What the Windows program returns for each outcome, and the switches
    a user types, as on Linux."""

    STAMP = (2020, 1, 1, 0, 0, 0)

    def members(self):
        return [("a.txt", b"first\r\n" * 30, zipfile.ZIP_DEFLATED, self.STAMP),
                ("sub/b.txt", b"second", zipfile.ZIP_STORED, self.STAMP)]

    def test_11_every_outcome_has_its_code(self):
        sfx = make_sfx(self.path("codes.exe"), self.members())
        damaged = sfxlib.build(archive=zip_of(self.members()),
                               config=("", "", "", ""), stub=stub(), crc=False)
        damaged.data[damaged.member_data_at("a.txt") + 3] ^= 0x20
        damaged = damaged.write(self.path("damaged.exe"))
        out = self.path("out")
        # Each row: the file, what stands in the folder, the answers to the
        # boxes in order, the exit code.
        rows = [
            ("all unzipped", sfx, False, (), 0),
            ("an overwrite answered No", sfx, True, ("No", "Yes"), 1),
            ("Cancel at a question", sfx, True, ("Cancel",), 1),
            ("a damaged member", damaged, False, ("OK",), 2),
        ]
        for name, exe, existing, answers, code in rows:
            with self.subTest(name):
                shutil.rmtree(out, ignore_errors=True)
                if existing:
                    os.makedirs(os.path.join(out, "sub"))
                    for member in ("a.txt", "sub/b.txt"):
                        with open(os.path.join(out, member), "wb") as f:
                            f.write(b"old")
                proc = self.s.start(exe, "/AUTO", wine_path(out))
                for answer in answers:
                    self.box(answer)
                self.assert_ends(proc, code=code)

    def test_11_list_and_test_write_nothing(self):
        members = self.members()
        sfx = make_sfx(self.path("check.exe"), members)
        listing = self.path("list.txt")
        proc = self.s.start(sfx, "/LIST", stdout=listing)
        self.assert_ends(proc)
        with open(listing, encoding="utf-8") as f:
            lines = f.read().replace("\r\n", "\n").split("\n")
        self.assertEqual(lines, ["       210  a.txt", "         6  sub/b.txt",
                                 "       216  2 file(s), 0 damaged", ""])
        damaged = sfxlib.build(archive=zip_of(members),
                               config=("", "", "", ""), stub=stub(), crc=False)
        damaged.data[damaged.member_data_at("a.txt") + 3] ^= 0x20
        report = self.path("test.txt")
        proc = self.s.start(damaged.write(self.path("bad.exe")), "-t",
                            stdout=report)
        self.assert_ends(proc, code=1)
        with open(report, encoding="utf-8") as f:
            self.assertEqual(f.read().replace("\r\n", "\n"),
                             "BAD a.txt\nOK  sub/b.txt\n"
                             "       216  2 file(s), 1 damaged\n")
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["bad.exe", "check.exe", "check.exe.zip", "list.txt",
                          "test.txt"])

    def test_11_help_and_version_in_a_box(self):
        sfx = make_sfx(self.path("helpme.exe"), self.members())
        proc = self.s.start(sfx, "/?")
        box = self.box("OK")
        self.assertTrue(box["text"].startswith(
            "Usage: SELF-EXTRACTOR [/AUTO [FOLDER] | /LIST | /TEST"),
            box["text"])
        self.assertIn("Exit codes: 0 all unzipped, 1 not all, 2 stopped",
                      box["text"])
        self.assert_ends(proc)
        proc = self.s.start(sfx, "--version")
        self.assertEqual(self.box("OK")["text"], "Tarvik Self-Extractor 1.0.0")
        self.assert_ends(proc)


class Binding(WineScenario):
    """The binding's own checks, run under Wine in a fresh folder."""

    def test_binding_contract(self):
        exe = winelib.program("tarvik-wine-binding-tests.exe")
        if not os.path.isfile(exe):
            self.skipTest("needs the binding tests")
        folder = self.path("files")
        os.makedirs(folder)
        env = dict(self.s.env, TV_BINDING_MARK="1")
        done = subprocess.run(["wine", exe, wine_path(folder)], env=env,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120)
        report = done.stdout.decode("utf-8", "replace")
        self.s.note(report)
        self.assertEqual(done.returncode, 0, report)
        self.assertIn("PASSED", report)

    def test_exception_in_a_callback_ends_the_program(self):
        exe = winelib.program("tarvik-wine-binding-tests.exe")
        done = subprocess.run(["wine", exe, "--throw-in-callback"],
                              env=self.s.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 2)  # stopped by a failure
        self.assertNotIn(b"still running", done.stdout)
        self.assertIn(b"unexpected failure in the dialog procedure",
                      done.stderr)


class DosPart(unittest.TestCase):
    """The executable's DOS program, run by DOSBox without a screen."""

    def test_dos_program_prints_its_two_lines(self):
        if shutil.which("dosbox") is None or winelib.missing_programs():
            self.skipTest("needs dosbox and the cross-built stub")
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(stub(), os.path.join(folder, "SFX.EXE"))
            conf = os.path.join(folder, "dosbox.conf")
            with open(conf, "w") as f:
                f.write("[sdl]\noutput=surface\n[mixer]\nnosound=true\n"
                        "[speaker]\npcspeaker=false\n")
            env = dict(os.environ, SDL_VIDEODRIVER="dummy",
                       SDL_AUDIODRIVER="dummy")
            subprocess.run(
                ["dosbox", "-conf", conf, "-c", f"mount c {folder}", "-c",
                 "c:", "-c", "SFX.EXE > OUT.TXT", "-c", "exit"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                timeout=120, check=False)
            with open(os.path.join(folder, "OUT.TXT"), "rb") as f:
                printed = f.read()
        self.assertEqual(
            printed,
            b"This is a Windows self-extracting ZIP file.  You can run it "
            b"from\r\nWindows or unzip it with a utility like Tarvik or "
            b"PKUNZIP.\r\n")


def main(names):
    """Runs the named tests; exit code 77 when every one was skipped."""
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromNames(names, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return winelib.SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["Scenarios", "DosPart"]))
