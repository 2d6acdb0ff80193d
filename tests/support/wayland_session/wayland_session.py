#!/usr/bin/python3
"""A headless Wayland session for tests, whose screen-cast portal really streams through PipeWire.

It starts, each with a private runtime folder: a session bus, sway on a headless output (pixman,
no GPU), PipeWire and WirePlumber, our screen-cast portal backend (fake_screencast.py: "the user"
of the picker, and a moving test pattern as the shared screen) and the real portal frontend
(xdg-desktop-portal, given only our backend). Everything is stopped at the end, also when the
command fails or is killed.

As a command (with-wayland-session.sh is the same):

    wayland_session.py [--size 1280x720] [--rate 15] [--choice share|cancel|fail] [--source-types 3]
                       [--cursor-modes 7] [--logs DIR] CMD...

runs CMD in the session and returns its exit code. CMD gets DBUS_SESSION_BUS_ADDRESS,
XDG_RUNTIME_DIR, WAYLAND_DISPLAY (an absolute path, so it holds under another XDG_RUNTIME_DIR),
SWAYSOCK, XDG_SESSION_TYPE=wayland and XDG_CURRENT_DESKTOP=sway; DISPLAY is removed. CMD can drive
the picker over the bus (see fake_screencast.py), e.g.
    gdbus call --session -d org.freedesktop.impl.portal.desktop.vanterytest \\
      -o /org/freedesktop/portal/desktop -m org.vantery.test.FakeScreenCast.SetChoice cancel

From a journey:

    sys.path.insert(0, <this folder>)
    from wayland_session import wayland_session
    with wayland_session(logs=out_dir) as session:
        app = subprocess.Popen([vantery], env=dict(session.env, HOME=...))
        session.choose("cancel")          # the next picker is dismissed
        session.wait_for_streams(1)       # the app is sharing
        session.end_shares()              # the user stops sharing from the desktop
"""

import argparse
import glob
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FRONTEND = "/usr/libexec/xdg-desktop-portal"
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.vanterytest"
PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
CONTROL = "org.vantery.test.FakeScreenCast"
# A cap only, for a service that never comes up; on a loaded machine they take a few seconds.
PATIENCE_S = 120

# (program, the Debian package that has it)
TOOLS = [("dbus-daemon", "dbus"), ("sway", "sway"), ("pipewire", "pipewire-bin"), ("wireplumber", "wireplumber"),
         ("pw-dump", "pipewire-bin"), ("pw-cli", "pipewire-bin"), (FRONTEND, "xdg-desktop-portal"),
         ("gst-launch-1.0", "gstreamer1.0-tools"),
         ("gst-inspect-1.0", "gstreamer1.0-tools")]
ELEMENTS = [("videotestsrc", "gstreamer1.0-plugins-base"), ("pipewiresink", "gstreamer1.0-pipewire")]
# What the services must not take from the caller: they would reach the caller's own session.
OUTER = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE",
         "PIPEWIRE_RUNTIME_DIR", "I3SOCK", "XDG_DESKTOP_PORTAL_DIR")


# What stops the launcher, and through it the command and the session.
STOPS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class SessionError(RuntimeError):
    pass


