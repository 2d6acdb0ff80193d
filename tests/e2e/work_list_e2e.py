#!/usr/bin/env python3
"""The List tab of a project: the real `vantery` against the standalone stand-in with the demo
world (project ENG on #general, 12 items).

Ada opens #general, picks the List tab and sees ENG's items under their status headers. She
searches "release" (two items stay), groups by assignee and saves the shared view "Mine" (the
stand-in answers with the stored view, whose name the views button then shows). Back on the
default view she drags ENG-3 under "In progress": the row moves at once and the change is sent.
The status cell of ENG-4 opens the status picker, and "In progress" moves that row too.

Where the controls and painted rows are comes from the app's projects trace
(VANTERY_PROJECTS_TRACE).

    work_list_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile
import time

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
    """The painted lines on screen: item rows ("work-list-row-…") and group headers."""
    found = app.keys.latest("work-list-rows", since)
    return found or {}


def item_rows(app, since=0):
    return {k: r for k, r in rows(app, since).items() if k.startswith("work-list-row-")}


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
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-list-")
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
        projects.select_tab(ada, "list")
        wait_for(lambda: len(item_rows(ada)) >= 5, PATIENCE, "ENG's rows in the list")
        assert all(r[5].startswith("ENG-") for r in item_rows(ada).values()), rows(ada)
        wait_for(readable(ada.display.settled), PATIENCE, "the list to settle")
        ada.shot("1_list")

        # 2. Search: two items hold "release".
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-list")["work-list-search"]))
        ada.type("release")
        wait_for(lambda: len(item_rows(ada, since)) == 2
                 and all("release" in r[5].lower() for r in item_rows(ada, since).values()),
                 30, "two rows holding 'release'")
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

        # 5. Back on the default view (by status, manual order) she drags ENG-3 to In progress.
        since = chat.now_ms()
        click_menu_entry(ada, "work-list-views", "work-list-reset-view")
        wait_for(lambda: len([k for k in rows(ada, since) if k.startswith("work-list-row-")]) >= 5, 30,
                 "the whole list again")
        lines = rows(ada, since)
        eng3 = [r for k, r in lines.items() if k.startswith("work-list-row-") and r[5].startswith("ENG-3 ")]
        doing = [r for k, r in lines.items() if k.startswith("work-list-header-") and r[5] == "In progress"]
        assert eng3 and doing, "ENG-3 and the In progress header are on screen: %r" % lines
        start = centre(eng3[0])
        target = (start[0], doing[0][1] + doing[0][3] + 8)
        since = chat.now_ms()
        ada.xdo("mousemove", str(start[0]), str(start[1]))
        ada.xdo("mousedown", "1")
        time.sleep(0.2)
        for step in range(1, 9):
            ada.xdo("mousemove", str(start[0]), str(start[1] + (target[1] - start[1]) * step // 8))
            time.sleep(0.05)
        ada.xdo("mouseup", "1")
        ada.shot("4_dropped")

        def moved():
            now = rows(ada, since)
            row = [r for k, r in now.items() if k.startswith("work-list-row-") and r[5].startswith("ENG-3 ")]
            head = [r for k, r in now.items() if k.startswith("work-list-header-") and r[5] == "In progress"]
            after = [r for k, r in now.items() if k.startswith("work-list-header-") and head and r[1] > head[0][1]]
            return row and head and row[0][1] > head[0][1] and (not after or row[0][1] < min(a[1] for a in after))
        wait_for(moved, 30, "ENG-3 under In progress")
        wait_for(lambda: backend.requests(since, None, "/rest/v1/work_items") or backend.requests(since, None, "/rest/v1/rpc/"),
                 30, "the move sent to the stand-in")
        ada.shot("4_dragged")

        # 6. The status cell of ENG-4 opens the status picker; "In progress" moves the row.
        lines = item_rows(ada)
        eng4 = [k[len("work-list-row-"):] for k, r in lines.items() if r[5].startswith("ENG-4 ")]
        assert eng4, "ENG-4 is on screen"
        since = chat.now_ms()
        # The status chip is a cell of its own, keyed by the item.
        cell = (rows(ada) or {}).get("work-list-status-" + eng4[0])
        assert cell, "ENG-4's status cell is keyed"
        ada.click(*centre(cell))
        wait_for(lambda: any(k.startswith("work-status-pick-") for k in (ada.keys.latest("work-list-menu", since) or {})),
                 30, "the status picker")
        picks = ada.keys.latest("work-list-menu", since)
        doing = [r for k, r in picks.items() if k.startswith("work-status-pick-") and r[5] == "In progress"]
        assert doing, "In progress is offered: %r" % picks
        ada.click(*centre(doing[0]))

        def eng4_moved():
            now = rows(ada, since)
            row4 = [r for k, r in now.items() if k.startswith("work-list-row-") and r[5].startswith("ENG-4 ")]
            head = [r for k, r in now.items() if k.startswith("work-list-header-") and r[5] == "In progress"]
            after = [r for k, r in now.items() if k.startswith("work-list-header-") and head and r[1] > head[0][1]]
            return row4 and head and row4[0][1] > head[0][1] and (not after or row4[0][1] < min(a[1] for a in after))
        wait_for(eng4_moved, 30, "ENG-4 under In progress")
        ada.shot("5_status_picked")

        # 7. The row menu of ENG-6: Set priority, Urgent; the patch reaches the stand-in.
        lines = item_rows(ada)
        eng6 = [k[len("work-list-row-"):] for k, r in lines.items() if r[5].startswith("ENG-6 ")]
        assert eng6, "ENG-6 is on screen"
        since = chat.now_ms()
        ada.click(*centre(rows(ada)["work-list-menu-" + eng6[0]]))
        wait_for(lambda: "work-list-menu-priority" in (ada.keys.latest("work-list-menu", since) or {}), 30,
                 "the row menu")
        ada.shot("6_row_menu")
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-list-menu")["work-list-menu-priority"]))
        wait_for(lambda: "work-priority-pick-urgent" in (ada.keys.latest("work-list-menu", since) or {}), 30,
                 "the priority picker")
        ada.click(*centre(ada.keys.latest("work-list-menu", since)["work-priority-pick-urgent"]))

        wait_for(lambda: backend.requests(since, None, "/rest/v1/work_items") or backend.requests(since, None, "/rest/v1/rpc/"),
                 30, "ENG-6's priority sent to the stand-in")
        ada.shot("7_priority_set")

        # 8. Items not on this device: the server's page holds only what the device has.
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-list")["work-list-server-more"]))
        wait_for(lambda: backend.requests(since, "POST", "/rest/v1/rpc/query_work_items"), 30, "the server query")
        wait_for(lambda: "work-list-server-none" in (ada.keys.latest("work-list", since) or {}), 30,
                 "Nothing else on the server")
        assert "work-list-server-header" not in rows(ada, since), "no server rows for items the device holds"
        print("work list e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_list")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
