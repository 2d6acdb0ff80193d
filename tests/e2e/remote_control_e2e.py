#!/usr/bin/env python3
"""Remote control between two real `vantery` processes on private X displays (openbox on Ada's)
against the standalone stand-in: Ada calls Ben and shares the window of a small test program;
Ben asks for control; Ada's consent dialog opens with Allow disabled for its first 750 ms; she
allows 15 minutes with the keyboard. Ben's click and typing reach the program on Ada's display
at the right place (the program prints what it receives); Ben's own bar lies off the picture;
keys with Shift arrive with Shift in the default keyboard mode; Ada sees the red ring outside the
call's share border and a banner she can read, and both follow the window when she moves it;
after she resizes it Ben's clicks land where he points. Ada presses the stop hot key: control
ends on both sides within a second and the grant ends on the stand-in as "hotkey". Before that,
Ada is signed in on a second computer too, which stays on its home screen: while Ben controls
her first one, its strip names Ben, without a reload; she presses Stop there and control ends
on both sides ("presenter_stopped"), and the strip goes; Ben asks again and she allows. Ben asks
again, Ada does not allow: Ben reads the denial and may ask again only after 30 s. He asks a
third time and floods Ada's computer with clicks: control ends, and he reads why. Then Ben hangs
up while he controls, and in a new call Ada does: her app stays, and the grant is ended by the app
of whoever hung up before it left the call (the stand-in names who ended it), not by the server. In a last call
Ben holds Ctrl through a drag on Ada's computer; a SIGTERM to Ada's app releases it (xinput shows no key down)
and the stand-in's grant ends. Along the way, the delay of Ben's clicks is measured against a
click made on Ada's own display.

The apps' machine has a desktop's system bus with its login manager (one active, unlocked
session), as a user's has: a host applies no input while the session is locked or unknown.

    remote_control_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR INPUT_PROBE LOGIN_SESSION
"""

import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_media_e2e import open_windows_tab, source_named  # noqa: E402
from calls_e2e import (CALL_TRACE, CallKeys, answer, call_window_shot, control, keep_call_failure, open_dm_with,  # noqa: E402
                       press, press_call, press_share)
from contrast import Picture, ratio  # noqa: E402
from conversation_e2e import App, Backend, readable, stop_all  # noqa: E402
from projects_e2e import centre  # noqa: E402
from sign_in_e2e import Budget, GrowingFile, report_ms, wait_for, window_tree, write_picture  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402

PROBE_AT = (120, 140, 420, 300)  # x, y, width, height on Ada's display


def rc_keys(app, since=0, kind="rc"):
    """The newest remote-control trace ("rc-…" keys) at or after `since`, or {}."""
    return app.calls.latest(kind, since) or {}


def rc_shown(app, key, since=0, enabled=None, kind="rc", patience=PATIENCE):
    """The rectangle of `key` once a remote-control trace shows it (and, if asked, enabled)."""
    found = {}

    def shown():
        keys = rc_keys(app, since, kind)
        if key in keys and (enabled is None or bool(keys[key][4]) == enabled):
            found["rect"] = keys[key]
            return True
        return False

    wait_for(app.running(shown), patience, "%s in the remote control of %s" % (key, app.name))
    return found["rect"]


def rc_gone(app, key, since, kind="rc"):
    """The time (ms) of the first remote-control trace after `since` that no longer shows `key`."""
    found = {}

    def gone():
        for ms, what, keys in app.calls.entries():
            if what == kind and ms >= since and key not in json.loads(keys):
                found["ms"] = ms
                return True
        return False

    wait_for(app.running(gone), PATIENCE, "%s gone from the remote control of %s" % (key, app.name))
    return found["ms"]


def first_rc_with(app, key, since, enabled):
    """The time (ms) of the first remote-control trace at or after `since` showing `key` so."""
    for ms, kind, keys in app.calls.entries():
        keys = json.loads(keys)
        if kind == "rc" and ms >= since and key in keys and bool(keys[key][4]) == enabled:
            return ms
    return None


