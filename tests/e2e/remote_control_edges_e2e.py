#!/usr/bin/env python3
"""Remote control where input could leave the shared window. Ada's openbox is bound to chords
other desktops use by default (each binding leaves a mark when it acts), and her X server repeats
a held key as a desktop's does. Ada calls Ben, shares a small test program's window and allows
his control:

1. Ben presses Ctrl+Alt+T, Ctrl+Esc, F12, Ctrl+Alt+L, Ctrl+Shift+Esc, Alt+`, Ctrl+Alt+D and
   Ctrl+Alt+K: none acts on Ada's desktop (no binding left its mark) and none reaches the
   program; his Ctrl+S, which no one else holds, does. With each of Ada's Ctrl, Shift, Alt and
   Super held, her Caps Lock on, and each of her Sticky, Slow and Bounce Keys on, his letters,
   BackSpace, Shift+A, Ctrl+S and Ctrl+Shift+Z reach the program as he pressed them.
2. Ben holds Shift and BackSpace; a moment later another program's window opens and takes the
   focus: Shift is never down on Ada's display between his keys (he still holds it), not one
   press of BackSpace reaches that window, and the program got it once (her server repeated
   nothing). Ben holds Ctrl in the program again; Ada clicks and turns the wheel on the other
   window, which is not in front: neither carries his Ctrl.
3. Ben types x over and over and holds it; Ada types Ctrl+Alt+Super+X by keysym (as on-screen
   keyboards and input tools do): control ends.
4. Ada's X server ends itself on Ctrl+Alt+BackSpace (the XKB option terminate:ctrl_alt_bksp).
   Ben presses BackSpace over and over while Ada holds Ctrl+Alt for her stop chord: none of his
   presses goes in with her modifiers, her chord ends control, and her server lives.
5. Ada's layout is Russian (no x on it). Ben types x, and the keycode it borrowed is given back:
   Ada's chord by key (Ctrl+Alt+Super and the key in x's place) ends control; allowed again, Ben
   types x again, and her chord by keysym ends it too.
6. Ada switches to Dvorak while Ben controls: her Ctrl+Alt+Super with the key now q leaves control
   on (the program gets it), with x where Dvorak has it control ends.
7. Ada's clipboard and primary selection are another program's of hers. Ben pastes in the shared
   program by every key it binds (Ctrl+V, Ctrl+Shift+V, Ctrl+Y, Shift+Insert, Paste), by its own
   menu and by a middle click: it gets nothing of hers. Once control ends her programs paste hers
   again, and her own copy and paste between them works.
8. Ada's keymap changes while Ben types (the same layout again, German, US with Russian): every
   character he typed arrives in the program, in order.
9. Ada holds Shift on her own keyboard (the X server's, a device other than XTEST's) while Ben
   types: his keys go in without it, the program sees her Shift go down once and up once (no lone
   tap of it around his keys), and once she lets go nothing is down on XTEST.
10. Ben holds Ctrl through a drag; Ada clicks her banner's Stop with an XTEST pointer (as on-screen
   keyboards and dwell-click tools do): control ends, stopped by her, and his Ctrl is let go.
11. Ada hangs up and starts her app again on a forwarding display in front of her X server, calls
   Ben again and allows him; the forwarding display passes on a press of Ben's under her Sticky
   Keys and Caps Lock and nothing after it, and her app is killed there: both are off. Started
   again, her app puts them back.

    remote_control_edges_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR INPUT_PROBE LOGIN_SESSION
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from calls_e2e import CallKeys, press  # noqa: E402
from conversation_e2e import App, readable, stop_group  # noqa: E402
from remote_control_desktop_e2e import BoundKeysyms, CommandedProbe  # noqa: E402
from remote_control_e2e import (allowed, app_pid, call_and_share, call_window_open, clicks_through,  # noqa: E402
                                grant_rows, held_keys,
                                keep_failure, key_presses, open_desk, outer_frame, rc_gone, ring_and_banner,
                                stage_point, stop_desk)
from sign_in_e2e import report_ms, wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402
from x_proxy import XProxy  # noqa: E402

# openbox's names of the chords, xdotool's, and the keysyms the program would print for them.
CHORDS = (("C-A-t", "ctrl+alt+t", "74"), ("C-Escape", "ctrl+Escape", "ff1b"), ("F12", "F12", "ffc9"),
          ("C-A-l", "ctrl+alt+l", "6c"), ("C-S-Escape", "ctrl+shift+Escape", "ff1b"),
          ("A-grave", "alt+grave", "60"), ("C-A-d", "ctrl+alt+d", "64"), ("C-A-k", "ctrl+alt+k", "6b"))
# Where the window that takes the focus opens: away from the shared one, its ring and banner.
NEWCOMER_AT = (1100, 760, 120, 100)
# How long Ben has held the key when the other window comes: the scenario, not a wait for the app.
HELD_BEFORE_MS = 800
# Ben's presses of BackSpace while Ada holds Ctrl+Alt, a desktop's repeat apart.
BACKSPACES = 20
# Ada's own copies, in another program of hers.
HER_CLIPBOARD, HER_PRIMARY = "Ada's clipboard", "Ada's primary"
# What Ben types while Ada's keymap changes: each character the same on a US and a German layout or
# on none of them.
TYPED_ACROSS_CHANGES = "d\u00e9j\u00e0 vu \u20ac \u2603 d\u00e9j\u00e0 vu \u20ac \u2603 fin"


# Ben's keys while something of Ada's is down or on, with what the program must get for each:
# (keysym, state in Shift 1, Lock 2, Control 4, Mod1 8, Mod4 0x40).
HIS_KEYS = (("a", ("61", 0)), ("b", ("62", 0)), ("c", ("63", 0)), ("BackSpace", ("ff08", 0)), ("w", ("77", 0)),
            ("shift+a", ("41", 1)), ("ctrl+s", ("73", 4)), ("ctrl+shift+z", ("7a", 5)))
# What of Ada's is down or on: how she sets it and lets it go (xdotool), or a probe command.
HERS = (("her Ctrl held", ("keydown", "ctrl"), ("keyup", "ctrl")),
        ("her Shift held", ("keydown", "shift"), ("keyup", "shift")),
        ("her Alt held", ("keydown", "alt"), ("keyup", "alt")),
        ("her Super held", ("keydown", "super"), ("keyup", "super")),
        ("her Caps Lock on", ("key", "Caps_Lock"), ("key", "Caps_Lock")),
        ("her Sticky Keys on", "accessx sticky", None),
        ("her Slow Keys on", "accessx slow", None),
        ("her Bounce Keys on", "accessx bounce", None))
STATE_BITS = 0x4F
# XKB's Sticky Keys control and the Lock modifier, as the probe prints them.
STICKY_KEYS, CAPS_LOCK = 0x8, 0x2


def presses(probe, before):
    """(keysym, modifiers) of each key press the probe printed after line `before`, without the
    pointer's buttons: a window manager's grab holds back the release of a click just before (on
    a loaded machine), and the key comes with the button still down."""
    return [(sym, state & STATE_BITS) for sym, state in key_presses(probe, before)]


def chord_on(probe, keysym):
    """Whether another client holds Ctrl+Alt+Super on the key typing `keysym` now: taken or free."""
    before = len(probe.lines_with("chord " + keysym))
    probe.tell("chord " + keysym)
    wait_for(lambda: len(probe.lines_with("chord " + keysym)) > before, PATIENCE, "the probe's look at the chord")
    return probe.lines_with("chord " + keysym)[-1].split()[2]


def xkb_state(probe):
    """(enabled controls, locked modifiers) of the probe's display now."""
    before = len(probe.lines_with("xkbstate"))
    probe.tell("xkbstate")
    wait_for(lambda: len(probe.lines_with("xkbstate")) > before, PATIENCE, "the probe's reading of XKB")
    words = probe.lines_with("xkbstate")[-1].split()
    return int(words[2], 16), int(words[4], 16)


