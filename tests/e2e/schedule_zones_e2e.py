#!/usr/bin/env python3
"""Shifts at their hours across clock changes and midnights: two real `vantery` processes, Ben's
in America/Los_Angeles and Ada's in Europe/Belgrade, each on its own X display, against one
standalone stand-in that holds Ben's Sunday hours, 09:00 to 17:00 in Los Angeles.

Ben pages his month view to March 2027 and opens Sunday the 14th, the day his clocks spring
forward (23 hours), then its week: the shift runs from the 9 AM line to the 5 PM line. The same on
Sunday 7 November 2027, the day they fall back (25 hours). Ada opens Sunday 7 March 2027 in
Belgrade, where the same shift is 18:00 to 02:00: her month lists it on the Sunday only, and her
week draws it to midnight on Sunday and on from midnight on Monday.

The dates are fixed; the journey pages to them from whatever month today is. The calendar's
grid, tiles and toolbar buttons are read from the app's schedule trace (VANTERY_SCHEDULE_TRACE).
Screenshots go to OUT_DIR at each step.

    schedule_zones_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import datetime
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from conversation_e2e import App  # noqa: E402
from schedule_e2e import (ADA, BEN, ORG_ID, PATIENCE, Backend, ScheduleTrace, open_schedule, seed, start_app,  # noqa: E402
                          stop_all)
from settings_e2e import click  # noqa: E402

SHIFT = "5c000000-0000-4000-8000-0000000000b1"
SPRING = datetime.date(2027, 3, 14)
FALL = datetime.date(2027, 11, 7)
PLAIN = datetime.date(2027, 3, 7)


def zones_seed():
    world = seed()
    world["tables"]["schedules"].append({
        "id": SHIFT, "org_id": ORG_ID, "user_id": BEN[2], "weekdays": [7], "start_time": "09:00",
        "end_time": "17:00", "time_zone": "America/Los_Angeles", "effective_from": "2026-11-01",
        "effective_until": None, "note": None})
    return world


class GridTrace(ScheduleTrace):
    """Each painted frame's grid (view, first day, columns, the midnight line) with its tiles."""

    def frame(self):
        grid, tiles, done = None, [], None
        for line in self.raw():
            parts = line.split(" ", 7)
            if len(parts) >= 3 and parts[1] == "grid":
                p = line.split(" ")
                grid = {"view": p[2], "first": datetime.date.fromisoformat(p[3]), "days": int(p[4]),
                        "x": int(p[5]), "y": int(p[6]), "cw": int(p[7]), "step": int(p[8]), "spans": []}
                tiles = []
            elif len(parts) == 7 and parts[1] == "span" and grid:
                grid["spans"].append({"id": parts[2], "x": int(parts[3]), "y": int(parts[4]), "w": int(parts[5]),
                                      "h": int(parts[6])})
            elif len(parts) == 8 and parts[1] == "tile":
                tiles.append({"id": parts[2], "x": int(parts[3]), "y": int(parts[4]), "w": int(parts[5]),
                              "h": int(parts[6]), "name": json.loads(parts[7])[0]})
            elif len(parts) >= 3 and parts[1] == "painted" and grid:
                done = (grid, tiles)
        return done

    def control(self, name):
        found = None
        for line in self.raw():
            p = line.split(" ")
            if len(p) == 7 and p[1] == "control" and p[2] == name:
                x, y, w, h = (int(v) for v in p[3:])
                found = (x + w // 2, y + h // 2)
        return found


def showing(app, view, day):
    f = app.schedule.frame()
    if not f or f[0]["view"] != view:
        return None
    g = f[0]
    if view == "month":
        middle = g["first"] + datetime.timedelta(days=7)
        return f if (middle.year, middle.month) == (day.year, day.month) else None
    return f if g["first"] <= day < g["first"] + datetime.timedelta(days=g["days"]) else None


def press(app, control):
    wait_for(lambda: app.schedule.control(control), PATIENCE, "the %s button of %s" % (control, app.name))
    click(app.display, app.schedule.control(control))


def open_day(app, day):
    """Month view, paged from the month it shows (today's at first) to `day`'s; the day's cell
    opens its day view, and Week its week."""
    press(app, "schedule-view-month")
    wait_for(lambda: (app.schedule.frame() or [{}])[0].get("view") == "month", PATIENCE, "the month view")
    while not showing(app, "month", day):
        middle = app.schedule.frame()[0]["first"] + datetime.timedelta(days=7)
        step = "schedule-next" if (middle.year, middle.month) < (day.year, day.month) else "schedule-previous"
        before = middle
        press(app, step)
        wait_for(lambda: app.schedule.frame()[0]["first"] + datetime.timedelta(days=7) != before, PATIENCE,
                 "the next month")
    month = showing(app, "month", day)
    app.shot("month_%s" % day.isoformat())
    g = month[0]
    index = (day - g["first"]).days
    # The cell's empty top right corner: the day number is at its left, tiles under it.
    click(app.display, (g["x"] + (index % 7 + 1) * g["cw"] - 10, g["y"] + (index // 7) * g["step"] + 8))
    wait_for(lambda: showing(app, "day", day), PATIENCE, "the day view of %s" % day)
    press(app, "schedule-view-week")
    wait_for(lambda: showing(app, "week", day), PATIENCE, "the week of %s" % day)
    return month


def tiles_on(frame, shift_day, day):
    """The painted tiles of Ben's shift of `shift_day` in the column of `day`."""
    g, tiles = frame
    col = (day - g["first"]).days
    left = g["x"] + col * g["cw"]
    return [t for t in tiles if t["id"] == "shift:%s:%s" % (SHIFT, shift_day.isoformat())
            and left <= t["x"] < left + g["cw"]]


def runs(app, shift_day, day, start_hour, end_hour, what):
    """Ben's tile of `shift_day` painted in `day`'s column, running on the grid from the
    `start_hour` line to the `end_hour` one (the part out of view too)."""
    def placed():
        f = app.schedule.frame()
        if not f or len(tiles_on(f, shift_day, day)) != 1:
            return False
        g = f[0]
        col = (day - g["first"]).days
        left = g["x"] + col * g["cw"]
        spans = [s for s in g["spans"] if s["id"] == "shift:%s:%s" % (SHIFT, shift_day.isoformat())
                 and left <= s["x"] < left + g["cw"]]
        if len(spans) != 1:
            return False
        t = spans[0]
        top = g["y"] + start_hour * g["step"]
        bottom = g["y"] + end_hour * g["step"]
        return abs(t["y"] - top) <= 2 and abs(t["y"] + t["h"] - bottom) <= 2

    try:
        wait_for(placed, PATIENCE, what)
    except AssertionError:
        app.shot("misplaced")
        print("frame:", app.schedule.frame())
        raise


def scroll(app, frame, down):
    """The wheel over the middle of the calendar, to the grid's end or its start."""
    g = frame[0]
    app.xdo("mousemove", g["x"] + g["cw"] * 3, SIZE[1] // 2 + 100)
    app.xdo("click", "--repeat", "20", "--delay", "30", 5 if down else 4)


def run_once():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-zones-e2e-")
    import schedule_e2e
    schedule_e2e.seed = zones_seed
    backend = Backend(server_bin, home)
    apps = []
    try:
        ben = start_app("ben", BEN, vantery, backend.url, out, home, "America/Los_Angeles")
        ada = start_app("ada", ADA, vantery, backend.url, out, home, "Europe/Belgrade")
        apps = [ben, ada]
        App.prefix = "zones"
        for app in apps:
            app.schedule = GridTrace(app.schedule.path)
            app.sign_in()
        for app in apps:
            open_schedule(app)

        # Ben, the day his clocks spring forward (23 hours): 9 AM to 5 PM on the hour lines.
        open_day(ben, SPRING)
        runs(ben, SPRING, SPRING, 9, 17, "the shift of 14 March 2027 from 9 to 5")
        ben.shot("spring_week")
        # And the day they fall back (25 hours).
        open_day(ben, FALL)
        runs(ben, FALL, FALL, 9, 17, "the shift of 7 November 2027 from 9 to 5")
        ben.shot("fall_week")

        # Ada, in Belgrade: 18:00 to 02:00. The month lists it on Sunday only.
        month = open_day(ada, PLAIN)
        g, tiles = month
        mine = [t for t in tiles if t["id"] == "shift:%s:%s" % (SHIFT, PLAIN.isoformat())]
        assert len(mine) == 1, mine
        sunday = (PLAIN - g["first"]).days
        column = (mine[0]["x"] - g["x"]) // g["cw"]
        row = (mine[0]["y"] - g["y"]) // g["step"]
        assert (row, column) == (sunday // 7, sunday % 7), (mine, g)
        # The week: to midnight on Sunday, then from midnight on Monday (next page when the
        # week ends on Sunday).
        scroll(ada, ada.schedule.frame(), down=True)
        runs(ada, PLAIN, PLAIN, 18, 24, "Sunday's part of the shift, 18:00 to midnight")
        ada.shot("belgrade_sunday")
        monday = PLAIN + datetime.timedelta(days=1)
        if not showing(ada, "week", monday):
            press(ada, "schedule-next")
            wait_for(lambda: showing(ada, "week", monday), PATIENCE, "the week of Monday")
        scroll(ada, ada.schedule.frame(), down=False)
        runs(ada, PLAIN, monday, 0, 2, "Monday's part of the shift, midnight to 02:00")
        ada.shot("belgrade_monday")
        print("schedule zones journey passed")
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run_once()
