#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in backend on private X
displays through a call's video: Ada calls Ben from their DM and he answers; Ada opens a clock
window, presses Share, picks that window from the picker's Windows tab and shares it; Ben's
screen stage draws her window's frames, and they change as the clock ticks; Ada closes the
clock and her share ends within 1 s with its cause; 6 s later she shares a new clock and Ben's stage
draws it changing again. Both test-pattern cameras go on; Ada's goes off for 1 s, 6 s and 30 s, and
after each Ben's screen draws it moving again. With both cameras on, each app
is then held to one core beside a busy loop for 60 s: beyond its video encoder made again,
neither app's resident memory grows past 10 % of where it started, and once the cores come back
each screen draws the other's camera moving again. Screenshots go to OUT_DIR.

    calls_media_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contrast  # noqa: E402
import conversation_e2e as chat  # noqa: E402
import process_memory  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import (CALL_TRACE, call_and_answer, call_window_shot, control, keep_call_failure, press,  # noqa: E402
                       press_share, press_until, start_pair)
from conversation_e2e import App, Backend, readable, stop_all  # noqa: E402
from projects_e2e import centre  # noqa: E402
from sign_in_e2e import report_ms, retrying, wait_for  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402

CLOCK_TITLE = "vantery-shared-clock"


class StepClock:
    """Prints how long each step of a journey took and how loaded the machine was: figures for
    finding where a slow run spends its time, never checks."""

    def __init__(self, journey):
        self.journey, self.began = journey, time.monotonic()
        self.name, self.at = None, self.began

    def step(self, name):
        self.done()
        self.name, self.at = name, time.monotonic()

    def done(self):
        if self.name is not None:
            print("figure: %s step %s took %.1f s (%.0f s in all, load %s)" % (
                self.journey, self.name, time.monotonic() - self.at, time.monotonic() - self.began,
                open("/proc/loadavg").read().split()[0]), flush=True)
        self.name = None


def first_video(app, since):
    """(ms, painted) of the first traced frame count at or after `since`, or None."""
    for ms, kind, keys in app.calls.entries():
        if kind == "video" and ms >= since:
            rect = list(json.loads(keys).values())[0]
            return ms, int(rect[5].split(" ")[0])
    return None


def video_frames(app, key_start, since):
    """(painted, size, digest) of the newest traced frame count of a view whose key starts with
    `key_start`, or None."""
    latest = app.calls.latest("video", since) or {}
    for key, rect in latest.items():
        if key.startswith(key_start):
            painted, size, digest = (rect[5].split(" ") + ["", "", ""])[:3]
            return int(painted), size, digest
    return None


def source_listed(app, name, since):
    """The key of the picker card whose text is `name`, or None while the picker lists none."""
    latest = app.calls.latest("call", since) or {}
    return next((key for key, rect in latest.items() if key.startswith("call-source:") and rect[5] == name), None)


def source_named(app, name, since):
    """The key of the picker card whose text is `name`, once it is listed."""
    found = {}

    def listed():
        found["key"] = source_listed(app, name, since)
        return found["key"] is not None

    wait_for(app.running(listed), PATIENCE, "the card of %s in the picker of %s" % (name, app.name))
    return found["key"]


