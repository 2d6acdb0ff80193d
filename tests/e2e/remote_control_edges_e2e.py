#!/usr/bin/env python3
"""Remote control where input could leave the shared window. Ada's openbox is bound to chords
other desktops use by default (each binding leaves a mark when it acts), and her X server repeats
a held key as a desktop's does. Ada calls Ben, shares a small test program's window and allows
his control:

1. Ben presses Ctrl+Alt+T, Ctrl+Esc, F12, Ctrl+Alt+L, Ctrl+Shift+Esc, Alt+`, Ctrl+Alt+D and
   Ctrl+Alt+K: none acts on Ada's desktop (no binding left its mark) and none reaches the
   program; his Ctrl+S, which no one else holds, does.
2. Ben holds Shift and BackSpace; a moment later another program's window opens and takes the
   focus: Shift is let go on Ada's display at once (he still holds it), not one press of
   BackSpace reaches that window, and the program got it once (her server repeated nothing).
3. Ben types x over and over and holds it; Ada types Ctrl+Alt+Super+X by keysym (as on-screen
   keyboards and input tools do): control ends.

    remote_control_edges_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR INPUT_PROBE LOGIN_SESSION
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from calls_e2e import CallKeys  # noqa: E402
from conversation_e2e import App, readable  # noqa: E402
from remote_control_desktop_e2e import CommandedProbe  # noqa: E402
from remote_control_e2e import (allowed, call_and_share, clicks_through, grant_rows, held_keys,  # noqa: E402
                                keep_failure, key_presses, open_desk, rc_gone, stage_point, stop_desk)
from sign_in_e2e import report_ms, wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402

# openbox's names of the chords, xdotool's, and the keysyms the program would print for them.
CHORDS = (("C-A-t", "ctrl+alt+t", "74"), ("C-Escape", "ctrl+Escape", "ff1b"), ("F12", "F12", "ffc9"),
          ("C-A-l", "ctrl+alt+l", "6c"), ("C-S-Escape", "ctrl+shift+Escape", "ff1b"),
          ("A-grave", "alt+grave", "60"), ("C-A-d", "ctrl+alt+d", "64"), ("C-A-k", "ctrl+alt+k", "6b"))
# Where the window that takes the focus opens: away from the shared one, its ring and banner.
NEWCOMER_AT = (1100, 760, 120, 100)
# How long Ben has held the key when the other window comes: the scenario, not a wait for the app.
HELD_BEFORE_MS = 800


def openbox_config(marks):
    """openbox's own configuration with a binding for each chord, each leaving a mark."""
    with open("/etc/xdg/openbox/rc.xml") as f:
        base = f.read()
    binds = "".join('<keybind key="%s"><action name="Execute"><command>touch %s</command></action></keybind>\n'
                    % (name, os.path.join(marks, "mark-%d" % i)) for i, (name, _, _) in enumerate(CHORDS))
    assert "</keyboard>" in base
    path = os.path.join(marks, "rc.xml")
    with open(path, "w") as f:
        f.write(base.replace("</keyboard>", binds + "</keyboard>", 1))
    return path


