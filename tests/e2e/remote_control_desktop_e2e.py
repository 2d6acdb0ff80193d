#!/usr/bin/env python3
"""Remote control on a real desktop: Ada's display runs openbox with its default bindings (four
desktops, switchers, window menu, launchers), Ben's app and hers against the standalone stand-in.
Ada calls Ben and shares the window of a small test program, and allows Ben's control:

1. Ben types "c", an emoji and "d": all three reach the program.
2. Ben presses the chords Ada's desktop binds (Ctrl+Alt and Shift+Alt with arrows, Super with d,
   e and F2, Alt with Tab, Escape and Space, the mute key): none acts on her desktop (the same
   desktop, the program on it and in front, the desktop not shown) and none reaches the program;
   Alt+F and Ctrl+S, which stay inside a program, do. With Alt held his left and right drags and
   his middle click neither move, resize nor lower the window; once he lets go his click arrives.
3. Ada sends the program's window to her second desktop and goes there: the banner with its Stop
   is there too (it is on every desktop).
4. The program opens a second window of its own over the middle of the shared one: Ben's click
   there reaches neither window; his click beside it reaches the shared one. With only that
   window's title bar over the shared one, his double click there does not maximise it.
5. Ben's app is killed while he controls: Ada's ring, banner and Stop go once her call no longer
   has him, and the grant ends.
6. Ben starts his app again, joins the call and asks again: Ada is asked, allows, he controls.
7. The program is closed while Ben controls and started again at once (X gives its new window the
   same id): Ben's click and key right after reach nothing, the grant ends on both screens, and
   Ada's share ends with the closed window rather than going on with the new one; her picker
   offers the new one, she shares it and Ben controls it.
   Ben holds Shift and Ada presses Ctrl+Alt+Super+X: control ends, the chord reaches nothing; Ben
   asks again and controls.
   Ben's network is cut for 10 s (the relay in front of him passes nothing, the media service
   drops his sessions): Ada's Stop, ring and banner go within 20 s of the cut (the service would
   count him out only after about 70 s) and the grant ends; his network back, he asks again and
   controls.
   A screen locker the login manager does not know grabs Ada's keyboard and pointer: Ben's
   clicks and keys reach neither it nor the program and he reads that input is blocked; once
   it lets go, his click arrives.
   Ada shares her whole screen instead, her own window in front beside the program: Ben's click
   on its title bar's × and his double click on that title bar act on nothing (her app runs on,
   unmaximised); his click on the program still arrives.
   Ada's screen becomes two monitors, a program on each, and she shares the second: Ben's clicks
   and his "zq" reach the program on it and not the one on the first, and her ring and banner
   mark the second.
8. Ben holds Ctrl through a drag and Ada's app is killed: the key stays down on her display
   until her app is started again, which lets go of it; Ben's control ends once his call no
   longer has her.

    remote_control_desktop_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR INPUT_PROBE LOGIN_SESSION MONITORS
"""

import ctypes
import os
import signal
import subprocess
import sys
import time
from types import SimpleNamespace

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from calls_e2e import (SHARE_SCREEN, CallKeys, call_window_shot, control, cut_media, open_dm_with, press,  # noqa: E402
                       press_share)
from calls_rejoin_e2e import bar_join  # noqa: E402
from contrast import Picture  # noqa: E402
from conversation_e2e import App, Relay, readable  # noqa: E402
from projects_e2e import centre  # noqa: E402
from remote_control_e2e import (PROBE_AT, Probe, allowed, app_pid, call_and_share, click_lands,  # noqa: E402
                                bring_call_window_forward, clicks_through, grant_rows, held_keys, keep_failure,
                                key_presses, open_desk, outer_frame, picture_of, probe_frame, rc_gone, rc_keys,
                                rc_shown, ring_and_banner, share_for_control, stage_point, stop_desk, window_frame,
                                x_windows)
from sign_in_e2e import SIZE, GrowingFile, focused_window, retrying, wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402