def cpu_seconds(pid):
    """The processor time (user and system) the process has taken, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def camera_moving(watcher, sender, since, what):
    """Waits until `watcher`'s screen draws `sender`'s camera moving (30 more frames, another
    picture) after `since`; (frames drawn, size) then."""
    seen = {}

    def moving():
        frames = video_frames(watcher, "video:%s:" % sender.who[2], since)
        if not frames:
            return False
        seen.setdefault("first", frames)
        seen["now"] = frames
        return frames[0] >= seen["first"][0] + 30 and frames[2] != seen["first"][2]

    wait_for(watcher.running(moving), 60, "%s's camera moving on %s's screen %s" % (sender.name, watcher.name, what))
    return seen["now"][0], seen["now"][1]


CAMERA_OFF_LABEL = "Turn camera on"
# Off longer than a receiver lingers on a hidden picture (5 s), and much longer.
CAMERA_OFFS = (1, 6, 30)
CAMERA_BACK_MS = 3000


def camera_label(app, since=0):
    control_ = (app.calls.latest("call", since) or {}).get("call-camera")
    return control_[5] if control_ and len(control_) > 5 else None


def set_camera(app, on, since):
    """Presses the camera button until it reads as `on` asks: a press a loaded window manager
    loses is made again."""
    def took():
        label = camera_label(app, since)
        return label is not None and label.startswith(CAMERA_OFF_LABEL) != on

    press_until(app, lambda: press(app, "call", "call-camera", since - 120000), took,
                "%s's camera %s" % (app.name, "on" if on else "off"),
                "%s presses the camera again: the press did not take" % app.name)


def camera_back_after(sender, watchers, off_seconds, what):
    """`sender` turns the camera off for `off_seconds` and on again; each of `watchers` draws it
    moving again (30 more frames, another picture). The times from the press to that, printed
    beside their goal; a picture that never comes back fails."""
    set_camera(sender, False, chat.now_ms())
    time.sleep(off_seconds)  # how long it is off: the scenario, not a wait for the app
    on_at = chat.now_ms()
    set_camera(sender, True, on_at)
    first, back = {}, {}

    def moving():
        for watcher in watchers:
            frames = video_frames(watcher, "video:%s:" % sender.who[2], on_at)
            if watcher.name in back or not frames:
                continue
            first.setdefault(watcher.name, frames)
            if frames[0] >= first[watcher.name][0] + 30 and frames[2] != first[watcher.name][2]:
                back[watcher.name] = chat.now_ms() - on_at
        return len(back) == len(watchers)

    check = moving
    for watcher in watchers:
        check = watcher.running(check)
    wait_for(check, 60, "%s's camera moving again on %s after %d s off %s" % (
        sender.name, " and ".join(w.name for w in watchers), off_seconds, what))
    for watcher in watchers:
        report_ms("%s's camera moving on %s's screen after %d s off %s" % (sender.name, watcher.name, off_seconds, what),
                  back[watcher.name], CAMERA_BACK_MS)


def frames_drawn(app, key_start, since):
    """(painted, size) of the newest traced frame count since `since` of the view whose key starts
    with `key_start` (each trace line holds one view), or None."""
    found = None
    for ms, kind, keys in app.calls.entries():
        if kind != "video" or ms < since:
            continue
        for key, rect in json.loads(keys).items():
            if key.startswith(key_start):
                painted, size = (rect[5].split(" ") + ["", ""])[:2]
                found = (int(painted), size)
    return found


def resident(pid, patience=60):
    """The process's resident memory in MiB. Read with a hang guard: the kernel holds the read
    while a thread that gets no processor holds the process's memory map."""
    got = {}
    reader = threading.Thread(target=lambda: got.setdefault("rss", process_memory.memory(pid)[0]), daemon=True)
    reader.start()
    reader.join(patience)
    assert "rss" in got, "the memory of process %d could not be read within %d s: it has stalled" % (pid, patience)
    return got["rss"]


def set_cores(pid, cores):
    """Every thread of the process on `cores` (a taskset list)."""
    subprocess.run(["taskset", "-a", "-p", "-c", cores, str(pid)], check=True, capture_output=True)


def pictures_settled(ada, ben, steady=10):
    """Waits until each screen has drawn the other's camera at one size for `steady` s: a camera
    turned on starts small and grows as the call finds its bandwidth, and bigger pictures take more
    memory. The sizes then, and how long that took, are printed."""
    began, seen = time.monotonic(), {}

    def settled():
        sizes = tuple(frames_drawn(app, "video:%s:" % other.who[2], 0) for app, other in ((ada, ben), (ben, ada)))
        if any(size is None for size in sizes):
            return False
        now = time.monotonic()
        if seen.get("sizes") != tuple(size[1] for size in sizes):
            seen.update(sizes=tuple(size[1] for size in sizes), since=now, frames=sizes)
            return False
        return now - seen["since"] >= steady and all(size[0] >= first[0] + 30 for size, first in zip(sizes, seen["frames"]))

    wait_for(ada.running(ben.running(settled)), PATIENCE, "both cameras drawn at a steady size")
    print("starved call: the cameras drawn at a steady size (%s on Ada's screen, %s on Ben's) after %.1f s" % (
        seen["sizes"][0], seen["sizes"][1], time.monotonic() - began))


