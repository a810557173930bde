"""The truncation and corruption sweep: a sample self-extractor cut at every
offset after its image (and at sampled offsets inside the image's unloaded
tail), and with each byte of the header record, the configuration block,
the first local header and the end record flipped. Every run must end in
time with the message the damaged place calls for, besides the checks all
runs pass (rellib.common_failures)."""

import struct
import unittest

import rellib
import sfxlib

MEMBERS = [
    ("a.txt", b"alpha\r\n"),
    ("d/b.txt", b"The quick brown fox jumps over the lazy dog. " * 40),
    ("c.txt", b"gamma"),
]
OWN_PATH = "C:\\sample.exe"
TIMEOUT = 20
HEADER_CORRUPT = sfxlib.HEADER_CORRUPT
ZIP_CHANGED = rellib.message(30)
READ_ERROR = rellib.message(27, OWN_PATH)
INVALID_HEADER = rellib.message(22)
UNSUPPORTED = rellib.message(20)

figures = {}


def loaded_end(data):
    """End of the last loaded segment of an ELF image: cutting the file
    before it leaves a program the host cannot load at all."""
    if data[:4] != b"\x7fELF":
        return 0
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    end = 0
    for i in range(phnum):
        base = phoff + i * phentsize
        p_type, = struct.unpack_from("<I", data, base)
        p_offset, = struct.unpack_from("<Q", data, base + 8)
        p_filesz, = struct.unpack_from("<Q", data, base + 0x20)
        if p_type == 1:
            end = max(end, p_offset + p_filesz)
    return end


def error_texts(o):
    return [b["text"] for b in o.error_boxes()]


class Sweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runner = rellib.Runner(trace=False)

    def run_cut(self, sfx, length):
        data = bytes(sfx.data[:length])
        damaged = sfxlib.Sfx(data, sfx.record_at, sfx.config_at,
                             sfx.archive_at, sfx.end_at)
        return self.runner.run(damaged, timeout=TIMEOUT)

    def check(self, problems, where, o, expected, allowed_texts, failing=None):
        faults = rellib.common_failures(o, expected, failing)
        texts = error_texts(o)
        if allowed_texts is None:
            if texts:
                faults.append(f"an error where none is due: {texts}")
        elif len(texts) != 1 or texts[0] not in allowed_texts:
            faults.append(f"shows {texts}, wanted one of {sorted(allowed_texts)}")
        if faults:
            problems.append(f"{where}:\n  " + "\n  ".join(faults) + "\n" +
                            o.describe())


class Cuts(Sweep):
    def test_cut_after_the_image_with_every_check_on(self):
        sample = rellib.Sample(MEMBERS)
        sfx = sample.sfx
        expected = sample.expected()
        problems = []
        # Every cut inside the archive before the end record fails the same
        # check on the same path: CI takes every seventh of them.
        stride = 21 if rellib.light() else 7
        lengths = [n for n in range(sfx.config_at, len(sfx.data) + 1)
                   if rellib.LONG or not (sfx.archive_at + 8 < n < sfx.end_at - 8)
                   or n % stride == 0]
        for length in lengths:
            o = self.run_cut(sfx, length)
            if length < sfx.archive_at:
                want = {HEADER_CORRUPT}
            elif length < sfx.end_at + 4:
                want = {ZIP_CHANGED}
            elif length < len(sfx.data):
                # The walk has unzipped everything and stops in the end
                # record itself.
                want = {READ_ERROR}
                if o.files != expected:
                    problems.append(f"cut at {length}: members before the "
                                    "end record not all unzipped")
            else:
                want = None
            self.check(problems, f"cut at {length}", o, expected, want)
        figures["cuts with checks"] = len(lengths)
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))

    def test_cut_inside_the_archive_without_the_end_check(self):
        sample = rellib.Sample(MEMBERS, end_check=False)
        sfx = sample.sfx
        expected = sample.expected()
        # Where each member's records end, to know which must be whole.
        ends = []
        at = sfx.archive_at
        while bytes(sfx.data[at:at + 4]) == b"PK\x03\x04":
            flags, = struct.unpack_from("<H", sfx.data, at + 6)
            csize, = struct.unpack_from("<I", sfx.data, at + 18)
            nlen, xlen = struct.unpack_from("<HH", sfx.data, at + 26)
            name = bytes(sfx.data[at + 30:at + 30 + nlen]).decode("cp437")
            at += 30 + nlen + xlen + csize + (16 if flags & 8 else 0)
            if not name.endswith("/"):
                ends.append((name, at))
        problems = []
        lengths = list(range(sfx.archive_at, len(sfx.data)))
        if rellib.light():
            # Every record boundary and every third offset between.
            edges = {e + d for _, e in ends for d in range(-2, 3)}
            lengths = [n for n in lengths if n % 3 == 0 or n in edges]
        for length in lengths:
            o = self.run_cut(sfx, length)
            whole = [n for n, end in ends if end <= length]
            cut = next((n for n, end in ends if end > length), None)
            for n in whole:
                if o.files.get(n) != expected[n]:
                    problems.append(f"cut at {length}: {n} ends before the cut "
                                    "but is not whole")
            self.check(problems, f"cut at {length}", o, expected, {READ_ERROR},
                       failing=cut)
        figures["cuts in the walk"] = len(lengths)
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))

    def test_cut_inside_the_image(self):
        sample = rellib.Sample(MEMBERS)
        sfx = sample.sfx
        start = loaded_end(bytes(sfx.data))
        if start >= sfx.config_at:
            self.skipTest("the image has no unloaded tail to cut")
        count = 400 if rellib.LONG else 40
        step = max(1, (sfx.config_at - start) // count)
        lengths = list(range(start, sfx.config_at, step))
        problems = []
        for length in lengths:
            o = self.run_cut(sfx, length)
            self.check(problems, f"cut at {length}", o, {}, {HEADER_CORRUPT})
        figures["cuts in the image"] = len(lengths)
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))


