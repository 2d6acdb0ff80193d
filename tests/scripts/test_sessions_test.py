#!/usr/bin/env python3
"""Every test session has an accessibility bus of its own: two sessions started side by side from
one runtime folder (as every test of one run is) listen on two sockets, and the one that ends
first leaves the other's in place and answering. For each way a test gets its session: the
keyring wrapper (the journeys and the test command) and the reader's bus (a reader's tests).

    test_sessions_test.py SCRIPTS_DIR TESTS_SUPPORT_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPTS, SUPPORT = sys.argv.pop(1), sys.argv.pop(1)
PATIENCE_S = 120
# Waits for the session's accessibility bus, writes its address beside the marker and holds the
# session until the marker's end file appears.
HOLD = ('a=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress)'
        ' && printf %s "$a" > "$0.address"; while [ ! -e "$0.end" ]; do sleep 0.1; done')
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Buses started otherwise, and why they may be.
OWN_WAYS = {
    "tests/support/wayland_session/wayland_session.py": "its session and services get a runtime folder of its own",
    "tests/e2e/remote_control_e2e.py": "a system bus for the login manager's stand-in, which starts no services",
}


def wait_for(check, what):
    deadline = time.monotonic() + PATIENCE_S
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise AssertionError("no " + what)


class Session:
    def __init__(self, wrapper, marker, env):
        self.marker = marker
        self.proc = subprocess.Popen([wrapper, "sh", "-c", HOLD, marker], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)

    def address(self):
        wait_for(lambda: self.proc.poll() is not None or os.path.exists(self.marker + ".address"),
                 "accessibility bus of " + self.marker)
        assert os.path.exists(self.marker + ".address"), "the session ended (%s)" % self.proc.returncode
        with open(self.marker + ".address") as f:
            return f.read().strip()

    def end(self):
        open(self.marker + ".end", "w").close()
        self.proc.wait(PATIENCE_S)


def socket_of(address):
    found = re.search(r"unix:path=([^,]+)", address)
    assert found, address
    return found.group(1)


def answers(address):
    return subprocess.run(["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                           "org.freedesktop.DBus.GetId"], capture_output=True, timeout=60).returncode == 0


class TwoSessions(unittest.TestCase):
    def test_two_sessions_share_no_socket(self):
        wrappers = [("keyring wrapper", os.path.join(SCRIPTS, "with-test-keyring.sh")),
                    ("reader's bus", os.path.join(SUPPORT, "with_reader_bus.sh"))]
        for what, wrapper in wrappers:
            with self.subTest(what):
                root = tempfile.mkdtemp(prefix="vantery-sessions-")
                self.addCleanup(shutil.rmtree, root, True)
                runtime = os.path.join(root, "runtime")
                os.mkdir(runtime, 0o700)
                env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
                first = Session(wrapper, os.path.join(root, "first"), env)
                second = Session(wrapper, os.path.join(root, "second"), env)
                try:
                    a, b = first.address(), second.address()
                    self.assertNotEqual(socket_of(a), socket_of(b))
                    self.assertFalse(socket_of(b).startswith(runtime + "/"), b)
                    first.end()
                    self.assertTrue(os.path.exists(socket_of(b)), "the second session's socket went with the first")
                    self.assertTrue(answers(b), "the second session's accessibility bus answers no more")
                finally:
                    for s in (first, second):
                        if s.proc.poll() is None:
                            s.end()

    def test_every_session_bus_of_the_tests_is_made_by_the_test_bus(self):
        # A session bus started another way has the caller's runtime folder, which every test of
        # a run shares.
        # The program with its arguments, in a shell line or a Python list.
        starts = re.compile(r"""dbus-(run-session|daemon)("\s*,|\s+-)""")
        loose = []
        for top in ("scripts", "tests"):
            for folder, _, files in os.walk(os.path.join(ROOT, top)):
                for name in files:
                    if not name.endswith((".sh", ".py")) or name == os.path.basename(__file__):
                        continue
                    path = os.path.join(folder, name)
                    with open(path, errors="replace") as f:
                        for number, line in enumerate(f, 1):
                            code = line.split("#", 1)[0]
                            if not starts.search(code):
                                continue
                            where = os.path.relpath(path, ROOT)
                            if "config-file" in code or where in OWN_WAYS:
                                continue
                            loose.append("%s:%d: %s" % (where, number, line.strip()))
        self.assertEqual(loose, [], "session buses not made by scripts/test-bus.sh")


if __name__ == "__main__":
    unittest.main()