def his_keys_under_hers(ada, ben, probe):
    """For each of HERS, Ben's HIS_KEYS reach the program as he pressed them."""
    wanted = [sym for _, (sym, _) in HIS_KEYS]
    for what, on, off in HERS:
        if isinstance(on, str):
            probe.tell(on + " 1")
            wait_for(lambda: probe.lines_with(on + " 1"), PATIENCE, what)
        else:
            ada.xdo(*on)
        before = len(probe.lines())
        for key, _ in HIS_KEYS:
            ben.xdo("key", key)

        def his():
            return [(sym, state) for sym, state in presses(probe, before) if sym in wanted]

        try:
            wait_for(ben.running(lambda: len(his()) >= len(HIS_KEYS)), PATIENCE, "Ben's keys with " + what)
        finally:
            if isinstance(on, str):
                probe.tell(on + " 0")
                wait_for(lambda: probe.lines_with(on + " 0"), PATIENCE, what + " off")
            else:
                ada.xdo(*off)
        print("Ben's keys with %s: the program got %s" % (what, his()))
        assert his() == [got for _, got in HIS_KEYS], "with %s Ben pressed %s, the program got %s" % (
            what, [got for _, got in HIS_KEYS], his())


def her_shift_on_her_keyboard(ada, ben, probe):
    """Ada holds Shift on her own keyboard while Ben types: no lone tap of it, nothing left on XTEST."""
    ada.xdo("windowactivate", probe.window)
    clicks_through(ben, probe, "Ben's click before Ada holds Shift on her keyboard")
    before = len(probe.lines())
    probe.tell("devkey Shift_L 1")
    wait_for(lambda: probe.lines_with("devkey "), PATIENCE, "Ada's Shift down on her keyboard")
    assert not probe.lines_with("devkey none"), "the probe found no keyboard of the X server's own"

    # Her press paused control; it goes on while she only holds Shift.
    def his_a():
        ben.xdo("key", "a")
        return wait_for_quietly(lambda: any(k == "61" for k, _ in key_presses(probe, before)), 1)

    wait_for(ben.running(his_a), PATIENCE, "Ben's a on Ada's program, her Shift held")
    for key in ("b", "BackSpace", "ctrl+s"):
        ben.xdo("key", key)
    wait_for(ben.running(lambda: ("73", 4) in presses(probe, before)), PATIENCE, "Ben's keys after his a")
    while_held = held_keys(ada.display)
    probe.tell("devkey Shift_L 0")
    wait_for(lambda: "key release ffe1 state 1" in probe.lines()[before:], PATIENCE, "Ada's Shift let go")
    shifts = [(line.split()[1], int(line.split()[4], 16) & STATE_BITS) for line in probe.lines()[before:]
              if line.startswith("key ") and " ffe1 " in line]
    his = [(sym, state) for sym, state in presses(probe, before) if sym != "ffe1"]
    print("Ada's Shift held on her keyboard while Ben typed: the program got %s, and of her Shift %s; down on "
          "XTEST while she held it %s, after %s" % (his, shifts, while_held or "nothing", held_keys(ada.display)
                                                    or "nothing"))
    assert all(state == (4 if sym == "73" else 0) for sym, state in his), "Ben's keys came with hers: %s" % his
    assert shifts == [("press", 0), ("release", 1)], "her Shift as the program saw it: %s" % shifts
    assert not while_held and not held_keys(ada.display), "keys left down on XTEST: %s" % held_keys(ada.display)


