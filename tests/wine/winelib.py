"""Running the Windows stub under Wine for the scenario tests.

One Wine prefix serves a whole test run (it is made fresh by `setup` and
removed by `cleanup`); each scenario starts its own X server (Xvfb), its own
wineserver on that prefix, and stops both when it ends. Every wait has a
bound. The driver (a Windows program of ours) reads and operates the stub's
windows; what it reports is kept as the scenario's transcript.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "lib"))

from display import Display  # noqa: E402

SKIP = 77  # ctest's skip code

TOOLS = ("wine", "wineserver", "wineboot", "Xvfb", "xdotool", "import")


def missing_tools():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    # A 32-bit prefix needs Wine's 32-bit loader (Debian's wine32:i386).
    if wine_arch() == "win32" and not os.path.exists("/usr/lib/wine/wine"):
        missing.append("wine32")
    return missing


def win_bin():
    return os.path.abspath(os.environ.get("TV_WIN_BIN", ""))


def program(name):
    return os.path.join(win_bin(), name)


def missing_programs():
    names = ("tarvik-sfx.exe", "tarvik-wine-driver.exe",
             "tarvik-wine-recorder.exe", "tarvik-wine-binding-tests.exe")
    return [n for n in names if not os.path.isfile(program(n))]


def prefix_dir():
    return os.path.abspath(os.environ["TV_WINE_PREFIX"])


def artifacts_dir():
    path = os.environ.get("TV_WINE_ARTIFACTS") or os.path.join(
        os.path.dirname(prefix_dir()), "artifacts")
    os.makedirs(path, exist_ok=True)
    return path


def wine_path(path):
    """The Windows name of a host path: Wine's Z: drive is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_arch():
    """win64, or win32 for the 32-bit program's prefix (TV_WINE_ARCH)."""
    return os.environ.get("TV_WINE_ARCH") or "win64"


def base_env(display=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix_dir()
    env["WINEARCH"] = wine_arch()
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="  # no Mono or Gecko prompts
    if display is not None:
        env["DISPLAY"] = display
    return env


def start_wineserver(env):
    """A wineserver that stays up until it is stopped. Left to itself the
    server ends a few seconds after its last program, and a program that
    connects while it is ending fails at start with exit code 1 (Wine's
    "wine client error"); a run that starts programs one after another hits
    that window now and then, more often on a loaded machine. The call
    returns once the server accepts programs."""
    subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120, check=True)


def stop_wineserver(env):
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=False)
    subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=False)


def setup_prefix():
    """A fresh prefix for this run, with windows that draw their own
    frames (there is no window manager on the private X server)."""
    if missing_tools():
        print("skipped: missing " + " ".join(missing_tools()))
        return SKIP
    prefix = prefix_dir()
    if os.path.exists(prefix):
        stop_wineserver(base_env())
        shutil.rmtree(prefix)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    x = Display()
    try:
        env = base_env(x.name)
        os.makedirs(prefix)  # the server runs in the prefix's folder
        start_wineserver(env)
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver",
                        "/v", "Managed", "/d", "N", "/f"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120, check=True)
        stop_wineserver(env)
    finally:
        x.stop()
    # A 32-bit prefix has no second system folder: the suite must not pass
    # on a 64-bit Wine that runs the 32-bit program through its WoW64 half.
    wow64 = os.path.join(prefix, "drive_c", "windows", "syswow64")
    if wine_arch() == "win32" and os.path.isdir(wow64):
        print("the prefix is a 64-bit one, not the win32 one asked for")
        return 1
    return 0


def cleanup_prefix():
    prefix = os.environ.get("TV_WINE_PREFIX")
    if prefix and os.path.exists(prefix):
        stop_wineserver(base_env())
        shutil.rmtree(prefix, ignore_errors=True)
    return 0


