#!/usr/bin/env python3
"""The List tab of a project: the real `vantery` against the standalone stand-in with the demo
world (project ENG on #general, 12 items).

Ada opens #general, picks the List tab and sees ENG's items under their status headers. She
searches "release" (two items stay), groups by assignee and saves the shared view "Mine": the
stand-in then holds the saved view with that name, shared, on ENG.

Where the controls and painted rows are comes from the app's projects trace
(VANTERY_PROJECTS_TRACE).

    work_list_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
ENG = "f0000000-0000-4000-8000-000000000001"
PATIENCE = 120


def rows(app, since=0):
    found = app.keys.latest("work-list-rows", since)
    return found or {}


def click_menu_entry(app, button, key):
    for _ in range(4):
        since = chat.now_ms()
        app.click(*centre(app.keys.latest("work-list")[button]))
        try:
            wait_for(lambda: key in (app.keys.latest("work-list-menu", since) or {}), 5, key)
            break
        except AssertionError:
            app.xdo("key", "Escape")
    entry = app.keys.latest("work-list-menu", since)[key]
    assert entry[4], "%s is enabled: %r" % (key, entry)
    app.click(*centre(entry))


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PROJECTS_TRACE"] = projects.TRACE_NAME
    with open(world, encoding="utf-8") as f:
        seeded = json.load(f)
    seeded["anon_key"] = chat.ANON_KEY
    chat.seed = lambda: seeded
    home = tempfile.mkdtemp(prefix="vantery-work-list-")
    chat.ANN = ADA
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "work_list"
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_channel(ada, "general")
        wait_for(lambda: "list" in tabs_of(ada), PATIENCE, "the List tab on #general")

        # 1. The List tab shows ENG's items as painted rows.
        ada.click(*centre(ada.keys.latest("shell")["channel-tab-list"]))
        wait_for(lambda: len(rows(ada)) >= 5, PATIENCE, "ENG's rows in the list")
        assert any(r[5].startswith("ENG-") for r in rows(ada).values()), rows(ada)
        wait_for(readable(ada.display.settled), PATIENCE, "the list to settle")
        ada.shot("1_list")

        # 2. Search: two items hold "release".
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-list")["work-list-search"]))
        ada.type("release")
        wait_for(lambda: rows(ada, since) and len(rows(ada, since)) == 2
                 and all("release" in r[5].lower() for r in rows(ada, since).values()),
                 30, "two rows holding 'release': %r" % rows(ada, since))
        ada.shot("2_search")

        # 3. Group by assignee.
        since = chat.now_ms()
        click_menu_entry(ada, "work-list-group", "work-list-group-assignee")
        wait_for(lambda: "Assignee" in ((ada.keys.latest("work-list", since) or {}).get("work-list-group") or [""] * 6)[5],
                 30, "the group button naming the assignee")

        # 4. Save the shared view "Mine".
        since = chat.now_ms()
        click_menu_entry(ada, "work-list-views", "work-list-save-view")
        wait_for(lambda: ada.keys.latest("work-save-view", since), 30, "the save view dialog")
        dialog = ada.keys.latest("work-save-view", since)
        ada.click(*centre(dialog["work-save-view-name"]))
        ada.type("Mine")
        ada.click(*centre(dialog["work-save-view-share"]))
        ada.click(*centre(dialog["work-save-view-submit"]))
        wait_for(lambda: backend.requests(since, "POST", "/rest/v1/saved_filters"), 30, "the view sent to the stand-in")
        wait_for(lambda: "Mine" in ((ada.keys.latest("work-list", since) or {}).get("work-list-views") or [""] * 6)[5],
                 30, "the views button naming Mine")
        ada.shot("3_saved")
        print("work list e2e: passed")
    except Exception:
        shoot_failed(apps)
        for app in apps:
            trace = os.path.join(app.home, projects.TRACE_NAME)
            if os.path.exists(trace):
                shutil.copy(trace, os.path.join(out, "work_list_trace_%s.log" % app.name))
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
