"""The test library of the Python suites (end-to-end, terminal, X11, Wine,
reliability): assemble self-extracting files from the built stub or with
the builder, run them with drive C: mapped to a temporary folder, and read
the transcript the scripted presenter writes. display.py beside it starts
a private X server.

When the builder program is known (TV_MKSFX), build() has it make the file;
otherwise, and for what the builder cannot make (no configuration block, a
third text, a given archive or raw block), it assembles the file itself:
find the header record by its marker, fill in its fields, append the
configuration block (raw deflate) and the archive, and compute the image CRC
over everything before the archive with the CRC field counted as zero.
Either way the result can be damaged field by field and sealed again.
"""

import io
import os
import re
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

# Spelled in pieces so that this file's bytes never hold the marker whole.
MARKER = b"ktv" + b"\x01" + b"sfx" + b"\x02"

# Offsets inside the header record.
OFF_IMAGE_CRC = 8
OFF_ARCHIVE = 12
OFF_CONFIG = 16
OFF_END_RECORD = 20
OFF_TOTAL = 24
OFF_OPTIONS = 28

OPT_3D_CONTROLS = 0x01
OPT_OVERWRITE_DEFAULT = 0x02
OPT_WARN_NO_LONG_NAMES = 0x08

TITLE = "Tarvik Self-Extractor"
HEADER_CORRUPT = ("Tarvik Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
NO_MEMORY = "not enough memory"
ZIP_DAMAGED = "ZIP is damaged or has been changed since it was created"
NO_LONG_NAMES = (
    "This file is intended for use under Windows 95 or a system with "
    "compatible long filename support.\nOn the version of Windows you are "
    "currently running, any long filenames will probably be truncated and "
    "improper operation may result.\n\nContinue anyway?")


def stub_path():
    path = os.environ.get("TV_SFX")
    if not path:
        raise RuntimeError("TV_SFX must name the built tarvik-sfx")
    return path


def find_marker(data):
    """Offset of the header record: the first occurrence of the marker."""
    at = data.find(MARKER)
    if at < 0:
        raise ValueError("no header record in the stub")
    return at


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def config_block(folder="", command="", third="", startup=""):
    """The four NUL-terminated OEM texts, raw deflated."""
    texts = [t.encode("cp437") if isinstance(t, str) else t
             for t in (folder, command, third, startup)]
    return raw_deflate(b"".join(t + b"\0" for t in texts))


def files_below(top):
    """The files below top, as sorted paths relative to it."""
    found = []
    for folder, _, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        found += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(found)


def make_zip(members):
    """A ZIP archive of (name, bytes) members, deflated."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


def pe_crc_fields(data):
    """(offset, size) of a Windows image's checksum and certificate-table
    entry, which the image CRC counts as zero; none for other files."""
    head = bytes(data[:32768])
    if len(head) < 0x40 or head[:2] != b"MZ":
        return []
    pe, = struct.unpack_from("<I", head, 0x3C)
    if pe + 26 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        return []
    optional = pe + 24
    magic, = struct.unpack_from("<H", head, optional)
    directory = optional + {0x10B: 96, 0x20B: 112}.get(magic, -optional)
    if directory <= 0 or directory + 40 > len(head):
        return []
    if struct.unpack_from("<I", head, directory - 4)[0] < 5:
        return []
    return [(optional + 64, 4), (directory + 32, 8)]


def image_crc(prefix, record_at):
    """CRC-32 of the prefix with the record's CRC field (and a Windows
    image's checksum and certificate entry) counted as zero."""
    field = record_at + OFF_IMAGE_CRC
    data = bytearray(prefix)
    data[field:field + 4] = b"\0\0\0\0"
    for at, size in pe_crc_fields(data):
        data[at:at + size] = bytes(size)
    return zlib.crc32(bytes(data)) & 0xFFFFFFFF


class Sfx:
    """One assembled self-extractor: its bytes and where things are."""

    def __init__(self, data, record_at, config_at, archive_at, end_at):
        self.data = bytearray(data)
        self.record_at = record_at
        self.config_at = config_at
        self.archive_at = archive_at
        self.end_at = end_at

    def field(self, offset, width=4):
        at = self.record_at + offset
        return int.from_bytes(self.data[at:at + width], "little")

    def set_field(self, offset, value, width=4):
        at = self.record_at + offset
        self.data[at:at + width] = value.to_bytes(width, "little")

    def reseal(self):
        """Recompute the image CRC as a builder would."""
        prefix = self.data[:self.field(OFF_ARCHIVE)]
        self.set_field(OFF_IMAGE_CRC, image_crc(prefix, self.record_at))

    def member_data_at(self, name):
        """File offset of the first data byte of the named member."""
        at = self.archive_at
        while True:
            at = self.data.index(b"PK\x03\x04", at)
            name_len, extra_len = struct.unpack_from("<HH", self.data, at + 26)
            if bytes(self.data[at + 30:at + 30 + name_len]) == name.encode():
                return at + 30 + name_len + extra_len
            at += 4

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.data)
        os.chmod(path, 0o755)
        return path


