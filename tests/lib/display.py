"""A private X server for a test, and the bounded wait every display test
uses. The server picks its own display number (-displayfd), so that tests
never meet on one."""

import os
import subprocess
import time

DEADLINE = 20.0


def wait_for(what, probe, timeout=DEADLINE):
    """Polls probe until it returns something true, and returns that;
    fails after timeout seconds, naming what it waited for."""
    end = time.monotonic() + timeout
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for %s" % what)
        time.sleep(0.05)


class Display:
    """Xvfb on a display of its own; name is its DISPLAY value."""

    def __init__(self, timeout=30):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: the server keeps its state when its last client
            # goes, between one tool's screenshot and the next one's call.
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + timeout
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
