"""The Linux program's window beside the Windows program under Wine, on the
same archive: the same control rectangles and legible texts in both.

What is compared, and why it is fair: each program lays out the one
template from its own font's base units, as Windows does. The Windows
program's rectangles come from the driver (GetWindowRect of each control
under Wine); the Linux program's from its pixels (the frames Windows draws,
found at the template's rectangles by test_x11.check_layout). Wine's
substitute for MS Sans Serif is 12 pixels tall where ours, like the Windows
font, is 13, and both average 6 pixels a character: so x and width agree in
pixels, y and height in dialog units. Texts: every label and button of
both screenshots carries ink inside its rectangle.
"""

import os
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "x11"))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import display  # noqa: E402
import test_scenarios  # noqa: E402
import test_x11  # noqa: E402

WHEN = (2020, 1, 1, 0, 0, 0)
MEMBERS = [("a.txt", b"one\n"), ("b.txt", b"two\n" * 1000)]
LABELLED = (101, 105, 102, 1, 113, 2, 104, 112)


def ink(pic, x, y, w, h):
    """Pixels of a rectangle darker than a button face."""
    dark = 0
    for yy in range(y, y + h):
        for xx in range(x, x + w):
            v = pic.at(xx, yy)
            if ((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255) < 3 * 0x60:
                dark += 1
    return dark


class CompareWithWindows(test_scenarios.WineScenario):
    def windows_side(self):
        sfx = test_scenarios.make_sfx(
            self.path("inter.exe"),
            [(n, d, zipfile.ZIP_DEFLATED, WHEN) for n, d in MEMBERS])
        proc = self.s.start(sfx)
        info = self.dialog()
        _, out = self.s.driver("dump")
        client = next(line for line in out.split("\n")
                      if line.startswith("client: ")).split()[1:]
        cw, ch = int(client[0]), int(client[1])
        shot = self.s.screenshot("compare-windows", info["window"])
        pic = test_x11.Picture(shot)
        # The client area within the window's screenshot: the frame is as
        # wide on every side, the caption above.
        _, _, ww, wh = info["window"]
        border = (ww - cw) // 2
        origin = (border, wh - ch - border)
        self.assertEqual(self.s.driver("click", "2")[0], 0)
        self.assert_ends(proc, code=1)  # closed without unzipping
        return info, (cw, ch), pic, origin

    def test_same_rectangles_and_legible_texts(self):
        info, (cw, ch), wine_pic, (ox, oy) = self.windows_side()
        base_x, base_y = cw * 4 / 230, ch * 8 / 114
        self.assertEqual(cw, 345)  # 6 pixels a character in both

        screen = display.Display()
        self.addCleanup(screen.stop)
        run = test_x11.Run(screen.name, MEMBERS, name="inter.exe").start()
        self.addCleanup(run.close)
        w = run.window(f"{test_scenarios.TITLE} [inter.exe]")
        run.wait_transcript("[dialog] open")
        ours = display.wait_for("the painted dialog", lambda: (
            lambda p: p if p.at(5, 5) == test_x11.FACE else None)(
                run.screenshot(w, "compare-linux")))
        # Our frames stand at the template's rectangles (6 x 13 units).
        test_x11.check_layout(self, ours, 0, 0)
        for cid, du in test_x11.LAYOUT.items():
            with self.subTest(control=cid):
                c = self.control(info, cid)
                x, y, wd, ht = test_x11.pixels_of(du)
                self.assertEqual((x, wd), (c["x"], c["w"]))
                self.assertLessEqual(abs(y * 8 / 13 - c["y"] * 8 / base_y), 1)
                self.assertLessEqual(abs(ht * 8 / 13 - c["h"] * 8 / base_y), 1)
                self.assertAlmostEqual(c["x"] * 4 / base_x, du[0], delta=1)
        for cid in LABELLED:
            with self.subTest(label=cid):
                c = self.control(info, cid)
                x, y, wd, ht = test_x11.pixels_of(test_x11.LAYOUT[cid])
                self.assertGreater(ink(wine_pic, ox + c["x"] + 2,
                                       oy + c["y"] + 2, c["w"] - 4,
                                       c["h"] - 4), 15)
                self.assertGreater(ink(ours, x + 2, y + 2, wd - 4, ht - 4), 15)
        run.key(w, "Escape")
        self.assertEqual(run.finish()[0], 1)  # closed without unzipping


if __name__ == "__main__":
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromNames(sys.argv[1:] or ["CompareWithWindows"],
                                      sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    # Exit code 77 (ctest's skip) when every test was skipped.
    sys.exit(77 if result.testsRun and
             len(result.skipped) == result.testsRun else 0)
