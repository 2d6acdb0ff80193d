#!/usr/bin/env python3
"""Two people's working hours: two real `vantery` processes, Ada's in Europe/Berlin and Ben's in
America/New_York, each on its own X display, against one standalone stand-in backend.

Ada opens the Schedule from the rail and adds Monday to Friday, 09:00 to 17:00 (and today's
weekday, when today is a weekend, so that today has a shift); the dialog offers her device's zone.
Ben's week shows her shifts at his own hours, and their details name her zone. Ada, offline, adds
a day off for today: it is pending, then synced once she is back, and Ben's calendar drops her
shift of that day. Last, with the stand-in refusing her next schedule write, Ada edits her hours:
the edit is put back and the outbox notice says why.

The calendar's tiles and the add button are read from the app's schedule trace
(VANTERY_SCHEDULE_TRACE); dialogs are read by OCR. Screenshots go to OUT_DIR at each step.

    schedule_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sign_in_e2e import GrowingFile, click_until, read_edited, wait_for  # noqa: E402
from conversation_e2e import ANON_KEY, App, Relay, readable  # noqa: E402
from settings_e2e import click, window_shot  # noqa: E402

ADA = ("ada@example.test", "ada-hours-pass", "11111111-1111-4111-8111-111111111111", "Ada Byron")
BEN = ("ben@example.test", "ben-hours-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
PATIENCE = 120
# The rail's schedule section, in a window of SIZE.
SCHEDULE_RAIL = (36, 303)
# The toolbar's next page, in a window of SIZE.
NEXT_PAGE = (146, 127)
FOLLOW_PROMPT = "Pause notifications outside working hours?"


# A shift's details are titled by its member's name, marked as a member's words on the desktop.
DETAILS = "Ada Byron (member)"

def seed():
    users = [ADA, BEN]
    tables = {
        "orgs": [{"id": ORG_ID, "name": "Harbour", "offline_max_days": 30}],
        "profiles": [{"id": u[2], "display_name": u[3]} for u in users],
        "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "hours/member/%d" % i)), "org_id": ORG_ID,
                         "user_id": u[2], "role": "owner" if i == 0 else "member", "status": "active"}
                        for i, u in enumerate(users)],
        "schedules": [],
        "holidays": [],
    }
    return {"anon_key": ANON_KEY, "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
            "tables": tables}


class Backend:
    def __init__(self, server_bin, home):
        seed_path = os.path.join(home, "seed.json")
        with open(seed_path, "w") as f:
            json.dump(seed(), f)
        self.log = os.path.join(home, "requests.log")
        self.request_lines = GrowingFile(self.log)
        self.proc = subprocess.Popen([server_bin, seed_path], stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, VANTERY_STAND_IN_REQUEST_LOG=self.log))
        ready = json.loads(self.proc.stdout.readline())
        self.url, self.port, self.service_key = ready["url"], ready["port"], ready["service_key"]

    def _send(self, path, body, headers, method=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers=dict(headers, **{"Content-Type": "application/json"}))
        with urllib.request.urlopen(request, timeout=30) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def fault(self, **fault):
        self._send("/stand-in/faults", fault, {"apikey": self.service_key})

    def rows(self, table):
        return self._send("/rest/v1/%s?select=*" % table, None,
                          {"apikey": self.service_key, "Authorization": "Bearer " + self.service_key}, "GET")

    def requests(self, method, path_start):
        """The (ms, method, path) of the logged requests of `method` whose path starts so."""
        parts = [line.split(" ", 2) for line in self.request_lines.lines()]
        return [(int(p[0]), p[1], p[2].strip()) for p in parts
                if len(p) == 3 and p[1] == method and p[2].startswith(path_start)]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class ScheduleTrace:
    """The newest painted layout of a window's calendar, and its add button."""

    def __init__(self, path):
        self.path = path
        self._file, self._generation = None, 0
        self._read, self._current, self._last, self._add = 0, [], [], None

    def _lines(self):
        # Read on from the last look (the calendar repaints often and its trace grows long); a
        # new path or a file written anew starts over.
        if self._file is None or self._file.path != self.path or self._file.generation != self._generation:
            if self._file is None or self._file.path != self.path:
                self._file = GrowingFile(self.path)
            self._generation = self._file.generation
            self._read, self._current, self._last, self._add = 0, [], [], None
        lines = self._file.lines()
        if self._file.generation != self._generation:
            return self._lines()
        return lines

    def raw(self):
        return list(self._lines())

    def _advance(self):
        lines = self._lines()
        for line in lines[self._read:]:
            parts = line.split(" ", 7)
            if len(parts) >= 3 and parts[1] == "painted":
                self._last, self._current = self._current, []
            elif len(parts) == 8 and parts[1] == "tile":
                self._current.append({"id": parts[2], "x": int(parts[3]), "y": int(parts[4]), "w": int(parts[5]),
                                      "h": int(parts[6]), "name": json.loads(parts[7])[0]})
            parts = line.split(" ")
            if len(parts) == 6 and parts[1] == "add":
                x, y, w, h = (int(v) for v in parts[2:])
                self._add = (x + w // 2, y + h // 2)
        self._read = len(lines)

    def tiles(self):
        self._advance()
        return [dict(tile) for tile in self._last]

    def add_button(self):
        self._advance()
        return self._add

    def named(self, start):
        return [t for t in self.tiles() if t["name"].startswith(start)]


def start_app(name, who, vantery, url, out, home, zone):
    os.environ["TZ"] = zone
    os.environ["VANTERY_SCHEDULE_TRACE"] = os.path.join(home, name + "-schedule.log")
    try:
        app = App(name, who, vantery, url, out, home)
    finally:
        os.environ.pop("TZ", None)
        os.environ.pop("VANTERY_SCHEDULE_TRACE", None)
    app.schedule = ScheduleTrace(os.path.join(home, name + "-schedule.log"))
    # What the OCR helpers of the settings journey read.
    app.display.out = out
    app.display.dark = False
    return app


def words(path, negate=False):
    """The words OCR reads in the picture at `path`, with their centres in it. Block mode: the
    sparse mode reads nothing inside the outlined buttons of the dialogs. Light text on a dark
    ground (a toast) is read negated."""
    tsv = read_edited(path, ["-colorspace", "Gray", "-negate" if negate else "-normalize", "-resize", "300%"],
                      ["--psm", "6", "tsv"])
    found = []
    for line in tsv.splitlines()[1:]:
        f = line.split("\t")
        if len(f) < 12 or not f[11].strip():
            continue
        left, top, width, height = (int(v) / 3 for v in f[6:10])
        found.append((f[11].strip(), int(left + width / 2), int(top + height / 2)))
    return found


def first_showing(shots, word):
    """The first of the pictures at `shots` in which OCR reads `word`, dark on light or light on
    dark, or None. A picture the same as one read before is not read again: reading one takes
    seconds of a processor, and most of a dozen seconds' pictures are alike."""
    read = set()
    for path in shots:
        with open(path, "rb") as f:
            picture = hashlib.sha256(f.read()).digest()
        if picture in read:
            continue
        read.add(picture)
        if any(word in text.lower() for text, _, _ in words(path)) or \
                any(word in text.lower() for text, _, _ in words(path, negate=True)):
            return path
    return None


def dialog_word(app, title, word, shot):
    """The screen point of the first word in the window `title` that starts with `word`, or None."""
    path = os.path.join(app.out, shot)
    place = window_shot(app.display, title, path)
    if not place:
        return None
    # The topmost match: "Sat" is a day chip before it is a date.
    found = sorted((y, x) for text, x, y in words(path) if text.lower().startswith(word.lower()))
    return (place[0] + found[0][1], place[1] + found[0][0]) if found else None


def dialog_has(app, title, word, shot):
    path = os.path.join(app.out, shot)
    if not window_shot(app.display, title, path):
        return False
    return any(word.lower() in text.lower() for text, _, _ in words(path))


def click_in_window(display, title, shot, word, app=None):
    found = [None]

    def seen():
        found[0] = dialog_word(app, title, word, shot)
        return found[0] is not None

    wait_for(readable(seen), PATIENCE, "%r in the %r window" % (word, title))
    click(display, found[0])


def open_schedule(app):
    app.shot("before_schedule")
    try:
        click_until(app, SCHEDULE_RAIL, lambda: app.schedule.add_button() is not None, "the schedule of " + app.name,
                    PATIENCE)
    except AssertionError:
        app.shot("schedule_missing")
        print("trace:", app.schedule.path, os.path.exists(app.schedule.path), app.schedule.raw()[-5:])
        raise
    app.shot("schedule_open")


def open_add(app, entry):
    wait_for(lambda: app.schedule.add_button() is not None, PATIENCE, "the add button")
    click(app.display, app.schedule.add_button())
    click_in_window(app.display, "Add", "hours_add_menu_%s.png" % app.name, entry, app=app)


def stop_all(apps, backend, home):
    for app in apps:
        app.stop()
    backend.stop()
    shutil.rmtree(home, ignore_errors=True)


def run_once():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-hours-e2e-")
    backend = Backend(server_bin, home)
    relay = Relay(backend.port)
    apps = []
    try:
        ada = start_app("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home, "Europe/Berlin")
        ben = start_app("ben", BEN, vantery, backend.url, out, home, "America/New_York")
        apps = [ada, ben]
        App.prefix = "hours"
        for app in apps:
            app.sign_in()
        for app in apps:
            open_schedule(app)

        # Ada adds her working hours; the dialog offers her device's zone.
        open_add(ada, "Working")
        wait_for(readable(lambda: dialog_has(ada, "Add working hours", "Europe/Berlin", "hours_dialog.png")),
                 PATIENCE, "the device's zone in the working-hours dialog")
        today_berlin = datetime.datetime.now(ZoneInfo("Europe/Berlin")).date()
        if today_berlin.isoweekday() >= 6:
            # The day chips sit in one row under "Days", 57 pixels apart, Sunday first in this locale.
            days = [None]
            wait_for(readable(lambda: days.__setitem__(0, dialog_word(ada, "Add working hours", "Days",
                                                                      "hours_dialog_day.png")) or days[0]),
                     PATIENCE, "the days of the dialog")
            index = today_berlin.isoweekday() % 7
            click(ada.display, (days[0][0] - 24 + 26 + index * 57, days[0][1] + 32))
        # From 08:00 to 09:00: the hour of the start field, one up.
        click_in_window(ada.display, "Add working hours", "hours_dialog_start.png", "08:00", app=ada)
        ada.xdo("key", "Up")
        ada.shot("hours_dialog")
        ada.xdo("key", "Return")
        # A new schedule offers, once, to let do-not-disturb follow the hours: not now.
        wait_for(lambda: ada.window_named(FOLLOW_PROMPT), PATIENCE, "the offer to follow the hours")
        ada.shot("hours_follow_offer")
        ada.xdo("key", "Escape")
        wait_for(lambda: not ada.window_named(FOLLOW_PROMPT), PATIENCE, "the offer to close")
        wait_for(lambda: len(backend.rows("schedules")) == 1, PATIENCE, "Ada's hours on the server")
        schedule = backend.rows("schedules")[0]
        assert schedule["time_zone"] == "Europe/Berlin", schedule
        assert schedule["start_time"].startswith("09:00") and schedule["end_time"].startswith("17:00"), schedule
        assert set(schedule["weekdays"]) >= {1, 2, 3, 4, 5, today_berlin.isoweekday()}, schedule
        wait_for(lambda: ada.schedule.named("Ada Byron, working ") and
                 not any(t["name"].endswith(", pending") for t in ada.schedule.named("Ada Byron, working ")),
                 PATIENCE, "Ada's shifts, synced")
        ada.shot("hours_saved")

        # Ben sees them at his own hours, and her zone in the details. His week (Sunday first, in
        # New York) can end before Berlin's today: on a Berlin Sunday it is still his Saturday.
        today_ben = datetime.datetime.now(ZoneInfo("America/New_York")).date()
        ben_week_start = today_ben - datetime.timedelta(days=today_ben.isoweekday() % 7)
        if today_berlin >= ben_week_start + datetime.timedelta(days=7):
            click(ben.display, NEXT_PAGE)

        def ben_shift():
            start = datetime.datetime.combine(today_berlin, datetime.time(9, 0), ZoneInfo("Europe/Berlin"))
            local = start.astimezone(ZoneInfo("America/New_York"))
            hour = local.strftime("%I:%M %p").lstrip("0")
            # ICU puts a narrow no-break space before the day period.
            names = [t for t in ben.schedule.named("Ada Byron, working ")
                     if t["name"].replace("\u202f", " ").replace("\u00a0", " ").startswith("Ada Byron, working " + hour)]
            return names
        try:
            wait_for(lambda: ben_shift(), PATIENCE, "Ada's shifts at Ben's hours")
        except AssertionError:
            print("ben's tiles:", [t["name"] for t in ben.schedule.tiles()])
            ben.shot("hours_ben_missing")
            raise
        ben.shot("hours_ben_week")
        tile = ben_shift()[0]
        click(ben.display, (tile["x"] + tile["w"] // 2, tile["y"] + min(20, tile["h"] // 2)))
        wait_for(readable(lambda: dialog_has(ben, DETAILS, "Europe/Berlin", "hours_ben_details.png")),
                 PATIENCE, "Ada's zone in Ben's details")
        ben.xdo("key", "Escape")

        # Ada, offline, takes today off: pending, then synced; Ben's calendar drops that shift.
        shift_id = "shift:%s:%s" % (schedule["id"], today_berlin.isoformat())
        wait_for(lambda: any(t["id"] == shift_id for t in ben.schedule.tiles()), PATIENCE, "today's shift at Ben's")
        relay.cut()
        open_add(ada, "Vacation")
        wait_for(readable(lambda: dialog_has(ada, "Add time off", "Name", "hours_time_off.png")), PATIENCE,
                 "the time-off dialog")
        ada.type("Dentist")
        ada.xdo("key", "Return")
        wait_for(lambda: ada.schedule.named("Ada Byron, time off: Dentist, pending"), PATIENCE,
                 "the pending day off")
        ada.shot("hours_off_pending")
        relay.restore()
        wait_for(lambda: ada.schedule.named("Ada Byron, time off: Dentist") and
                 not ada.schedule.named("Ada Byron, time off: Dentist, pending"), PATIENCE, "the day off, synced")
        wait_for(lambda: ben.schedule.named("Ada Byron, time off: Dentist") and
                 not any(t["id"] == shift_id for t in ben.schedule.tiles()), PATIENCE,
                 "Ben's calendar without Ada's shift of today")
        ben.shot("hours_ben_off")

        # The stand-in refuses her next schedule write: her edit is put back and the notice says why.
        backend.fault(method="PATCH", path="/rest/v1/schedules", status=403, code="42501", times=1)
        # Next week has her shifts (today is off).
        click(ada.display, NEXT_PAGE)
        wait_for(lambda: ada.schedule.named("Ada Byron, working "), PATIENCE, "a shift of Ada's to open")
        mine = ada.schedule.named("Ada Byron, working ")
        click(ada.display, (mine[0]["x"] + mine[0]["w"] // 2, mine[0]["y"] + min(20, mine[0]["h"] // 2)))
        click_in_window(ada.display, DETAILS, "hours_details_edit.png", "Edit", app=ada)
        wait_for(readable(lambda: dialog_has(ada, "Edit working hours", "Note", "hours_edit.png")), PATIENCE,
                 "the edit dialog")
        # Into the note field, under its label.
        note = [None]
        wait_for(readable(lambda: note.__setitem__(0, dialog_word(ada, "Edit working hours", "Note",
                                                                  "hours_edit_note.png")) or note[0]),
                 PATIENCE, "the note field")
        click(ada.display, (note[0][0] + 60, note[0][1] + 26))
        ada.type("Late start")
        wait_for(readable(lambda: dialog_has(ada, "Edit working hours", "Late", "hours_edit_typed.png")), PATIENCE,
                 "the note typed")
        ada.xdo("key", "Return")
        wait_for(lambda: not ada.window_named("Edit working hours"), PATIENCE, "the edit to be saved")
        # The toast shows for a few seconds: pictures first, reading after.
        shots = []
        end = time.time() + 12
        while time.time() < end:
            shots.append(ada.shot("hours_after_edit_%d" % len(shots)))
            time.sleep(0.3)
        seen = first_showing(shots, "longer")
        assert seen, "no picture shows the notice that the change was not saved"
        shutil.copy(seen, os.path.join(out, "hours_notice_ada.png"))
        for p in shots:
            os.remove(p)
        ada.shot("hours_refused")
        assert backend.rows("schedules")[0]["note"] is None, backend.rows("schedules")
        # The edit was sent and refused, and the app's own copy came back: the shift is neither
        # pending nor failed, and its details have no note.
        assert backend.requests("PATCH", "/rest/v1/schedules"), "the edit never reached the server"
        wait_for(lambda: ada.schedule.named("Ada Byron, working ") and
                 not any(t["name"].endswith((", pending", ", failed")) for t in ada.schedule.named("Ada Byron, working ")),
                 PATIENCE, "Ada's shifts back as the server holds them")
        mine = ada.schedule.named("Ada Byron, working ")
        click(ada.display, (mine[0]["x"] + mine[0]["w"] // 2, mine[0]["y"] + min(20, mine[0]["h"] // 2)))
        wait_for(readable(lambda: dialog_has(ada, DETAILS, "time", "hours_refused_details.png")),
                 PATIENCE, "the details of the shift put back")
        assert not dialog_has(ada, DETAILS, "Late", "hours_refused_details.png"), "the refused note is still shown"
        ada.xdo("key", "Escape")
        print("schedule journey passed")
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run_once()