class Probe:
    """The test program on Ada's display: a window that prints every event it receives."""

    def __init__(self, binary, display, out, name="remote_control"):
        # Named by the journey: journeys running side by side share OUT_DIR.
        self.path = os.path.join(out, name + "_probe.log")
        self.log = open(self.path, "w")
        self.file = GrowingFile(self.path)
        self.proc = subprocess.Popen([binary] + [str(v) for v in PROBE_AT], env=display.env(), stdout=self.log,
                                     stderr=subprocess.STDOUT)
        wait_for(lambda: self.lines_with("ready"), PATIENCE, "the probe window")
        self.window = self.lines_with("ready")[0].split()[1]

    def lines(self):
        self.log.flush()
        return [line.strip() for line in self.file.lines()]

    def lines_with(self, start):
        return [line for line in self.lines() if line.startswith(start)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class SystemBus:
    """A system bus of its own with the login manager's name on it (LOGIN_SESSION)."""

    def __init__(self, login_session):
        self.logind = None
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, text=True)
        try:
            self.address = self.daemon.stdout.readline().strip()
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
            self.logind = subprocess.Popen([login_session], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           text=True)
            assert self.logind.stdout.readline().strip() == "ready", "the login manager did not start"
        except BaseException:
            # A bus left running holds the test's output open, and the test runner waits on it.
            self.stop()
            raise

    def stop(self):
        for proc in (self.logind, self.daemon):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()


def grant_rows(backend):
    return backend.call("/rest/v1/remote_control_grants?select=id,status,end_reason,revoked_by,created_at"
                        "&order=created_at.asc") or []


def held_keys(display):
    """Key codes xinput reports down on the XTEST keyboard of `display`."""
    done = subprocess.run(["xinput", "query-state", "Virtual core XTEST keyboard"], env=display.env(),
                          capture_output=True, text=True)
    return [line.split("[")[1].split("]")[0] for line in done.stdout.splitlines() if "=down" in line]


