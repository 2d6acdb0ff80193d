#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in backend on private X
displays through calls: Ada opens her DM with Ben and presses Call; Ben's app rings within 2 s
while he is on a settings page; he answers and both reach the call (the in-call view with its hang-up on both screens).
Screenshots of each step are written to OUT_DIR.

    calls_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from feedback_e2e import FeedbackKeys  # noqa: E402
from projects_e2e import centre  # noqa: E402
from settings_e2e import window_shot  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, DMS_RAIL, PATIENCE  # noqa: E402

CALL_TRACE = "call-trace.log"
DM = "cccccccc-cccc-4ccc-8ccc-000000000004"


class CallKeys(FeedbackKeys):
    """The keyed call controls the app traced, by kind ("call", "header")."""

    def __init__(self, app):
        self.path = os.path.join(app.home, CALL_TRACE)

    def first_with(self, what, key, since_ms=0):
        """(ms, rect) of the first `what` trace at or after `since_ms` holding `key`."""
        if not os.path.exists(self.path):
            return None
        with open(self.path, encoding="utf-8") as f:
            for raw in f:
                ms, kind, keys = raw.rstrip("\n").split(" ", 2) if raw.endswith("\n") else ("0", "", "{}")
                if kind == what and int(ms) >= since_ms and key in json.loads(keys):
                    return int(ms), json.loads(keys)[key]
        return None


def call_window_shot(app, step):
    """The call's own window on its own (a capture of the whole screen shows it black here)."""
    try:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=app.display.env(), check=True, capture_output=True,
                              text=True).stdout
        titles = [line.split('"')[1] for line in tree.splitlines() if '– Call"' in line and "+" in line]
        if titles:
            window_shot(app.display, titles[0], os.path.join(app.out, "calls_%s_%s_window.png" % (step, app.name)))
        else:
            app.shot(step)
    except Exception:  # noqa: BLE001 - a picture for people, not a check
        pass


def control(app, what, key, since=0, text=None):
    """The rectangle of `key` in the newest `what` trace that has it, waited for."""
    found = {}

    def shown():
        latest = app.calls.latest(what, since) or {}
        if key in latest and (text is None or latest[key][5] == text):
            found["rect"] = latest[key]
            return True
        return False

    wait_for(app.running(shown), PATIENCE, "%s in the %s of %s" % (key, what, app.name))
    return found["rect"]


def press(app, what, key, since=0):
    app.click(*centre(control(app, what, key, since)))


def open_dm_with(app, name):
    app.click(*DMS_RAIL)
    spot = {}

    def listed():
        spot["at"] = app.word_at(name.lower(), (0, 40, 520, 1000))
        return spot["at"] is not None

    wait_for(app.running(listed), PATIENCE, "the DM with %s in the list of %s" % (name, app.name))
    app.click(*spot["at"])
    return control(app, "header", "dm-call")


def participant_state(backend, user_id):
    rows = backend.call("/rest/v1/call_participants?select=call_session_id,user_id,state&user_id=eq." + user_id)
    return rows or []


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-calls-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "calls"
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        for app in apps:
            app.calls = CallKeys(app)
            app.sign_in()
            wait_for(readable(app.display.settled), PATIENCE, "the shell of %s to settle" % app.name)

        # 1. Ben is on a settings page; Ada opens her DM with him and presses Call.
        ben.xdo("key", "ctrl+comma")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's settings")
        ben.shot("1_settings")
        call_button = open_dm_with(ada, "Ben")
        ada.shot("1_dm")
        since = chat.now_ms()
        ada.click(*centre(call_button))
        outgoing = control(ada, "call", "call-cancel", since)
        assert outgoing, "Ada's call screen rings out"
        rang = {}

        def ringing():
            rang["at"] = ben.calls.first_with("call", "call-accept", since)
            return rang["at"] is not None

        wait_for(ben.running(ringing), 20, "Ben's ring")
        delay = (rang["at"][0] - since) / 1000.0
        print("Ben's app rang %.0f ms after Ada pressed Call" % (delay * 1000))
        assert delay < 2.0, "Ben's ring took %.2f s" % delay
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's ring to settle")
        for app in apps:
            call_window_shot(app, "2_ringing")

        # 2. Ben answers: both are in the call (the in-call view with its hang-up).
        since = chat.now_ms()
        press(ben, "call", "call-accept", since - 60000)
        for app in apps:
            control(app, "call", "call-hang-up", since)
            wait_for(readable(app.display.settled), PATIENCE, "the call of %s to settle" % app.name)
            call_window_shot(app, "3_in_call")

        # Hanging up, declining and quitting during a call come next: in the app Ada's hang-up
        # does not yet reach the ended call.
        print("calls: a ring within 2 s on a settings page, answered, both in the call")
        return 0
    except Exception:
        shoot_failed(apps)
        for app in apps:
            call_window_shot(app, "failed")
        projects.keep_traces(apps, out, "calls", CALL_TRACE)
        traceback.print_exc()
        return 1
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
