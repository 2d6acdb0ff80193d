#!/usr/bin/env python3
"""Drives real `vantery` processes against the standalone stand-in backend, each on its own X
display with the test pattern in place of the camera this machine lacks, through meetings joined
with the camera on. First Ada and Ben by turns: one starts a meeting in #general with the camera
switched on in the pre-join view, the other joins from the channel's banner with his camera on
too; the time from that Join to the first frame of each other's camera drawn on each screen is
printed for every meeting, and its median beside its 0.5 s goal. Then Ada, Ben and Carol meet with their
cameras on and Ben's network and media are cut for 15 s: back, his picture at Ada and at Carol runs
at full rate again (the first new frame and that time printed with the load, the latter beside
its RETURN_MOVING_MS goal); then Ada's camera goes off for 1 s and for 6 s, and after each both others
draw it moving again. Last, Carol's X server is killed: her app ends by its ending for a lost display
and she has left the meeting at the stand-in within 2 s. Screenshots go to OUT_DIR. The four-person meeting of meetings_four_e2e.py is made here too.

    meetings_media_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import statistics
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import process_memory  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import (CALL_TRACE, CallKeys, call_window_shot, call_windows, control, cut_media,  # noqa: E402
                       keep_call_failure, participant_state, press, press_into_call, press_meeting_button)
from calls_media_e2e import camera_back_after, cpu_seconds  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, stop_all  # noqa: E402
from meetings_e2e import banner, banner_join  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from sign_in_e2e import Budget, report_ms, slowdown, wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, GENERAL, PATIENCE  # noqa: E402

ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
CAROL = ("carol@example.test", "carol-demo-pass", "66666666-6666-4666-8666-666666666666", "Carol")
DAN = ("dan@example.test", "dan-demo-pass", "77777777-7777-4777-8777-777777777777", "Dan")
ROUNDS = 6
CAMERA_ON_HINT = "Your camera turns on when you join"
CUT_MS = 15000
# The goal from the network's return to the returning member's picture at full rate, a reported
# figure (two loaded cores took 4.5 s). The trace holds every 15th frame, so the reading comes up
# to ~1 s after the picture moves.
RETURN_MOVING_MS = 3500


def add_member(seeded, who):
    """A member of the organisation and of #general in the world the stand-in starts from."""
    email, password, user_id, name = who
    tables = seeded["tables"]
    seeded["users"].append({"id": user_id, "email": email, "password": password})
    tables["profiles"].append({"id": user_id, "display_name": name})
    tables["org_members"].append({"id": "d0000000-0000-4000-8000-0000000000%s" % user_id[:2], "org_id": ORG,
                                  "user_id": user_id, "role": "member", "status": "active"})
    tables["conversation_members"].append({"conversation_id": GENERAL, "org_id": ORG, "user_id": user_id,
                                           "role": "member"})
    tables["user_settings"].append({"user_id": user_id, "locale": None, "app_locale": None,
                                    "push_hold_while_active": True})


def meetings(backend):
    return backend.call("/rest/v1/messages?select=id,body,call_session_id&kind=eq.meeting&conversation_id=eq." +
                        GENERAL) or []


def first_frame(watcher, sender, since):
    """The time of the first frame of `sender`'s camera `watcher`'s screen drew at or after
    `since`, or None."""
    mine = "video:%s:" % sender.who[2]
    for ms, kind, keys in watcher.calls.entries():
        if kind != "video" or ms < since:
            continue
        for key, rect in json.loads(keys).items():
            if key.startswith(mine) and int(rect[5].split(" ")[0]) >= 1:
                return ms
    return None


def camera_moving(watcher, sender, since):
    """Whether `watcher`'s screen has drawn `sender`'s camera since `since` and its picture moved:
    30 frames more than the first traced one and another picture."""
    seen = traced_frames(watcher, sender, since)
    return bool(seen) and seen[-1][2] >= seen[0][2] + 30 and seen[-1][3] != seen[0][3]


def traced_frames(watcher, sender, since):
    """(time, tile, frames drawn, picture digest) of each traced frame of `sender`'s camera on
    `watcher`'s screen at or after `since`."""
    mine = "video:%s:" % sender.who[2]
    seen = []
    for ms, kind, keys in watcher.calls.entries():
        if kind != "video" or ms < since:
            continue
        for key, rect in json.loads(keys).items():
            if key.startswith(mine):
                painted, _, digest = (rect[5].split(" ") + ["", "", ""])[:3]
                seen.append((ms, key, int(painted), digest))
    return seen


def full_rate_at(frames):
    """The time of the first traced frame of `frames` with 15 frames of its tile drawn in the
    second before it, or None."""
    for i, (ms, tile, painted, _) in enumerate(frames):
        if any(t == tile and 0 < ms - at <= 1000 and painted - p >= 15 for at, t, p, _ in frames[:i]):
            return ms
    return None


