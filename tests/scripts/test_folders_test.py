#!/usr/bin/env python3
"""The tests never reach the folders of the person running them: the test command gives them
folders of their own under the build folder, and each test program makes its own besides.

    test_folders_test.py WITH_TEST_DIRS STARTUP_TESTS
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

WITH_TEST_DIRS, STARTUP_TESTS = sys.argv.pop(1), sys.argv.pop(1)
FOLDERS = ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")


class TheCallersFoldersStay(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vantery-caller-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.env = dict(os.environ)
        self.env.pop("VANTERY_TEST_FOLDERS", None)
        for name in FOLDERS:
            path = os.path.join(self.root, "caller", name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        # Another person's local copy of an organisation, with its unsent writes.
        user = os.path.join(self.env["XDG_DATA_HOME"], "vantery", "localdata", str(uuid.uuid4()))
        os.makedirs(user)
        self.planted = os.path.join(user, "x.db")
        with open(self.planted, "wb") as f:
            f.write(b"not the tests' own")
        self.build = os.path.join(self.root, "build")
        self.env["VANTERY_BUILD_DIR"] = self.build

    def run_tests(self, *command):
        done = subprocess.run(list(command), env=self.env, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
        return done.stdout

    def test_the_test_command_points_every_folder_under_the_build_folder(self):
        out = self.run_tests(WITH_TEST_DIRS, "env")
        seen = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        for name in FOLDERS:
            with self.subTest(name=name):
                self.assertTrue(seen[name].startswith(os.path.join(self.build, "test-folders") + "/"), seen[name])
                self.assertTrue(os.path.isdir(seen[name]))
        self.assertEqual(os.stat(seen["XDG_RUNTIME_DIR"]).st_mode & 0o777, 0o700)

    def test_a_test_program_leaves_the_planted_copy(self):
        cases = [
            ("run by hand, with the caller's folders", [STARTUP_TESTS]),
            ("run by the test command", [WITH_TEST_DIRS, STARTUP_TESTS]),
        ]
        for what, command in cases:
            with self.subTest(what):
                self.run_tests(*command)
                self.assertTrue(os.path.exists(self.planted), what)
                with open(self.planted, "rb") as f:
                    self.assertEqual(f.read(), b"not the tests' own")
        # Nothing at all was written into the caller's folders.
        written = [os.path.join(d, f) for name in FOLDERS for d, _, files in os.walk(self.env[name]) for f in files]
        self.assertEqual(written, [self.planted])


if __name__ == "__main__":
    unittest.main(verbosity=2)
