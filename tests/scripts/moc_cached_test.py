#!/usr/bin/env python3
"""cmake/moc-cached.py against the real moc: a clone in another folder gets moc's very output
and dependency file without moc running; a change to the header, or to any header it includes,
runs moc again; CCACHE_DISABLE always runs it; moc's errors come through.

Usage: moc_cached_test.py <moc-cached.py> <moc>"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT, MOC = sys.argv[1], sys.argv[2]

HEADER = """#pragma once
#include <QtCore/QObject>
#include "shared.h"
class Thing : public QObject {
    Q_OBJECT
public:
    Q_SIGNAL void changed(int value);
};
"""


class MocCacheTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="moc-cached-")
        self.cache = os.path.join(self.top, "cache")
        self.calls = os.path.join(self.top, "calls")
        # Counts moc's runs, then runs it.
        self.moc = os.path.join(self.top, "moc")
        with open(self.moc, "w") as f:
            f.write('#!/bin/sh\necho run >> "%s"\nexec "%s" "$@"\n' % (self.calls, MOC))
        os.chmod(self.moc, 0o755)

    def tearDown(self):
        shutil.rmtree(self.top)

    def clone(self, name, shared="#define SHARED_VALUE 1\n"):
        source = os.path.join(self.top, name)
        os.makedirs(os.path.join(source, "lib"))
        os.makedirs(os.path.join(source, "build", "lib", "auto"))
        with open(os.path.join(source, "lib", "thing.h"), "w") as f:
            f.write(HEADER)
        with open(os.path.join(source, "lib", "shared.h"), "w") as f:
            f.write(shared)
        return source

    def moc_runs(self):
        if not os.path.exists(self.calls):
            return 0
        with open(self.calls) as f:
            return len(f.read().split())

    def run_cached(self, source, env=None, header="lib/thing.h"):
        build = os.path.join(source, "build")
        out = os.path.join(build, "lib", "auto", "moc_thing.cpp")
        args = ["-I" + source, "-I" + os.path.join(source, "lib"), "--output-dep-file", "-o", out,
                os.path.join(source, header)]
        environment = dict(os.environ, VANTERY_MOC_CACHE_DIR=self.cache)
        environment.pop("CCACHE_DISABLE", None)
        environment.update(env or {})
        done = subprocess.run([sys.executable, SCRIPT, self.moc, source, build] + args, env=environment,
                              capture_output=True, text=True)
        return done, out

    def read(self, path):
        with open(path) as f:
            return f.read()

    def test_a_clone_elsewhere_gets_mocs_output_without_running_it(self):
        first = self.clone("one")
        done, out = self.run_cached(first)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.moc_runs(), 1)
        second = self.clone("two")
        done, out2 = self.run_cached(second)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.moc_runs(), 1, "a clone in another folder ran moc again")
        self.assertEqual(self.read(out2), self.read(out))
        dep = self.read(out2 + ".d")
        self.assertIn(os.path.join(second, "lib", "shared.h"), dep)
        self.assertNotIn(first, dep)
        # What moc itself writes in that folder.
        os.rename(out2, out2 + ".kept")
        os.rename(out2 + ".d", out2 + ".d.kept")
        self.run_cached(second, env={"CCACHE_DISABLE": "1"})
        self.assertEqual(self.read(out2), self.read(out2 + ".kept"))
        self.assertEqual(self.read(out2 + ".d"), self.read(out2 + ".d.kept"))

    def test_a_changed_header_or_included_header_runs_moc_again(self):
        self.run_cached(self.clone("one"))
        self.assertEqual(self.moc_runs(), 1)
        self.run_cached(self.clone("two", shared="#define SHARED_VALUE 2\n"))
        self.assertEqual(self.moc_runs(), 2, "a changed included header was not read again")
        three = self.clone("three")
        with open(os.path.join(three, "lib", "thing.h"), "a") as f:
            f.write("// changed\n")
        self.run_cached(three)
        self.assertEqual(self.moc_runs(), 3, "a changed header was not read again")

    def test_the_cache_off_always_runs_moc(self):
        one = self.clone("one")
        for _ in range(2):
            done, _ = self.run_cached(one, env={"CCACHE_DISABLE": "1"})
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.moc_runs(), 2)
        self.assertFalse(os.path.exists(self.cache))

    def test_mocs_errors_come_through_and_are_not_kept(self):
        one = self.clone("one")
        with open(os.path.join(one, "lib", "broken.h"), "w") as f:
            f.write("#include <QtCore/QObject>\nclass Broken : public QObject {\n    Q_OBJECT\n"
                    "    Q_PROPERTY(int value READ)\n};\n")
        for _ in range(2):
            done, _ = self.run_cached(one, header="lib/broken.h")
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("broken.h", done.stderr)
        self.assertEqual(self.moc_runs(), 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
