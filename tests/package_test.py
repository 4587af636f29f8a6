#!/usr/bin/env python3
"""The Debian package that `make deb` builds: its files, lintian's verdict,
one version everywhere, its copyright against LICENSE, its build
dependencies against tools/packages.txt, and nothing written outside build/.

    package_test.py SOURCE_DIR BUILD_DIR

The package is built once, into BUILD_DIR/deb (the records and the copy of
the sources) and BUILD_DIR (the .deb), by the Makefile's own target."""

import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = BUILD = ""

# Every file the package holds (directories aside), with its mode.
FILES = {
    "usr/bin/zkmshift": "-rwxr-xr-x",
    "usr/share/man/man1/zkmshift.1.gz": "-rw-r--r--",
    "usr/share/bash-completion/completions/zkmshift": "-rw-r--r--",
    "usr/share/zsh/vendor-completions/_zkmshift": "-rw-r--r--",
    "usr/share/doc/zkmshift/copyright": "-rw-r--r--",
    "usr/share/doc/zkmshift/changelog.gz": "-rw-r--r--",
}


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def snapshot():
    """What the package's build must not touch: the entries of the source
    tree's root (build/ aside) and of its debian/, and the zkmshift files
    beside the source tree, where dpkg-buildpackage writes by default."""
    parent = os.path.dirname(os.path.abspath(SOURCE))
    return (
        sorted(e for e in os.listdir(SOURCE) if e != "build"),
        sorted(os.path.relpath(os.path.join(d, f), SOURCE)
               for d, dirs, files in os.walk(os.path.join(SOURCE, "debian")) for f in dirs + files),
        sorted(e for e in os.listdir(parent) if e.startswith("zkmshift_")),
    )


def cmake_version():
    return re.search(r"project\(zkmshift VERSION ([0-9.]+)", read(os.path.join(SOURCE, "CMakeLists.txt"))).group(1)


class Sources(unittest.TestCase):
    def test_the_changelog_is_of_the_version_of_cmakelists(self):
        changelog = run(["dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"), "-S", "Version"],
                        check=True).stdout.strip()
        self.assertEqual(changelog, cmake_version(), "debian/changelog needs an entry for the version of CMakeLists.txt")

    def test_build_depends_are_the_build_packages(self):
        control = read(os.path.join(SOURCE, "debian/control"))
        field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", control, re.M).group(1)
        depends = {d.strip() for d in field.split(",") if d.strip()}
        build = set()
        for line in read(os.path.join(SOURCE, "tools/packages.txt")).splitlines():
            if line and not line.startswith("#"):
                package, targets = line.split()[:2]
                if "build" in targets.split(",") and package != "build-essential":
                    build.add(package)
        self.assertEqual(depends, build | {"debhelper-compat (= 13)"})


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = cmake_version()
        cls.arch = run(["dpkg-architecture", "-q", "DEB_HOST_ARCH"], check=True).stdout.strip()
        cls.records = os.path.join(BUILD, "deb")
        cls.deb = os.path.join(BUILD, f"zkmshift_{cls.version}_{cls.arch}.deb")
        # A package of another version left from before goes.
        stale = os.path.join(BUILD, "zkmshift_0.1_" + cls.arch + ".deb")
        open(stale, "w").close()
        cls.before = snapshot()
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        # Fewer compile jobs than the machine has: other tests run meanwhile.
        env["DEB_BUILD_OPTIONS"] = "parallel=4"
        cls.make = run(["make", "--no-print-directory", "-C", SOURCE, "deb",
                        "DEB_DIR=" + cls.records, "DEB_OUT=" + BUILD], env=env)
        cls.after = snapshot()
        cls.stale_left = os.path.exists(stale)
        cls.tree = tempfile.TemporaryDirectory()
        if os.path.exists(cls.deb):
            run(["dpkg-deb", "-x", cls.deb, cls.tree.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tree.cleanup()

    def setUp(self):
        self.assertEqual(self.make.returncode, 0, "make deb failed:\n" + self.make.stdout[-3000:] + self.make.stderr[-3000:])
        self.assertTrue(os.path.exists(self.deb), f"make deb made no {self.deb}: " + self.make.stdout[-500:])

    def test_holds_the_program_its_page_completions_copyright_and_changelog(self):
        listing = run(["dpkg-deb", "-c", self.deb], check=True).stdout
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = mode
            self.assertEqual(owner, "root/root", line)
        self.assertEqual(files, FILES)
        self.assertEqual(sorted(os.listdir(BUILD)).count(os.path.basename(self.deb)), 1)
        self.assertFalse(self.stale_left, "a package of another version was left beside the new one")
        # The program's shared libraries are its dependencies.
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"], check=True).stdout
        for library in ("libc6", "libncursesw6", "libstdc++6"):
            self.assertIn(library, depends)

    def test_lintian_finds_no_error_and_no_warning(self):
        for target in (os.path.join(self.records, f"zkmshift_{self.version}_{self.arch}.changes"), self.deb):
            r = run(["lintian", "--fail-on", "error,warning", target])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual([l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:")], [])

    def test_one_version_everywhere(self):
        v = self.version
        self.assertEqual(run(["dpkg-deb", "-f", self.deb, "Version"], check=True).stdout.strip(), v)
        program = os.path.join(self.tree.name, "usr/bin/zkmshift")
        self.assertEqual(run([program, "--version"]).stdout, f"ZKMSHIFT  Version {v}\n")
        with gzip.open(os.path.join(self.tree.name, "usr/share/man/man1/zkmshift.1.gz"), "rt") as f:
            self.assertEqual(f.readline(), f'.TH ZKMSHIFT 1 "" "zkmshift {v}" "User Commands"\n')
        with gzip.open(os.path.join(self.tree.name, "usr/share/doc/zkmshift/changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith(f"zkmshift ({v}) "))

    def test_copyright_is_machine_readable_and_the_licence_of_LICENSE(self):
        text = read(os.path.join(self.tree.name, "usr/share/doc/zkmshift/copyright"))
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        paragraphs = [dict(re.findall(r"^([A-Za-z-]+):[ ]?(.*(?:\n .*)*)", p, re.M)) for p in text.split("\n\n")]
        files = next(p for p in paragraphs if p.get("Files") == "*")
        self.assertEqual(files["License"], "Expat")
        licence = next(p for p in paragraphs if "License" in p and "Files" not in p and "Format" not in p)
        name, _, body = licence["License"].partition("\n")
        self.assertEqual(name, "Expat")
        unfolded = "\n".join("" if l == " ." else l[1:] for l in body.split("\n")) + "\n"
        mit = read(os.path.join(SOURCE, "LICENSE"))
        self.assertEqual(unfolded, mit[mit.index("Permission is hereby granted"):])
        holder = re.search(r"^Copyright \(c\) (.*)$", mit, re.M).group(1)
        self.assertEqual(files["Copyright"], holder)

    def test_nothing_is_written_outside_build(self):
        self.assertEqual(self.after, self.before)


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv[1], os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