class CommandedProbe(Probe):
    """The test program with its input open: it opens and closes a second window when told."""

    def __init__(self, binary, display, out, name, at=PROBE_AT):
        self.path = os.path.join(out, name + "_probe.log")
        self.log = open(self.path, "w")
        self.file = GrowingFile(self.path)
        self.proc = subprocess.Popen([binary] + [str(v) for v in at], env=display.env(), stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.PIPE, text=True)
        wait_for(lambda: self.lines_with("ready"), PATIENCE, "the probe window")
        self.window = self.lines_with("ready")[-1].split()[1]

    def tell(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()


CUT_MS = 10000
# A screen locker's window, away from the shared one, its ring and banner.
LOCKER_AT = (1180, 820, 40, 40)
# The host's 5 s bound on a silent controller, with room for a loaded machine.
CUT_SHOWN_LIMIT = 20000
# Ada's screen as two monitors side by side (name, x, y, width, height), the first the primary one,
# and a program in the same place on each: a click meant for one that went to the other lands there.
MONITORS = (("left", 0, 0, 640, 900), ("right", 640, 0, 640, 900))
ON_EACH_MONITOR = (60, 300, 520, 300)


class Monitors:
    """Ada's screen split into monitors for as long as this helper runs."""

    def __init__(self, binary, display, monitors):
        self.proc = subprocess.Popen([binary] + [str(v) for m in monitors for v in m], env=display.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.listed = []
        for line in self.proc.stdout:
            if line.strip() == "ready":
                break
            self.listed.append(line.split()[1:])
        assert [m[0] for m in self.listed] == [m[0] for m in monitors], "the server lists %s" % self.listed

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)


def root_value(display, prop, window=None):
    """The first number of an X property of the root window (or of `window`), or None."""
    args = ["xprop", "-id", window] if window else ["xprop", "-root"]
    done = subprocess.run(args + [prop], env=display.env(), capture_output=True, text=True).stdout
    # "NAME(CARDINAL) = 0" or "NAME(WINDOW): window id # 0x400001"
    separator = "#" if "window id #" in done else "="
    if separator not in done:
        return None
    value = done.split(separator, 1)[1].strip().split(",")[0].strip()
    return int(value, 16) if value.startswith("0x") else int(value)


def desktop_state(ada, probe):
    return {"desktop": root_value(ada.display, "_NET_CURRENT_DESKTOP"),
            "probe on": root_value(ada.display, "_NET_WM_DESKTOP", probe.window),
            "showing desktop": root_value(ada.display, "_NET_SHOWING_DESKTOP"),
            "active": root_value(ada.display, "_NET_ACTIVE_WINDOW") == int(probe.window)}


def share_the_screen(ada, ben, since, monitor=None):
    """Ada ends her window's share and shares her whole screen (the picker's first tab, its one
    card), or the monitor of that name; Ben sees it and may ask for control."""
    bring_call_window_forward(ada)
    press(ada, "call", "call-stop-sharing")  # where its newest trace has it, however old
    control(ada, "call", "call-share-screen", since, text=SHARE_SCREEN)
    press_share(ada, since)
    found = {}

    def card_listed():
        latest = ada.calls.latest("call", since) or {}
        found["card"] = next((k for k, v in latest.items() if k.startswith("call-source:") and
                              (monitor is None or v[5] == monitor)), None)
        return found["card"] is not None

    wait_for(ada.running(card_listed), PATIENCE, "the screen's card in Ada's picker")
    press(ada, "call", found["card"], since)

    def share_enabled():
        latest = ada.calls.latest("call", since) or {}
        found["share"] = latest.get("call-picker-share")
        return found["share"] is not None and found["share"][4] and found["card"] in latest and latest[found["card"]][6]

    wait_for(ada.running(share_enabled), PATIENCE, "Share enabled for the screen")
    ada.click(*centre(found["share"]))
    control(ben, "call", "call-stage", since)
    rc_shown(ben, "rc-request", since, enabled=True)


def control_gone(ada, probe, backend, since):
    """Once Ada's Stop (the time it went, returned), her ring and the grant are gone."""
    stop_gone = rc_gone(ada, "rc-presenter-stop", since)
    ring = outer_frame(ada, probe)
    ring = (ring[0] - 8, ring[1] - 8, ring[2] + 16, ring[3] + 16)
    wait_for(lambda: not any(w[1:] == ring for w in x_windows(ada.display)), 30, "Ada's ring to go")
    wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", 30, "the grant ended")
    return stop_gone


class BoundKeysyms:
    """Keysyms bound to spare keycodes of a display for as long as this lives, as a layout with
    them would have them. xdotool binds a keysym its keymap lacks only around its own press and
    takes it back at once: an app that reads the new keymap after that (a busy one) finds nothing
    on the key, and the press types nothing."""

    def __init__(self, display, keysyms):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int)]
        self.x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        self.x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                                 ctypes.POINTER(ctypes.c_int)]
        self.x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                    ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x11.XOpenDisplay(display.name.encode())
        assert self.d, "no X display " + display.name
        low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        self.x11.XDisplayKeycodes(self.d, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        syms = self.x11.XGetKeyboardMapping(self.d, low.value, count, ctypes.byref(per))
        # From the top: xdotool takes the lowest spare keycode for what it binds itself.
        spare = [low.value + k for k in reversed(range(count))
                 if all(syms[k * per.value + i] == 0 for i in range(per.value))]
        self.x11.XFree(syms)
        assert len(spare) >= len(keysyms), "%d spare keycodes on %s" % (len(spare), display.name)
        self.keycodes = spare[:len(keysyms)]
        for keycode, keysym in zip(self.keycodes, keysyms):
            self.x11.XChangeKeyboardMapping(self.d, keycode, 1, (ctypes.c_ulong * 1)(keysym), 1)
        self.x11.XSync(self.d, 0)

    def close(self):
        for keycode in self.keycodes:
            self.x11.XChangeKeyboardMapping(self.d, keycode, 1, (ctypes.c_ulong * 1)(0), 1)
        self.x11.XCloseDisplay(self.d)


def typed_all(probe, before, wanted):
    presses = [k for k, _ in key_presses(probe, before)]
    at = 0
    for key in presses:
        if at < len(wanted) and key == wanted[at]:
            at += 1
    return at == len(wanted)


def run():
    (vantery, out, probe_bin), backend, home, system_bus = open_desk("vantery-rc-desktop-", "remote_control_desktop")
    monitors_bin = sys.argv[7]
    apps, probe, wm, monitors, second = [], None, None, None, None
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home, window_manager=True)
        wm = ada.wm
        apps.append(ada)
        # Ben reaches the backend through a relay that can cut his network off.
        relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ben)
        probe = CommandedProbe(probe_bin, ada.display, out, "remote_control_desktop")
        for app in apps:
            app.calls = CallKeys(app)
            app.sign_in()
            wait_for(readable(app.display.settled), PATIENCE, "the shell of %s to settle" % app.name)
        call_and_share(ada, ben, probe)
        allowed(ben, ada, probe)
        clicks_through(ben, probe)

        # 1. A character beyond the first plane is typed, between two others. Ben's layout has the
        #    emoji for the step: xdotool's own binding of it is gone before a busy app has read it.
        before = len(probe.lines())
        emoji = BoundKeysyms(ben.display, [0x101F600])
        try:
            ben.xdo("key", "--delay", "60", "c", "U1F600", "d")
            wanted = ["63", "101f600", "64"]
            try:
                wait_for(ben.running(lambda: typed_all(probe, before, wanted)), PATIENCE,
                         "c, the emoji and d on Ada's program")
            except AssertionError:
                print("c, the emoji and d: Ada's program got %s" % key_presses(probe, before))
                raise
        finally:
            emoji.close()
        print("typed by code point: %s" % [k for k, _ in key_presses(probe, before)])

        # 2. The desktop's own chords act nowhere; a program's own do.
        ada.xdo("windowactivate", probe.window)
        start = desktop_state(ada, probe)
        assert start == {"desktop": 0, "probe on": 0, "showing desktop": 0, "active": True}, start
        before = len(probe.lines())
        chords = ["ctrl+alt+Right", "ctrl+alt+Down", "shift+alt+Right", "super+d", "super+e", "super+F2",
                  "alt+Tab", "alt+Escape", "alt+space", "XF86AudioMute"]
        for chord in chords:
            ben.xdo("key", chord)
        ben.xdo("key", "alt+f")
        ben.xdo("key", "ctrl+s")
        # f with Alt (Mod1, 8) and s with Control (4): the program's own keys arrive.
        wait_for(ben.running(lambda: ("66", 8) in key_presses(probe, before) and ("73", 4) in key_presses(probe, before)),
                 PATIENCE, "Alt+F and Ctrl+S on Ada's program")
        after = desktop_state(ada, probe)
        reached = [(k, state) for k, state in key_presses(probe, before)
                   if k in ("ff53", "ff54", "64", "65", "ffbf", "ff09", "ff1b", "20", "1008ff12", "ffeb", "ffec")]
        print("after the desktop's chords: %s; keys of theirs on the program: %s" % (after, reached))
        assert after == start, "a chord acted on Ada's desktop: %s" % after
        assert not reached, "the desktop's chords reached the program: %s" % reached

        # 2b. Alt with a button moves, resizes or lowers a window on Ada's desktop: with Alt held
        # Ben's drags and click go nowhere; once he lets go of it, his click arrives.
        frame = outer_frame(ada, probe)
        before = len(probe.lines())
        ben.xdo("keydown", "alt")
        for button in (1, 3):
            x, y = stage_point(ben, 0.5, 0.5)
            ben.xdo("mousemove", x, y, "mousedown", button, "mousemove", x + 60, y + 40, "mouseup", button)
        ben.xdo("click", 2)
        ben.xdo("keyup", "alt")
        wait_for(lambda: not held_keys(ada.display), PATIENCE, "Alt let go on Ada's computer")
        clicks_through(ben, probe, "Ben's click once he let go of Alt")
        pressed = [line for line in probe.lines()[before:] if line.startswith("button")]
        now = desktop_state(ada, probe)
        print("Ben's Alt+drags and Alt+middle click: the program's frame %s -> %s, presses on it %s, %s" %
              (frame, outer_frame(ada, probe), pressed, now))
        assert outer_frame(ada, probe) == frame, "an Alt+drag moved or resized the shared window"
        assert now == start, "an Alt+click acted on Ada's desktop: %s" % now
        assert all(not line.startswith(("button 2", "button 3")) for line in pressed), pressed

        # 2c. Ben presses F11: the program goes full screen, over the "above" layer of the window
        # manager; the banner with its Stop and the ring along the screen's edges stay over it on
        # Ada's screen, and Ben's click still reaches the program. F11 again brings it back.
        ada.xdo("windowactivate", probe.window)
        frame = probe_frame(ada, probe)
        banner = ring_and_banner(ada, outer_frame(ada, probe), "1_before_full_screen")["banner_id"]
        ben.xdo("key", "F11")
        screen = Picture(ada.shot("1_full_screen"))
        wait_for(lambda: probe_frame(ada, probe) == (0, 0, screen.width, screen.height), PATIENCE,
                 "the program full screen on Ada's screen")
        seen = {}

        def over_it():
            place = [w[1:] for w in x_windows(ada.display) if w[0] == banner]
            shown = Picture(ada.shot("1_full_screen"))
            if not place:
                seen["banner"] = "not viewable"
                return False
            bx, by, bw, bh = place[0]
            # The banner's dark panel at its left end (not the program's white), and the red ring
            # at the screen's left edge, halfway down.
            panel, ring = shown.pixel(bx + 4, by + bh // 2), shown.pixel(1, shown.height // 2)
            seen.update(banner=(bx, by, bw, bh), panel=panel, ring=ring)
            return max(panel) < 90 and ring[0] >= 200 and ring[1] <= 110 and ring[2] <= 110

        try:
            wait_for(ada.running(over_it), PATIENCE, "the banner and ring over the full-screen program")
        finally:
            print("full screen: the banner %s shows %s, the ring's edge %s" % (
                seen.get("banner"), seen.get("panel"), seen.get("ring")))
        clicks_through(ben, probe, "Ben's click on the full-screen program")
        before = len(probe.lines())
        ben.xdo("key", "F11")
        try:
            wait_for(lambda: probe_frame(ada, probe) == frame, PATIENCE, "the program back from full screen")
        except AssertionError:
            # Where the key went: to the program or not, and which of Ben's windows had his keys.
            focus = focused_window(ben.display)
            name = subprocess.run(["xdotool", "getwindowname", focus or "0"], env=ben.display.env(),
                                  capture_output=True, text=True).stdout.strip()
            print("F11 again: the program's frame %s (was %s), its key presses since %s, Ben's keys going to %s %r" % (
                probe_frame(ada, probe), frame, key_presses(probe, before), focus, name))
            raise

        # 3. The shared window on the second desktop, and Ada there: Stop is there too.
        seen = ring_and_banner(ada, outer_frame(ada, probe), "1_ring")
        banner = seen["banner_id"]
        ada.xdo("set_desktop_for_window", probe.window, 1)
        ada.xdo("set_desktop", 1)
        wait_for(lambda: root_value(ada.display, "_NET_CURRENT_DESKTOP") == 1, PATIENCE, "Ada on her second desktop")
        wait_for(lambda: any(w[0] == banner for w in x_windows(ada.display)), PATIENCE,
                 "the banner on Ada's second desktop")
        ada.shot("2_second_desktop")
        print("on the second desktop the banner is shown")
        ada.xdo("set_desktop_for_window", probe.window, 0)
        ada.xdo("set_desktop", 0)
        wait_for(lambda: root_value(ada.display, "_NET_CURRENT_DESKTOP") == 0, PATIENCE, "Ada on her first desktop")
        ada.xdo("windowactivate", probe.window)

        # 4. A second window of the same program over the middle of the shared one.
        frame = probe_frame(ada, probe)
        cx, cy = frame[0] + frame[2] // 2, frame[1] + frame[3] // 2
        probe.tell("cover %d %d 160 120" % (cx - 80, cy - 60))
        wait_for(lambda: probe.lines_with("covered"), PATIENCE, "the program's second window")
        before = len(probe.lines())
        px, py, pw, ph = picture_of(ben, frame[2:])
        ben.click(int(px + pw / 2), int(py + ph / 2))
        click_lands(ben, probe, frame[2:], 0.1, 0.15, (frame[0] + int(frame[2] * 0.1), frame[1] + int(frame[3] * 0.15)),
                    "Ben's click beside the second window")
        wrong = [line for line in probe.lines()[before:] if line.startswith("cover button")]
        middle = [line for line in probe.lines()[before:] if line.startswith("button 1 press") and
                  abs(int(line.split()[3]) - cx) < 80 and abs(int(line.split()[4]) - cy) < 60]
        print("Ben's click over the second window reached: %s" % (wrong + middle or "nothing"))
        assert not wrong and not middle, "a click reached a window that was not shared: %s" % (wrong + middle)
        probe.tell("uncover")
        wait_for(lambda: probe.lines_with("uncovered"), PATIENCE, "the second window closed")

        # 4b. That window's title bar over the shared one (its own area below the middle): Ben's
        # double click there does not maximise it, and nothing of his reaches either window.
        probe.tell("cover %d %d 160 120" % (cx - 80, cy + 30))
        wait_for(lambda: len(probe.lines_with("covered")) == 2, PATIENCE, "the program's second window again")
        cover = probe.lines_with("covered")[-1].split()[1]
        wait_for(lambda: root_value(ada.display, "_NET_FRAME_EXTENTS", cover) is not None, PATIENCE,
                 "the second window framed")
        done = subprocess.run(["xprop", "-id", cover, "_NET_FRAME_EXTENTS"], env=ada.display.env(),
                              capture_output=True, text=True).stdout
        top = int(done.split("=", 1)[1].split(",")[2])
        cover_frame = window_frame(ada.display, cover)
        title = (cover_frame[0] + 80, cover_frame[1] - top // 2)
        assert frame[1] < title[1] < frame[1] + frame[3], "the title bar lies over the shared window: %s" % (title,)
        before = len(probe.lines())
        px, py, pw, ph = picture_of(ben, frame[2:])
        ben.xdo("mousemove", int(px + pw * (title[0] - frame[0]) / frame[2]),
                int(py + ph * (title[1] - frame[1]) / frame[3]), "click", "--repeat", 2, "--delay", 80, 1)
        click_lands(ben, probe, frame[2:], 0.1, 0.15, (frame[0] + int(frame[2] * 0.1), frame[1] + int(frame[3] * 0.15)),
                    "Ben's click beside the second window's title bar")
        state = subprocess.run(["xprop", "-id", cover, "_NET_WM_STATE"], env=ada.display.env(), capture_output=True,
                               text=True).stdout
        reached = [line for line in probe.lines()[before:] if line.startswith("cover button")]
        print("Ben's double click on the second window's title bar: its state %s, on it %s" % (state.strip(), reached))
        assert "MAXIMIZED" not in state and window_frame(ada.display, cover) == cover_frame, \
            "Ben's double click on another window's title bar acted on it"
        probe.tell("uncover")
        wait_for(lambda: len(probe.lines_with("uncovered")) == 2, PATIENCE, "the second window closed")

        # 5. Ben's app is killed while he controls.
        killed = chat.now_ms()
        os.kill(app_pid(ben), signal.SIGKILL)
        ben.proc.wait(timeout=PATIENCE)
        def ben_gone():
            keys = ada.calls.latest("call", killed)
            return keys is not None and BEN[2] not in "".join(keys)

        wait_for(ada.running(ben_gone), PATIENCE, "Ben's tile to leave Ada's screen")
        left = chat.now_ms()
        stop_gone = control_gone(ada, probe, backend, killed)
        print("Ben's app killed: his tile left Ada's screen after %d ms, her Stop went %d ms after that; the grant "
              "ended (%s)" % (left - killed, max(0, stop_gone - left), grant_rows(backend)[-1]["end_reason"]))
        # A hang guard: the media service would end it only after a minute.
        assert stop_gone - left <= 30000, "Ada was told she is controlled for %d ms after Ben left" % (stop_gone - left)
        ada.shot("3_ben_gone")

        # 6. Ben back in the call asks again: Ada is asked, allows, and he controls.
        since = chat.now_ms()
        ben.launch()
        ben.sign_in()
        open_dm_with(ben, "Ada")
        join = bar_join(ben, since, "Join")
        ben.click(*centre(join))
        control(ben, "call", "call-hang-up", since)
        control(ben, "call", "call-stage", since)
        rc_shown(ben, "rc-request", since, enabled=True)
        allowed(ben, ada, probe)
        print("after he rejoined Ben asked again and controls")
        call_window_shot(ben, "4_rejoined")

        # 7. The program closed and started again at once: its new window (the same id, as X
        # gives it) is not the one shared, so the share ends with the old one; the new one is
        # offered again, shared and controlled.
        old = probe.window
        point = stage_point(ben, 0.5, 0.5)
        ended = chat.now_ms()
        probe.stop()
        probe = CommandedProbe(probe_bin, ada.display, out, "remote_control_desktop_again")
        print("the program's window was %s and is %s" % (old, probe.window))
        # Ben clicks and types at once: the window that took the id is not the one he was given.
        ben.click(*point)
        ben.xdo("key", "x")
        ben.click(*point)
        ben_end = rc_gone(ben, "rc-stop-control", ended)
        wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", 30, "the grant ended")
        arrived = [line for line in probe.lines() if line.startswith(("button", "key press"))]
        assert not arrived, "Ben's input reached the window that took the closed one's id: %s" % arrived
        print("the program closed under control: Ben's control ended %d ms after, the grant ended (%s), none of his "
              "input reached the new window" % (ben_end - ended, grant_rows(backend)[-1]["end_reason"]))
        control(ada, "call", "call-share-screen", ended, text=SHARE_SCREEN)
        off = ada.calls.first_where("call", ended, lambda keys: (keys.get("call-share-screen") or [""] * 6)[5]
                                    == SHARE_SCREEN)
        rc_gone(ada, "rc-presenter-stop", ended)
        print("the share ended %d ms after the program closed" % (off - ended))
        share_for_control(ada, [ben], probe, ended)
        allowed(ben, ada, probe)
        clicks_through(ben, probe, "Ben's click on the program started again")

        # 7b. Ben holds Shift and Ada presses Ctrl+Alt+Super+X: the chord is hers, and control ends.
        ben.click(*stage_point(ben, 0.5, 0.5))
        ben.xdo("keydown", "shift")
        before = len(probe.lines())
        pressed = chat.now_ms()
        ada.xdo("key", "ctrl+alt+super+x")
        ben_end = rc_gone(ben, "rc-stop-control", pressed)
        ben.xdo("keyup", "shift")
        wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", 30, "the grant ended")
        wait_for(lambda: not held_keys(ada.display), PATIENCE, "Shift let go on Ada's computer")
        chord = [k for k, _ in key_presses(probe, before) if k in ("78", "58")]
        print("Ada's Ctrl+Alt+Super+X with Ben's Shift held: his control ended %d ms after (%s); x on the program: %s"
              % (ben_end - pressed, grant_rows(backend)[-1]["end_reason"], chord))
        assert not chord, "the stop chord went into the shared program"
        allowed(ben, ada, probe)

        # 7c. Ben's network is cut while he controls: Ada's ring, banner and Stop go once his
        # channel has been silent past the host's bound, not when the service counts him out
        # (about 70 s). His network back, the call resumes and he asks again.
        clicks_through(ben, probe, "Ben's control under way before his network is cut")
        cut_at = chat.now_ms()
        assert cut_media(backend, BEN[2], CUT_MS), "Ben had no media session to cut"
        relay.silence()
        stop_gone = control_gone(ada, probe, backend, cut_at)
        print("Ben's network cut while he controls: Ada's Stop went %d ms after the cut; the grant ended (%s)"
              % (stop_gone - cut_at, grant_rows(backend)[-1]["end_reason"]))
        assert stop_gone - cut_at <= CUT_SHOWN_LIMIT, \
            "Ada was told she is controlled for %d ms after Ben's network went" % (stop_gone - cut_at)
        ada.shot("5_ben_cut_off")
        # The length of the cut is the scenario, not a wait for the app.
        time.sleep(max(0.0, CUT_MS / 1000.0 - (chat.now_ms() - cut_at) / 1000.0))
        relay.restore()
        restored = chat.now_ms()
        # His screen shows the call reconnecting until his media is back; then he asks.
        wait_for(ben.running(lambda: "call-reconnecting" not in (ben.calls.latest("call", restored)
                                                                 or {"call-reconnecting": None})),
                 PATIENCE, "Ben's call back after the cut")
        allowed(ben, ada, probe)
        clicks_through(ben, probe, "Ben's click once his network is back")

        # 7d. A screen locker the login manager is not told of grabs Ada's keyboard and pointer:
        # Ben's clicks and keys reach neither it nor the program, and he reads that input is
        # blocked; once it lets go his click arrives.
        locker = CommandedProbe(probe_bin, ada.display, out, "remote_control_desktop_locker", at=LOCKER_AT)
        try:
            ada.xdo("windowactivate", "--sync", probe.window)
            before = len(probe.lines())
            locker.tell("grab")
            wait_for(lambda: locker.lines_with("grabbed"), PATIENCE, "the locker's grab")
            assert locker.lines_with("grabbed")[-1].split()[1:] == ["0", "0"], locker.lines_with("grabbed")
            grabbed = chat.now_ms()

            def click_and_type():
                ben.click(*stage_point(ben, 0.5, 0.5))
                ben.xdo("key", "q")

            def told_blocked():
                return [str(r[5]) for r in rc_keys(ben, grabbed).values() if len(r) > 5 and "password field" in str(r[5])]

            def blocked_or_through():
                return told_blocked() or locker.lines_with("button") or locker.lines_with("key press")

            retrying(click_and_type, ben.running(blocked_or_through), "Ben told his input is blocked", PATIENCE,
                     every=3)
            reached = [line for line in locker.lines() + probe.lines()[before:]
                       if line.startswith(("button", "key press"))]
            print("with a locker's grab on Ada's computer, Ben reads %r; what reached the locker or the program: %s"
                  % (told_blocked(), reached))
            assert not reached, "Ben's input went in under another program's grab: %s" % reached
            locker.tell("ungrab")
            wait_for(lambda: locker.lines_with("ungrabbed"), PATIENCE, "the locker to let go")
        finally:
            locker.stop()
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click once the locker let go")

        # 7e. Ada shares her whole screen, her own window in front beside the program: Ben's click
        # on its title bar's × and his double click on that title bar act on nothing (her app runs
        # on, unmaximised); his click on the program still arrives.
        since = chat.now_ms()
        share_the_screen(ada, ben, since)
        allowed(ben, ada, probe)
        main = ada.main_window()
        ada.xdo("windowsize", "--sync", main, "480", "560")
        ada.xdo("windowmove", "--sync", main, "780", "320")
        ada.xdo("windowactivate", "--sync", main)
        # Its title bar (the window manager's), as the host test finds its close button.
        x, y, w, _ = window_frame(ada.display, main)
        bar = (y + outer_frame(ada, SimpleNamespace(window=main))[1]) / 2
        ben.click(*stage_point(ben, (x + w - 10) / SIZE[0], bar / SIZE[1]))
        middle = stage_point(ben, (x + w / 2) / SIZE[0], bar / SIZE[1])
        ben.xdo("mousemove", *[str(v) for v in middle])
        ben.xdo("click", "--repeat", "2", "--delay", "120", "1")
        ada.xdo("windowactivate", probe.window)
        px, py, pw, ph = probe_frame(ada, probe)
        before = len(probe.lines())
        retrying(lambda: ben.click(*stage_point(ben, (px + pw / 2) / SIZE[0], (py + ph / 2) / SIZE[1])),
                 ben.running(lambda: any(line.startswith("button 1 press") for line in probe.lines()[before:])),
                 "Ben's click on the program under a share of the whole screen", PATIENCE, every=3)
        state = subprocess.run(["xprop", "-id", main, "_NET_WM_STATE"], env=ada.display.env(), capture_output=True,
                               text=True).stdout
        print("Ben's click on the × and double click on the title bar of Ada's own window: her app %s, its state %s"
              % ("runs" if ada.proc.poll() is None else "ended (%s)" % ada.proc.returncode, state.strip()))
        assert ada.proc.poll() is None, "Ben's click on the × of Ada's own window quit her app"
        assert "MAXIMIZED" not in state, "Ben's double click on Ada's own title bar maximised her window"

        # 7f. Ada's screen as two monitors, a program in the same place on each; she shares the
        # second. Ben's clicks and keys reach the program there, none the one on the first (the
        # primary, where a share the input path did not know went), and her ring and banner mark
        # the second.
        monitors = Monitors(monitors_bin, ada.display, MONITORS)
        ids = {m[0]: m[1] for m in monitors.listed}
        second_at = (MONITORS[1][1] + ON_EACH_MONITOR[0],) + ON_EACH_MONITOR[1:]
        second = CommandedProbe(probe_bin, ada.display, out, "remote_control_desktop_second", at=second_at)
        ada.xdo("windowmove", "--sync", probe.window, *ON_EACH_MONITOR[:2])
        since = chat.now_ms()
        share_the_screen(ada, ben, since, monitor="right")
        allowed(ben, ada, second)
        for program in (probe, second):
            ada.xdo("windowactivate", "--sync", program.window)
        _, rx, ry, rw, rh = MONITORS[1]
        seen = {}

        def marked():
            windows = x_windows(ada.display)
            ring = [w for w in windows if w[1:] == (rx, ry, rw, rh)]
            banner = [w for w in windows if abs(w[1] + w[3] / 2 - (rx + rw / 2)) <= 3 and w[2] == ry + 8 and
                      150 <= w[3] <= rw and 24 <= w[4] <= 120]
            shown = Picture(ada.shot("6_second_monitor"))
            seen.update(ring=ring, banner=banner, edge=shown.pixel(rx + 1, ry + rh // 2),
                        first_edge=shown.pixel(1, ry + rh // 2))
            red = seen["edge"][0] >= 200 and seen["edge"][1] <= 110 and seen["edge"][2] <= 110
            return bool(ring) and bool(banner) and red

        try:
            wait_for(ada.running(marked), PATIENCE, "Ada's ring and banner on her second monitor")
        finally:
            print("two monitors %s, the second shared (card call-source:%s): the ring %s, the banner %s, the "
                  "second's left edge %s, the first's %s" % (monitors.listed, ids["right"], seen.get("ring"),
                                                             seen.get("banner"), seen.get("edge"),
                                                             seen.get("first_edge")))
        first_before, second_before = len(probe.lines()), len(second.lines())
        landed = []
        for _ in range(3):
            before = len(second.lines())
            ben.click(*stage_point(ben, 0.5, 0.5))
            try:
                wait_for(ben.running(lambda: [line for line in second.lines()[before:]
                                              if line.startswith("button 1 press")]), PATIENCE,
                         "Ben's click on the program on the second monitor")
            finally:
                landed += [line for line in second.lines()[before:] if line.startswith("button 1 press")]
        ben.xdo("type", "--delay", "60", "zq")
        wait_for(ben.running(lambda: typed_all(second, second_before, ["7a", "71"])), PATIENCE,
                 "z and q on the program on the second monitor")
        on_first = [line for line in probe.lines()[first_before:] if line.startswith(("button", "key press"))]
        middle = (rx + ON_EACH_MONITOR[0] + ON_EACH_MONITOR[2] // 2, ry + ON_EACH_MONITOR[1] + ON_EACH_MONITOR[3] // 2)
        print("Ben's clicks on the second monitor's program: %s (its middle %s); typed there %s; on the first "
              "monitor's program: %s" % ([tuple(line.split()[3:5]) for line in landed], middle,
                                         [k for k, _ in key_presses(second, second_before)], on_first or "nothing"))
        assert not on_first, "Ben's input reached the program on the monitor not shared: %s" % on_first
        assert all(abs(int(line.split()[3]) - middle[0]) <= 8 and abs(int(line.split()[4]) - middle[1]) <= 8
                   for line in landed), "Ben's clicks landed off the middle of the second monitor: %s" % landed

        # 8. Ben holds Ctrl through a drag; Ada's app is killed: Ctrl stays down until her app starts again.
        ben.click(*stage_point(ben, 0.5, 0.5))
        ben.xdo("keydown", "ctrl", "mousedown", 1)
        wait_for(lambda: held_keys(ada.display), PATIENCE, "Ctrl held on Ada's computer through Ben's drag")
        killed = chat.now_ms()
        os.kill(app_pid(ada), signal.SIGKILL)
        ada.proc.wait(timeout=PATIENCE)
        ben_end = rc_gone(ben, "rc-stop-control", killed)
        print("Ada's app killed: Ben's control ended %d ms after; held on her display: %s" %
              (ben_end - killed, held_keys(ada.display)))
        ben.xdo("mouseup", 1, "keyup", "ctrl")
        assert held_keys(ada.display), "nothing was left down to release"
        started = chat.now_ms()
        ada.launch()
        wait_for(lambda: not held_keys(ada.display), PATIENCE, "the keys let go by Ada's app started again")
        print("Ada's app started again let go of what was left down %d ms after its start" % (chat.now_ms() - started))
        print("remote control on a real desktop: typed by code point, the desktop's chords dropped, Stop on every "
              "desktop, clicks only into the shared window, a grant that ends with its viewer and comes back with "
              "him, a restarted window offered again, keys let go after a crash")
        return 0
    except Exception:
        keep_failure(apps, backend, out, "remote_control_desktop")
        return 1
    finally:
        if second:
            second.stop()
        if monitors:
            monitors.stop()
        stop_desk(probe, wm, apps, backend, home, system_bus)


if __name__ == "__main__":
    sys.exit(run())
