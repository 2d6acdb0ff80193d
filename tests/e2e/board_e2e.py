#!/usr/bin/env python3
"""The Backlog and the Board: the real `vantery` against the standalone stand-in with the demo
world (Kanban project ENG on #general; Scrum project MOB on #mobile, which Ada administers), without
the demo's sprints and their items.

MOB's board first says that no sprint is active and opens the Backlog, where Ada creates a sprint, drags MOB-3 and MOB-4 from the backlog into it,
adds the Sprint column through the bar's Columns menu (MOB-3's row names its sprint), raises MOB-3's
priority from its row's priority cell, drags MOB-6's row above MOB-5's in a window 700 px wide (the
desktop's rows, their header adds and item menus stay there) and starts it; MOB's Board then shows the sprint: she drags MOB-4 above MOB-3 and MOB-3 to "In progress".
The stand-in holds the sprint, its items, the rank and the status.

On ENG's board Ada sees the cards in their columns and the done window in the caption. She drags
ENG-4 from "To do" to "In progress" (one allowed status: it moves at once, the column's count
goes over its limit of two, and the status reaches the stand-in) and ENG-9 above ENG-6 in its column (one rank write the stand-in holds).
"In review" needs an assignee (a transition the journey adds to the seed): dragging ENG-4 there asks
for it in the required-fields dialog, "Move" waits until Ada picks herself, and the stand-in, which
refuses the move without it, then holds both. With her
connection cut ENG-12 moved to "Done" (the card's "Move to Done", as the column is off screen) shows
there at once and reaches the stand-in once she is back online.

Where the controls and the painted cards are comes from the app's projects trace
(VANTERY_PROJECTS_TRACE).

    board_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile
import time
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Relay, readable, shoot_failed, stop_all  # noqa: E402
from planning_e2e import PlanningBackend, click_key, keyed, open_tab  # noqa: E402
from projects_e2e import Keys, centre, open_channel  # noqa: E402
from sign_in_e2e import SIZE, retrying, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
ENG = "f0000000-0000-4000-8000-000000000001"
MOB = "f0000000-0000-4000-8001-000000000001"
MOB_TODO, MOB_DOING = ("f5000000-0000-4000-8001-0000000000%d" % n for n in (11, 12))
TODO, DOING, REVIEW, DONE = ("f5000000-0000-4000-8000-0000000000%d" % n for n in (11, 12, 13, 14))
DEVELOPMENT = "f6000000-0000-4000-8000-000000000017"
IN_REVIEW = "f7000000-0000-4000-8000-000000000020"
PATIENCE = 120


def rows(app, since=0):
    """The backlog's painted rows and headers ("work-backlog-row-…" with key and title)."""
    return app.keys.latest("work-backlog-rows", since) or {}


def backlog_row(app, number, since=0):
    found = [r for k, r in rows(app, since).items() if k.startswith("work-backlog-row-") and r[5].startswith("MOB-%d " % number)]
    return found[0] if found else None


def cards(app, since=0):
    """The painted regions on screen: cards ("work-board-card-…" with key and title), headers, cells."""
    return app.keys.latest("work-board-cards", since) or {}


def card(app, number, since=0, key="ENG"):
    found = [r for k, r in cards(app, since).items()
             if k.startswith("work-board-card-") and r[5].startswith("%s-%d " % (key, number))]
    return found[0] if found else None


def in_column(app, number, column, since=0, key="ENG"):
    c, cell = card(app, number, since, key), cards(app, since).get("work-board-cell-:-" + column)
    return c and cell and cell[0] <= centre(c)[0] < cell[0] + cell[2]