def build_with_builder(members, config, options, crc, end_record, stub):
    """The builder program's self-extractor of these members and settings."""
    work = tempfile.mkdtemp(prefix="tarvik-mksfx-")
    try:
        inputs = os.path.join(work, "in")
        os.makedirs(inputs)
        for name, data in members:
            path = os.path.join(inputs, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        out = os.path.join(work, "out.exe")
        folder, command, _, startup = config
        args = [os.environ["TV_MKSFX"], "-q", "--stub", stub or stub_path(),
                "--folder", folder, "--run", command, "--message", startup]
        if options & OPT_3D_CONTROLS:
            args.append("--3d")
        if options & OPT_OVERWRITE_DEFAULT:
            args.append("--overwrite")
        if options & OPT_WARN_NO_LONG_NAMES:
            args.append("--warn-short-names")
        if not crc:
            args.append("--no-crc")
        if not end_record:
            args.append("--no-end-check")
        subprocess.run(args + [out, inputs + os.sep], check=True)
        with open(out, "rb") as f:
            data = f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sfx = Sfx(data, find_marker(data), 0, 0, 0)
    sfx.config_at = sfx.field(OFF_CONFIG)
    sfx.archive_at = sfx.field(OFF_ARCHIVE)
    sfx.end_at = data.rfind(b"PK\x05\x06")
    return sfx


def build(members=(("readme.txt", b"hello\r\n"),), config=None, options=0,
          crc=True, end_record=True, stub=None, archive=None):
    """A self-extractor. config is a tuple of the four texts, or raw block
    bytes, or None for no block."""
    if (os.environ.get("TV_MKSFX") and archive is None
            and isinstance(config, tuple) and config[2] == ""
            and all(isinstance(t, str) for t in config)):
        return build_with_builder(list(members), config, options, crc,
                                  end_record, stub)
    with open(stub or stub_path(), "rb") as f:
        image = f.read()
    record_at = find_marker(image)
    if archive is None:
        archive = make_zip(list(members))
        total = sum(len(d) for _, d in members)
    else:
        total = 0
    if config is None:
        block = b""
    elif isinstance(config, (bytes, bytearray)):
        block = bytes(config)
    else:
        block = config_block(*config)
    config_at = len(image) if config is not None else 0
    archive_at = len(image) + len(block)
    end_in_archive = archive.rfind(b"PK\x05\x06")
    end_at = archive_at + end_in_archive if end_record else 0

    sfx = Sfx(image + block + archive, record_at, config_at, archive_at,
              archive_at + end_in_archive)
    sfx.set_field(OFF_ARCHIVE, archive_at)
    sfx.set_field(OFF_CONFIG, config_at)
    sfx.set_field(OFF_END_RECORD, end_at)
    sfx.set_field(OFF_TOTAL, total)
    sfx.set_field(OFF_OPTIONS, options, 1)
    sfx.set_field(OFF_IMAGE_CRC, 0)
    if crc:
        sfx.reseal()
    return sfx


def elf_gaps(data, before):
    """File ranges before 'before' that no ELF section occupies and that
    hold only zeros: places where bytes can be changed without changing
    what the program loads. A stub without a section table is read by
    its segments."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return []
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    used = []
    if shnum == 0:
        for i in range(phnum):
            p_offset, = struct.unpack_from("<Q", data, phoff + i * phentsize + 8)
            p_filesz, = struct.unpack_from("<Q", data, phoff + i * phentsize + 0x20)
            if p_filesz:
                used.append((p_offset, p_offset + p_filesz))
    for i in range(shnum):
        base = shoff + i * shentsize
        sh_type, = struct.unpack_from("<I", data, base + 4)
        sh_offset, sh_size = struct.unpack_from("<QQ", data, base + 0x18)
        if sh_type != 8 and sh_size:  # SHT_NOBITS takes no file bytes
            used.append((sh_offset, sh_offset + sh_size))
    used.append((0, 0x40))  # the ELF header
    used.append((phoff, phoff + phentsize * phnum))
    used.sort()
    gaps = []
    at = 0
    for start, end in used:
        if start > at:
            gaps.append((at, min(start, before)))
        at = max(at, end)
    return [(s, e) for s, e in gaps
            if e - s >= 16 and s < before and not any(data[s:e])]


def unescape(text):
    """A text of the transcript as it was: every \\xhh escape (control
    characters, line breaks, a backslash before an x) undone."""
    raw = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                 text.encode("utf-8"))
    return raw.decode("utf-8", "replace")


def parse_transcript(text):
    """Events of a transcript: dicts with kind 'box' (owner, caption, icon,
    buttons, default, answer, text), 'status' or 'dialog' (text). The
    lines are split as written (no text holds a line break), then each
    text is unescaped."""
    events = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line == "[box]":
            box = {"kind": "box"}
            i += 1
            while i < len(lines) and lines[i] != "text:":
                key, _, value = lines[i].partition(": ")
                box[key.strip()] = unescape(value.strip())
                i += 1
            i += 1
            body = []
            while i < len(lines) and lines[i] != "[end]":
                body.append(lines[i])
                i += 1
            box["text"] = unescape("\n".join(body))
            buttons = box.get("buttons", "").split()
            box["default"] = next((b[:-1] for b in buttons
                                   if b.endswith("*")), None)
            box["buttons"] = [b.rstrip("*") for b in buttons]
            events.append(box)
        elif line.startswith("[status]"):
            events.append({"kind": "status",
                           "text": unescape(line[len("[status]"):].strip())})
        elif line.startswith("[dialog]"):
            events.append({"kind": "dialog",
                           "text": unescape(line[len("[dialog]"):].strip())})
        i += 1
    return events


class Run:
    """What one run of a self-extractor left behind."""

    def __init__(self, returncode, events, stdout, stderr, drive_c):
        self.returncode = returncode
        self.events = events
        self.stdout = stdout
        self.stderr = stderr
        self.drive_c = drive_c

    @property
    def boxes(self):
        return [e for e in self.events if e["kind"] == "box"]


def make_with_builder(path, members, folder="C:\\OUT", run="",
                      overwrite=False, stub=None):
    """The builder's self-extractor of members ((name, bytes) pairs, taken
    from a folder of files) at path, with the given Unzip To folder, command
    and overwrite default; returns path."""
    inputs = path + ".in"
    os.makedirs(inputs)
    for name, data in members:
        with open(os.path.join(inputs, name), "wb") as f:
            f.write(data)
    args = [os.environ["TV_MKSFX"], "-q", "--stub", stub or stub_path(),
            "--folder", folder]
    if run:
        args += ["--run", run]
    if overwrite:
        args.append("--overwrite")
    subprocess.run(args + [path, inputs + os.sep], check=True, timeout=60)
    return path


def program_env(drive_c, transcript, extra=None, display=None):
    """The environment of a run: the caller's without its TARVIK_ settings
    and display, drive C: and the Windows folder mapped, the transcript
    named; then extra."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TARVIK_") and k != "DISPLAY"}
    env.update({"TARVIK_DRIVE_C": drive_c,
                "TARVIK_WINDOWS_DIR": "C:\\WINDOWS",
                "TARVIK_TRANSCRIPT": transcript})
    if display is not None:
        env["DISPLAY"] = display
    env.update(extra or {})
    return env