class Session:
    """One scenario's X server and wineserver, the stub it runs, the driver
    calls it makes and the transcript they produce."""

    def __init__(self, name):
        self.name = name
        self.x = Display()
        self.env = base_env(self.x.name)
        start_wineserver(self.env)
        # Wine's own processes (the desktop, the services) start with the
        # first program that needs them, inherit its standard streams and
        # live as long as the server: a look at the windows with no streams
        # starts them here, so that no later program's pipes stay open.
        subprocess.run(["wine", program("tarvik-wine-driver.exe"), "dump"],
                       env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120, check=False)
        self.procs = []
        self.transcript = []
        # A short folder: a configured command must fit in 99 characters.
        self.work = tempfile.mkdtemp(prefix="tvwine-")

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
        stop_wineserver(self.env)
        for proc in self.procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self.x.stop()
        if not os.environ.get("TV_WINE_KEEP"):
            shutil.rmtree(self.work, ignore_errors=True)
        path = os.path.join(artifacts_dir(), self.name + ".transcript.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(self.transcript))

    def note(self, text):
        self.transcript.append(text if text.endswith("\n") else text + "\n")

    def start(self, exe, *args, env=None, stdout=None):
        """Starts the program; stdout, when given, names the file that gets
        its standard output."""
        full = dict(self.env)
        full.update(env or {})
        # What Wine and the program say on standard error is kept beside
        # the transcript.
        path = os.path.join(artifacts_dir(), f"{self.name}.stderr.txt")
        log = open(path, "ab")
        out = open(stdout, "wb") if stdout else subprocess.DEVNULL
        proc = subprocess.Popen(["wine", exe, *args], env=full,
                                stdout=out, stderr=log, cwd=self.work)
        if stdout:
            out.close()
        proc.stderr_path, proc.stderr_from = path, log.tell()
        log.close()
        self.procs.append(proc)
        self.note(f"[run] {os.path.basename(exe)} {' '.join(args)}")
        return proc

    def said(self, proc):
        """What Wine and the program wrote on standard error since proc
        started (other programs of the session may have added to it)."""
        try:
            with open(proc.stderr_path, "rb") as f:
                f.seek(proc.stderr_from)
                return f.read().decode("utf-8", "replace")[-2000:]
        except OSError:
            return ""

    def wait_exit(self, proc, timeout=60):
        """The exit code, or None when the program is still running."""
        try:
            rc = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self.note(f"[exit] {rc}")
        return rc

    def driver(self, *args, timeout=30):
        """Runs one driver command: (exit code, what it printed)."""
        try:
            done = subprocess.run(
                ["wine", program("tarvik-wine-driver.exe"), *args],
                env=self.env, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, timeout=timeout, cwd=self.work)
        except subprocess.TimeoutExpired:
            self.note(f"[driver timeout] {' '.join(args)}")
            return 1, ""
        out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        if out:
            self.note(out)
        return done.returncode, out

    def screenshot(self, name, window=None):
        """A PNG of the screen, or of the window rectangle (x, y, w, h),
        kept as an artifact; returns its path."""
        path = os.path.join(artifacts_dir(), name + ".png")
        command = ["import", "-window", "root"]
        if window is not None:
            x, y, w, h = window
            command += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(command + [path], env=self.env, timeout=60,
                       check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.note(f"[screenshot] {name}.png")
        return path

    def click_screen(self, x, y):
        """A real mouse click through the X server."""
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                       env=self.env, timeout=30, check=True)
        self.note(f"[click] {x} {y}")

    def key_screen(self, keys):
        """A real key press through the X server, to the window with the
        keyboard focus (xdotool names: Escape, alt+F4)."""
        subprocess.run(["xdotool", "key", keys], env=self.env, timeout=30,
                       check=True)
        self.note(f"[key] {keys}")


def parse_dialog(out):
    """The driver's dialog dump: caption, window, and the controls in order
    as dicts (id, kind, visible, enabled, checked, x, y, w, h, cls, text)."""
    info = {"controls": []}
    for line in out.split("\n"):
        if line.startswith("caption: "):
            info["caption"] = line[len("caption: "):]
        elif line.startswith("window: "):
            info["window"] = tuple(int(v) for v in line.split()[1:5])
        elif line.startswith("control "):
            head, _, text = line.partition(" text=")
            parts = head.split()
            c = {"id": int(parts[1]), "kind": parts[2],
                 "visible": parts[3] == "visible",
                 "enabled": parts[4] == "enabled", "text": text}
            rest = parts[5:]
            if rest and rest[0] in ("checked", "unchecked"):
                c["checked"] = rest[0] == "checked"
                rest = rest[1:]
            # rest: at x y w h class=...
            c["x"], c["y"], c["w"], c["h"] = (int(v) for v in rest[1:5])
            c["cls"] = rest[5].partition("=")[2]
            info["controls"].append(c)
    return info


def parse_box(out):
    """The driver's message box report as a dict."""
    box = {}
    lines = out.split("\n")
    for i, line in enumerate(lines):
        if line == "text:":
            end = lines.index("[end]", i)
            box["text"] = "\n".join(lines[i + 1:end])
            break
        key, _, value = line.partition(": ")
        if key in ("owner", "caption", "icon", "buttons", "answer"):
            box[key] = value
        elif key == "window":
            box["window"] = tuple(int(v) for v in value.split())
    return box


def main(argv):
    if len(argv) == 2 and argv[1] == "setup":
        return setup_prefix()
    if len(argv) == 2 and argv[1] == "cleanup":
        return cleanup_prefix()
    print("usage: winelib.py setup|cleanup", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
