#!/usr/bin/env python3
"""The Table tab: the real `vantery` against the standalone stand-in with the demo world
(project ENG on #general).

Ada opens the Table tab of #general, ticks ENG-1 and, with Shift, ENG-3: three rows are
selected and the bulk bar counts them. She sets their priority to High through the bar's Edit
menu (one bulk write the stand-in holds for all three), asks her agent to triage them from the
bar (its one session takes the request at once; the stand-in holds it), gives ENG-4 a due date in its cell
(today, from the date picker), and exports all fields through the save dialog: the file has the
byte-order mark, the table's all-fields header and a "\\r\\n" after every row. With her connection
cut the bar's Edit and its triage button say "Needs a connection". (First, through the view bar, she
narrows the rows by words, then groups them by priority and ungroups them.) In the Calendar tab she opens the unscheduled
list from the toolbar's count and drags ENG-5 from it onto a day (the stand-in holds the due date); offline she drags ENG-7 onto
another day, and that due date arrives once she is back online. She then switches the calendar to
the week (the Month | Week segments), pages to ENG-5's week and stretches ENG-5 by one of its
edges over a second day: the stand-in holds its start and due dates. A day's header opens that
day as a sheet from the bottom, and dragging its rows up grows the sheet. On a phone-wide window
the count opens the unscheduled list as a sheet from the bottom, and its date button gives an
item today's due date through the date picker.

Where the controls and the painted cells are comes from the app's projects trace
(VANTERY_PROJECTS_TRACE).

    table_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import csv
import datetime
import io
import os
import sys
import tempfile
import time
import zoneinfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, shoot_failed, stop_all  # noqa: E402
from planning_e2e import click_key, keyed, open_tab  # noqa: E402
from projects_e2e import Keys, centre, open_channel  # noqa: E402
from sign_in_e2e import SIZE, retrying, wait_for  # noqa: E402
from work_transfer_e2e import answer_file_dialog  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
ENG = "f0000000-0000-4000-8000-000000000001"
PATIENCE = 120


def items(backend):
    rows = backend.call("/rest/v1/work_items?select=id,number,priority,start_date,due_date&project_id=eq." + ENG + "&order=number")
    return {r["number"]: r for r in rows}


def project_today(backend):
    """Today as the project's calendar reads it: in the project's zone, where it has one, else the machine's."""
    zone = backend.call("/rest/v1/projects?select=time_zone&id=eq." + ENG)[0]["time_zone"]
    return datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date() if zone else datetime.date.today()


def cells(app, since=0):
    return app.keys.latest("work-table-cells", since) or {}


def click_cell(app, key, since=0, shift=False):
    wait_for(lambda: key in cells(app, since), PATIENCE, "the painted cell " + key)
    x, y = centre(cells(app, since)[key])
    if shift:
        app.xdo("keydown", "shift")
    app.click(x, y)
    if shift:
        app.xdo("keyup", "shift")
    app.xdo("mousemove", "200", "700")


def scroll_to(app, key):
    """Scrolls the grid sideways (Shift and the wheel, as a mouse does) until `key` is painted."""
    grid = keyed(app, "work-table", "work-table")
    x, y = centre(grid)
    for _ in range(40):
        if key in cells(app, chat.now_ms() - 400):
            return
        app.xdo("mousemove", str(x), str(y))
        app.xdo("keydown", "shift")
        app.xdo("click", "5")
        app.xdo("keyup", "shift")
        time.sleep(0.2)
    raise AssertionError("the grid never showed " + key)


def calendar_cells(app, since=0):
    return app.keys.latest("work-calendar-cells", since) or {}