def missing_tools():
    missing = []
    for tool, package in TOOLS:
        if not shutil.which(tool):
            missing.append("%s (package %s)" % (tool, package))
    if os.geteuid() == 0 and not shutil.which("unshare") and not shutil.which("setpriv"):
        missing.append("setpriv (package util-linux)")
    if shutil.which("gst-inspect-1.0"):
        for element, package in ELEMENTS:
            # (--exists misses elements of rank none, such as pipewiresink)
            if subprocess.run(["gst-inspect-1.0", element], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 0:
                missing.append("the GStreamer element %s (package %s)" % (element, package))
    return missing


def user_namespaces_work():
    """Whether this (root) process may make a user namespace: a chroot, most containers and
    hardened kernels refuse it."""
    if not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "--user", "--map-user=1000", "--map-group=1000", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def throwaway_id():
    """A user and group id that no account or group of this machine has."""
    import grp
    import pwd
    for candidate in range(64000, 65500):
        try:
            pwd.getpwuid(candidate)
            continue
        except KeyError:
            pass
        try:
            grp.getgrgid(candidate)
            continue
        except KeyError:
            return candidate
    raise SessionError("no unused user id for the compositor")


def reachable_by_anyone(path):
    """Whether every folder down to `path` may be passed through by any user."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def die_with_parent():
    # A service ends with the launcher, even when the launcher is killed.
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class WaylandSession:
    """The session's services; `env` is the environment to start an app in (a copy of ours with
    the session's variables)."""

    def __init__(self, size=(1280, 720), rate=15, choice="share", logs=None, source_types=3, cursor_modes=7):
        self.size, self.rate, self.choice = size, rate, choice
        self.source_types, self.cursor_modes = source_types, cursor_modes
        self.logs = logs
        self.procs = []
        self.bus = None
        self.root = None
        self.own_folders = []
        self.env = None
        self.startup_s = None

    # Start and stop.

    def start(self):
        missing = missing_tools()
        if missing:
            raise SessionError("the Wayland test session needs " + ", ".join(missing) +
                               ": run scripts/install-deps.sh")
        began = time.monotonic()
        self.root = tempfile.mkdtemp(prefix="vantery-wayland-")
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(runtime, 0o700)
        os.mkdir(os.path.join(self.root, "logs"))
        base = {k: v for k, v in os.environ.items() if k not in OUTER}
        # Every service keeps its state and configuration here, not in the caller's home; the
        # marker finds what they started (activated services too) when the session ends.
        self.service_env = dict(base, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=self.root + "/config",
                                XDG_STATE_HOME=self.root + "/state", XDG_DATA_HOME=self.root + "/data",
                                XDG_CACHE_HOME=self.root + "/cache", XDG_SESSION_TYPE="wayland",
                                XDG_CURRENT_DESKTOP="sway", XDG_DESKTOP_PORTAL_DIR=os.path.join(HERE, "portals"),
                                VANTERY_WAYLAND_SESSION=self.root)
        try:
            self._start_bus(runtime)
            display, swaysock = self._start_sway(runtime)
            self.service_env.update(WAYLAND_DISPLAY=display, SWAYSOCK=swaysock)
            self._start("pipewire", ["pipewire"])
            self._wait(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), "pipewire", "its socket")
            self._start("wireplumber", ["wireplumber"])
            self._wait(self._wireplumber_ready, "wireplumber", "its default metadata")
            self._start("fake_screencast", [sys.executable, os.path.join(HERE, "fake_screencast.py"),
                                            "--size", "%dx%d" % tuple(self.size), "--rate", str(self.rate),
                                            "--choice", self.choice, "--source-types", str(self.source_types),
                                            "--cursor-modes", str(self.cursor_modes)])
            # The frontend reads the backend's properties once, when it starts.
            self._wait(lambda: self._has_owner(BACKEND_NAME), "fake_screencast", "its bus name")
            self._start("xdg-desktop-portal", [FRONTEND, "--verbose", "--replace"])
            self._wait(self._portal_ready, "xdg-desktop-portal", "the ScreenCast portal with our backend")
        except BaseException:
            self.stop()
            raise
        self.env = dict(base, DBUS_SESSION_BUS_ADDRESS=self.address, XDG_RUNTIME_DIR=runtime,
                        WAYLAND_DISPLAY=display, SWAYSOCK=swaysock, XDG_SESSION_TYPE="wayland",
                        XDG_CURRENT_DESKTOP="sway")
        self.startup_s = time.monotonic() - began
        return self

    def _start_bus(self, runtime):
        self.address = "unix:path=" + os.path.join(runtime, "bus")
        proc = self._start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    "--address=" + self.address, "--print-address=1"], stdout=subprocess.PIPE)
        # It prints its address once it listens.
        ready, _, _ = select.select([proc.stdout], [], [], PATIENCE_S)
        if not ready or not proc.stdout.readline():
            raise SessionError("the session bus did not start:\n" + self.log_tail("dbus"))
        self.service_env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def _start_sway(self, runtime):
        command = ["sway", "-c", os.path.join(HERE, "sway.conf")]
        extra = {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        sockets_in = runtime
        if os.geteuid() == 0:
            # sway will not run as root. As an unprivileged user of a namespace of its own it
            # still makes its sockets here; where no namespace may be made, as a user id of its
            # own in a folder of its own. We (root) reach them either way.
            if user_namespaces_work():
                command = ["unshare", "--user", "--map-user=1000", "--map-group=1000"] + command
            else:
                command, sockets_in = self._as_throwaway_user(command)
                extra.update(XDG_RUNTIME_DIR=sockets_in, HOME=sockets_in, XDG_CONFIG_HOME=sockets_in + "/config",
                             XDG_STATE_HOME=sockets_in + "/state", XDG_DATA_HOME=sockets_in + "/data",
                             XDG_CACHE_HOME=sockets_in + "/cache")
        self._start("sway", command, extra=extra)
        found = {}

        def sockets():
            displays = [p for p in glob.glob(os.path.join(sockets_in, "wayland-*")) if not p.endswith(".lock")]
            ipc = glob.glob(os.path.join(sockets_in, "sway-ipc.*.sock"))
            if displays and ipc:
                found.update(display=displays[0], ipc=ipc[0])
                return True
            return False

        self._wait(sockets, "sway", "its Wayland and IPC sockets")
        return found["display"], found["ipc"]

    def _as_throwaway_user(self, command):
        """`command` run as a user id no account has, where no user namespace may be made: its own
        runtime folder (root's session folder is closed to it) with its configuration in it."""
        uid = throwaway_id()
        parent = tempfile.gettempdir()
        if not reachable_by_anyone(parent):
            parent = "/tmp"
        folder = tempfile.mkdtemp(prefix="vantery-wayland-sway-", dir=parent)
        self.own_folders.append(folder)
        config = os.path.join(folder, "sway.conf")
        shutil.copy(os.path.join(HERE, "sway.conf"), config)
        for path in (folder, config):
            os.chown(path, uid, uid)
        # Changing the user clears the parent-death signal: setpriv sets it again.
        return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--inh-caps=-all",
                "--no-new-privs", "--pdeathsig=SIGKILL", "sway", "-c", config], folder

    def _start(self, name, command, extra=None, stdout=None):
        log = open(os.path.join(self.root, "logs", name + ".log"), "w")
        env = dict(self.service_env, **(extra or {}))
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout or log, stderr=log,
                                start_new_session=True, preexec_fn=die_with_parent)
        proc.name = name
        self.procs.append(proc)
        return proc

    def _wait(self, check, name, what):
        proc = next(p for p in self.procs if p.name == name)
        end = time.monotonic() + PATIENCE_S
        while time.monotonic() < end:
            if check():
                return
            if proc.poll() is not None:
                raise SessionError("%s ended (exit %s) before %s was there:\n%s" %
                                   (name, proc.returncode, what, self.log_tail(name)))
            time.sleep(0.05)
        raise SessionError("%s: no %s after %d s:\n%s" % (name, what, PATIENCE_S, self.log_tail(name)))

    def _wireplumber_ready(self):
        # WirePlumber links the app's stream to the node; it is ready once it has published the
        # default metadata.
        done = subprocess.run(["pw-cli", "ls", "Metadata"], env=self.service_env, capture_output=True, text=True)
        return done.returncode == 0 and 'metadata.name = "default"' in done.stdout

    def _has_owner(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                   Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def _portal_ready(self):
        if not self._has_owner(PORTAL_NAME):
            return False
        try:
            reply = self.bus.call_sync(PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                                       GLib.Variant("(ss)", ("org.freedesktop.portal.ScreenCast",
                                                             "AvailableSourceTypes")),
                                       GLib.VariantType("(v)"), Gio.DBusCallFlags.NO_AUTO_START, 10000, None)
        except GLib.Error as e:
            raise SessionError("the portal offers no ScreenCast (it did not take our backend): %s\n%s" %
                               (e.message, self.log_tail("xdg-desktop-portal")))
        return reply.unpack()[0] == self.source_types

    def stop(self):
        if self.bus:
            self.bus.close_sync(None)
            self.bus = None
        for proc in reversed(self.procs):
            self._end(proc)
        self.procs = []
        if self.root:
            self._sweep()
            if self.logs:
                os.makedirs(self.logs, exist_ok=True)
                for log in glob.glob(os.path.join(self.root, "logs", "*.log")):
                    shutil.copy(log, os.path.join(self.logs, "wayland_" + os.path.basename(log)))
            # A service still ending (killed, its files not yet closed) can write into the
            # folder while it is removed, and the document portal killed before it unmounted
            # leaves its file system mounted in it: sweep, unmount and remove until it stays
            # gone, which a loaded machine can take seconds to allow.
            deadline = time.monotonic() + 60
            while True:
                self._unmount()
                shutil.rmtree(self.root, ignore_errors=True)
                if not os.path.exists(self.root) or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
                self._sweep()
            self.root = None
        for folder in self.own_folders:
            shutil.rmtree(folder, ignore_errors=True)
        self.own_folders = []

    @staticmethod
    def _end(proc, patience=10):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(patience)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if proc.stdout:
            proc.stdout.close()

    def _unmount(self):
        """Unmounts every file system mounted inside the session's folder, the deepest first."""
        inside = self.root.rstrip("/") + "/"
        try:
            with open("/proc/self/mounts") as f:
                points = [line.split()[1].replace("\\040", " ") for line in f if len(line.split()) > 1]
        except OSError:
            return
        for point in sorted((p for p in points if p.startswith(inside)), key=len, reverse=True):
            for command in (["fusermount3", "-u", "-z", point], ["fusermount", "-u", "-z", point],
                            ["umount", "-l", point]):
                try:
                    if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                        break
                except OSError:
                    continue

    def _sweep(self):
        """Kills what the services left behind (a service the bus started, a pattern source)."""
        marker = ("VANTERY_WAYLAND_SESSION=" + self.root).encode()
        for _ in range(50):
            left = []
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) == os.getpid():
                    continue
                try:
                    with open("/proc/%s/environ" % entry, "rb") as f:
                        if marker in f.read().split(b"\0"):
                            left.append(int(entry))
                except OSError:
                    pass
            if not left:
                return
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.1)

    def log_tail(self, name, lines=30):
        try:
            with open(os.path.join(self.root, "logs", name + ".log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    # "The user" in the portal's picker.

    def _control(self, method, args, reply_type):
        reply = self.bus.call_sync(BACKEND_NAME, PORTAL_PATH, CONTROL, method, args, GLib.VariantType(reply_type),
                                   Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()

    def choose(self, choice):
        """What the picker answers from now on: "share", "cancel" (dismissed) or "fail"."""
        self._control("SetChoice", GLib.Variant("(s)", (choice,)), "()")

    def end_shares(self, how="all"):
        """The user stops every running share: "all" (the node goes and the session is Closed),
        "node" or "session" (only that). How many ended."""
        return self._control("EndShares", GLib.Variant("(s)", (how,)), "(u)")[0]

    def state(self):
        """The backend's counts: choice, sessions, streams (live shares), nodes, shared, refused,
        last_options (what the app asked in SelectSources), restored."""
        return self._control("State", None, "(a{sv})")[0]

    def wait_for_streams(self, count, timeout=PATIENCE_S):
        """Waits until `count` shares are live."""
        end = time.monotonic() + timeout
        while self.state()["streams"] != count:
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %d live screen shares (state %s)" % (count, self.state()))
            time.sleep(0.1)


@contextmanager
def wayland_session(**options):
    """A started WaylandSession (see its arguments), stopped on leaving."""
    session = WaylandSession(**options)
    session.start()
    try:
        yield session
    finally:
        session.stop()


def main():
    parser = argparse.ArgumentParser(description="Runs a command in a headless Wayland test session.")
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--rate", type=int, default=15)
    parser.add_argument("--choice", default="share", choices=("share", "cancel", "fail"))
    parser.add_argument("--source-types", type=int, default=3, help="what the portal offers: 1 screens, 2 windows")
    parser.add_argument("--cursor-modes", type=int, default=7,
                        help="what the portal offers: 1 hidden, 2 embedded, 4 metadata")
    parser.add_argument("--logs", default=os.environ.get("VANTERY_WAYLAND_LOGS"),
                        help="a folder to keep the services' logs in")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command to run")
    session = WaylandSession(size=tuple(int(v) for v in args.size.split("x")), rate=args.rate, choice=args.choice,
                             logs=args.logs, source_types=args.source_types, cursor_modes=args.cursor_modes)
    child = None
    ending = []
    starting = [True]

    def forward(sig, _frame):
        # While starting: give up the start; while the command runs: pass it on; while stopping:
        # nothing, the stop goes on.
        ending.append(sig)
        if child and child.poll() is None:
            os.killpg(child.pid, sig)
        elif starting[0]:
            starting[0] = False
            raise KeyboardInterrupt

    for sig in STOPS:
        signal.signal(sig, forward)
    try:
        try:
            session.start()
        except SessionError as e:
            starting[0] = False
            print("wayland session: %s" % e, file=sys.stderr)
            return 1
        except KeyboardInterrupt:
            return 128 + ending[0]
        starting[0] = False
        print("wayland session: up in %.1f s" % session.startup_s, file=sys.stderr)
        # A stop that comes while the command is being started waits until `child` is set.
        signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
        try:
            child = subprocess.Popen(command, env=session.env, start_new_session=True,
                                     preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS))
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)
        # The mask holds for this thread only: a stop taken by another thread (GDBus's) runs the
        # handler here before `child` is set, and is passed on now.
        if ending:
            os.killpg(child.pid, ending[-1])
        code = child.wait()
        # What the command left running in its group goes with the session.
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except OSError:
            pass
        return code if code >= 0 else 128 - code
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