# What one video encoder holds (about 22 MiB for a camera's three layers): held to a busy core
# the engine makes its encoder again each time it drops or restores a layer, and the allocator's
# high-water mark steps up by about that much, once or twice, and then stays flat (five minutes
# starved read the same as one).
ENCODER_MIB = 32


def grown(readings):
    """How much a run of resident readings (MiB, 5 s apart) grew, less its two largest rises
    within 10 s that do not overlap, each up to ENCODER_MIB: an encoder made again is a step that
    then stays flat, while memory that piles up as the app falls behind rises from reading to
    reading and so crosses the bound (2 MiB each 5 s does in a minute)."""
    rises = [(i, j, min(readings[j] - readings[i], ENCODER_MIB)) for i in range(len(readings))
             for j in (i + 1, i + 2) if j < len(readings) and readings[j] > readings[i]]
    excused = max([0.0] + [r for _, _, r in rises] + [a + b for _, j, a in rises for k, _, b in rises if j <= k])
    return readings[-1] - readings[0] - excused


def starved_call(ada, ben, pids, seconds=60):
    """Both cameras on and drawn at a steady size, each app held to one core that other work wants
    as well, for `seconds`, its resident memory read every 5 s: beyond an encoder made again,
    twice at most, neither grows by more than 10 % of where it started, and so it is again once
    its cores come back and the pictures move again. Frames drawn a second, their size and the readings are
    printed."""
    usable = sorted(os.sched_getaffinity(0))
    everything = ",".join(str(c) for c in usable)
    cores = {"ada": usable[-1], "ben": usable[-2] if len(usable) > 1 else usable[-1]}
    burners = []
    pictures_settled(ada, ben)
    readings = {name: [] for name in pids}
    try:
        for name, pid in pids.items():
            set_cores(pid, str(cores[name]))
            burners.append(subprocess.Popen(["taskset", "-c", str(cores[name]), sys.executable, "-c", "while True: pass"]))
            readings[name].append(resident(pid))
        print("starved call: Ada's app on core %d, Ben's on core %d, each beside a busy loop; resident %s" % (
            cores["ada"], cores["ben"], ", ".join("%s %.0f MiB" % (n, m[0]) for n, m in readings.items())))
        began, since = time.monotonic(), chat.now_ms()
        drawn = {app.name: frames_drawn(app, "video:%s:" % other.who[2], since - 60000)
                 for app, other in ((ada, ben), (ben, ada))}
        while time.monotonic() - began < seconds:  # the length of the reading, not a wait for the app
            time.sleep(5)
            for name, pid in pids.items():
                readings[name].append(resident(pid))
        spent = time.monotonic() - began
        for app, other in ((ada, ben), (ben, ada)):
            now = frames_drawn(app, "video:%s:" % other.who[2], since - 60000)
            before = drawn[app.name]
            rate = (now[0] - before[0]) / spent if now and before else 0.0
            print("starved call: %s's screen drew %s's camera at %.1f frames a second (drawn %s -> %s)" % (
                app.name, other.name, rate, before[1] if before else "-", now[1] if now else "-"))
        for name, pid in pids.items():
            readings[name].append(resident(pid))
            mib = readings[name]
            print("starved call: %s's app resident %.0f MiB at the start, %.0f MiB after %d s (peak %.0f MiB, every 5 s: %s)"
                  % (name, mib[0], mib[-1], seconds, max(mib), " ".join("%.0f" % m for m in mib)))
        for name, mib in readings.items():
            assert grown(mib) <= mib[0] * 0.1, "%s's app grew from %.0f to %.0f MiB on one core (every 5 s: %s)" % (
                name, mib[0], mib[-1], " ".join("%.0f" % m for m in mib))
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()
        for pid in pids.values():
            set_cores(pid, everything)
    back = chat.now_ms()
    for app, other in ((ada, ben), (ben, ada)):
        frames, size = camera_moving(app, other, back, "with its cores back")
        print("starved call: %.1f s after the cores came back %s's screen draws %s's camera moving (size %s)" % (
            (chat.now_ms() - back) / 1000.0, app.name, other.name, size))
    for name, pid in pids.items():
        mib = readings[name] + [resident(pid)]
        print("starved call: %s's app resident %.0f MiB with its cores back" % (name, mib[-1]))
        assert grown(mib) <= mib[0] * 0.1, "%s's app grew from %.0f to %.0f MiB (every 5 s, then with its cores back: %s)" % (
            name, mib[0], mib[-1], " ".join("%.0f" % m for m in mib))


