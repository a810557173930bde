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

    def generate(self, text):
        src = os.path.join(self.dir, "messages.txt")
        out = os.path.join(self.dir, "out.cpp")
        with open(src, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        proc = subprocess.run([self.tool, src, out], capture_output=True)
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
             s.replace('text 0 "Setup"', 'text 0 "Se\0tup"')),
            ("a character code page 437 lacks",
             s.replace('text 0 "Setup"', 'text 0 "Setup \u20ac"')),
            ("a text missing", s.replace('text 33 ""\n', "")),
            ("texts out of order",
             s.replace('text 1 "AUTO"', 'text 2 "AUTO"')),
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
