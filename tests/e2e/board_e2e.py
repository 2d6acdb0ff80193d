#!/usr/bin/env python3
"""The Board tab: the real `vantery` against the standalone stand-in with the demo world
(Kanban project ENG on #general; Scrum project MOB on #mobile, which Ada administers).

On ENG's board Ada sees the cards in their columns and the done window in the caption. She drags
ENG-4 from "To do" to "In progress" (one allowed status: it moves at once and the status reaches
the stand-in) and ENG-9 above ENG-6 in its column (one rank write the stand-in holds). With her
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Relay, readable, shoot_failed, stop_all  # noqa: E402
from planning_e2e import PlanningBackend, click_key, keyed, open_tab  # noqa: E402
from projects_e2e import Keys, centre, open_channel  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
ENG = "f0000000-0000-4000-8000-000000000001"
TODO, DOING, DONE = ("f5000000-0000-4000-8000-0000000000%d" % n for n in (11, 12, 14))
PATIENCE = 120


def cards(app, since=0):
    """The painted regions on screen: cards ("work-board-card-…" with key and title), headers, cells."""
    return app.keys.latest("work-board-cards", since) or {}


def card(app, number, since=0):
    found = [r for k, r in cards(app, since).items()
             if k.startswith("work-board-card-") and r[5].startswith("ENG-%d " % number)]
    return found[0] if found else None


def in_column(app, number, column, since=0):
    c, cell = card(app, number, since), cards(app, since).get("work-board-cell-:-" + column)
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


def item_row(backend, number):
    rows = backend.call("/rest/v1/work_items?select=id,number,status_id,rank&project_id=eq.%s&number=eq.%d"
                        % (ENG, number))
    return rows[0] if rows else None


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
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
        open_channel(ada, "general")

        # 1. ENG's board: cards in their columns, the done window in the caption.
        open_tab(ada, "board")
        wait_for(lambda: card(ada, 4) and card(ada, 2), PATIENCE, "ENG's cards on the board")
        assert in_column(ada, 4, TODO) and in_column(ada, 2, DOING), cards(ada)
        caption = keyed(ada, "work-board", "work-board-caption")
        assert caption and caption[5].startswith("Done items stay on the board for 14 days"), caption
        wait_for(readable(ada.display.settled), PATIENCE, "the board to settle")
        ada.shot("1_board")

        # 2. ENG-4 to "In progress": it moves at once and the status reaches the stand-in.
        since = chat.now_ms()
        drag(ada, centre(card(ada, 4)), centre(cards(ada)["work-board-cell-:-" + DOING]))
        wait_for(lambda: in_column(ada, 4, DOING, since), 30, "ENG-4 in In progress")
        wait_for(lambda: system_key(backend, item_row(backend, 4)["status_id"]) == "in_progress", 30, "ENG-4's status at the stand-in")
        ada.shot("2_moved")

        # 3. ENG-9 above ENG-6 in "To do": one rank write, held by the stand-in.
        wait_for(lambda: card(ada, 9) and card(ada, 6), 30, "ENG-6 and ENG-9 on the board")
        six = card(ada, 6)
        since = chat.now_ms()
        drag(ada, centre(card(ada, 9)), (centre(six)[0], six[1] + 6))
        wait_for(lambda: item_row(backend, 9)["rank"] < item_row(backend, 6)["rank"], 30,
                 "ENG-9 ranked above ENG-6 at the stand-in")
        wait_for(lambda: card(ada, 9, since) and card(ada, 6, since) and card(ada, 9, since)[1] < card(ada, 6, since)[1],
                 30, "ENG-9 above ENG-6 on the board")
        ada.shot("3_reranked")

        # 4. Offline: a drag within the column sends nothing; ENG-12 to "Done" shows at once and
        # reaches the stand-in after reconnecting.
        relay.cut()
        time.sleep(3)
        since = chat.now_ms()
        wait_for(lambda: card(ada, 12), 30, "ENG-12 on the board")
        # "Done" is the fifth column, off screen: the card's own menu moves it there ("Move to Done").
        twelve = centre(card(ada, 12))
        ada.xdo("mousemove", str(twelve[0]), str(twelve[1]))
        ada.xdo("click", "3")
        wait_for(lambda: keyed(ada, "work-board-card-menu", "work-board-move-" + DONE, since), 30, "the card's menu")
        ada.click(*centre(keyed(ada, "work-board-card-menu", "work-board-move-" + DONE, since)))
        ada.xdo("mousemove", "200", "700")
        wait_for(lambda: not card(ada, 12, chat.now_ms() - 500) or not in_column(ada, 12, TODO, since), 30,
                 "ENG-12 out of To do while offline")
        over = centre(cards(ada)["work-board-cell-:-" + TODO])
        ada.xdo("mousemove", str(over[0]), str(over[1]))
        for _ in range(40):
            if in_column(ada, 12, DONE):
                break
            ada.xdo("click", "7")
            time.sleep(0.1)
        wait_for(lambda: in_column(ada, 12, DONE), 30, "ENG-12 in Done while offline")
        ada.shot("4_offline_done")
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