# What a flipped byte of the first local header may lead to, by its offset
# in the header: its field is either not used, or decides a message.
LOCAL_FIELDS = [
    (0, 4, "signature", {INVALID_HEADER}),
    (4, 6, "version needed", None),
    (6, 8, "flags", "any"),            # bit 3 moves the next record
    (8, 10, "method", {UNSUPPORTED}),
    (10, 14, "time and date", None),
    (14, 18, "crc", "crc"),
    (18, 22, "compressed size", "any"),
    (22, 26, "uncompressed size", "crc"),  # a size the data misses is damage
    (26, 28, "name length", "any"),
    (28, 30, "extra length", "any"),
]


class Flips(Sweep):
    def flip(self, sfx, offset, value=0xFF):
        data = bytearray(sfx.data)
        data[offset] ^= value
        damaged = sfxlib.Sfx(bytes(data), sfx.record_at, sfx.config_at,
                             sfx.archive_at, sfx.end_at)
        return self.runner.run(damaged, timeout=TIMEOUT)

    def test_flips_in_the_header_record_and_configuration_block(self):
        sample = rellib.Sample(MEMBERS)
        sfx = sample.sfx
        offsets = list(range(sfx.record_at, sfx.record_at + 32))
        offsets += list(range(sfx.config_at, sfx.archive_at))
        problems = []
        for offset in offsets:
            for value in (0xFF, 0x01):
                o = self.flip(sfx, offset, value)
                self.check(problems, f"flip {value:#x} at {offset}", o, {},
                           {HEADER_CORRUPT})
        figures["flips in record and block"] = 2 * len(offsets)
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))

    def test_flips_in_the_first_local_header(self):
        sample = rellib.Sample(MEMBERS)
        sfx = sample.sfx
        expected = sample.expected()
        first = MEMBERS[0][0]
        name_end = sfx.archive_at + 30 + len(first)
        every = {rellib.message(n) for n in (20, 22)} | {
            READ_ERROR, rellib.message(19, "C:\\OUT\\" + first)}
        problems = []
        for offset in range(sfx.archive_at, name_end):
            rel = offset - sfx.archive_at
            o = self.flip(sfx, offset)
            field = next((f for f in LOCAL_FIELDS if f[0] <= rel < f[1]), None)
            where = f"flip at local header +{rel}"
            if field is None:
                # A name byte: the member lands under another name, inside
                # the folder, or is refused as a name.
                faults = rellib.common_failures(o)
                if faults:
                    problems.append(where + ": " + "; ".join(faults))
                continue
            _, _, label, want = field
            if want == "any":
                faults = rellib.common_failures(o)
                texts = error_texts(o)
                if len(texts) > 1 or (texts and not any(
                        rellib.allowed_text(t) for t in texts)):
                    faults.append(f"shows {texts}")
                if faults:
                    problems.append(f"{where} ({label}): " + "; ".join(faults)
                                    + "\n" + o.describe())
            elif want == "crc":
                self.check(problems, f"{where} ({label})", o, expected,
                           {t for t in error_texts(o)
                            if t.startswith("ZIP damaged: file ")} or {"bad CRC"},
                           failing=first)
            else:
                self.check(problems, f"{where} ({label})", o, expected, want,
                           failing=first)
        figures["flips in the first local header"] = name_end - sfx.archive_at
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))

    def test_flips_across_the_archive(self):
        # Any byte of the archive: whatever the run says, a success must
        # mean every member that kept its name holds its own bytes (the CRC
        # check sees every damaged byte of data).
        sample = rellib.Sample(MEMBERS)
        sfx = sample.sfx
        expected = sample.expected()
        step = 1 if rellib.LONG else (9 if rellib.light() else 3)
        offsets = list(range(sfx.archive_at, len(sfx.data), step))
        problems = []
        for offset in offsets:
            o = self.flip(sfx, offset)
            faults = rellib.common_failures(o)
            texts = error_texts(o)
            if len(texts) > 1:
                faults.append(f"more than one error: {texts}")
            if o.succeeded():
                faults += [f"success, but {n} holds wrong bytes"
                           for n, d in o.files.items()
                           if n in expected and d != expected[n]]
                if texts:
                    faults.append(f"success after {texts}")
            if faults:
                problems.append(f"flip at {offset}: " + "; ".join(faults) +
                                "\n" + o.describe())
        figures["flips across the archive"] = len(offsets)
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))

    def test_flips_in_the_end_record(self):
        sample = rellib.Sample(MEMBERS)
        sfx = sample.sfx
        expected = sample.expected()
        problems = []
        for offset in range(sfx.end_at, sfx.end_at + 22):
            o = self.flip(sfx, offset)
            rel = offset - sfx.end_at
            # Only the signature is checked (at start-up); the comment
            # length is skipped over; nothing else is used.
            want = {ZIP_CHANGED} if rel < 4 else None
            self.check(problems, f"flip at end record +{rel}", o,
                       expected, want)
        figures["flips in the end record"] = 22
        self.assertEqual(problems, [], "\n\n".join(problems[:5]))


def tearDownModule():
    print("\nsweep: " + ", ".join(f"{k} {v}" for k, v in figures.items()),
          flush=True)


if __name__ == "__main__":
    unittest.main()