def drag(app, start, target):
    app.xdo("mousemove", str(start[0]), str(start[1]))
    app.xdo("mousedown", "1")
    time.sleep(0.2)
    for step in range(1, 11):
        app.xdo("mousemove", str(start[0] + (target[0] - start[0]) * step // 10),
                str(start[1] + (target[1] - start[1]) * step // 10))
        time.sleep(0.05)
    app.xdo("mouseup", "1")
    app.xdo("mousemove", "200", "700")


def system_key(backend, status_id):
    rows = backend.call("/rest/v1/workflow_statuses?select=system_key&id=eq." + status_id)
    return rows[0]["system_key"] if rows else None


def item_row(backend, number, project=ENG):
    found = backend.call("/rest/v1/work_items?select=id,number,status_id,rank,sprint_id,assignee_id,priority"
                         "&project_id=eq.%s&number=eq.%d"
                         % (project, number))
    return found[0] if found else None


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    tables = projects.use_demo_world(world, ADA)["tables"]
    # MOB starts without sprints here: the journey plans its first one on an empty board.
    seeded_sprints = {s["id"] for s in tables.pop("sprints", [])}
    tables.pop("planning_snapshots", None)
    tables["work_items"] = [w for w in tables["work_items"] if w.get("sprint_id") not in seeded_sprints]
    # A move to "In review" needs an assignee.
    tables.setdefault("workflow_transitions", []).append({
        "id": "f7100000-0000-4000-8000-000000000089", "org_id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "project_id": ENG, "workflow_id": DEVELOPMENT, "from_status_id": None, "to_status_id": IN_REVIEW,
        "required_fields": ["assignee"], "admins_only": False, "created_at": "2026-01-06T09:00:00.000000+00:00"})
    home = tempfile.mkdtemp(prefix="vantery-board-")
    backend = PlanningBackend(server_bin, home)
    backend.sign_in(ADA)
    relay = Relay(backend.port)
    apps = []
    App.prefix = "board"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()

        # 1. MOB's Backlog: a new sprint, MOB-3 and MOB-4 dragged into it, then started.
        open_channel(ada, "mobile")
        # No sprint is active yet: the board says so and opens the Backlog.
        open_tab(ada, "board")
        wait_for(lambda: keyed(ada, "work-board", "work-board-no-sprint"), PATIENCE, "No sprint is active")
        click_key(ada, "work-board", "work-board-open-backlog")
        wait_for(lambda: (keyed(ada, "shell", "channel-tab-backlog") or [0] * 5)[4], 30, "the Backlog tab")
        wait_for(lambda: backlog_row(ada, 3) and backlog_row(ada, 4), PATIENCE, "MOB's backlog rows")
        since = chat.now_ms()
        click_key(ada, "work-backlog-rows", "work-backlog-create-sprint")
        wait_for(lambda: backend.call("/rest/v1/sprints?select=id,name,state&project_id=eq." + MOB), 30,
                 "the sprint at the stand-in")
        sprint = backend.call("/rest/v1/sprints?select=id,name,state&project_id=eq." + MOB)[0]
        header = "work-backlog-section-" + sprint["id"]
        wait_for(lambda: rows(ada, since).get(header), PATIENCE, "the sprint's section")
        wait_for(readable(ada.display.settled), PATIENCE, "the backlog to settle")
        ada.shot("0_sprint_created")
        for number in (3, 4):
            since = chat.now_ms()
            target = rows(ada)[header]
            drag(ada, centre(backlog_row(ada, number)), (target[0] + 200, target[1] + target[3] - 4))
            wait_for(lambda: item_row(backend, number, MOB)["sprint_id"] == sprint["id"], 30,
                     "MOB-%d in the sprint at the stand-in" % number)
            wait_for(lambda: backlog_row(ada, number, since) and backlog_row(ada, number, since)[1]
                     < rows(ada, since)["work-backlog-section-backlog"][1], 30, "MOB-%d in the sprint's section" % number)
        ada.shot("0_planned")
        # The bar's Columns menu adds the Sprint column: MOB-3's row names its sprint.
        since = chat.now_ms()
        # A click while the loaded machine still lays out the bar can be lost: again until the menu shows.
        retrying(lambda: click_key(ada, "work-backlog", "work-backlog-columns"),
                 lambda: keyed(ada, "work-backlog-menu", "work-backlog-column-sprint", since), "the Columns menu", 60,
                 every=15)
        click_key(ada, "work-backlog-menu", "work-backlog-column-sprint", since)
        sprint_cell = "work-backlog-cell-sprint-" + item_row(backend, 3, MOB)["id"]
        wait_for(lambda: (rows(ada, since).get(sprint_cell) or [""] * 6)[5] == sprint["name"], 30,
                 "MOB-3's sprint column")
        assert "work-backlog-cell-assignee-" + item_row(backend, 3, MOB)["id"] in rows(ada, since), "the default columns stay"
        ada.shot("0_sprint_column")
        # A row's priority cell is its picker: MOB-3 to High.
        since = chat.now_ms()
        click_key(ada, "work-backlog-rows", "work-backlog-cell-priority-" + item_row(backend, 3, MOB)["id"])
        click_key(ada, "work-backlog-cell-menu", "work-priority-pick-high", since)
        wait_for(lambda: item_row(backend, 3, MOB)["priority"] == "high", 30, "MOB-3's priority at the stand-in")
        # A desktop window 700 px wide keeps the desktop's backlog, not a phone's cards: the sprint's
        # header keeps its add, each row its "Item actions", no section ends in an add row, and
        # MOB-6's row dragged above MOB-5's takes a rank before it at the stand-in.
        main = sorted(ada.windows())[0]  # no menu or dialog is open here
        since = chat.now_ms()
        ada.xdo("windowsize", main, 700, SIZE[1])
        sprint_add = "work-backlog-add-row-" + sprint["id"]

        def narrow_rows():
            found = rows(ada, since)
            box = found.get(header)
            return found if box and box[0] + box[2] <= 701 else None

        wait_for(narrow_rows, PATIENCE, "the backlog laid out at 700 px")
        # The narrow shell may open its search's suggestions: Escape closes them.
        retrying(lambda: ada.xdo("key", "Escape"), lambda: ada.windows() == {main}, "only the main window", 30, every=3)
        narrow = narrow_rows()
        three = item_row(backend, 3, MOB)["id"]
        assert "work-backlog-add-" + sprint["id"] in narrow, sorted(narrow)
        assert "work-list-menu-" + three in narrow, sorted(narrow)
        assert "work-backlog-move-" + three in narrow, sorted(narrow)
        assert not [k for k in narrow if k.startswith("work-backlog-add-row-")], sorted(narrow)
        assert backlog_row(ada, 3, since)[3] != 76, "MOB-3 drawn as a card: %r" % backlog_row(ada, 3, since)
        view = narrow[header]
        for _ in range(40):
            if backlog_row(ada, 5) and backlog_row(ada, 6):
                break
            ada.xdo("mousemove", str(view[0] + 100), str(view[1] + 40))
            ada.xdo("click", "5")
            time.sleep(0.1)
        wait_for(lambda: backlog_row(ada, 5) and backlog_row(ada, 6), 30, "MOB-5's and MOB-6's rows")
        five = backlog_row(ada, 5)
        since = chat.now_ms()
        drag(ada, centre(backlog_row(ada, 6)), (centre(five)[0], five[1] + 8))
        wait_for(lambda: item_row(backend, 6, MOB)["rank"] < item_row(backend, 5, MOB)["rank"], 30,
                 "MOB-6 ranked above MOB-5 at the stand-in")
        wait_for(lambda: backlog_row(ada, 6, since) and backlog_row(ada, 5, since)
                 and backlog_row(ada, 6, since)[1] < backlog_row(ada, 5, since)[1], 30, "MOB-6's row above MOB-5's")
        wait_for(readable(ada.display.settled), PATIENCE, "the rows to settle")
        ada.shot("0_narrow_rows")
        since = chat.now_ms()
        ada.xdo("windowsize", main, *[str(n) for n in SIZE])
        wait_for(lambda: "work-backlog-move-" + item_row(backend, 3, MOB)["id"] in rows(ada, since)
                 or "work-backlog-start-" + sprint["id"] in rows(ada, since) and not rows(ada, since).get(sprint_add),
                 PATIENCE, "the one-line rows back at the full width")
        since = chat.now_ms()
        click_key(ada, "work-backlog-rows", "work-backlog-start-" + sprint["id"])
        click_key(ada, "planning-dialog", "planning-start-submit", since)
        wait_for(lambda: backend.call("/rest/v1/sprints?select=state&id=eq." + sprint["id"])[0]["state"] == "active",
                 30, "the sprint active at the stand-in")

        # 2. MOB's Board shows the sprint: MOB-4 above MOB-3, then MOB-3 to "In progress".
        open_tab(ada, "board")
        wait_for(lambda: in_column(ada, 3, MOB_TODO, 0, "MOB") and in_column(ada, 4, MOB_TODO, 0, "MOB"), PATIENCE,
                 "the sprint's cards on the board")
        assert not card(ada, 5, 0, "MOB"), "MOB-5 is not in the sprint"
        three = card(ada, 3, 0, "MOB")
        since = chat.now_ms()
        drag(ada, centre(card(ada, 4, 0, "MOB")), (centre(three)[0], three[1] + 6))
        wait_for(lambda: item_row(backend, 4, MOB)["rank"] < item_row(backend, 3, MOB)["rank"], 30,
                 "MOB-4 ranked above MOB-3 at the stand-in")
        since = chat.now_ms()
        drag(ada, centre(card(ada, 3, 0, "MOB")), centre(cards(ada)["work-board-cell-:-" + MOB_DOING]))
        wait_for(lambda: in_column(ada, 3, MOB_DOING, since, "MOB"), 30, "MOB-3 in In progress")
        wait_for(lambda: system_key(backend, item_row(backend, 3, MOB)["status_id"]) == "in_progress", 30,
                 "MOB-3's status at the stand-in")
        wait_for(readable(ada.display.settled), PATIENCE, "the board to settle")
        ada.shot("0_sprint_board")

        open_channel(ada, "general")

        # 1. ENG's board: cards in their columns, the done window in the caption.
        open_tab(ada, "board")
        wait_for(lambda: card(ada, 4) and card(ada, 2), PATIENCE, "ENG's cards on the board")
        assert in_column(ada, 4, TODO) and in_column(ada, 2, DOING), cards(ada)
        # The bar's trace can come after the cards': wait for it before reading the caption.
        wait_for(lambda: keyed(ada, "work-board", "work-board-caption"), PATIENCE, "the board's caption")
        caption = keyed(ada, "work-board", "work-board-caption")
        assert caption[5].startswith("Done items stay on the board for 14 days"), caption
        wait_for(readable(ada.display.settled), PATIENCE, "the board to settle")
        ada.shot("1_board")

        # 2. ENG-4 to "In progress": it moves at once and the status reaches the stand-in.
        since = chat.now_ms()
        drag(ada, centre(card(ada, 4)), centre(cards(ada)["work-board-cell-:-" + DOING]))
        wait_for(lambda: in_column(ada, 4, DOING, since), PATIENCE, "ENG-4 in In progress")
        # Three cards in a column limited to two: over the work-in-progress limit.
        wait_for(lambda: (cards(ada, since).get("work-board-count-" + DOING) or [""] * 6)[5] == "3/2", PATIENCE,
                 "the In progress count over its limit")
        wait_for(lambda: system_key(backend, item_row(backend, 4)["status_id"]) == "in_progress", PATIENCE, "ENG-4's status at the stand-in")
        ada.shot("2_moved")

        # 3. ENG-9 above ENG-6 in "To do": one rank write, held by the stand-in.
        wait_for(lambda: card(ada, 9) and card(ada, 6), PATIENCE, "ENG-6 and ENG-9 on the board")
        six = card(ada, 6)
        since = chat.now_ms()
        drag(ada, centre(card(ada, 9)), (centre(six)[0], six[1] + 6))
        wait_for(lambda: item_row(backend, 9)["rank"] < item_row(backend, 6)["rank"], PATIENCE,
                 "ENG-9 ranked above ENG-6 at the stand-in")
        wait_for(lambda: card(ada, 9, since) and card(ada, 6, since) and card(ada, 9, since)[1] < card(ada, 6, since)[1],
                 30, "ENG-9 above ENG-6 on the board")
        ada.shot("3_reranked")

        # 4. ENG-4 to "In review", which needs an assignee: the dialog asks, the stand-in refuses
        # the move without one, and holds both once Ada picks herself.
        try:
            backend.patch("/rest/v1/work_items?id=eq." + item_row(backend, 4)["id"], {"status_id": IN_REVIEW})
            raise AssertionError("the stand-in took a move to In review without an assignee")
        except urllib.error.HTTPError as refused:
            assert "work_transition_requires" in refused.read().decode(), "refused for its missing assignee"
        since = chat.now_ms()
        review = cards(ada)["work-board-cell-:-" + REVIEW]
        # The column may stand partly off the 1280-wide window: its visible part.
        target = (min(review[0] + 40, 1240), centre(review)[1])
        drag(ada, centre(card(ada, 4)), target)
        wait_for(lambda: "work-item-required-move" in (ada.keys.latest("work-item-dialog", since) or {}), PATIENCE,
                 "the required-fields dialog")
        dialog = ada.keys.latest("work-item-dialog", since)
        assert not dialog["work-item-required-move"][4], "Move waits for the assignee: %r" % dialog
        assert system_key(backend, item_row(backend, 4)["status_id"]) == "in_progress", "nothing written yet"
        ada.shot("4_required")
        since = chat.now_ms()
        ada.click(*centre(dialog["work-item-required-assignee"]))
        wait_for(lambda: "work-item-person-" + ADA[2] in (ada.keys.latest("work-item-picker", since) or {}), PATIENCE,
                 "the assignee picker")
        ada.click(*centre(ada.keys.latest("work-item-picker", since)["work-item-person-" + ADA[2]]))
        wait_for(lambda: ((ada.keys.latest("work-item-dialog", since) or {}).get("work-item-required-move") or [0] * 6)[4],
                 30, "Move enabled once Ada is picked")
        ada.click(*centre(ada.keys.latest("work-item-dialog", since)["work-item-required-move"]))
        wait_for(lambda: item_row(backend, 4)["status_id"] == IN_REVIEW and item_row(backend, 4)["assignee_id"] == ADA[2],
                 30, "ENG-4 in review with Ada at the stand-in")
        ada.shot("4_in_review")

        # 5. Offline: a drag within the column sends nothing; ENG-12 to "Done" shows at once and
        # reaches the stand-in after reconnecting.
        cut = chat.now_ms()
        projects.cut_off(ada, relay)
        shown = projects.strip_shown(ada, cut)
        if shown:
            # The offline strip moves the board down: its cards where they are then.
            wait_for(lambda: cards(ada, shown), PATIENCE, "the board laid out under the offline strip")
        since = chat.now_ms()
        wait_for(lambda: card(ada, 12), PATIENCE, "ENG-12 on the board")
        # "Done" is the fifth column, off screen: the card's own menu moves it there ("Move to Done").
        twelve = centre(card(ada, 12))
        ada.xdo("mousemove", str(twelve[0]), str(twelve[1]))
        ada.xdo("click", "3")
        wait_for(lambda: keyed(ada, "work-board-card-menu", "work-board-move-" + DONE, since), PATIENCE, "the card's menu")
        ada.click(*centre(keyed(ada, "work-board-card-menu", "work-board-move-" + DONE, since)))
        ada.xdo("mousemove", "200", "700")
        wait_for(lambda: not card(ada, 12, chat.now_ms() - 500) or not in_column(ada, 12, TODO, since), PATIENCE,
                 "ENG-12 out of To do while offline")
        over = centre(cards(ada)["work-board-cell-:-" + TODO])
        ada.xdo("mousemove", str(over[0]), str(over[1]))
        for _ in range(40):
            if in_column(ada, 12, DONE):
                break
            ada.xdo("click", "7")
            time.sleep(0.1)
        wait_for(lambda: in_column(ada, 12, DONE), PATIENCE, "ENG-12 in Done while offline")
        ada.shot("5_offline_done")
        assert system_key(backend, item_row(backend, 12)["status_id"]) != "done", "nothing reached the stand-in while offline"
        relay.restore()
        wait_for(lambda: system_key(backend, item_row(backend, 12)["status_id"]) == "done", PATIENCE,
                 "ENG-12's status at the stand-in after reconnecting")
        print("board e2e: passed")
    except Exception:
        for r in backend.requests(0, None, "/rest/v1/"):
            if r[1] != "GET" and ("work_items" in r[2] or "/rpc/" in r[2]):
                print("request:", r)
        shoot_failed(apps)
        projects.keep_traces(apps, out, "board")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