def painted_counts(watcher, senders):
    """The frames of each sender's camera `watcher`'s screen has drawn so far, by name (the trace
    counts every 15th)."""
    counts = {sender.name: 0 for sender in senders}
    for ms, kind, keys in watcher.calls.entries():
        if kind != "video":
            continue
        for key, rect in json.loads(keys).items():
            for sender in senders:
                if key.startswith("video:%s:" % sender.who[2]):
                    counts[sender.name] = max(counts[sender.name], int(rect[5].split(" ")[0]))
    return counts


def start_meeting(app, since):
    """Presses the header's meeting button, once it offers a new meeting, until the pre-join view
    comes (a press the app dropped is pressed again, as a user would)."""
    budget = Budget(PATIENCE)
    while True:
        pressed = chat.now_ms()
        press_meeting_button(app)
        try:
            wait_for(app.running(lambda: "call-prejoin-join" in (app.calls.latest("call", pressed) or {})), 20,
                     "%s's pre-join view after the meeting button" % app.name)
            return
        except AssertionError:
            if call_windows(app):
                return  # the window came: its view is waited for as always
            if budget.over():
                raise
            # What the app said meanwhile is what tells a press that landed nowhere from one the
            # app took and dropped.
            app.log.flush()
            with open(app.log.name, errors="replace") as f:
                said = [line for line in f.readlines()[-60:] if "call" in line.lower()]
            print("%s presses the meeting button again: the first press did not take; its log of the calls "
                  "since:\n%s" % (app.name, "".join(said[-15:])))