def camera_preview_moves(app):
    """The calls page of the settings opened by its row and the device test started: the camera
    preview shows the test pattern's colours and they move; then the test is stopped."""
    app.xdo("key", "ctrl+comma")
    wait_for(readable(app.display.settled), PATIENCE, "the settings of %s" % app.name)
    spot = {}

    def listed():
        spot["at"] = app.word_at("calls", (0, 40, 520, 1000))
        return spot["at"] is not None

    wait_for(app.running(listed), PATIENCE, "the calls page in the settings of %s" % app.name)
    since = chat.now_ms()
    app.click(*spot["at"])
    press(app, "call", "call-defaults-test-start", since)
    rect = control(app, "call", "call-defaults-camera-preview", since)
    path = os.path.join(app.home, "preview.png")
    seen = []

    def moving():
        app.display.shot(path)
        picture = contrast.Picture(path)
        x, y, w, h = rect[:4]
        pixels = [picture.pixel(px, py) for py in range(y + 2, y + h - 2, 4) for px in range(x + 2, x + w - 2, 4)]
        seen.append((len(set(pixels)), hash(tuple(pixels))))
        return seen[-1][0] >= 6 and len({digest for _, digest in seen}) >= 2

    wait_for(app.running(moving), 30, "the moving test pattern in the camera preview of %s" % app.name)
    app.shot("0_camera_preview")
    print("the camera preview of %s shows the moving pattern (%d colours)" % (app.name, seen[-1][0]))
    press(app, "call", "call-defaults-test-stop", since)


