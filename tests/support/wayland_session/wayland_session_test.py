#!/usr/bin/python3
"""The Wayland test session's own promises: the command gets the session and its exit code comes
back, nothing of the session outlives it (also when the command is killed or the launcher is
told to stop), the picker can be driven from a journey, a missing program is named, and it comes
up as root where no user namespace may be made.

    wayland_session_test.py
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "with-wayland-session.sh")
REFUSING = os.path.join(HERE, "no_user_namespaces.py")
sys.path.insert(0, HERE)
from wayland_session import wayland_session  # noqa: E402


def marked(root):
    """Processes started for the session at `root` that are still alive (not zombies)."""
    marker = ("VANTERY_WAYLAND_SESSION=" + root).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except (OSError, IndexError):
            pass
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class WaylandSessionTest(unittest.TestCase):
    def assert_gone(self, root):
        self.assertFalse(os.path.exists(root), "the session's folder is left")
        self.assertEqual(marked(root), [], "processes of the session are left")

    def test_command_runs_in_the_session_and_its_exit_code_comes_back(self):
        script = ('echo "$XDG_RUNTIME_DIR"; test -S "$WAYLAND_DISPLAY" && test -S "$SWAYSOCK" && '
                  'test "$XDG_SESSION_TYPE" = wayland && test "$XDG_CURRENT_DESKTOP" = sway && test -z "$DISPLAY" && '
                  'gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop '
                  '-m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast version && exit 7')
        done = subprocess.run([WRAPPER, "sh", "-c", script], capture_output=True, text=True, timeout=240,
                              env=dict(os.environ, DISPLAY=":99"))
        self.assertEqual(done.returncode, 7, done.stderr)
        runtime, version = done.stdout.splitlines()[:2]
        self.assertEqual(version, "(<uint32 4>,)")
        self.assert_gone(os.path.dirname(runtime))

    def test_the_session_comes_up_where_user_namespaces_are_refused(self):
        # As in a chroot or a container: a root session cannot put sway in a namespace of its own.
        script = ('echo "$XDG_RUNTIME_DIR"; test -S "$WAYLAND_DISPLAY" && test -S "$SWAYSOCK" && '
                  'stat -c %u "$WAYLAND_DISPLAY" && dirname "$WAYLAND_DISPLAY" && swaymsg -t get_outputs -r && '
                  'unshare --user true; echo "unshare $?"')
        done = subprocess.run([REFUSING, WRAPPER, "sh", "-c", script], capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr)
        runtime, owner, folder = done.stdout.splitlines()[:3]
        self.assertIn('"name": "HEADLESS-1"', done.stdout)
        self.assertIn("unshare 1", done.stdout, "the filter let a user namespace through")
        if os.geteuid() == 0:
            self.assertNotEqual(int(owner), 0, "sway ran as root")
        self.assert_gone(os.path.dirname(runtime))
        self.assertFalse(os.path.exists(folder), "the compositor's folder is left")

    def test_nothing_outlives_a_killed_command(self):
        # The command leaves a child of its own behind, then is killed.
        script = 'echo "$XDG_RUNTIME_DIR"; sleep 300 & echo $!; kill -9 $$'
        done = subprocess.run([WRAPPER, "sh", "-c", script], capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 128 + signal.SIGKILL, done.stderr)
        runtime, child = done.stdout.split()
        self.assertFalse(alive(int(child)), "the command's child is left")
        self.assert_gone(os.path.dirname(runtime))

    def test_a_stopped_launcher_stops_the_command_and_the_session(self):
        launcher = subprocess.Popen([WRAPPER, "sh", "-c", 'echo "$XDG_RUNTIME_DIR"; exec sleep 300'],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        runtime = launcher.stdout.readline().strip()
        self.assertTrue(runtime, launcher.stderr.read() if launcher.poll() is not None else "")
        launcher.send_signal(signal.SIGTERM)
        self.assertEqual(launcher.wait(120), 128 + signal.SIGTERM)
        launcher.stdout.close()
        launcher.stderr.close()
        self.assert_gone(os.path.dirname(runtime))

    def test_a_journey_drives_the_picker(self):
        with wayland_session(choice="cancel") as session:
            root = session.root
            self.assertEqual(session.state()["choice"], "cancel")
            session.choose("share")
            state = session.state()
            self.assertEqual((state["choice"], state["streams"], state["shared"]), ("share", 0, 0))
            self.assertEqual(session.end_shares(), 0)
            with self.assertRaises(Exception):
                session.choose("maybe")
            self.assertTrue(os.path.isabs(session.env["WAYLAND_DISPLAY"]))
            self.assertNotIn("VANTERY_WAYLAND_SESSION", session.env)
            self.assertLess(session.startup_s, 120)
        self.assert_gone(root)

    def test_a_missing_program_is_named(self):
        # Only the shell the wrapper starts with is on the path.
        bin_dir = tempfile.mkdtemp(prefix="vantery-wayland-test-")
        self.addCleanup(shutil.rmtree, bin_dir)
        os.symlink(shutil.which("bash"), os.path.join(bin_dir, "bash"))
        done = subprocess.run([WRAPPER, "true"], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, PATH=bin_dir))
        self.assertEqual(done.returncode, 1)
        self.assertIn("the Wayland test session needs dbus-daemon (package dbus), sway (package sway)", done.stderr)
        self.assertIn("run scripts/install-deps.sh", done.stderr)


if __name__ == "__main__":
    unittest.main()
