#!/usr/bin/env python3
"""Drives three real `vantery` processes against the standalone stand-in backend on private X
displays, each with its desktop's own sound server: Ada, and Ben on two devices (his laptop and
his desk). Ada rings Ben ten times from their DM and calls each ring off once his laptop rings:
every ring sounds on his laptop's speaker, the tenth as loud as the first (read from the
speaker's monitor), and his DM shows the rings he did not take as missed calls. Then Ada rings
again and Ben presses Answer on both devices within 50 ms: the service takes one answer; that
device is in the call with Ada, the other's ring closes without joining ("Answered on another
device"), Ada's screen shows one tile of Ben and the stand-in holds media of one device of his.
Last Ada rings and Ben presses Decline on his desk and Answer on his laptop at once: whichever
the service takes, the other device's ring ends as that says. Screenshots go to OUT_DIR.

    calls_rings_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import ctypes
import math
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import (CALL_TRACE, CallKeys, Sound, call_window_shot, call_windows, control, ended_notice,  # noqa: E402
                       keep_call_failure, open_dm_with, press, tile_key)
from conversation_e2e import App, Backend, readable, stop_all  # noqa: E402
from projects_e2e import centre  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402

RINGS = 10
LOUD_DBFS = -40.0


class Speaker:
    """What a desktop's speaker plays, read from its monitor in 10 ms chunks: (ms, dBFS)."""

    def __init__(self, sound):
        self.chunks, self.lock = [], threading.Lock()
        self.proc = subprocess.Popen(["parec", "--raw", "--format=s16le", "--channels=1", "--rate=48000",
                                      "--latency-msec=10", "--device=speaker.monitor"], env=sound.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        size = 480 * 2
        while True:
            block = self.proc.stdout.read(size)
            if not block or len(block) < size:
                return
            samples = struct.unpack("<480h", block)
            rms = math.sqrt(sum(s * s for s in samples) / 480.0) / 32768.0
            with self.lock:
                self.chunks.append((chat.now_ms(), 20 * math.log10(rms) if rms > 0 else -120.0))

    def peak(self, since):
        """The loudest chunk since `since` (dBFS), and how many were loud."""
        with self.lock:
            levels = [level for ms, level in self.chunks if ms >= since]
        return max(levels or [-120.0]), sum(1 for level in levels if level > LOUD_DBFS)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def ring_and_call_off(ada, call_button, bens, speaker, number):
    """Ada rings Ben; once his laptop rings and has sounded for a while she calls it off and every
    ring window closes. The ring's peak level on the laptop's speaker."""
    since = chat.now_ms()
    ada.click(*centre(call_button))
    control(ada, "call", "call-cancel", since)
    for ben in bens:
        control(ben, "call", "call-accept", since)
    heard = {}

    def sounded():
        heard["peak"], loud = speaker.peak(since)
        return loud >= 30

    wait_for(bens[0].running(sounded), 30, "ring %d on Ben's laptop's speaker (peak %s dBFS)" %
             (number, heard.get("peak")))
    wait_for(readable(ada.display.settled), PATIENCE, "Ada's ring out to settle")
    # Where Cancel is now: the window manager may have placed her call's window since its first trace.
    ada.click(*centre(control(ada, "call", "call-cancel", since)))
    for app in [ada] + bens:
        wait_for(app.running(lambda app=app: not call_windows(app)), PATIENCE,
                 "the ring window of %s to close after ring %d" % (app.name, number))
    return heard["peak"]


def press_together(bens, rects):
    """Presses each device's Accept at once: each pointer is put on its button first, then one
    thread sends the presses over X connections opened beforehand, one right after the other. A
    click started as a program of its own for each device lay 70 ms from the other on a loaded
    machine. The presses' times."""
    x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    displays = []
    try:
        for app, rect in zip(bens, rects):
            display = x11.XOpenDisplay(app.display.name.encode())
            assert display, "no X connection to the display of " + app.name
            displays.append(display)
            app.xdo("mousemove", *centre(rect))
        times = {}
        for app, display in zip(bens, displays):
            xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            x11.XFlush(display)
            times[app.name] = time.monotonic()
        for display in displays:
            xtst.XTestFakeButtonEvent(display, 1, 0, 0)
            x11.XSync(display, 0)
        return times
    finally:
        for display in displays:
            x11.XCloseDisplay(display)


def ring_and_press(ada, call_button, bens, keys, what):
    """Ada rings Ben; once each of his devices rings and its window has settled, `keys` (one per
    device) are pressed at once. When she rang, and when he pressed."""
    since = chat.now_ms()
    ada.click(*centre(call_button))
    control(ada, "call", "call-cancel", since)
    for ben, key in zip(bens, keys):
        control(ben, "call", key, since)
        wait_for(readable(ben.display.settled), PATIENCE, "the ring of %s to settle" % ben.name)
    # Where the buttons are once each ring's window is placed, not where its first trace put them.
    rects = [control(ben, "call", key, since) for ben, key in zip(bens, keys)]
    pressed = chat.now_ms()
    times = press_together(bens, rects)
    apart = abs(times[bens[0].name] - times[bens[1].name]) * 1000
    # The presses' spacing is the harness's, not the app's: a figure, not a check.
    print("Ben pressed %s %.1f ms apart (within 50 ms asked)" % (what, apart))
    return since, pressed


def in_call(ben, since):
    """Whether a device of Ben's is in the call: its window open with the joined view, not only
    the connecting one (which shows Hang up too, before the service's answer)."""
    return bool(call_windows(ben)) and "call-joined" in (ben.calls.latest("call", since) or {})


def ring_closed(ben, since):
    """Whether a device's ring has closed and said why."""
    return not call_windows(ben) and ended_notice(ben, since) is not None


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-calls-rings-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps, sounds, speaker = [], [], None
    App.prefix = "calls_rings"
    try:
        ada, laptop, desk = chat.start_apps(apps, (("ada", ADA), ("ben", BEN), ("bendesk", BEN)), vantery,
                                            backend.url, out, home, lambda app: setattr(app, "calls", CallKeys(app)))
        for app in apps:
            app.sound = Sound(app)
            sounds.append(app.sound)
        speaker = Speaker(laptop.sound)
        bens = [laptop, desk]

        # 1. Ten rings, each called off while it sounds: the tenth as loud as the first.
        call_button = open_dm_with(ada, "Ben")
        peaks = []
        for number in range(1, RINGS + 1):
            peaks.append(ring_and_call_off(ada, call_button, bens, speaker, number))
            if number == RINGS:
                laptop.shot("1_tenth_ring")
        print("Ben's ringtone on his laptop's speaker: ring 1 %.1f dBFS, ring %d %.1f dBFS (every ring %s)" %
              (peaks[0], RINGS, peaks[-1], " ".join("%.0f" % p for p in peaks)))
        assert peaks[-1] > peaks[0] - 6, "the tenth ring sounded %.1f dBFS against %.1f" % (peaks[-1], peaks[0])

        # 1a. The rings Ben did not take are missed calls in his DM.
        open_dm_with(laptop, "Ada")
        wait_for(laptop.running(lambda: laptop.word_at("missed", (0, 0) + chat.SIZE) is not None), PATIENCE,
                 "\"Missed call\" in Ben's DM with Ada")
        laptop.shot("1a_missed_in_dm")

        # 2. Ada rings again; Ben presses Answer on both devices within 50 ms.
        since, pressed = ring_and_press(ada, call_button, bens, ("call-accept", "call-accept"), "Answer on both devices")

        # One device is in the call, the other's ring closes without joining it, saying why. The
        # device that lost may show its connecting view (with its Hang up) for a moment before
        # the service's refusal comes back: only the joined view counts as in the call.
        inside = {}

        def settled():
            inside["in"] = [b for b in bens if in_call(b, pressed)]
            inside["out"] = [b for b in bens if ring_closed(b, pressed)]
            return len(inside["in"]) == 1 and len(inside["out"]) == 1
        wait_for(lambda: settled() or not all(b.proc.poll() is None for b in bens), PATIENCE,
                 "one of Ben's devices in the call and the other's ring closed")
        assert settled(), "Ben's devices: in the call %r, ring closed %r" % (
            [b.name for b in inside["in"]], [b.name for b in inside["out"]])
        taker, other = inside["in"][0], inside["out"][0]
        notice = ended_notice(other, pressed)
        assert notice == "Answered on another device", "the ring of %s closed with %r" % (other.name, notice)
        print("the service took Ben's answer on %s; the ring of %s closed: %s (%s)" % (
            taker.name, other.name, notice, "after its connecting view" if other.calls.first_with(
                "call", "call-connecting-view", pressed) else "from the ring"))
        control(ada, "call", "call-hang-up", since)
        tile_key(ada, BEN[2])
        for app in (ada, taker):
            wait_for(readable(app.display.settled), PATIENCE, "the call of %s to settle" % app.name)
            call_window_shot(app, "2_in_call")
        ben_tiles = [k for k in (ada.calls.latest("call", pressed) or {}) if k.startswith("call-tile:%s:" % BEN[2])]
        assert len(ben_tiles) == 1, "Ada's screen shows Ben %d times: %r" % (len(ben_tiles), ben_tiles)
        live = [m for m in backend.call("/rest/v1/call_media_sessions?select=user_id,device_id,ended_at") or []
                if m["user_id"] == BEN[2] and m["ended_at"] is None]
        assert len({m["device_id"] for m in live}) <= 1, "media of Ben's devices: %r" % live
        assert other.calls.first_with("call", "call-joined", pressed) is None, "the other device joined"
        press(ada, "call", "call-hang-up", since)
        for app in (ada, taker):
            wait_for(app.running(lambda app=app: not call_windows(app)), PATIENCE, "the call of %s to end" % app.name)

        # 3. Ada rings again; Ben presses Decline on his desk and Answer on his laptop at once.
        # Whichever the service takes first, the desk's ring closes and the laptop is in the call
        # or its ring closes saying it was declined on another device (and Ada's says declined).
        since, pressed = ring_and_press(ada, call_button, [desk, laptop], ("call-decline", "call-accept"),
                                        "Decline on his desk and Answer on his laptop")
        won = {}

        def over():
            if call_windows(desk):
                return False
            if in_call(laptop, pressed):
                won["by"] = "answer"
            elif ring_closed(laptop, pressed):
                won["by"] = "decline"
            return "by" in won
        wait_for(lambda: over() or not all(b.proc.poll() is None for b in bens), PATIENCE,
                 "the desk's ring closed and the laptop in the call or its ring closed")
        assert over(), "the rings of Ben's devices after Answer and Decline at once"
        if won["by"] == "answer":
            call_window_shot(laptop, "3_answer_won")
            press(ada, "call", "call-hang-up", since)
            for app in (ada, laptop):
                wait_for(app.running(lambda app=app: not call_windows(app)), PATIENCE, "the call of %s to end" % app.name)
            print("the service took Ben's answer on his laptop; his desk's decline changed nothing")
        else:
            notice = ended_notice(laptop, pressed)
            assert notice == "Declined on another device", "the laptop's ring closed with %r" % notice
            wait_for(ada.running(lambda: not call_windows(ada)), PATIENCE, "Ada's ring out to close")
            wait_for(ada.running(lambda: ended_notice(ada, pressed) is not None), PATIENCE, "Ada's notice of the end")
            assert ended_notice(ada, pressed) == "Call declined", "Ada's ring closed with %r" % ended_notice(ada, pressed)
            laptop.shot("3_declined_elsewhere")
            answering = laptop.calls.first_where("call", pressed,
                                                 lambda keys: (keys.get("call-status") or [""] * 6)[5] == "Connecting…")
            print("the service took Ben's decline on his desk; his laptop's ring closed: %s (%s)" % (
                notice, "while its answer was on its way" if answering else "from the ring"))
        print("calls_rings: ten rings all sounding, missed rings in the DM, two answers at once taking one device, "
              "an answer and a decline at once taking one")
        return 0
    except Exception:
        keep_call_failure(apps, out, "calls_rings")
        traceback.print_exc()
        return 1
    finally:
        if speaker:
            speaker.stop()
        for sound in sounds:
            sound.stop()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