class Workspace:
    """A temporary folder mapped to drive C: for one test (its WINDOWS
    folder made); the transcript and what a suite keeps of a run lie in it
    too."""

    def __init__(self, prefix="tarvik-e2e-"):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.windows = os.path.join(self.root, "WINDOWS")
        os.makedirs(self.windows)
        self.transcript = self.path("transcript.txt")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def host(self, dos_path):
        """The host path of a path on drive C:."""
        assert dos_path[:3].upper() == "C:\\", dos_path
        return os.path.join(self.root, *dos_path[3:].split("\\"))

    def put(self, dos_path, data):
        path = self.host(dos_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, dos_path):
        with open(self.host(dos_path), "rb") as f:
            return f.read()

    def env(self, extra=None, display=None):
        return program_env(self.root, self.transcript, extra, display)

    def transcript_text(self):
        if not os.path.exists(self.transcript):
            return ""
        with open(self.transcript, encoding="utf-8") as f:
            return f.read()

    def boxes(self):
        """The message boxes of the transcript so far, as parse_transcript
        gives them."""
        return [e for e in parse_transcript(self.transcript_text())
                if e["kind"] == "box"]

    def run(self, sfx, args=(), answers=None, env=None, name="sample.exe",
            timeout=60, user=None, cwd=None):
        exe = sfx if isinstance(sfx, str) else sfx.write(self.path(name))
        transcript = self.transcript
        if os.path.exists(transcript):
            os.remove(transcript)
        full_env = self.env({"TMPDIR": self.root})
        answers_path = self.path("answers.txt")
        with open(answers_path, "w") as f:
            f.write("".join(a + "\n" for a in (answers or ())))
        full_env["TARVIK_ANSWERS"] = answers_path
        full_env.update(env or {})
        # user: a user id to run the program as (the caller being root).
        as_user = {} if user is None else {"user": user, "group": user,
                                           "extra_groups": []}
        proc = subprocess.run([exe, *args], env=full_env,
                              cwd=cwd or self.root,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, **as_user)
        text = ""
        if os.path.exists(transcript):
            with open(transcript, encoding="utf-8") as f:
                text = f.read()
        return Run(proc.returncode, parse_transcript(text),
                   proc.stdout.decode("utf-8", "replace"),
                   proc.stderr.decode("utf-8", "replace"), self.root)