def join_with_camera(app, since, start=False):
    """From #general: the meeting button (`start`) or the banner's Join opens the pre-join view;
    the camera is switched on and its hint says so; Join is pressed (again if the first press did
    not take). Gives the time of the press that took."""
    if start:
        start_meeting(app, since)
    else:
        app.click(*centre(banner_join(app, since)))
    control(app, "call", "call-prejoin-join", since)
    wait_for(readable(app.display.settled), PATIENCE, "%s's pre-join view to settle" % app.name)
    switched = chat.now_ms()
    # The switch is a check box: its box and its label take the click, not the rest of its row.
    row = control(app, "call", "call-prejoin-camera", since)
    app.click(row[0] + 8, row[1] + row[3] // 2)
    control(app, "call", "call-prejoin-hint", switched, CAMERA_ON_HINT)
    return press_into_call(app, "call-prejoin-join", since, "Join")


def hang_up_all(apps, backend):
    """Everyone hangs up: the meeting ends at the stand-in and the call windows close."""
    for app in apps:
        press(app, "call", "call-hang-up", chat.now_ms() - 120000)
    wait_for(lambda: all(json.loads(m["body"]).get("state") == "ended" for m in meetings(backend)), PATIENCE,
             "the meeting ended at the stand-in")
    for app in apps:
        wait_for(app.running(lambda app=app: not call_windows(app)), PATIENCE,
                 "the call window of %s to close" % app.name)


def meet(starter, joiners, backend):
    """`starter` starts a meeting with the camera on and waits for her own picture; each of
    `joiners` in turn joins it from the banner with the camera on. Gives the time of each
    joiner's Join, by name."""
    since = chat.now_ms()
    join_with_camera(starter, since, start=True)
    wait_for(starter.running(lambda: first_frame(starter, starter, since) is not None), 30,
             "%s's own camera in her meeting" % starter.name)
    pressed = {}
    for count, joiner in enumerate(joiners, 1):
        people = "1 person" if count == 1 else "%d people" % count
        wait_for(joiner.running(lambda joiner=joiner: (banner(joiner, since) or [""] * 6)[5] ==
                                "Meeting in progress · " + people), PATIENCE,
                 "the banner of the meeting with %s at %s" % (people, joiner.name))
        pressed[joiner.name] = join_with_camera(joiner, since)
    return pressed


def timed_joins(ada, ben, backend):
    """ROUNDS meetings of two, Ada and Ben starting them by turns: from the joiner's Join to the
    first frame of the other's camera on each screen, printed with the median beside its 0.5 s goal."""
    times = {"the joiner sees the starter": [], "the starter sees the joiner": []}
    for n in range(ROUNDS):
        starter, joiner = (ada, ben) if n % 2 == 0 else (ben, ada)
        pressed = meet(starter, [joiner], backend)[joiner.name]
        drawn = {}

        def both_drawn():
            drawn["joiner"] = first_frame(joiner, starter, pressed)
            drawn["starter"] = first_frame(starter, joiner, pressed)
            return drawn["joiner"] is not None and drawn["starter"] is not None

        wait_for(joiner.running(starter.running(both_drawn)), 30, "each camera on the other's screen")
        load = open("/proc/loadavg").read().split()[0]
        print("meeting %d: %s joined with the camera on; %s drew %s's camera %d ms after the Join, %s drew %s's "
              "after %d ms (load %s)" % (n + 1, joiner.name, joiner.name, starter.name, drawn["joiner"] - pressed,
                                         starter.name, joiner.name, drawn["starter"] - pressed, load))
        times["the joiner sees the starter"].append(drawn["joiner"] - pressed)
        times["the starter sees the joiner"].append(drawn["starter"] - pressed)
        if n < 2:
            for app in (ada, ben):
                call_window_shot(app, "meeting_%d_%s" % (n + 1, app.name))
        hang_up_all([joiner, starter], backend)
    every = [ms for seen in times.values() for ms in seen]
    for what, seen in times.items():
        print("join -> first remote frame, %s: p50 %d ms, %d-%d ms over %d meetings" % (
            what, statistics.median(seen), min(seen), max(seen), len(seen)))
    median = statistics.median(every)
    print("join -> first remote frame with cameras on: p50 %d ms over %d frames (load %s)" % (
        median, len(every), open("/proc/loadavg").read().strip()))
    report_ms("join -> first remote frame with cameras on, p50", median, 500)
    return times


def returning_member(apps, backend):
    """Ada, Ben and Carol meet with their cameras on; Ben's network and media are cut for CUT_MS.
    Back, at Ada and at Carol the first frame of his that is a new picture and the time his picture
    runs at full rate again, from the network's return, printed with the load; the latter beside its
    RETURN_MOVING_MS goal (a figure: only the hang guard fails on time)."""
    ada, ben, carol = apps
    since = chat.now_ms()
    meet(ada, [ben, carol], backend)
    for watcher in apps:
        for sender in apps:
            if sender is not watcher:
                wait_for(watcher.running(lambda watcher=watcher, sender=sender: camera_moving(watcher, sender, since)),
                         60 * slowdown(), "%s's moving camera on %s's screen" % (sender.name, watcher.name))
    watchers = (ada, carol)
    wait_for(ada.running(carol.running(lambda: all(full_rate_at(traced_frames(w, ben, chat.now_ms() - 1500))
                                                   for w in watchers))), 60 * slowdown(),
             "Ben's picture at full rate at Ada and Carol before the cut")
    load = open("/proc/loadavg").read().split()[0]
    dropped = cut_media(backend, BEN[2], CUT_MS)
    ben.relay.silence()
    cut_at = chat.now_ms()
    assert dropped, "Ben had no media session to cut"
    # The length of the cut is the scenario, not a wait for the app.
    time.sleep(max(0.0, CUT_MS / 1000.0 - (chat.now_ms() - cut_at) / 1000.0))
    last = {w.name: (traced_frames(w, ben, since) or [(0, "", 0, None)])[-1][3] for w in watchers}
    ben.relay.restore()
    restored = chat.now_ms()
    back = {}

    def moving_again():
        for w in watchers:
            frames = traced_frames(w, ben, restored)
            fresh = [f for f in frames if f[3] != last[w.name]]
            moving = full_rate_at(frames[frames.index(fresh[0]):]) if fresh else None
            back[w.name] = (fresh[0][0] - restored if fresh else None, moving - restored if moving else None)
        return all(moving is not None for _, moving in back.values())

    try:
        wait_for(ada.running(carol.running(moving_again)), 60 * slowdown(), "Ben's picture moving at Ada and Carol")
    finally:
        for w in watchers:
            first, moving = back.get(w.name, (None, None))
            print("Ben back after a %d s cut in a meeting of three: at %s his first new frame %s ms and his picture "
                  "at full rate %s ms after his network (load %s before the cut, %s after)" % (
                      CUT_MS // 1000, w.name, first, moving, load, open("/proc/loadavg").read().split()[0]))
    for w in watchers:
        report_ms("Ben's picture at %s at full rate after his return" % w.name, back[w.name][1], RETURN_MOVING_MS)
    # Ada's camera off for a moment and for longer than a picture lingers unseen: both others draw
    # it moving again each time.
    for off in (1, 6):
        camera_back_after(ada, [ben, carol], off, "in a meeting of three")
    display_lost_in_meeting(carol, backend)
    hang_up_all([ben, ada], backend)


def four_meet(apps, backend):
    """Ada starts a meeting with her camera on and Ben, Carol and Dan join with theirs: each screen
    draws the other three moving; then each app's processor time over 5 s."""
    ada = apps[0]
    since = chat.now_ms()
    meet(ada, apps[1:], backend)
    for watcher in apps:
        for sender in apps:
            if sender is not watcher:
                wait_for(watcher.running(lambda watcher=watcher, sender=sender: camera_moving(watcher, sender, since)),
                         60 * slowdown(), "%s's moving camera on %s's screen" % (sender.name, watcher.name))
    print("four in the meeting: each screen draws the other three cameras moving")
    for app in apps:
        call_window_shot(app, "four_%s" % app.name)
    pids = {app.name: process_memory.app_pid(app) for app in apps}
    pids["the stand-in"] = backend.proc.pid
    load_before = open("/proc/loadavg").read().strip()
    before = {name: cpu_seconds(pid) for name, pid in pids.items()}
    drawn = {app.name: painted_counts(app, [o for o in apps if o is not app]) for app in apps}
    started = time.monotonic()
    time.sleep(5)  # the length of the reading, not a wait for the app
    spent = time.monotonic() - started
    used = {name: 100.0 * (cpu_seconds(pid) - before[name]) / spent for name, pid in pids.items()}
    for app in apps:
        now = painted_counts(app, [o for o in apps if o is not app])
        rates = ", ".join("%s %.0f" % (name, (now[name] - drawn[app.name][name]) / spent) for name in sorted(now))
        print("4-person video meeting: %s's app takes %.0f %% of a core, drawing frames a second of %s" %
              (app.name, used[app.name], rates))
    print("4-person video meeting: the stand-in (its media service encodes every pulled video again) takes "
          "%.0f %% of a core" % used["the stand-in"])
    print("4-person video meeting: load %s before the reading, %s after" % (load_before,
                                                                          open("/proc/loadavg").read().strip()))
    hang_up_all(apps[1:] + [ada], backend)
    return used


# What the app logs as it ends for a lost display (vantery/main/app_main.cpp).
ENDED_FOR_DISPLAY = "the display went away"
# Others see a member whose display went away leave the meeting within this.
DISPLAY_LOST_LEAVE_S = 2.0


def display_lost_in_meeting(app, backend):
    """`app`'s X server is killed while it is in the meeting: the app ends by its ending for a lost
    display, and at the stand-in the member has left the meeting within DISPLAY_LOST_LEAVE_S, not
    at the service's own time-out for a member gone silent."""
    user = app.who[2]
    joined = [r for r in participant_state(backend, user) if r["state"] == "joined"]
    assert joined, "%s is not in the meeting at the stand-in: %r" % (app.name, participant_state(backend, user))
    killed = time.monotonic()
    app.display.proc.kill()
    left = {}

    def gone():
        if any(r["state"] == "joined" for r in participant_state(backend, user)):
            return False
        left["s"] = time.monotonic() - killed
        return True

    wait_for(gone, PATIENCE, "%s to leave the meeting at the stand-in once her display went away" % app.name)
    app.proc.wait(timeout=PATIENCE)
    assert app.said(ENDED_FOR_DISPLAY), "%s did not end by its ending for a lost display:\n%s" % (
        app.name, app.log_tail())
    print("the display gone in a meeting: %s left it at the stand-in %.2f s after (the goal %.1f s)" % (
        app.name, left["s"], DISPLAY_LOST_LEAVE_S))
    assert left["s"] <= DISPLAY_LOST_LEAVE_S, "%s left the meeting %.2f s after her display went away" % (
        app.name, left["s"])


def journey(prefix, people, body, relayed=()):
    """The apps of `people` ((name, who) pairs), each on its display with the test pattern camera,
    signed in and on #general, given to `body(apps, backend)`; screenshots and traces of a
    failure kept under `prefix`. Those named in `relayed` reach the stand-in through their own
    `Relay`, as `app.relay`."""
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    seeded = projects.use_demo_world(world, ADA)
    add_member(seeded, DAN)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-%s-" % prefix)
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = prefix
    # No camera on this machine: the apps get the test pattern in its place, nothing else.
    os.environ["VANTERY_TEST_CAMERA"] = "pattern"
    relays = {name: Relay(backend.port) for name in relayed}

    def prepare(app):
        app.calls = CallKeys(app)
        app.relay = relays.get(app.name)

    try:
        chat.start_apps(apps, people, vantery, backend.url, out, home, prepare,
                        {name: "http://127.0.0.1:%d" % relay.port for name, relay in relays.items()})
        for app in apps:
            app.keys = Keys(app)
            projects.open_channel(app, "general")
            wait_for(readable(app.display.settled), PATIENCE, "#general of %s to settle" % app.name)
        body(apps, backend)
        return 0
    except Exception:
        keep_call_failure(apps, out, prefix)
        traceback.print_exc()
        return 1
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    def body(apps, backend):
        timed_joins(apps[0], apps[1], backend)
        returning_member(apps, backend)

    sys.exit(journey("meetings_media", (("ada", ADA), ("ben", BEN), ("carol", CAROL)), body, relayed=("ben",)))
