"""The Debian package of this build: what it installs where, and that an
ordinary user can build a self-extractor with the packaged builder and
unpack it with no setting made, into ./FOLDER of the folder it is run in."""

import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = ("dpkg", "dpkg-deb")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarvik-deb-")
        os.chmod(cls.tmp, 0o755)
        cpack = os.environ.get("TV_CPACK") or "cpack"
        build = os.environ["TV_BUILD_DIR"]
        done = subprocess.run(
            [cpack, "-G", "DEB", "--config",
             os.path.join(build, "CPackConfig.cmake"), "-B",
             os.path.join(cls.tmp, "pkg")],
            capture_output=True, timeout=500)
        if done.returncode != 0:
            raise AssertionError("cpack failed:\n" +
                                 done.stdout.decode() + done.stderr.decode())
        debs = glob.glob(os.path.join(cls.tmp, "pkg", "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True,
                       timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_package_holds_the_builder_the_stubs_and_the_pages(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True,
                                 capture_output=True, text=True).stdout
        for path in ("./usr/bin/tarvik-mksfx", "./usr/lib/tarvik/tarvik-sfx",
                     "./usr/share/man/man1/tarvik-mksfx.1",
                     "./usr/share/man/man1/tarvik-sfx.1"):
            self.assertIn(path, listing)
        # The stub is no command of its own.
        self.assertNotIn("./usr/bin/tarvik-sfx\n", listing)
        info = subprocess.run(["dpkg-deb", "-f", self.deb, "Package",
                               "Version"], check=True, capture_output=True,
                              text=True).stdout
        self.assertIn("Package: tarvik", info)
        self.assertIn("Version: 1.0.0", info)

    def test_an_ordinary_user_builds_and_unpacks_with_no_setting(self):
        work = os.path.join(self.tmp, "work")
        os.makedirs(os.path.join(work, "myapp", "docs"))
        files = {"readme.txt": b"Read me.\n",
                 "docs/guide.txt": b"A guide.\n" * 100}
        for name, data in files.items():
            with open(os.path.join(work, "myapp", name), "wb") as f:
                f.write(data)
        for folder, _, names in os.walk(self.tmp):
            os.chmod(folder, 0o777)
            for n in names:
                os.chmod(os.path.join(folder, n),
                         os.stat(os.path.join(folder, n)).st_mode | 0o444)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TARVIK_") and k != "DISPLAY"}
        env["HOME"] = work
        as_user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            as_user = {"user": nobody.pw_uid, "group": nobody.pw_gid,
                       "extra_groups": []}
        builder = os.path.join(self.root, "usr", "bin", "tarvik-mksfx")
        made = subprocess.run([builder, "-q", "--folder", "C:\\MYAPP",
                               "myapp.sfx", "myapp/"], cwd=work, env=env,
                              capture_output=True, timeout=120, **as_user)
        self.assertEqual(made.returncode, 0, made.stderr.decode())
        here = os.path.join(work, "here")
        os.makedirs(here)
        os.chmod(here, 0o777)
        ran = subprocess.run([os.path.join(work, "myapp.sfx"), "/AUTO"],
                             cwd=here, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120, **as_user)
        self.assertEqual(ran.returncode, 0, ran.stderr.decode())
        for name, data in files.items():
            with open(os.path.join(here, "MYAPP", *name.split("/")),
                      "rb") as f:
                self.assertEqual(f.read(), data, name)


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: needs " + " ".join(missing))
        return 77
    result = unittest.main(exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