def wait_for_quietly(condition, seconds):
    """Whether `condition` comes true within `seconds` (a try of a step that is made again)."""
    try:
        wait_for(condition, seconds, "a try")
        return True
    except AssertionError:
        return False


def stop_with_an_xtest_pointer(ada, ben, backend, probe):
    """Ben drags with Ctrl held; Ada's Stop clicked through XTEST ends control at once."""
    allowed(ben, ada, probe)
    ada.xdo("windowactivate", probe.window)
    clicks_through(ben, probe, "Ben's click before his drag")
    banner = ring_and_banner(ada, outer_frame(ada, probe), "edges_stop")["banner"]
    x, y = stage_point(ben, 0.5, 0.5)
    ben.xdo("mousemove", x, y, "keydown", "ctrl", "mousedown", 1)
    try:
        wait_for(lambda: held_keys(ada.display), PATIENCE, "Ben's Ctrl held on Ada's computer through his drag")
        pressed = chat.now_ms()
        # Stop is at the banner's right end; xdotool's pointer is the XTEST one.
        ada.xdo("mousemove", banner[0] + banner[2] - 40, banner[1] + banner[3] // 2, "click", 1)
        ben_end = rc_gone(ben, "rc-stop-control", pressed)
        wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", 30, "the grant ended")
        wait_for(lambda: not held_keys(ada.display), PATIENCE, "Ben's Ctrl let go on Ada's computer")
        let_go = chat.now_ms()
    finally:
        ben.xdo("mouseup", 1, "keyup", "ctrl")
    ended = grant_rows(backend)[-1]["end_reason"]
    report_ms("control ended after Ada's Stop with an XTEST pointer during Ben's drag", ben_end - pressed, 1000)
    print("Ada's Stop clicked through XTEST while Ben dragged with Ctrl: control ended %d ms after (%s), his Ctrl "
          "let go %d ms after" % (ben_end - pressed, ended, let_go - pressed))
    assert ended == "presenter_stopped", "the grant ended as %s" % ended


def on_a_forwarded_display(ada, ben, probe, call_since):
    """Ada hangs up and starts her app again on a forwarding display in front of her X server
    (x_proxy), as over a forwarded connection; she calls Ben again and shares the program."""
    press(ada, "call", "call-hang-up", call_since)
    wait_for(ada.running(lambda: not call_window_open(ada)), PATIENCE, "Ada's call window to close")
    stop_group(ada.proc)
    ada.proxy = XProxy(ada.display.name, ada.display.env())
    ada.env = dict(ada.env, DISPLAY=ada.proxy.name)
    ada.launch()
    ada.sign_in()
    wait_for(readable(ada.display.settled), PATIENCE, "the shell of Ada's app on the forwarded display to settle")
    call_and_share(ada, ben, probe)


def killed_inside_a_press(ada, ben, probe):
    """Ada's app killed inside Ben's press under her Sticky Keys and Caps Lock: the next start puts them back."""
    allowed(ben, ada, probe)
    ada.xdo("windowactivate", probe.window)
    clicks_through(ben, probe, "Ben's click before Ada's app is killed")
    probe.tell("accessx sticky 1")
    wait_for(lambda: probe.lines_with("accessx sticky 1"), PATIENCE, "Ada's Sticky Keys on")
    ada.xdo("key", "Caps_Lock")
    wait_for(lambda: xkb_state(probe)[1] & CAPS_LOCK, PATIENCE, "Ada's Caps Lock on")
    hers = xkb_state(probe)
    assert hers[0] & STICKY_KEYS, "Ada's Sticky Keys: %s" % (hers,)
    pid = app_pid(ada)
    ada.proxy.on_cut = lambda: os.kill(pid, signal.SIGKILL)
    ada.proxy.arm()
    ben.xdo("type", "--delay", "40", "killed")
    wait_for(ada.proxy.cut.is_set, PATIENCE, "Ada's app ended inside Ben's press")
    left = xkb_state(probe)
    down = held_keys(ada.display)
    print("Ada's app killed inside Ben's press: her controls %x and locks %x, were %x and %x; down on XTEST %s" % (
        left[0], left[1], hers[0], hers[1], down))
    assert not left[0] & STICKY_KEYS and not left[1] & CAPS_LOCK, "the press was not inside: %s" % (left,)
    stop_group(ada.proc)
    started = chat.now_ms()
    ada.launch()
    wait_for(lambda: xkb_state(probe) == hers, PATIENCE, "Ada's Sticky Keys and Caps Lock back at her app's start")
    wait_for(lambda: not held_keys(ada.display), PATIENCE, "nothing down on XTEST after her app's start")
    print("started again, Ada's app put back her Sticky Keys and Caps Lock %d ms after the start; down on XTEST "
          "after the kill %s, now nothing" % (chat.now_ms() - started, down or "nothing"))
    ada.xdo("key", "Caps_Lock")
    probe.tell("accessx sticky 0")


def set_keymap(app, *args):
    """setxkbmap on the app's display; what the server reports it has now."""
    subprocess.run(["setxkbmap"] + list(args), env=app.display.env(), check=True)
    return subprocess.run(["setxkbmap", "-query"], env=app.display.env(), capture_output=True, text=True).stdout


def keycodes_with_x(app):
    """How many keys of the app's display's keymap type x."""
    done = subprocess.run(["xkbcomp", "-w0", app.display.name, "-"], env=app.display.env(), capture_output=True,
                          text=True)
    return len(re.findall(r"\[\s*x\s*,", done.stdout))


def stop_chord_ends_control(ada, ben, backend, chord, what):
    """Ada presses her stop chord (as xdotool names it): Ben's control ends. The time it took (ms)."""
    pressed = chat.now_ms()
    ada.xdo("key", chord)
    ben_end = rc_gone(ben, "rc-stop-control", pressed)
    wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", 30, "the grant ended")
    report_ms("control ended after Ada's stop chord " + what, ben_end - pressed, 1000)
    return ben_end - pressed


def borrowed_x_given_back(ada, ben, probe):
    """Ben types x on Ada's layout without it; the keycode it borrowed is given back."""
    before, keys = len(probe.lines()), keycodes_with_x(ada)
    ben.xdo("type", "--delay", "40", "xxx")
    wait_for(ben.running(lambda: len([k for k, _ in key_presses(probe, before) if k == "78"]) >= 3), PATIENCE,
             "Ben's x's on Ada's program")
    wait_for(lambda: keycodes_with_x(ada) == keys, PATIENCE, "the keycode Ben's x borrowed given back")


def copy_as_hers(app, selection, text):
    """A program of Ada's copies text (xclip, which serves it until another program takes it)."""
    subprocess.run(["xclip", "-selection", selection], input=text, text=True, env=app.display.env(), check=True,
                   timeout=30)


def pasted_by_hers(app, selection):
    """What a program of Ada's pastes from a selection now ("" for nothing)."""
    done = subprocess.run(["xclip", "-o", "-selection", selection], env=app.display.env(), capture_output=True,
                          text=True, timeout=30)
    return done.stdout


def keysym_of(character):
    """The keysym the program prints for a typed character, as X names characters."""
    return "%x" % keysym_value(character)


def keysym_value(character):
    """The keysym of a character: Latin-1 as it is, the rest by its code point."""
    code = ord(character)
    return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x1000000 + code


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
        ada.proxy = None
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
        call_since = call_and_share(ada, ben, probe)
        allowed(ben, ada, probe)
        clicks_through(ben, probe)

        # 1. Chords Ada's desktop binds, other desktops' defaults: none acts or reaches the program.
        ada.xdo("windowactivate", probe.window)
        before = len(probe.lines())
        for _, chord, _ in CHORDS:
            ben.xdo("key", chord)
        ben.xdo("key", "ctrl+s")
        wait_for(ben.running(lambda: ("73", 4) in presses(probe, before)), PATIENCE, "Ctrl+S on Ada's program")
        acted = sorted(CHORDS[int(n.split("-")[1])][1] for n in os.listdir(marks) if n.startswith("mark-"))
        reached = [(k, s) for k, s in key_presses(probe, before) if k in {sym for _, _, sym in CHORDS}]
        print("Ben's chords bound on Ada's desktop: acted there %s; reached the program %s" %
              (acted or "none", reached or "nothing"))
        assert not acted, "chords acted on Ada's desktop: %s" % acted
        assert not reached, "the desktop's chords reached the program: %s" % reached

        # 1b. Ada's own modifiers held, her Caps Lock and her AccessX controls on: Ben's letters,
        #     BackSpace and chords reach the program as he pressed them.
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click before his keys under hers")
        his_keys_under_hers(ada, ben, probe)
        her_shift_on_her_keyboard(ada, ben, probe)

        # 2. Ben holds Shift and BackSpace; another program's window takes the focus on Ada's desktop.
        ada.xdo("windowactivate", probe.window)
        ben.click(*stage_point(ben, 0.5, 0.5))
        before = len(probe.lines())
        ben.xdo("keydown", "shift", "keydown", "BackSpace")
        wait_for(lambda: ("ff08", 1) in presses(probe, before), PATIENCE,
                 "Shift+BackSpace pressed on Ada's computer")
        assert not held_keys(ada.display), "Ben's Shift is held on Ada's display: %s" % held_keys(ada.display)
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

        # 2b. Ben holds Ctrl in the program; Ada clicks and wheels on the other window, not in front.
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click once the program is in front again")
        before, other_before = len(probe.lines()), len(newcomer.lines())
        ben.xdo("keydown", "ctrl", "key", "s")
        wait_for(ben.running(lambda: ("73", 4) in presses(probe, before)), PATIENCE, "Ben's Ctrl+S on the program")
        ada.xdo("mousemove", NEWCOMER_AT[0] + NEWCOMER_AT[2] // 2, NEWCOMER_AT[1] + NEWCOMER_AT[3] // 2,
                "click", 1, "click", 5)

        def adas_presses():
            return [int(line.split()[4], 16) for line in newcomer.lines()[other_before:]
                    if line.startswith("pressed at ") and len(line.split()) >= 5]

        wait_for(lambda: len(adas_presses()) >= 2, PATIENCE, "Ada's click and wheel on the other window")
        ben.xdo("keyup", "ctrl")
        print("Ben holding Ctrl in the shared program, Ada's click and wheel on another window came with states %s"
              % ["%x" % state for state in adas_presses()])
        assert not any(state & 0xD for state in adas_presses()), "Ben's modifiers reached Ada's own click or wheel"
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

        # 4. Ada's server ends itself on Ctrl+Alt+BackSpace; Ben presses BackSpace while she holds Ctrl+Alt.
        took = set_keymap(ada, "-option", "terminate:ctrl_alt_bksp")
        assert "terminate:ctrl_alt_bksp" in took, "Ada's X server did not take the option: %s" % took
        allowed(ben, ada, probe)
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click on Ada's program, her server ending on Ctrl+Alt+BackSpace")
        before = len(probe.lines())
        ada.xdo("keydown", "ctrl", "keydown", "alt")
        ben.xdo("key", "--repeat", str(BACKSPACES), "--delay", "40", "BackSpace")
        held = stop_chord_ends_control(ada, ben, backend, "super+x", "with her Ctrl+Alt held and Ben's BackSpace")
        ada.xdo("keyup", "alt", "keyup", "ctrl")
        chorded = [state for k, state in key_presses(probe, before) if k == "ff08" and state & 0xC]
        alive = ada.display.proc.poll() is None
        print("Ben's %d presses of BackSpace while Ada held Ctrl+Alt: %d reached the program with her modifiers; "
              "her chord ended control %d ms after (%s); her X server %s" %
              (BACKSPACES, len(chorded), held, grant_rows(backend)[-1]["end_reason"], "lives" if alive else "ended"))
        assert alive, "Ada's X server ended"
        assert not chorded, "Ben's BackSpace went in with Ada's modifiers: states %s" % chorded

        # 5. A layout without x: Ben types x, the borrowed keycode goes back; Ada's chord by key, then by keysym.
        took = set_keymap(ada, "-layout", "ru")
        assert "ru" in took.split("layout:")[1].split()[0], "Ada's X server did not take the layout: %s" % took
        allowed(ben, ada, probe)
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click on Ada's program under a Russian layout")
        borrowed_x_given_back(ada, ben, probe)
        by_key = stop_chord_ends_control(ada, ben, backend, "ctrl+alt+super+Cyrillic_che", "by key on a Russian layout")
        allowed(ben, ada, probe)
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click on Ada's program again under a Russian layout")
        borrowed_x_given_back(ada, ben, probe)
        before = len(probe.lines())
        by_sym = stop_chord_ends_control(ada, ben, backend, "ctrl+alt+super+x", "by keysym on a Russian layout")
        chord = [k for k, _ in key_presses(probe, before) if k in ("78", "58")]
        print("a Russian layout, Ben's x given back: Ada's chord by key ended control %d ms after, by keysym %d ms; "
              "x on the program: %s" % (by_key, by_sym, chord or "none"))
        assert not chord, "the stop chord by keysym went into the shared program"

        # 6. Dvorak while Ben controls: the key now q is no stop key, x where Dvorak has it is.
        set_keymap(ada, "-layout", "us")
        allowed(ben, ada, probe)
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click on Ada's program before her layout changes")
        took = set_keymap(ada, "-layout", "us", "-variant", "dvorak")
        assert "dvorak" in took, "Ada's X server did not take the layout: %s" % took
        # Her app follows the new keymap: the chord has left the key that is q now.
        wait_for(lambda: chord_on(probe, "q") == "free", PATIENCE, "the stop chord off Dvorak's q")
        before = len(probe.lines())
        ada.xdo("key", "ctrl+alt+super+q")
        wait_for(lambda: any(k == "71" for k, _ in key_presses(probe, before)), PATIENCE,
                 "Ada's Ctrl+Alt+Super+Q on the program")
        clicks_through(ben, probe, "Ben's click once Ada pressed the chord with q")
        on_dvorak = stop_chord_ends_control(ada, ben, backend, "ctrl+alt+super+x", "on Dvorak")
        print("Dvorak mid-grant: Ctrl+Alt+Super+Q left control on, Ctrl+Alt+Super+X ended it %d ms after" % on_dvorak)
        set_keymap(ada, "-layout", "us", "-option", "")

        # 7. Her selections are another program's: nothing of hers is pasted in the share.
        copy_as_hers(ada, "clipboard", HER_CLIPBOARD)
        copy_as_hers(ada, "primary", HER_PRIMARY)
        wait_for(lambda: pasted_by_hers(ada, "clipboard") == HER_CLIPBOARD, PATIENCE, "Ada's clipboard")
        wait_for(lambda: pasted_by_hers(ada, "primary") == HER_PRIMARY, PATIENCE, "Ada's primary selection")
        allowed(ben, ada, probe)
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click on Ada's program before he pastes")
        before = len(probe.lines())
        for chord in ("ctrl+v", "ctrl+shift+v", "ctrl+y", "shift+Insert", "XF86Paste"):
            ben.xdo("key", chord)
        ben.click(*stage_point(ben, 0.5, 0.5), button=2)
        probe.tell("paste")  # the program's own menu
        probe.tell("paste primary")

        def pastes():
            return [line.split(" ", 2)[1:] for line in probe.lines()[before:] if line.startswith("pasted ")]

        # Ctrl+V, Ctrl+Shift+V, Ctrl+Y, Paste and the menu: the clipboard; Shift+Insert both; the middle
        # click and the menu's other item: the primary selection.
        wait_for(ben.running(lambda: len(pastes()) >= 9), PATIENCE, "each of Ben's pastes done by the program")
        print("Ben's pastes by key, menu and middle click, Ada's selections another program's: the program got %s"
              % pastes())
        assert all(text == "-" for _, text in pastes()), "the share pasted Ada's selections: %s" % pastes()
        stop_chord_ends_control(ada, ben, backend, "ctrl+alt+super+x", "after Ben's pastes")
        wait_for(lambda: pasted_by_hers(ada, "clipboard") == HER_CLIPBOARD, PATIENCE,
                 "Ada's clipboard pasted by her programs again")
        assert pasted_by_hers(ada, "primary") == HER_PRIMARY, "Ada's primary selection: %r" % pasted_by_hers(
            ada, "primary")
        copy_as_hers(ada, "clipboard", "copied after control")
        wait_for(lambda: pasted_by_hers(ada, "clipboard") == "copied after control", PATIENCE,
                 "Ada's own copy and paste after control")
        print("after control Ada's programs paste her clipboard and primary selection again, and her new copy")

        # 8. Her keymap changes while Ben types: every character arrives, in order.
        allowed(ben, ada, probe)
        ada.xdo("windowactivate", probe.window)
        clicks_through(ben, probe, "Ben's click on Ada's program before he types")
        before = len(probe.lines())
        expected = [keysym_of(c) for c in TYPED_ACROSS_CHANGES]
        # Ben's layout has the characters US lacks while he types them: xdotool's own binding of one
        # is gone again before his app, busy, has read it, and the press types nothing.
        his_layout = BoundKeysyms(ben.display, sorted({keysym_value(c) for c in TYPED_ACROSS_CHANGES if ord(c) > 0x7E}))
        try:
            typing = subprocess.Popen(["xdotool", "key", "--delay", "120"] +
                                      ["space" if c == " " else c if ord(c) <= 0x7E else "U%04X" % ord(c)
                                       for c in TYPED_ACROSS_CHANGES], env=ben.display.env())

            def arrived():
                return [k for k, _ in key_presses(probe, before)]

            changes = (("the same layout again", ["-layout", "us"]), ("German", ["-layout", "de"]),
                       ("US with Russian", ["-layout", "us,ru"]))
            for i, (what, args) in enumerate(changes):
                wait_for(lambda: len(arrived()) >= 4 * (i + 1), PATIENCE,
                         "Ben's typing before the change to %s" % what)
                set_keymap(ada, *args)
            typing.wait(timeout=120)
            try:
                wait_for(ben.running(lambda: len(arrived()) >= len(expected)), PATIENCE, "every character Ben typed")
            except AssertionError:
                print("Ben typed %s, arrived %s" % (expected, arrived()))
                raise
        finally:
            his_layout.close()
        print("Ada's keymap changed %d times while Ben typed %d characters: arrived %s" %
              (len(changes), len(expected), "all, in order" if arrived() == expected else arrived()))
        assert arrived() == expected, "typed %s, arrived %s" % (expected, arrived())
        stop_chord_ends_control(ada, ben, backend, "ctrl+alt+super+x", "after Ben's typing")
        set_keymap(ada, "-layout", "us", "-option", "")

        # 10. Ada's Stop through an XTEST pointer while Ben drags; 11. her app killed inside his press.
        stop_with_an_xtest_pointer(ada, ben, backend, probe)
        on_a_forwarded_display(ada, ben, probe, call_since)
        killed_inside_a_press(ada, ben, probe)
        print("remote control at the share's edges: the desktop's chords dropped, a held key let go when the focus "
              "moved, the stop chord by keysym, with Ada's Ctrl+Alt held, on a layout without x and after a switch, "
              "no paste of hers in the share, Ben's typing whole across her keymap's changes, her Shift on her "
              "keyboard never tapped alone, her Stop through any pointer, and her keyboard's settings back after a "
              "kill inside a press")
        return 0
    except Exception:
        keep_failure(apps, backend, out, "remote_control_edges")
        return 1
    finally:
        if newcomer:
            newcomer.stop()
        stop_desk(probe, wm, apps, backend, home, system_bus)
        if apps and apps[0].proxy:
            apps[0].proxy.stop()


if __name__ == "__main__":
    sys.exit(run())
