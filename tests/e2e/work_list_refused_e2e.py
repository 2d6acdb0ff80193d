#!/usr/bin/env python3
"""Two members on ENG's List tab, and a change the server refuses.

Ada and Ben open #general's List tab. Ada drags ENG-3 under "In progress"; Ben's list shows it
within 2 s. Ben goes offline (his app reaches the stand-in through a relay that the test cuts);
meanwhile an admin makes moves to Done admins-only (a transition row written through the
stand-in as Ada, who administers ENG). Ben, still offline, drags ENG-5 under "Done". Back online
the stand-in refuses his change: his row wears the not-sent mark, the connectivity bar's "Show
items" opens the sheet reading "Your change to Status wasn't sent.", and Discard ends it: the
mark goes, ENG-5 stays in "In review", and the sheet closes with its last entry.

    work_list_refused_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import report_ms, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
ENG = "f0000000-0000-4000-8000-000000000001"
DEVELOPMENT = "f6000000-0000-4000-8000-000000000017"
DONE = "f7000000-0000-4000-8000-000000000021"
PATIENCE = 120


def rows(app, since=0):
    return app.keys.latest("work-list-rows", since) or {}


def row_of(lines, number):
    found = [r for k, r in lines.items() if k.startswith("work-list-row-") and r[5].startswith("ENG-%d " % number)]
    return found[0] if found else None


def key_of(lines, number):
    found = [k for k, r in lines.items() if k.startswith("work-list-row-") and r[5].startswith("ENG-%d " % number)]
    return found[0][len("work-list-row-"):] if found else None


def header(lines, title):
    found = [r for k, r in lines.items() if k.startswith("work-list-header-") and r[5] == title]
    return found[0] if found else None


def under(lines, number, title):
    """Whether ENG-<number> sits in the group headed `title`."""
    row, head = row_of(lines, number), header(lines, title)
    if not row or not head or row[1] < head[1]:
        return False
    later = [r[1] for k, r in lines.items() if k.startswith("work-list-header-") and head[1] < r[1] <= row[1]]
    return not later


def open_list(app):
    app.keys = Keys(app)
    app.sign_in()
    open_channel(app, "general")
    wait_for(lambda: "list" in tabs_of(app), PATIENCE, "the List tab on #general at " + app.name)
    projects.select_tab(app, "list")
    wait_for(lambda: len([k for k in rows(app) if k.startswith("work-list-row-")]) >= 5, PATIENCE,
             "ENG's rows at " + app.name)
    wait_for(readable(app.display.settled), PATIENCE, "the list to settle at " + app.name)


def show_header(app, title):
    """Scrolls the list until the header `title` is on screen; its rows."""
    for _ in range(12):
        lines = rows(app)
        if header(lines, title):
            return lines
        some = sorted((r for k, r in lines.items() if k.startswith("work-list-row-")), key=lambda r: r[1])
        since = chat.now_ms()
        # Over the topmost row: the last one may be cut off by the list's end.
        app.xdo("mousemove", *centre(some[0]))
        app.xdo("click", "5")
        wait_for(lambda: app.keys.latest("work-list-rows", since), 10, "the list to scroll at " + app.name)
    raise AssertionError("no %s header at %s: %r" % (title, app.name, rows(app)))


def drag(app, number, title):
    lines = show_header(app, title)
    row, head = row_of(lines, number), header(lines, title)
    assert row and head, "ENG-%d and %s on screen at %s: %r" % (number, title, app.name, lines)
    start = centre(row)
    target_y = head[1] + head[3] + 8
    app.xdo("mousemove", str(start[0]), str(start[1]))
    app.xdo("mousedown", "1")
    time.sleep(0.2)
    for step in range(1, 9):
        app.xdo("mousemove", str(start[0]), str(start[1] + (target_y - start[1]) * step // 8))
        time.sleep(0.05)
    app.xdo("mouseup", "1")


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-refused-")
    backend = Backend(server_bin, home)
    relay = Relay(backend.port)
    apps = []
    App.prefix = "work_refused"
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ben)
        open_list(ada)
        open_list(ben)
        ben.shot("1_ben_list")

        # 1. Ada drags ENG-3 under In progress; Ben's list follows (its delay a figure beside 2 s).
        since = chat.now_ms()
        drag(ada, 3, "In progress")
        wait_for(lambda: under(rows(ada, since), 3, "In progress"), 30, "ENG-3 under In progress at Ada's")
        wait_for(lambda: backend.requests(since, "PATCH", "/rest/v1/work_items"), 30, "Ada's move at the stand-in")
        sent = backend.requests(since, "PATCH", "/rest/v1/work_items")[0][0]
        seen = [None]

        def ben_follows():
            for ms, lines in ben.keys.lines("work-list-rows"):
                if ms >= since and under(lines, 3, "In progress"):
                    seen[0] = ms
                    return True
            return False
        wait_for(ben_follows, 30, "ENG-3 under In progress at Ben's")
        lag = seen[0] - sent
        print("work list refused e2e: Ben saw Ada's move %d ms after it reached the stand-in" % lag)
        report_ms("Ben's list following Ada's move at the stand-in", lag, 2000)
        ben.shot("2_ben_follows")

        # 2. Ben goes offline; an admin makes moves to Done admins-only.
        before = ben.keys.latest("work-list")["work-list-view"][1]
        cut = chat.now_ms()
        relay.cut()
        # The offline strip above the list moves its rows down: wait for the list to say where.
        wait_for(lambda: ((ben.keys.latest("work-list", cut) or {}).get("work-list-view") or [0, before])[1] != before
                 and ben.keys.latest("work-list-rows", cut), 60, "Ben's list below the offline strip")
        backend.sign_in(ADA)
        backend.call("/rest/v1/workflow_transitions", {
            "org_id": ORG, "project_id": ENG, "workflow_id": DEVELOPMENT, "from_status_id": None,
            "to_status_id": DONE, "admins_only": True, "required_fields": []})

        # 3. Ben, still offline, drags ENG-5 under Done: shown at once, queued.
        eng5 = key_of(rows(ben), 5) or key_of(show_header(ben, "In review"), 5)
        assert eng5, "ENG-5 on Ben's screen"
        since = chat.now_ms()
        drag(ben, 5, "Done")
        wait_for(lambda: under(rows(ben, since), 5, "Done"), 30, "ENG-5 under Done at Ben's, offline")
        ben.shot("3_offline_drop")

        # 4. Back online the stand-in refuses it: the row's mark and the bar's Show items.
        since = chat.now_ms()
        relay.restore()
        wait_for(lambda: backend.requests(since, "PATCH", "/rest/v1/work_items"), 120, "Ben's change at the stand-in")
        mark = "work-list-not-sent-" + eng5
        wait_for(lambda: mark in rows(ben, since) and "connectivity-bar-show" in rows(ben, since), 60,
                 "the not-sent mark on ENG-5 and Show items")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's screen to settle")
        ben.shot("4_not_sent")
        lines = rows(ben, since)
        shown = chat.now_ms()
        ben.click(*centre(lines["connectivity-bar-show"]))
        wait_for(lambda: ben.keys.latest("work-not-sent", shown), 30, "the refused-changes sheet")
        sheet = ben.keys.latest("work-not-sent", shown)
        what = [r for k, r in sheet.items() if k.startswith("work-not-sent-what-")]
        reason = [r for k, r in sheet.items() if k.startswith("work-not-sent-reason-")]
        assert [r[5] for r in what] == ["Your change to Status wasn't sent."], sheet
        assert [r[5] for r in reason] == ["Only project admins can do this."], sheet
        assert "work-not-sent-open-" + eng5 in sheet, "the item's header opens it: %r" % sheet
        wait_for(readable(ben.display.settled), PATIENCE, "the sheet to settle")
        ben.shot("5_sheet")

        # 5. Discard: the entry goes, the sheet closes with it, ENG-5 is back in In review.
        discard = [r for k, r in sheet.items() if k.startswith("work-not-sent-discard-")]
        since = chat.now_ms()
        ben.click(*centre(discard[0]))
        wait_for(lambda: rows(ben, since) and mark not in rows(ben, since)
                 and "connectivity-bar-show" not in rows(ben, since), 30, "the mark and Show items gone")
        show_header(ben, "In review")
        wait_for(lambda: under(rows(ben), 5, "In review"), 30, "ENG-5 back in In review")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's screen to settle")
        ben.shot("6_discarded")
        print("work list refused e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_refused")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
