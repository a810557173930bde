"""The message-table generator: what it makes of the real source, and the
faults in a source that must stop the build."""

import os
import re
import subprocess
import tempfile
import unittest
import zlib

SOURCE = os.path.join(os.environ.get("TV_SOURCE_DIR", "../.."), "src",
                      "image", "messages.txt")


def generator():
    path = os.environ.get("TV_MSGGEN")
    if not path:
        raise unittest.SkipTest("TV_MSGGEN not set (host generator not built)")
    return path


class Generator(unittest.TestCase):
    def setUp(self):
        self.tool = generator()
        self.dir = tempfile.mkdtemp(prefix="tarvik-msggen-")
        with open(SOURCE, encoding="utf-8") as f:
            self.source = f.read()

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def generate(self, text, ids=None):
        src = os.path.join(self.dir, "messages.txt")
        out = os.path.join(self.dir, "out.cpp")
        with open(src, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        extra = [ids] if ids else []
        proc = subprocess.run([self.tool, src, out] + extra,
                              capture_output=True)
        code = ""
        if proc.returncode == 0:
            with open(out) as f:
                code = f.read()
        return proc.returncode, proc.stderr.decode(), code

    def test_real_source_packs_into_one_stream(self):
        rc, err, code = self.generate(self.source)
        self.assertEqual(rc, 0, err)
        offsets_text = re.search(r"g_messageOffsets\[MESSAGE_COUNT\] = \{(.*?)\}",
                                 code, re.S).group(1)
        offsets = [int(v) for v in re.findall(r"\d+", offsets_text)]
        stream_text = re.search(r"g_messageStream\[\d+\] = \{(.*?)\}", code,
                                re.S).group(1)
        stream = bytes(int(v, 16) for v in re.findall(r"0x[0-9a-f]+",
                                                      stream_text))
        size = int(re.search(r"g_messageStreamSize = (\d+);", code).group(1))
        self.assertEqual(size, len(stream))
        table = zlib.decompress(stream, -15)
        self.assertEqual(len(offsets), 35)
        self.assertEqual(offsets[0], 0)
        self.assertEqual(len(table), offsets[34] + 344)
        self.assertLessEqual(len(table), 3184)
        texts = table[:offsets[34]].split(b"\0")[:-1]
        self.assertEqual(len(texts), 34)
        for n in range(34):
            self.assertEqual(offsets[n + 1] - offsets[n], len(texts[n]) + 1)
        self.assertEqual(texts[10], b"\\TEMP")
        self.assertEqual(texts[16], b"When Done Unzipping &Run: ")
        self.assertEqual(texts[6], b'Error changing to "Unzip To" folder')
        self.assertIn(b"\n\nContinue anyway?", texts[9])
        # Stored in OEM: the About text's middle dot is 0xFA.
        self.assertIn(b"\xfa", texts[31])

    def test_named_texts_get_their_numbers(self):
        ids = os.path.join(self.dir, "ids.h")
        rc, err, _ = self.generate(self.source, ids)
        self.assertEqual(rc, 0, err)
        with open(ids) as f:
            found = dict((m.group(1), int(m.group(2))) for m in re.finditer(
                r"constexpr int MSG_(\w+) = (\d+);", f.read()))
        self.assertEqual(found["ABORT_QUESTION"], 2)
        self.assertEqual(found["LONG_NAME_QUESTION"], 9)
        self.assertEqual(found["CANT_CREATE_FILE"], 19)
        self.assertEqual(found["ABOUT"], 31)
        # Empty texts carry no name; every name is one number.
        self.assertNotIn(17, found.values())
        self.assertEqual(len(set(found.values())), len(found))

    def test_faults_in_the_source_stop_the_build(self):
        s = self.source
        cases = [
            ("template one byte short",
             s.replace('text="&Help"', 'text="Help"')),
            ("template one byte long",
             s.replace('text="&Help"', 'text="&Help!"')),
            ("texts and template beyond the table's block",
             s.replace('text 33 ""', 'text 33 "%s"' % ("x" * 2000))),
            ("a NUL inside a text",
             s.replace('text 0 SETUP "Setup"', 'text 0 SETUP "Se\0tup"')),
            ("a character code page 437 lacks",
             s.replace('text 0 SETUP "Setup"', 'text 0 SETUP "Setup \u20ac"')),
            ("a text missing", s.replace('text 33 ""\n', "")),
            ("texts out of order",
             s.replace('text 1 AUTO "AUTO"', 'text 2 AUTO "AUTO"')),
            ("a name taken twice",
             s.replace('text 1 AUTO "AUTO"', 'text 1 SETUP "AUTO"')),
            ("a name that is not upper case",
             s.replace('text 1 AUTO "AUTO"', 'text 1 auto "AUTO"')),
            ("an unknown style name",
             s.replace("SS_CENTER", "SS_MIDDLE")),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertNotEqual(text, s, "the case changes the source")
                rc, err, _ = self.generate(text)
                self.assertNotEqual(rc, 0)
                self.assertIn("messages.txt", err)


if __name__ == "__main__":
    unittest.main()