def drag(app, start, target):
    app.xdo("mousemove", str(start[0]), str(start[1]))
    app.xdo("mousedown", "1")
    for step in range(1, 9):
        app.xdo("mousemove", str(start[0] + (target[0] - start[0]) * step // 8),
                str(start[1] + (target[1] - start[1]) * step // 8))
        time.sleep(0.05)
    app.xdo("mouseup", "1")
    app.xdo("mousemove", "200", "700")


def wait_settled(app, since=0):
    """The offline banner coming or going moves the tab: wait until the calendar's trace has
    followed the shell's (its view bar sits 8 below the tab body) before pointing at anything. `since`:
    the shell's place must be one traced after it (the banner went at a reconnect after it)."""
    def settled():
        body = keyed(app, "shell", "channel-tab-body", since)
        bar = keyed(app, "work-calendar", "work-calendar-bar")
        return body and bar and bar[1] == body[1] + 8
    wait_for(settled, PATIENCE, "the calendar laid out where the tab is")


def iso_day(key, prefix):
    try:
        return datetime.date.fromisoformat(key[len(prefix):]) if key.startswith(prefix) else None
    except ValueError:
        return None


def days_with_room(app, backend, since):
    """Days of the month on screen whose cell takes one more row, nearest today first: no item of
    the project covers the day (the stand-in's dates, which also place the spans that go on into
    another week), and the grid draws no tile in its cell and no "+N" for rows it hides. How many
    rows a cell holds depends on how many weeks the month spans and on the offline strip."""
    cells = calendar_cells(app, since)
    covered = set()
    for row in items(backend).values():
        due = (row["due_date"] or "")[:10]
        if not due:
            continue
        last = datetime.date.fromisoformat(due)
        day = datetime.date.fromisoformat((row["start_date"] or "")[:10] or due)
        while day <= last:
            covered.add(day)
            day += datetime.timedelta(days=1)
    tiles = [rect for key, rect in cells.items() if key.startswith("work-calendar-entry-")]
    hiding = {iso_day(key, "work-calendar-more-") for key in cells}
    # The floating unscheduled list covers the cells under it: a drop there lands on the list.
    listed = [r[:4] for k, r in cells.items() if k.startswith("work-calendar-unscheduled-")]
    over_list = (min(x for x, _, _, _ in listed) - 12, min(y for _, y, _, _ in listed) - 12,
                 max(x + w for x, _, w, _ in listed) + 12, max(y + h for _, y, _, h in listed) + 12) if listed else None
    today = datetime.date.today()
    # The month on screen is the grid's own (its middle day): today may have turned since it opened.
    shown = sorted(d for d in (iso_day(k, "work-calendar-day-") for k in cells) if d)
    month = (shown[len(shown) // 2].year, shown[len(shown) // 2].month) if shown else (today.year, today.month)
    free = []
    for key, (x, y, w, h) in ((k, r[:4]) for k, r in cells.items()):
        day = iso_day(key, "work-calendar-day-")
        if not day or (day.year, day.month) != month or day in covered or day in hiding:
            continue
        cx, cy = x + w // 2, y + h // 2
        if over_list and over_list[0] <= cx <= over_list[2] and over_list[1] <= cy <= over_list[3]:
            continue
        if any(tx < x + w and x < tx + tw and ty < y + h and y < ty + th for tx, ty, tw, th in (t[:4] for t in tiles)):
            continue
        free.append(day)
    return sorted(free, key=lambda d: (abs((d - today).days), d))


def shown_on_day(app, item_id, day, since, what):
    """Waits for the item dropped on `day` on the grid: its tile, or, where the cell hides rows,
    its row in the day that the cell's "+N" opens."""
    tile, more = "work-calendar-entry-item:" + item_id, "work-calendar-more-" + day.isoformat()
    wait_for(lambda: tile in calendar_cells(app, since) or more in calendar_cells(app, since), PATIENCE, what)
    if tile in calendar_cells(app, since):
        return
    opened = chat.now_ms()
    app.click(*centre(calendar_cells(app, since)[more]))
    wait_for(lambda: "work-calendar-day-item-" + item_id in (app.keys.latest("work-calendar-day", opened) or {}),
             PATIENCE, what + " (in the day behind its +N)")
    app.xdo("key", "Escape")


def drag_onto_day(app, item_id, day):
    key, target = "work-calendar-unscheduled-" + item_id, "work-calendar-day-" + day
    wait_for(lambda: key in calendar_cells(app) and target in calendar_cells(app), PATIENCE,
             "%s and the day %s on the calendar" % (key, day))
    drag(app, centre(calendar_cells(app)[key]), centre(calendar_cells(app)[target]))


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    seeded = projects.use_demo_world(world, ADA)
    # Ada's agent is connected on her laptop, as after `agent_cli.py connect` (the demo's session
    # has ended): the triage step hands it the request.
    for session in seeded["tables"]["agent_sessions"]:
        session.update(status="active", online=True, revoked_at=None, revoked_reason=None)
    home = tempfile.mkdtemp(prefix="vantery-table-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    relay = Relay(backend.port)
    apps = []
    App.prefix = "table"
    files = os.path.join(home, "files")
    os.makedirs(files)
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_channel(ada, "general")
        open_tab(ada, "table")
        ids = {n: r["id"] for n, r in items(backend).items()}
        wait_for(lambda: "work-table-select-" + ids[1] in cells(ada), PATIENCE, "the table's rows")
        ada.shot("1_table")

        # 0. The shared view bar on the table: words narrow the rows after the typing pauses,
        # its Group menu groups them by priority, and emptying the field brings every row back.
        # (First: later steps' toasts sit over the bar while a dialog leaves the window inactive.)
        since = chat.now_ms()
        click_key(ada, "work-table", "work-table-search")
        ada.type("scroll")
        wait_for(lambda: "work-table-select-" + ids[4] in cells(ada, since)
                 and "work-table-select-" + ids[1] not in cells(ada, since), PATIENCE, "only ENG-4 for the words")
        ada.shot("1b_searched")
        ada.xdo("key", "ctrl+a", "BackSpace")
        since = chat.now_ms()
        click_key(ada, "work-table", "work-table-group")
        click_key(ada, "work-table-menu", "work-table-group-priority", since)
        wait_for(lambda: any(k.startswith("work-table-group-priority:") for k in cells(ada, since))
                 and "work-table-select-" + ids[1] in cells(ada, since), PATIENCE, "rows grouped by priority")
        ada.shot("1c_grouped")
        since = chat.now_ms()
        click_key(ada, "work-table", "work-table-group")
        click_key(ada, "work-table-menu", "work-table-group-none", since)
        wait_for(lambda: "work-table-select-" + ids[1] in cells(ada, since)
                 and not any(k.startswith("work-table-group-") for k in cells(ada, since)), PATIENCE, "the rows ungrouped")

        # 1. ENG-1, then ENG-3 with Shift: three rows.
        since = chat.now_ms()
        click_cell(ada, "work-table-select-" + ids[1])
        click_cell(ada, "work-table-select-" + ids[3], shift=True)
        wait_for(lambda: (keyed(ada, "work-table", "work-table-bulk-count", since) or [""] * 6)[5] == "3 items selected",
                 30, "three rows selected")
        ada.shot("2_selected")

        # 1b. Her agent triages the three: its one session takes the request without asking.
        since = chat.now_ms()
        click_key(ada, "work-table", "agent-request-items-triage")
        wait_for(lambda: backend.call("/rest/v1/agent_requests?select=kind,context,session_id"), PATIENCE,
                 "the triage request at the stand-in")
        sent = backend.call("/rest/v1/agent_requests?select=kind,context,session_id")
        assert len(sent) == 1 and sent[0]["kind"] == "triage", sent
        assert sorted(sent[0]["context"]["item_ids"]) == sorted(ids[n] for n in (1, 2, 3)), sent

        # 2. Priority High for the three, in one bulk write.
        since = chat.now_ms()
        click_key(ada, "work-table", "work-table-bulk-edit")
        click_key(ada, "work-table-bulk-menu", "work-table-bulk-field-priority", since)
        wait_for(lambda: "work-table-picker-priority-high" in (ada.keys.latest("work-item-picker", since) or {}), PATIENCE,
                 "the priority picker")
        ada.click(*centre(ada.keys.latest("work-item-picker", since)["work-table-picker-priority-high"]))
        wait_for(lambda: all(items(backend)[n]["priority"] == "high" for n in (1, 2, 3)), PATIENCE,
                 "ENG-1, ENG-2 and ENG-3 High at the stand-in")
        assert items(backend)[4]["priority"] != "high"
        ada.shot("3_bulk_priority")

        # 3. ENG-4's due date in its cell: the picker opens on today.
        scroll_to(ada, "work-table-cell-due_date-" + ids[4])
        since = chat.now_ms()
        click_cell(ada, "work-table-cell-due_date-" + ids[4], chat.now_ms() - 400)
        click_key(ada, "work-item-dialog", "work-item-date-done", since)
        today = datetime.date.today().isoformat()
        wait_for(lambda: (items(backend)[4]["due_date"] or "")[:10] == today, PATIENCE, "ENG-4 due today at the stand-in")
        ada.shot("4_due_date")

        # 4. All fields through the save dialog.
        exported = os.path.join(files, "eng-table.csv")
        since = chat.now_ms()
        click_key(ada, "work-table", "work-table-export")
        click_key(ada, "work-table-export-menu", "work-table-export-all", since)
        answer_file_dialog(ada, exported, lambda: os.path.exists(exported))
        with open(exported, "rb") as f:
            data = f.read()
        assert data.startswith(b"\xef\xbb\xbf"), data[:20]
        assert data.endswith(b"\r\n") and data.count(b"\r\n") == 13, data.count(b"\r\n")
        rows = list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))
        header = rows[0]
        assert header[:8] == ["Key", "Title", "Type", "Status", "Priority", "Assignee", "Due date", "Start date"], header
        assert header.index("Parent") < header.index("Reporter") < header.index("Created"), header
        assert header.index("Last updated") < header.index("Parent"), header
        by_key = {r[0]: r for r in rows[1:]}
        assert by_key["ENG-1"][4] == "High" and by_key["ENG-4"][6] == today, (by_key["ENG-1"], by_key["ENG-4"])
        ada.shot("5_exported")

        # 5. Offline the bulk Edit needs a connection.
        since = chat.now_ms()
        relay.cut()
        wait_for(lambda: keyed(ada, "work-table", "work-table-bulk-edit", since)
                 and not keyed(ada, "work-table", "work-table-bulk-edit", since)[4], PATIENCE, "Edit disabled offline")
        assert not keyed(ada, "work-table", "agent-request-items-triage", since)[4], "triage offline"
        ada.shot("6_offline")
        since = chat.now_ms()
        relay.restore()
        # One read per look: two reads a moment apart can see two different traces.
        wait_for(lambda: (keyed(ada, "work-table", "work-table-bulk-edit", since) or [0] * 6)[4], PATIENCE, "Edit online again")

        # 6. The calendar: ENG-5 from the unscheduled list onto a day.
        open_tab(ada, "calendar")
        wait_settled(ada)
        # Below 1000 px the list floats, closed at first: the toolbar's count opens it.
        opened = chat.now_ms()
        click_key(ada, "work-calendar", "work-calendar-unscheduled-button")
        # A day of the month shown with room in its cell, whatever today is and however many
        # weeks its month spans.
        wait_for(lambda: "work-calendar-unscheduled-" + ids[5] in calendar_cells(ada, opened)
                 and days_with_room(ada, backend, opened), PATIENCE, "the unscheduled list and a day with room")
        due5 = days_with_room(ada, backend, opened)[0]
        soon = due5.isoformat()
        since = chat.now_ms()
        drag_onto_day(ada, ids[5], soon)
        wait_for(lambda: (items(backend)[5]["due_date"] or "")[:10] == soon, PATIENCE, "ENG-5 due at the stand-in")
        shown_on_day(ada, ids[5], due5, since, "ENG-5 on the calendar")
        ada.shot("7_calendar")

        # 7. Offline, ENG-7 onto a day: it shows at once and reaches the stand-in after reconnecting.
        cut = chat.now_ms()
        projects.cut_off(ada, relay)
        shown = projects.strip_shown(ada, cut)
        if shown:
            # The offline strip moves the tab down: point at the calendar once it followed.
            wait_settled(ada, shown)
        # The strip takes height from every cell: a day with room is read again under it.
        since = shown or 0
        wait_for(lambda: [d for d in days_with_room(ada, backend, since) if d != due5], PATIENCE, "a second day with room")
        other = next(d for d in days_with_room(ada, backend, since) if d != due5)
        later = other.isoformat()
        since = chat.now_ms()
        drag_onto_day(ada, ids[7], later)
        shown_on_day(ada, ids[7], other, since, "ENG-7 on the calendar offline")
        ada.shot("8_calendar_offline")
        assert not items(backend)[7]["due_date"], "nothing reached the stand-in while offline"
        restored = chat.now_ms()
        relay.restore()
        wait_for(lambda: (items(backend)[7]["due_date"] or "")[:10] == later, PATIENCE,
                 "ENG-7 due at the stand-in after reconnecting")

        # 8. The week: switch with the segment, page to ENG-5's week, stretch ENG-5 over a second day.
        # The strip goes a while after the queued write went out: point only once the tab moved back.
        wait_for(lambda: projects.strip_gone(ada, restored), PATIENCE, "the offline strip gone")
        wait_settled(ada, projects.strip_gone(ada, restored))
        since = chat.now_ms()
        # A click that lands while the calendar is still being laid out can be lost.
        retrying(lambda: click_key(ada, "work-calendar", "work-calendar-view-week"),
                 lambda: "work-calendar-week-number" in calendar_cells(ada, since), "the week view", 60)
        tile = "work-calendar-entry-item:" + ids[5]
        for _ in range(6):
            grid = calendar_cells(ada, chat.now_ms() - 500)
            if tile in grid:
                break
            shown_days = [d for d in (iso_day(k, "work-calendar-day-") for k in grid) if d]
            # Towards ENG-5's day from the week shown (before or after today, as the day with room was).
            later_page = not shown_days or max(shown_days) < due5
            since = chat.now_ms()
            click_key(ada, "work-calendar", "work-calendar-next" if later_page else "work-calendar-previous")
            wait_for(lambda: calendar_cells(ada, since), PATIENCE, "the next page painted")
        seen = {}

        def in_week():
            # Kept from the same read that found it: a later read may see no trace that recent.
            cells = calendar_cells(ada, chat.now_ms() - 500)
            if tile in cells:
                seen.update(cells)
            return tile in cells
        wait_for(in_week, PATIENCE, "ENG-5 in the week")
        shown = seen
        due = datetime.date.fromisoformat(soon)
        after = (due + datetime.timedelta(days=1)).isoformat()
        before = (due - datetime.timedelta(days=1)).isoformat()
        end = "work-calendar-day-" + after in shown
        want = (soon, after) if end else (before, soon)
        ada.shot("9_week")

        def stretch():
            # From the newest places: the week paged in may be laid out again once its rows are read.
            cells = calendar_cells(ada) or shown
            x, y, w, h = (cells.get(tile) or shown[tile])[:4]
            onto = cells.get("work-calendar-day-" + (after if end else before)) or shown["work-calendar-day-" + (after if end else before)]
            grip = (x + w - 3, y + h // 2) if end else (x + 2, y + h // 2)
            drag(ada, grip, (centre(onto)[0], grip[1]))
        stretch()
        # A drag that began while the page was still being laid out is lost: made again, from the
        # same edge (a stretch already made takes the same two days again).
        retrying(stretch, lambda: ((items(backend)[5]["start_date"] or "")[:10], (items(backend)[5]["due_date"] or "")[:10]) == want,
                 "ENG-5 stretched to %s..%s at the stand-in" % want, PATIENCE, every=20, clicked_at=time.time())
        ada.shot("10_week_stretched")

        # 8b. A day's header in the week opens its day as a sheet from the bottom, wide as the
        # window is; dragging its rows up grows the sheet with them, and Escape closes it.
        since = chat.now_ms()
        label = "work-calendar-date-" + soon
        wait_for(lambda: label in calendar_cells(ada), PATIENCE, "the day's header in the week")
        ada.click(*centre(calendar_cells(ada)[label]))
        row = "work-calendar-day-item-" + ids[5]
        wait_for(lambda: row in (ada.keys.latest("work-calendar-day", since) or {}), PATIENCE, "ENG-5 in the day's sheet")
        day = ada.keys.latest("work-calendar-day", since)
        assert "work-calendar-day-new" in day, "a wide window's day sheet can add an item: %r" % day
        ada.shot("10b_day_sheet")
        x, y = centre(day[row])
        grown = chat.now_ms()
        drag(ada, (x, y), (x, y - 150))
        wait_for(lambda: (ada.keys.latest("work-calendar-day", grown) or {}).get(row, [0, y])[1] <= y - 120, PATIENCE,
                 "the sheet grown with its rows")
        ada.shot("10c_day_sheet_grown")
        ada.xdo("key", "Escape")

        # 9. Phone-wide: the unscheduled list is a sheet; its date button schedules an item.
        since = chat.now_ms()
        ada.xdo("windowsize", ada.main_window(), 700, SIZE[1])
        # Once the tab is laid out in the narrow window, Escape closes whatever the resize left
        # open (the focus that lands in the top search no longer opens its suggestions).
        wait_for(lambda: sum((keyed(ada, "shell", "channel-tab-body", since) or [0, 0, SIZE[0]])[0:3:2]) <= 700,
                 PATIENCE, "the tab laid out in the narrow window")
        ada.xdo("key", "Escape")
        retrying(lambda: click_key(ada, "work-calendar", "work-calendar-unscheduled-button", since),
                 lambda: ada.keys.latest("work-calendar-unscheduled-sheet", since), "the unscheduled sheet", 60)
        sheet = ada.keys.latest("work-calendar-unscheduled-sheet", since)
        buttons = sorted(k for k in sheet if k.startswith("work-calendar-set-due-"))
        assert buttons, "the sheet's rows have date buttons: %r" % sheet
        ada.shot("11_phone_sheet")
        picked = buttons[0][len("work-calendar-set-due-"):]
        number = next(n for n, i in ids.items() if i == picked)
        before = ada.windows()
        opened = chat.now_ms()
        # Today as the picker opens and once it has closed: a day that turns in between (a run
        # across midnight) leaves either.
        days = {project_today(backend).isoformat()}
        retrying(lambda: ada.click(*centre(sheet[buttons[0]])),
                 lambda: keyed(ada, "work-date-picker", "work-create-date-done", opened), "the date picker", 60)
        # The picker opens on the calendar's today; its OK takes it.
        retrying(lambda: click_key(ada, "work-date-picker", "work-create-date-done", opened),
                 lambda: not (ada.windows() - before), "the date picker to close", 60, every=15)
        days.add(project_today(backend).isoformat())
        wait_for(lambda: (items(backend)[number]["due_date"] or "")[:10] in days, PATIENCE,
                 "ENG-%d due today (%s) at the stand-in" % (number, " or ".join(sorted(days))))
        ada.shot("12_phone_scheduled")
        print("table e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "table")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