def app_pid(app):
    """The pid of the `vantery` process itself (the app runs below a keyring's session bus, in
    a process group of its own)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if comm == "vantery" and int(fields[2]) == app.proc.pid:  # fields[2]: the process group
            return int(entry)
    raise AssertionError("no vantery process for %s" % app.name)


def stage_point(app, fx, fy):
    """A point of Ben's controlled picture, as fractions of it (the stage keeps the window's shape)."""
    x, y, w, h = rc_shown(app, "rc-stage")[:4]
    return x + int(w * fx), y + int(h * fy)


def ask_and_wait_for_consent(ben, ada, since):
    press_rc(ben, "rc-request", since)
    return rc_shown(ada, "rc-consent-deny", since)


def press_rc(app, key, since=0, kind="rc"):
    app.click(*centre(rc_shown(app, key, since, enabled=True, kind=kind)))


def open_rc_section(app, key, since):
    """Opens the closed list under the header `key` of a just-shown dialog; the list's rectangle.
    The dialog is traced as shown once Qt shows it, which on a loaded machine can be before the
    window manager has put it on the screen: a press then lands on the window under it. So the
    header is pressed once it reads shown, enabled and closed, and again only while it still reads
    closed: a press on an open one would close it."""
    budget = Budget(PATIENCE)
    while True:
        header = {}

        def settled():
            header["rect"] = rc_keys(app, since).get(key)
            return header["rect"] is not None and header["rect"][4] and len(header["rect"]) > 6

        wait_for(app.running(settled), PATIENCE, "%s shown and enabled at %s" % (key, app.name))
        if not header["rect"][6]:
            app.click(*centre(header["rect"]))
        try:
            return rc_shown(app, key + "-list", since, patience=15)
        except AssertionError:
            if budget.over():
                raise
            print("%s presses %s again: its list did not open (header read %s, now %s)"
                  % (app.name, key, header["rect"], rc_keys(app, since).get(key)))


def window_frame(display, window):
    """(x, y, width, height) of a window on `display`, as the X server has it now."""
    done = subprocess.run(["xwininfo", "-id", window], env=display.env(), capture_output=True, text=True,
                          check=True).stdout
    values = dict(line.strip().split(":", 1) for line in done.splitlines() if ":" in line)
    return tuple(int(values[k].strip()) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def probe_frame(ada, probe):
    """(x, y, width, height) of the probe's window on Ada's display."""
    return window_frame(ada.display, probe.window)


def outer_frame(ada, probe):
    """The probe's window with the window manager's frame around it (its title bar too)."""
    x, y, w, h = probe_frame(ada, probe)
    done = subprocess.run(["xprop", "-id", probe.window, "_NET_FRAME_EXTENTS"], env=ada.display.env(),
                          capture_output=True, text=True).stdout
    left, right, top, bottom = (int(v) for v in re.findall(r"\d+", done.split("=", 1)[1])) if "=" in done else (0,) * 4
    return x - left, y - top, w + left + right, h + top + bottom


def x_windows(display):
    """(id, x, y, width, height) of every viewable window on `display`, in root coordinates."""
    tree = window_tree(display)
    found = []
    for line in tree.splitlines():
        m = re.search(r"(0x[0-9a-f]+) .*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
        if m:
            found.append((m.group(1), int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))))
    shown = []
    for window in found:
        info = subprocess.run(["xwininfo", "-id", window[0]], env=display.env(), capture_output=True, text=True).stdout
        if "IsViewable" in info:
            shown.append(window)
    return shown


def ring_and_banner(ada, frame, step):
    """Once Ada's screen shows the control ring just outside the call's 4 px share border around
    `frame` (the window with its title bar, 8 px out) and the banner 6 px beside it, centred on the
    window: the banner's own picture, its rectangle and its window."""
    x, y, w, h = frame
    found = {}

    def shown():
        windows = x_windows(ada.display)
        ring = (x - 8, y - 8, w + 16, h + 16)
        rings = [win for win in windows if win[1:] == ring]
        if not rings:
            found["windows"] = windows
            return False
        ring_path = os.path.join(ada.out, "remote_control_%s_ring.png" % step)
        xwd = subprocess.run(["xwd", "-id", rings[0][0], "-silent"], env=ada.display.env(), check=True,
                             capture_output=True).stdout
        write_picture(xwd, ring_path)
        red = Picture(ring_path).pixel(1, ring[3] // 2)
        if not (red[0] >= 200 and red[1] <= 110 and red[2] <= 110):
            found["windows"] = "the ring is %s" % (red,)
            return False
        for win in windows:
            wid, bx, by, bw, bh = win
            centred = abs(bx + bw / 2 - (x + w / 2)) <= 3
            beside = by + bh == ring[1] - 6 or by == ring[1] + ring[3] + 6
            if centred and beside and 150 <= bw <= 700 and 24 <= bh <= 120:
                path = os.path.join(ada.out, "remote_control_%s_banner.png" % step)
                xwd = subprocess.run(["xwd", "-id", wid, "-silent"], env=ada.display.env(), check=True,
                                     capture_output=True).stdout
                write_picture(xwd, path)
                found.update(picture=Picture(path), banner=win[1:], banner_id=wid)
                return True
        found["windows"] = windows
        return False

    try:
        wait_for(ada.running(shown), PATIENCE, "the ring and banner around %s on Ada's screen" % (frame,))
    except Exception:
        print("windows on Ada's screen: %s" % found.get("windows"))
        raise
    ada.shot(step)
    return found


def picture_of(app, frame_size):
    """Where Ben's stage shows the shared window (letterboxed into the stage by its shape)."""
    x, y, w, h = rc_shown(app, "rc-stage")[:4]
    fw, fh = frame_size
    scale = min(w / fw, h / fh)
    pw, ph = fw * scale, fh * scale
    return x + (w - pw) / 2, y + (h - ph) / 2, pw, ph


def lands(ben, probe, frame_size, fx, fy, expect, tolerance=8):
    """Ben clicks the point (fx, fy) of the picture until a press reaches the probe; it must land
    within `tolerance` of `expect` (Ada's screen). The press's place, or None."""
    px, py, pw, ph = picture_of(ben, frame_size)
    before = len(probe.lines())
    ben.click(int(px + pw * fx), int(py + ph * fy))
    presses = []

    def pressed():
        presses[:] = [line for line in probe.lines()[before:] if line.startswith("button 1 press")]
        return bool(presses)

    try:
        wait_for(pressed, 5, "a press on the probe")
    except Exception:  # noqa: BLE001 - a dropped click: the caller clicks again
        return None
    at = tuple(int(v) for v in presses[0].split()[3:5])
    return at if abs(at[0] - expect[0]) <= tolerance and abs(at[1] - expect[1]) <= tolerance else ("off", at)


def click_lands(ben, probe, frame_size, fx, fy, expect, what, tolerance=8):
    last = {}

    def landed():
        last["at"] = lands(ben, probe, frame_size, fx, fy, expect, tolerance)
        return last["at"] is not None and last["at"][0] != "off"

    try:
        wait_for(ben.running(landed), PATIENCE, what)
    except Exception:
        print("%s: last press %s, expected %s" % (what, last.get("at"), expect))
        raise
    return last["at"]


def key_presses(probe, before):
    """(keysym, state) of each key press the probe printed after line `before`."""
    out = []
    for line in probe.lines()[before:]:
        parts = line.split()
        if line.startswith("key press") and len(parts) >= 5:
            out.append((parts[2], int(parts[4], 16)))
    return out


def click_latency(clicker, probe, point, count=20):
    """Milliseconds from each xdotool click to the probe's press, `count` clicks."""
    delays = []
    for _ in range(count):
        before = len(probe.lines())
        sent = time.time() * 1000
        clicker.click(*point)
        found = {}

        def arrived():
            stamps = [line for line in probe.lines()[before:] if line.startswith("pressed at ")]
            if stamps:
                found["ms"] = int(stamps[0].split()[2])
            return bool(stamps)

        wait_for(arrived, PATIENCE, "a timed press on the probe")
        delays.append(found["ms"] - sent)
    return delays


def bring_call_window_forward(app):
    """The call window made the active one, as a click on it in a window list would."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "– Call"], env=app.display.env(),
                           capture_output=True, text=True).stdout.split()
    if found:
        subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], env=app.display.env(), capture_output=True,
                       timeout=30)


def call_window_open(app):
    tree = window_tree(app.display)
    return any('– Call"' in line and "+" in line for line in tree.splitlines())


def alive(app):
    try:
        os.kill(app_pid(app), 0)
        return app.proc.poll() is None
    except (AssertionError, OSError):
        return False


def call_and_share(ada, ben, probe):
    """Ada calls Ben, he answers, she shares the probe's window and Ben may ask for control.
    Returns the time (ms) the call began."""
    open_dm_with(ada, "Ben")
    since = chat.now_ms()
    press_call(ada, since)
    control(ada, "call", "call-cancel", since)
    answer(ben, since)
    for app in (ada, ben):
        control(app, "call", "call-hang-up", since)
        wait_for(readable(app.display.settled), PATIENCE, "the call of %s to settle" % app.name)
    share_for_control(ada, [ben], probe, since)
    return since


def share_for_control(ada, viewers, probe, since):
    """Ada, in a call since `since`, shares the probe's window; each of `viewers` sees it and
    may ask for control once her app announced it can be controlled."""
    bring_call_window_forward(ada)
    press_share(ada, since)
    # With the call window in front as a user would have it: the window manager can leave a new
    # window under the one that was active.
    open_windows_tab(ada, since, before_click=lambda: bring_call_window_forward(ada))
    card = source_named(ada, "input probe", since)
    press(ada, "call", card, since)
    share = {}

    def share_enabled():
        latest = ada.calls.latest("call", since) or {}
        share["rect"] = latest.get("call-picker-share")
        return share["rect"] is not None and share["rect"][4] and card in latest and latest[card][6]

    wait_for(ada.running(share_enabled), PATIENCE, "Share enabled for the probe's window")
    ada.click(*centre(share["rect"]))
    for viewer in viewers:
        control(viewer, "call", "call-stage", since)
        rc_shown(viewer, "rc-request", since, enabled=True)


def allowed(ben, ada, probe):
    """Ben asks, Ada allows, Ben controls (the probe in front on Ada's desktop)."""
    since = chat.now_ms()
    ask_and_wait_for_consent(ben, ada, since)
    # Before she allows, she opens what control cannot be kept from doing: once Allow is armed, as
    # the window has been placed by then.
    rc_shown(ada, "rc-consent-allow", since, enabled=True)
    gaps = open_rc_section(ada, "rc-consent-gaps", since)
    assert "on-screen keyboard" in gaps[5], gaps
    press_rc(ada, "rc-consent-allow", since)
    try:
        rc_shown(ben, "rc-stop-control", since)
        rc_shown(ada, "rc-presenter-stop", since)
    except AssertionError as e:
        # A run elsewhere leaves only its output: what each side shows says which one stopped.
        raise AssertionError("%s; Ben shows %s; Ada shows %s" % (e, rc_texts(ben), rc_texts(ada))) from None
    ada.xdo("windowactivate", probe.window)
    return since


def rc_texts(app):
    """The keys and texts of `app`'s newest remote-control trace, to read in a failure."""
    return {key: rect[5] for key, rect in rc_keys(app).items() if len(rect) > 5}


def clicks_through(ben, probe, what="Ben's click on Ada's program"):
    """Ben clicks the middle of his picture until a press reaches the program."""
    before = len(probe.lines())

    def clicked():
        ben.click(*stage_point(ben, 0.5, 0.5))
        return any(line.startswith("button 1 press") for line in probe.lines()[before:])

    wait_for(ben.running(clicked), PATIENCE, what)


def open_desk(home_prefix, app_prefix):
    """What a remote-control journey starts with: its arguments (vantery, out, probe), the stand-in
    with Ada's demo world, and a desktop's system bus with its login manager."""
    vantery, server_bin, world, out, probe_bin, login_session = sys.argv[1:7]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix=home_prefix)
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    App.prefix = app_prefix
    try:
        system_bus = SystemBus(login_session)
    except BaseException:
        stop_all([], backend, home)
        raise
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.address
    return (vantery, out, probe_bin), backend, home, system_bus


def ends_without_a_crash(ada, backend, what, by, reason):
    """The call screen closes on Ada's computer under control: her app stays, and the grant is ended
    by the app of whoever hung up (`by`, for `reason`) before it left, not by the server after."""
    wait_for(lambda: not call_window_open(ada), PATIENCE, "Ada's call window to close (%s)" % what)
    wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", PATIENCE, "the grant ended (%s)" % what)
    assert alive(ada), "Ada's app is gone after %s" % what
    ended = grant_rows(backend)[-1]
    assert (ended["end_reason"], ended["revoked_by"]) == (reason, by[2]), (what, ended)
    print("%s under control: Ada's app runs on; the grant was ended by that app (%s)" % (what, ended["end_reason"]))


def keep_failure(apps, backend, out, prefix):
    """The pictures, traces and the stand-in's log (the requests and the media service's data
    channels) of a failed run, and what failed."""
    keep_call_failure(apps, out, prefix)
    if os.path.exists(backend.log):
        shutil.copy(backend.log, os.path.join(out, prefix + "_requests.log"))
    traceback.print_exc()


def stop_desk(probe, wm, apps, backend, home, system_bus):
    """Everything a run started: the probe, Ada's window manager, the apps, the stand-in and the
    system bus."""
    if probe:
        probe.stop()
    if wm and wm.poll() is None:
        wm.kill()
        wm.wait()
    stop_all(apps, backend, home)
    system_bus.stop()


def run():
    vantery, server_bin, world, out, probe_bin, login_session = sys.argv[1:7]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-rc-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps, probe, wm = [], None, None
    App.prefix = "remote_control"
    try:
        system_bus = SystemBus(login_session)
    except BaseException:
        stop_all([], backend, home)
        raise
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.address
    try:
        # Ada's desktop has a window manager (the window list, the active window) and the program.
        ada = App("ada", ADA, vantery, backend.url, out, home, window_manager=True)
        wm = ada.wm
        apps.append(ada)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        # Ada's second computer: her account, a home (and so an installation) of its own.
        laptop = App("ada-laptop", ADA, vantery, backend.url, out, home)
        apps.append(laptop)
        probe = Probe(probe_bin, ada.display, out)
        for app in apps:
            app.calls = CallKeys(app)
            app.sign_in()
            wait_for(readable(app.display.settled), PATIENCE, "the shell of %s to settle" % app.name)

        # 1. Ada calls Ben, he answers; 2. she shares the program's window (the picker's Windows
        # tab, its card, Share); Ben may ask once her app announced it can be controlled.
        call_and_share(ada, ben, probe)
        call_window_shot(ben, "1_request")

        # 3. Ben asks; Ada's dialog: Allow waits 750 ms, then she allows 15 minutes with keyboard.
        since = chat.now_ms()
        ask_and_wait_for_consent(ben, ada, since)
        opened = first_rc_with(ada, "rc-consent-allow", since, False)
        rc_shown(ada, "rc-consent-allow", since, enabled=True)
        armed = first_rc_with(ada, "rc-consent-allow", since, True)
        # Traced first once armed (a loaded machine): only the ask dates it then.
        if opened is not None:
            print("Allow armed %d ms after the dialog was traced open" % (armed - opened))
        else:
            print("Allow armed %d ms after Ben asked (the dialog first traced armed)" % (armed - since))
        # The dialog's first trace may come late on a loaded machine, and it opened after Ben
        # asked: the wait is held from the ask, which can only come before it.
        assert armed - since >= 700, "Allow was enabled %d ms after Ben asked" % (armed - since)
        keys = rc_keys(ada, since)
        assert keys["rc-consent-keyboard"][6] is True, "keyboard is on by default"
        assert "15" in keys["rc-consent-minutes"][5], "15 minutes by default: %r" % keys["rc-consent-minutes"][5]
        ada.shot("2_consent")
        press_rc(ada, "rc-consent-allow", since)
        rc_shown(ada, "rc-presenter-stop", since)
        rc_shown(ben, "rc-stop-control", since)
        # The program is the window in front on Ada's desktop (activated the way a window
        # manager does, not by input, which would pause control).
        ada.xdo("windowactivate", probe.window)
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's controlled stage")
        ada.shot("3_controlled")

        # 4. Ben clicks the middle of the picture and types: the program gets both, there.
        before = len(probe.lines())

        def clicked():
            ben.click(*stage_point(ben, 0.5, 0.5))
            return any(line.startswith("button 1 press") for line in probe.lines()[before:])

        wait_for(ben.running(clicked), PATIENCE, "Ben's click on Ada's program")
        rc_shown(ben, "rc-keyboard-menu")  # controlling: the bar offers the keyboard modes
        call_window_shot(ben, "3_controlling")
        press_line = [line for line in probe.lines()[before:] if line.startswith("button 1 press")][0]
        px, py = (int(v) for v in press_line.split()[3:5])
        cx, cy = PROBE_AT[0] + PROBE_AT[2] // 2, PROBE_AT[1] + PROBE_AT[3] // 2
        print("Ben's click reached the program at %d,%d (its middle is about %d,%d)" % (px, py, cx, cy))
        assert abs(px - cx) <= 40 and abs(py - cy) <= 50, "the click landed at %d,%d" % (px, py)
        before = len(probe.lines())
        ben.type("hi")
        wait_for(lambda: {"68", "69"} <= {line.split()[2] for line in probe.lines()[before:]
                                         if line.startswith("key press")},
                 PATIENCE, "Ben's typing in Ada's program")

        # 4a. Ben's own bar lies off the picture: each click there is meant for Ada's computer.
        seen = {}

        def bar_off_picture():
            bar = rc_shown(ben, "rc-stage-bar")
            px, py, pw, ph = (round(v) for v in picture_of(ben, PROBE_AT[2:]))
            seen.update(bar=bar[:4], picture=(px, py, pw, ph))
            return bar[0] >= px + pw or bar[0] + bar[2] <= px or bar[1] >= py + ph or bar[1] + bar[3] <= py

        try:
            wait_for(ben.running(bar_off_picture), PATIENCE, "Ben's bar off the picture")
        finally:
            print("Ben's bar %s, the picture %s" % (seen.get("bar"), seen.get("picture")))

        # 4b. Keys with Shift in the default (automatic) keyboard mode: Shift arrives with them.
        before = len(probe.lines())
        for chord in ("shift+Tab", "shift+Right", "ctrl+shift+c"):
            ben.xdo("key", chord)
        wanted = [("ff09", 1), ("ff53", 1), ("63", 5)]  # Tab, Right and c, with Shift (1) and Control (4)
        wait_for(lambda: all(k in key_presses(probe, before) for k in wanted), PATIENCE,
                 "Shift+Tab, Shift+Right and Ctrl+Shift+C on Ada's computer")
        print("keys with Shift on Ada's computer: %s" % key_presses(probe, before))

        # 4c. How long Ben's click takes to reach Ada's program, against a click made there.
        remote = click_latency(ben, probe, tuple(int(v) for v in stage_point(ben, 0.5, 0.5)))
        frame = probe_frame(ada, probe)
        local = click_latency(ada, probe, (frame[0] + frame[2] // 2, frame[1] + frame[3] // 2))
        print("click latency p50: Ben's %.1f ms, a local one %.1f ms (Ben's: %s)" %
              (statistics.median(remote), statistics.median(local), sorted(int(d) for d in remote)))
        ada.xdo("windowactivate", probe.window)

        # 4d. Ada sees the red ring around the window, outside the call's share border, and a
        # banner she can read.
        seen = ring_and_banner(ada, outer_frame(ada, probe), "3_ring")
        banner = seen["banner"]
        words = (30, 4, max(10, banner[2] * 3 // 5 - 30), banner[3] - 8)  # the status and hint, not Stop
        readable_ratio, ink, ground = seen["picture"].ink_contrast(words)
        print("banner %s: its words %s on %s, %.1f:1" % (banner, ink, ground, readable_ratio))
        assert readable_ratio >= 4.5, "the banner's words are %.1f:1" % readable_ratio
        # Its Stop stands out from the banner as a control (3:1), and its word from its fill.
        picture = seen["picture"]
        fill, panel = picture.pixel(banner[2] - 15, banner[3] // 2), picture.pixel(4, 4)
        stop_words = picture.ink_contrast((banner[2] - 60, banner[3] // 2 - 8, 40, 16))
        print("banner's Stop: %s on %s, %.1f:1; its word %.1f:1" % (fill, panel, ratio(fill, panel), stop_words[0]))
        assert ratio(fill, panel) >= 3 and stop_words[0] >= 4.5, "the banner's Stop is %.1f:1, its word %.1f:1" % (
            ratio(fill, panel), stop_words[0])

        # 4e. Ada moves the window: ring and banner follow it, and Ben's clicks at its top, where
        # the banner was, reach the program.
        ada.xdo("windowmove", "--sync", probe.window, 160, 60)
        wait_for(lambda: probe_frame(ada, probe)[1] < 100, PATIENCE, "the probe's window moved")
        frame = probe_frame(ada, probe)
        seen = ring_and_banner(ada, outer_frame(ada, probe), "3_moved")
        print("moved to %s: the banner at %s" % (frame, seen["banner"]))
        ada.xdo("windowactivate", probe.window)
        for fx in (0.3, 0.5, 0.7):
            click_lands(ben, probe, frame[2:], fx, 0.08, (frame[0] + int(frame[2] * fx), frame[1] + int(frame[3] * 0.08)),
                        "Ben's click at the top of the moved window", tolerance=10)

        # 4f. Ada resizes the window: Ben's picture takes its new shape and his clicks land where
        # he points (2 % and 90 % from its left).
        ada.xdo("windowsize", "--sync", probe.window, 300, 460)
        wait_for(lambda: probe_frame(ada, probe)[2:] == (300, 460), PATIENCE, "the probe's window resized")
        frame = probe_frame(ada, probe)
        ada.xdo("windowactivate", probe.window)
        for fx in (0.02, 0.9):
            at = click_lands(ben, probe, frame[2:], fx, 0.5, (frame[0] + int(frame[2] * fx), frame[1] + frame[3] // 2),
                             "Ben's click %d %% from the left of the resized window" % int(fx * 100))
            print("%d %% from the left of the resized window: %s" % (int(fx * 100), at))
        ring_and_banner(ada, outer_frame(ada, probe), "3_resized")

        # 5. Ada's second computer, on its home screen, warns of Ben's control without a reload;
        # Stop there ends it on both sides, and the strip goes. Her first computer shows none.
        rc_shown(laptop, "rc-elsewhere-stop", 0, enabled=True, kind="rc-elsewhere")
        warning = rc_keys(laptop, 0, "rc-elsewhere")["rc-elsewhere-text"][5]
        print("Ada's second computer: %r" % warning)
        assert warning.startswith("\u2068Ben") and warning.endswith("\u2069 is controlling your screen on another of your devices"), \
            "the strip names Ben: %r" % warning
        assert ada.calls.first_with("rc-elsewhere", "rc-elsewhere-stop") is None, "no strip on the controlled computer"
        laptop.shot("4_elsewhere")
        since = chat.now_ms()
        press_rc(laptop, "rc-elsewhere-stop", kind="rc-elsewhere")
        ada_end = rc_gone(ada, "rc-presenter-stop", since)
        ben_end = rc_gone(ben, "rc-stop-control", since)
        print("stopped from the second computer: ended %d ms (Ada) and %d ms (Ben) after" % (ada_end - since,
                                                                                          ben_end - since))
        wait_for(lambda: grant_rows(backend)[-1]["end_reason"] == "presenter_stopped", PATIENCE,
                 "the grant ended as stopped by the presenter")
        rc_gone(laptop, "rc-elsewhere-strip", since, kind="rc-elsewhere")  # folded away
        laptop.shot("5_elsewhere_gone")
        # Ben asks again and Ada allows, for the hot key.
        allowed(ben, ada, probe)

        # 6. Ada presses the stop hot key: both sides end within a second; the grant says why.
        since = chat.now_ms()
        ada.xdo("key", "ctrl+alt+super+x")
        ada_end = rc_gone(ada, "rc-presenter-stop", since)
        ben_end = rc_gone(ben, "rc-stop-control", since)
        report_ms("control ended on Ada's side after the hot key", ada_end - since, 1000)
        report_ms("control ended on Ben's side after the hot key", ben_end - since, 1000)
        wait_for(lambda: grant_rows(backend)[-1]["end_reason"] == "hotkey", PATIENCE, "the grant ended by the hot key")

        # 7. Ben asks again and Ada does not allow: Ben reads it and waits 30 s to ask again.
        since = chat.now_ms()
        ask_and_wait_for_consent(ben, ada, since)
        # Once Allow is armed the consent window has been placed: a press traced before that can
        # land where the window manager has since moved it.
        rc_shown(ada, "rc-consent-allow", since, enabled=True)
        press_rc(ada, "rc-consent-deny", since)
        denied_at = chat.now_ms()
        rc_shown(ben, "rc-viewer-notice", since)
        notice = rc_keys(ben, since)["rc-viewer-notice"][5]
        assert "didn't allow" in notice, "Ben's notice: %r" % notice
        rc_shown(ben, "rc-request", since, enabled=False)
        call_window_shot(ben, "4_denied")
        rc_shown(ben, "rc-request", denied_at, enabled=True)
        waited = first_rc_with(ben, "rc-request", denied_at, True) - denied_at
        print("Ben could ask again %d ms after the denial" % waited)
        assert waited >= 29000, "the cooldown lasted %d ms" % waited
        assert grant_rows(backend)[-1]["end_reason"] == "denied"

        # 8. Allowed again; Ben sends clicks faster than they can be applied: control ends, and
        # both say why.
        since = allowed(ben, ada, probe)
        frame = probe_frame(ada, probe)
        px, py, pw, ph = picture_of(ben, frame[2:])
        ben.xdo("mousemove", int(px + pw / 2), int(py + ph / 2), "click", "--repeat", "400", "--delay", "1", "1")
        wait_for(lambda: grant_rows(backend)[-1]["end_reason"] == "flooding", PATIENCE, "the grant ended as flooding")
        rc_gone(ben, "rc-stop-control", since)
        rc_shown(ben, "rc-viewer-notice", since)
        notice = rc_keys(ben, since)["rc-viewer-notice"][5]
        print("after the flood Ben reads %r" % notice)
        assert notice == "Control ended: input came faster than it could be applied", notice
        call_window_shot(ben, "5_flooded")

        # 9. Allowed again; Ben hangs up while he controls: Ada's app stays, the grant ends.
        since = allowed(ben, ada, probe)
        press(ben, "call", "call-hang-up", since - 60000)
        ends_without_a_crash(ada, backend, "Ben hung up", BEN, "viewer_stopped")

        # 10. A new call; Ada hangs up herself while Ben controls.
        since = call_and_share(ada, ben, probe)
        allowed(ben, ada, probe)
        press(ada, "call", "call-hang-up", since)
        ends_without_a_crash(ada, backend, "Ada hung up", ADA, "presenter_stopped")

        # 11. A new call, allowed; Ben holds Ctrl on Ada's computer; SIGTERM to Ada's app.
        call_and_share(ada, ben, probe)
        allowed(ben, ada, probe)
        ben.click(*stage_point(ben, 0.5, 0.5))
        ben.xdo("keydown", "ctrl", "mousedown", 1)
        wait_for(lambda: held_keys(ada.display), PATIENCE, "Ctrl held on Ada's computer through Ben's drag")
        print("held on Ada's computer before the signal: %s" % held_keys(ada.display))
        os.kill(app_pid(ada), signal.SIGTERM)
        wait_for(lambda: not held_keys(ada.display), 10, "every key released on Ada's computer")
        wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", PATIENCE, "the grant ended by the quit")
        print("after SIGTERM: no key down, the grant ended (%s)" % grant_rows(backend)[-1]["end_reason"])
        ben.xdo("mouseup", 1, "keyup", "ctrl")
        print("remote control: asked, allowed, used (Shift, a moved and a resized window), stopped from Ada's "
              "second computer, stopped by the hot key, denied with its cooldown, ended by a flood, by either "
              "side hanging up and by a termination signal")
        return 0
    except Exception:
        keep_failure(apps, backend, out, "remote_control")
        return 1
    finally:
        stop_desk(probe, wm, apps, backend, home, system_bus)


if __name__ == "__main__":
    sys.exit(run())