def open_windows_tab(app, since, before_click=None):
    """The open picker's Windows tab clicked until its page shows. A click while the window
    manager is still placing the new picker lands where the tab was traced before it moved, and
    the cards of an unshown page are never listed: the tab is clicked again where it is now."""
    def click_tab():
        if before_click:
            before_click()
        tabs = control(app, "call", "call-picker-tabs", since)
        # The Windows tab is the second of the two.
        app.click(tabs[0] + tabs[2] * 3 // 4, tabs[1] + tabs[3] // 2)

    retrying(click_tab, lambda: "call-picker-windows" in (app.calls.latest("call", since) or {}),
             "the Windows tab of the picker of %s" % app.name, PATIENCE, every=5)


def pick_window(app, title, since):
    """Share pressed and the picker's Windows tab opened: the key of the card of the window
    `title`, once listed. The app's own windows (the picker, the call, the main window) are
    not offered."""
    press_share(app, since)
    open_windows_tab(app, since)
    card = source_named(app, title, since)
    own = [rect[5] for key, rect in (app.calls.latest("call", since) or {}).items()
           if key.startswith("call-source:") and ("Call" in rect[5] or "Vantery" in rect[5]
                                                  or rect[5] == "Choose what to share")]
    assert not own, "the picker of %s offers the app's own windows: %r" % (app.name, own)
    return card


SHARE_OFF_S = 6


def open_clock(app):
    """A clock on the app's desktop whose hands move every second, once the desktop settled."""
    clock = subprocess.Popen(["xclock", "-update", "1", "-geometry", "240x240+1000+620", "-title", CLOCK_TITLE],
                             env=app.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(readable(app.display.settled), PATIENCE, "%s's desktop to settle under its window manager" % app.name)
    return clock


def share_clock(ada, ben, what):
    """Ada presses Share and picks the clock from the Windows tab; Ben's stage draws her window,
    and the picture changes as the clock ticks."""
    since = chat.now_ms()
    card = pick_window(ada, CLOCK_TITLE, since)
    press(ada, "call", card, since)
    share = {}

    def enabled():
        latest = ada.calls.latest("call", since) or {}
        share["rect"] = latest.get("call-picker-share")
        return share["rect"] is not None and share["rect"][4] and card in latest and latest[card][6]

    wait_for(ada.running(enabled), PATIENCE, "Share enabled for the chosen clock")
    if not what:
        ada.shot("1_picker")
    shared_at = chat.now_ms()
    ada.click(*centre(share["rect"]))
    first = {}

    def drawn():
        first["f"] = video_frames(ben, "video:", shared_at)
        return first["f"] is not None and first["f"][0] >= 1

    wait_for(ben.running(drawn), 30, "the first frame of Ada's share drawn on Ben's stage" + what)
    at, painted = first_video(ben, shared_at)
    print("Ben's stage drew Ada's window%s %d ms after she pressed Share (%s)" %
          (what, at - shared_at, " ".join(str(x) for x in first["f"])))
    # The call screen's keys are traced after its frames: waited for, on a loaded machine.
    wait_for(ben.running(lambda: ben.calls.first_with("call", "call-stage", shared_at)), PATIENCE,
             "Ben's screen stage")
    later = {}

    def changed():
        later["f"] = video_frames(ben, "video:", shared_at)
        return later["f"] is not None and later["f"][0] >= first["f"][0] + 15 and later["f"][2] != first["f"][2]

    wait_for(ben.running(changed), 30, "changing frames of Ada's share on Ben's stage" + what)
    print("calls_media: %s frames drawn%s, the picture changed (%s -> %s)" %
          (later["f"][0], what, first["f"][2], later["f"][2]))
    if what:
        report_ms("Ada's share moving on Ben's stage" + what, chat.now_ms() - shared_at, CAMERA_BACK_MS)
    else:
        call_window_shot(ben, "2_share_drawn")


def end_share(ada, clock, shot):
    """Ada closes the clock: her share ends with its cause (within 1 s is the goal). None: the
    clock is gone."""
    since = chat.now_ms()
    clock.terminate()
    clock.wait(10)

    def share_off():
        return bool(ada.calls.first_with("call", "call-share-ended", since))

    wait_for(ada.running(share_off), 20, "the end of Ada's share with its cause")
    took = ada.calls.first_with("call", "call-share-ended", since)[0] - since
    # The trace is written 50 ms after the notice shows.
    report_ms("Ada's share ended after the clock closed", took, 1100)
    call_window_shot(ada, shot)
    return None


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-calls-media-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    clock = None
    helpers = []
    App.prefix = "calls_media"
    # No camera on this machine: the apps get the test pattern in its place, nothing else.
    os.environ["VANTERY_TEST_CAMERA"] = "pattern"
    steps = StepClock("calls_media")
    try:
        steps.step("start")
        ada, ben = start_pair(apps, vantery, backend, out, home)

        # 0. Ben tests his devices on the calls page of his settings: the camera preview shows the
        #    test pattern, moving.
        steps.step("0 camera preview")
        camera_preview_moves(ben)

        # 1. Ada calls Ben from their DM; he answers; both are in the call.
        steps.step("1 call and answer")
        call_and_answer(apps, ada, ben)

        # 2. A clock on Ada's desktop whose hands move every second. Windows are listed for
        #    sharing as a window manager keeps them, so her desktop gets one.
        steps.step("2 clock")
        helpers.append(chat.start_window_manager(ada.display))
        clock = open_clock(ada)

        # 3-4. Ada presses Share and picks the clock from the Windows tab; Ben's stage draws her
        #      window, and the picture changes as the clock ticks.
        steps.step("3 share the clock")
        share_clock(ada, ben, "")

        # 5. Ada closes the clock: her share ends with its cause (within 1 s is the goal).
        steps.step("5 share ended")
        clock = end_share(ada, clock, "3_share_ended")

        # 5a. Stopped for longer than a picture lingers unseen, her share started again reaches Ben.
        steps.step("5a share again")
        ended_at = chat.now_ms()
        clock = open_clock(ada)
        time.sleep(max(0.0, SHARE_OFF_S - (chat.now_ms() - ended_at) / 1000.0))  # the scenario's length
        share_clock(ada, ben, " again after %d s" % SHARE_OFF_S)
        clock = end_share(ada, clock, "3a_share_ended_again")

        # 5b. Cameras: this machine has none, so the apps were given the test pattern camera. Ada
        #     turns hers on mid-call and Ben's screen draws her moving pattern; then Ben turns his
        #     on and Ada's draws his. The time from the press to the first frame drawn is printed.
        for sender, watcher in ((ada, ben), (ben, ada)):
            steps.step("5b %s's camera" % sender.name)
            since = chat.now_ms()
            press(sender, "call", "call-camera", since - 120000)
            first_cam = {}

            def camera_drawn(watcher=watcher, since=since, mine="video:%s:" % sender.who[2]):
                for ms, kind, keys in watcher.calls.entries():
                    if kind != "video" or ms < since:
                        continue
                    for key, rect in json.loads(keys).items():
                        if key.startswith(mine) and int(rect[5].split(" ")[0]) >= 1:
                            first_cam["at"], first_cam["key"] = ms, key
                            return True
                return False

            wait_for(watcher.running(camera_drawn), 30, "%s's camera on %s's screen" % (sender.name, watcher.name))
            print("%s's camera reached %s's screen %d ms after the press" % (sender.name, watcher.name,
                                                                             first_cam["at"] - since))
            seen = {}

            def moving(watcher=watcher, key=first_cam["key"]):
                latest = watcher.calls.latest("video", since) or {}
                if key not in latest:
                    return False
                painted, _, digest = (latest[key][5].split(" ") + ["", "", ""])[:3]
                seen.setdefault("first", (int(painted), digest))
                return int(painted) >= seen["first"][0] + 30 and digest != seen["first"][1]

            wait_for(watcher.running(moving), 30, "%s's moving pattern on %s's screen" % (sender.name, watcher.name))
            call_window_shot(watcher, "3b_%s_sees_%s_camera" % (watcher.name, sender.name))
        # 5e. Ada turns her camera off for a moment, for longer than a picture lingers unseen, and
        #     for half a minute: each time it is on again, Ben's screen draws it moving.
        steps.step("5e camera off and on")
        for off in CAMERA_OFFS:
            camera_back_after(ada, [ben], off, "in a call")
        # Both cameras on: how much of one core each app takes, read over five seconds.
        steps.step("5c processor use")
        pids = {app.name: process_memory.app_pid(app) for app in (ada, ben)}
        before = {name: cpu_seconds(pid) for name, pid in pids.items()}
        started = time.monotonic()
        time.sleep(5)  # the length of the reading, not a wait for the app
        spent = time.monotonic() - started
        for name, pid in pids.items():
            print("2-person video call: %s's app takes %.0f %% of a core" %
                  (name, 100.0 * (cpu_seconds(pid) - before[name]) / spent))
        steps.step("5d starved call")
        starved_call(ada, ben, pids)
        for app in (ada, ben):
            press(app, "call", "call-camera", chat.now_ms() - 120000)

        # 6. Ben's desktop has no window manager: his picker's Windows tab lists the X tree's
        #    top-level windows, a clock of his among them.
        steps.step("6 picker without a window manager")
        clock = subprocess.Popen(["xclock", "-update", "1", "-geometry", "240x240+1000+620", "-title", CLOCK_TITLE],
                                 env=ben.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pick_window(ben, CLOCK_TITLE, chat.now_ms())
        ben.shot("4_windows_without_a_window_manager")
        print("without a window manager Ben's picker lists his clock")
        steps.done()
        return 0
    except Exception:
        steps.done()
        keep_call_failure(apps, out, "calls_media")
        traceback.print_exc()
        return 1
    finally:
        steps.step("stop")
        for helper in helpers + ([clock] if clock else []):
            helper.terminate()
        stop_all(apps, backend, home)
        steps.done()


if __name__ == "__main__":
    sys.exit(run())