def run():
    (vantery, out, probe_bin), backend, home, system_bus = open_desk("vantery-rc-edges-", "remote_control_edges")
    apps, probe, wm, newcomer = [], None, None, None
    marks = tempfile.mkdtemp(prefix="vantery-rc-marks-")
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home, window_manager=True, wm_config=openbox_config(marks))
        wm = ada.wm
        apps.append(ada)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        probe = CommandedProbe(probe_bin, ada.display, out, "remote_control_edges")
        probe.tell("repeat")
        wait_for(lambda: probe.lines_with("repeating"), PATIENCE, "key repeat on for Ada's display")
        for app in apps:
            app.calls = CallKeys(app)
            app.sign_in()
            wait_for(readable(app.display.settled), PATIENCE, "the shell of %s to settle" % app.name)
        call_and_share(ada, ben, probe)
        allowed(ben, ada, probe)
        clicks_through(ben, probe)

        # 1. Chords Ada's desktop binds, other desktops' defaults: none acts or reaches the program.
        ada.xdo("windowactivate", probe.window)
        before = len(probe.lines())
        for _, chord, _ in CHORDS:
            ben.xdo("key", chord)
        ben.xdo("key", "ctrl+s")
        wait_for(ben.running(lambda: ("73", 4) in key_presses(probe, before)), PATIENCE, "Ctrl+S on Ada's program")
        acted = sorted(CHORDS[int(n.split("-")[1])][1] for n in os.listdir(marks) if n.startswith("mark-"))
        reached = [(k, s) for k, s in key_presses(probe, before) if k in {sym for _, _, sym in CHORDS}]
        print("Ben's chords bound on Ada's desktop: acted there %s; reached the program %s" %
              (acted or "none", reached or "nothing"))
        assert not acted, "chords acted on Ada's desktop: %s" % acted
        assert not reached, "the desktop's chords reached the program: %s" % reached

        # 2. Ben holds Shift and BackSpace; another program's window takes the focus on Ada's desktop.
        ada.xdo("windowactivate", probe.window)
        ben.click(*stage_point(ben, 0.5, 0.5))
        before = len(probe.lines())
        ben.xdo("keydown", "shift", "keydown", "BackSpace")
        wait_for(lambda: held_keys(ada.display) and ("ff08", 1) in key_presses(probe, before), PATIENCE,
                 "Shift held and BackSpace pressed on Ada's computer")
        time.sleep(HELD_BEFORE_MS / 1000.0)
        opened = chat.now_ms()
        newcomer = CommandedProbe(probe_bin, ada.display, out, "remote_control_edges_newcomer", at=NEWCOMER_AT)
        wait_for(lambda: newcomer.lines_with("focus in"), PATIENCE, "the other program's window in front")
        wait_for(lambda: not held_keys(ada.display), PATIENCE, "Shift let go on Ada's computer")
        let_go = chat.now_ms()
        ben.xdo("keyup", "BackSpace", "keyup", "shift")
        leaked = [k for k, _ in key_presses(newcomer, 0) if k == "ff08"]
        on_program = [k for k, _ in key_presses(probe, before) if k == "ff08"]
        report_ms("Shift let go on Ada's computer once another window opened", let_go - opened, 1000)
        print("Ben held Shift+BackSpace %d ms, then another window took the focus: presses on it %d, on the shared "
              "program %d" % (HELD_BEFORE_MS, len(leaked), len(on_program)))
        assert not leaked, "%d presses of the held key reached the window not shared" % len(leaked)
        assert len(on_program) == 1, "Ada's server repeated Ben's held key %d times" % len(on_program)
        newcomer.stop()
        newcomer = None

        # 3. Ben holds x (typed over and over as it repeats); Ada's stop chord by keysym.
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click once the program is in front again")
        before = len(probe.lines())
        ben.xdo("type", "--delay", "40", "x" * 20)
        wait_for(ben.running(lambda: len([k for k, _ in key_presses(probe, before) if k == "78"]) >= 20), PATIENCE,
                 "Ben's x's on Ada's program")
        ben.xdo("keydown", "x")
        pressed = chat.now_ms()
        ada.xdo("key", "ctrl+alt+super+x")
        ben_end = rc_gone(ben, "rc-stop-control", pressed)
        ben.xdo("keyup", "x")
        wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", 30, "the grant ended")
        report_ms("control ended after Ada's stop chord by keysym, Ben holding x", ben_end - pressed, 1000)
        print("Ada's Ctrl+Alt+Super+X by keysym with Ben holding x: his control ended %d ms after (%s)"
              % (ben_end - pressed, grant_rows(backend)[-1]["end_reason"]))
        print("remote control at the share's edges: the desktop's chords dropped, a held key let go when the focus "
              "moved, the stop chord by keysym")
        return 0
    except Exception:
        keep_failure(apps, backend, out, "remote_control_edges")
        return 1
    finally:
        if newcomer:
            newcomer.stop()
        stop_desk(probe, wm, apps, backend, home, system_bus)


if __name__ == "__main__":
    sys.exit(run())
