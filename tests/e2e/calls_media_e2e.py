#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in backend on private X
displays through a call's video: Ada calls Ben from their DM and he answers; Ada opens a clock
window, presses Share, picks that window from the picker's Windows tab and shares it; Ben's
screen stage draws her window's frames, and they change as the clock ticks; Ada closes the
clock and her share ends within 1 s with its cause. Screenshots go to OUT_DIR.

    calls_media_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import CALL_TRACE, call_and_answer, call_window_shot, control, keep_call_failure, press, start_pair  # noqa: E402
from conversation_e2e import App, Backend, stop_all  # noqa: E402
from projects_e2e import centre  # noqa: E402
from sign_in_e2e import allowed_ms, wait_for  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402

CLOCK_TITLE = "vantery-shared-clock"


def first_video(app, since):
    """(ms, painted) of the first traced frame count at or after `since`, or None."""
    if not os.path.exists(app.calls.path):
        return None
    with open(app.calls.path, encoding="utf-8") as f:
        for raw in f:
            if not raw.endswith("\n"):
                continue
            ms, kind, keys = raw.rstrip("\n").split(" ", 2)
            if kind == "video" and int(ms) >= since:
                rect = list(json.loads(keys).values())[0]
                return int(ms), int(rect[5].split(" ")[0])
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


def source_named(app, name, since):
    """The key of the picker card whose text is `name`."""
    found = {}

    def listed():
        latest = app.calls.latest("call", since) or {}
        for key, rect in latest.items():
            if key.startswith("call-source:") and rect[5] == name:
                found["key"] = key
                return True
        return False

    wait_for(app.running(listed), PATIENCE, "the card of %s in the picker of %s" % (name, app.name))
    return found["key"]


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
    try:
        ada, ben = start_pair(apps, vantery, backend, out, home)

        # 1. Ada calls Ben from their DM; he answers; both are in the call.
        call_and_answer(apps, ada, ben)

        # 2. A clock on Ada's desktop whose hands move every second. Windows are listed for
        #    sharing as a window manager keeps them, so her desktop gets one.
        helpers.append(subprocess.Popen(["openbox"], env=ada.display.env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        clock = subprocess.Popen(["xclock", "-update", "1", "-geometry", "240x240+1000+620", "-title", CLOCK_TITLE],
                                 env=ada.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # 3. Ada presses Share and picks the clock from the Windows tab.
        since = chat.now_ms()
        press(ada, "call", "call-share-screen", since)
        tabs = control(ada, "call", "call-picker-tabs", since)
        # The Windows tab is the second of the two.
        ada.click(tabs[0] + tabs[2] * 3 // 4, tabs[1] + tabs[3] // 2)
        card = source_named(ada, CLOCK_TITLE, since)
        press(ada, "call", card, since)
        share = {}

        def enabled():
            latest = ada.calls.latest("call", since) or {}
            share["rect"] = latest.get("call-picker-share")
            return share["rect"] is not None and share["rect"][4] and card in latest and latest[card][6]

        wait_for(ada.running(enabled), PATIENCE, "Share enabled for the chosen clock")
        ada.shot("1_picker")
        shared_at = chat.now_ms()
        ada.click(*centre(share["rect"]))

        # 4. Ben's stage draws Ada's window, and the picture changes as the clock ticks.
        first = {}

        def drawn():
            first["f"] = video_frames(ben, "video:", shared_at)
            return first["f"] is not None and first["f"][0] >= 1

        wait_for(ben.running(drawn), 30, "the first frame of Ada's share drawn on Ben's stage")
        at, painted = first_video(ben, shared_at)
        print("Ben's stage drew Ada's window %d ms after she pressed Share (%s)" %
              (at - shared_at, " ".join(str(x) for x in first["f"])))
        assert ben.calls.first_with("call", "call-stage", shared_at), "Ben's screen stage shows"
        later = {}

        def changed():
            later["f"] = video_frames(ben, "video:", shared_at)
            return later["f"] is not None and later["f"][0] >= first["f"][0] + 15 and later["f"][2] != first["f"][2]

        wait_for(ben.running(changed), 30, "changing frames of Ada's share on Ben's stage")
        print("calls_media: %s frames drawn, the picture changed (%s -> %s)" %
              (later["f"][0], first["f"][2], later["f"][2]))
        call_window_shot(ben, "2_share_drawn")

        # 5. Ada closes the clock: her share ends within 1 s, with its cause.
        since = chat.now_ms()
        clock.terminate()
        clock.wait(10)
        clock = None
        def share_off():
            return bool(ada.calls.first_with("call", "call-share-ended", since))

        wait_for(ada.running(share_off), 20, "the end of Ada's share with its cause")
        took = ada.calls.first_with("call", "call-share-ended", since)[0] - since
        print("Ada's share ended %d ms after the clock closed" % took)
        # The trace is written 50 ms after the notice shows.
        assert took < allowed_ms(1000, "the share's end") + 100, "the share took %d ms to end" % took
        call_window_shot(ada, "3_share_ended")
        return 0
    except Exception:
        keep_call_failure(apps, out, "calls_media")
        traceback.print_exc()
        return 1
    finally:
        for helper in helpers + ([clock] if clock else []):
            helper.terminate()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
