#!/usr/bin/env python3
"""Sprints and reports of a Scrum project: the real `vantery` against the standalone stand-in
with the demo world (project MOB on #mobile with its sprints 1 (completed), 2 (active) and 3
(planned) and releases 2.3.0 (released) and 2.5.0; Ada administers it).

On her first visit the Sprints tab shows the demo's active sprint with its items; Ada completes
it, its open items going to the next sprint. She creates a sprint; three items are planned into it
at the backend. She starts it from its detail (the start dialog), a night passes on the
stand-in, and the Reports tab draws the sprint's burndown with the night's figures, without Refresh. Back on Sprints she completes it with
the open items going to the backlog and reads the summary. On release 2.5.0 she filters the
items to hers through the filter editor and resets the view from the saved views. With her connection cut, the next
sprint's "Start sprint" is disabled and says "Needs a connection". Ben, a member, watches the
release change and has no release menu; Ada opens the generated notes in #mobile's docs.

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE).

    planning_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import report_ms, retrying, wait_for  # noqa: E402

# The notes open in the page view, which runs a web engine without a GPU; as root the app itself
# starts the engine without its sandbox.
os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
MOB = "f0000000-0000-4000-8001-000000000001"
ITEMS = ["f9900000-0000-4000-8001-%012d" % n for n in (1, 2, 3)]  # done 3, started 5, to do 2
# The demo's sprints and release 2.5.0 (MOB-9 to MOB-12; MOB-9 and MOB-12 are Ada's).
SPRINT_1, SPRINT_2, SPRINT_3 = ("f7200000-0000-4000-8001-%012d" % n for n in (1, 2, 3))
RELEASE_25 = "f7000000-0000-4000-8001-000000000002"
MOB_ITEM = "f9900000-0000-4000-8001-%012d"
PATIENCE = 120


class PlanningBackend(Backend):
    """The stand-in, keeping its service key for the night it is told to take."""

    def __init__(self, server_bin, home):
        seed_path = os.path.join(home, "seed.json")
        with open(seed_path, "w") as f:
            json.dump(chat.seed(), f)
        self.log = os.path.join(home, "requests.log")
        self.proc = subprocess.Popen([server_bin, seed_path], stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, VANTERY_STAND_IN_REQUEST_LOG=self.log))
        ready = json.loads(self.proc.stdout.readline())
        self.url, self.port, self.service_key = ready["url"], ready["port"], ready["service_key"]
        self.token = None

    def night(self):
        request = urllib.request.Request(self.url + "/stand-in/night", data=b"{}", method="POST",
                                         headers={"apikey": self.service_key, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            assert reply.status == 204, reply.status

    def patch(self, path, body):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), method="PATCH",
                                         headers={"apikey": chat.ANON_KEY, "Authorization": "Bearer " + self.token,
                                                  "Content-Type": "application/json", "Prefer": "return=representation"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read() or b"null")

    def sprints(self):
        return self.call("/rest/v1/sprints?select=id,name,state,number&project_id=eq." + MOB)

    def sprint(self, sprint_id):
        return self.call("/rest/v1/sprints?select=id,name,state,number&id=eq." + sprint_id)[0]

    def new_sprints(self):
        """The sprints the journey made, oldest first."""
        return sorted((s for s in self.sprints() if s["id"] not in (SPRINT_1, SPRINT_2, SPRINT_3)),
                      key=lambda s: s["number"])


def keyed(app, what, key, since=0):
    found = app.keys.latest(what, since) or {}
    return found.get(key)


def click_key(app, what, key, since=0, enabled=True):
    wait_for(lambda: keyed(app, what, key, since) and (not enabled or keyed(app, what, key, since)[4]), PATIENCE,
             "%s (%s)" % (key, what))
    app.click(*centre(keyed(app, what, key, since)))
    # A toast under a resting pointer never goes away: park it on the empty channel list.
    app.xdo("mousemove", "200", "700")


def click_until(app, what, key, done, what_done):
    """Clicks `key` until `done()`: the first click after a dialog closed may only bring the
    window forward. A loaded machine can take a while to show what a click opens, and a second
    click would close it again: clicked again only after 15 s without it."""
    retrying(lambda: click_key(app, what, key), done, what_done, PATIENCE, every=15)


def open_tab(app, tab):
    wait_for(lambda: tab in tabs_of(app), PATIENCE, "the %s tab" % tab)
    # A click just after a dialog closed may only bring the window forward.
    projects.select_tab(app, tab, every=5)


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-planning-")
    backend = PlanningBackend(server_bin, home)
    backend.sign_in(ADA)
    relay = Relay(backend.port)
    apps = []
    App.prefix = "planning"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        for app in apps:
            app.keys = Keys(app)
            app.sign_in()
            open_channel(app, "mobile")
        # Ben, a member, watches the releases.
        open_tab(ben, "releases")

        # 0. First visit: the demo's sprints, the active one in detail with its items.
        since = chat.now_ms()
        open_tab(ada, "sprints")
        wait_for(lambda: all("planning-sprint-" + s in (ada.keys.latest("planning-sprint-rows", since) or {})
                             for s in (SPRINT_1, SPRINT_2, SPRINT_3)), PATIENCE, "the demo's three sprints")
        wait_for(lambda: (keyed(ada, "planning-sprints", "planning-sprint-name", since) or [""] * 6)[5] == "Sprint 2",
                 PATIENCE, "the active Sprint 2 in detail")
        wait_for(lambda: all("planning-item-" + MOB_ITEM % n in (ada.keys.latest("planning-item-rows", since) or {})
                             for n in (9, 10, 11)), PATIENCE, "Sprint 2's items")
        assert keyed(ada, "planning-sprints", "planning-sprint-complete", since), "the active sprint can be completed"
        wait_for(readable(ada.display.settled), PATIENCE, "the tab to settle")
        ada.shot("0_first_run")
        # She completes it; its two open items go to the next sprint.
        since = chat.now_ms()
        click_key(ada, "planning-sprints", "planning-sprint-complete")
        click_key(ada, "planning-dialog", "planning-carry-next", since)
        click_key(ada, "planning-dialog", "planning-complete-submit", since)
        wait_for(lambda: keyed(ada, "planning-dialog", "planning-summary-carried", since), PATIENCE, "the summary")
        carried = keyed(ada, "planning-dialog", "planning-summary-carried", since)
        assert carried[5] == "2 open items moved to \u2068Sprint 3\u2069.", carried
        click_key(ada, "planning-dialog", "planning-summary-close", since)
        wait_for(lambda: backend.sprint(SPRINT_2)["state"] == "completed", 30, "Sprint 2 completed at the stand-in")
        moved = backend.call("/rest/v1/work_items?select=number&sprint_id=eq." + SPRINT_3)
        assert sorted(i["number"] for i in moved) == [9, 11, 12], moved

        # 1. Ada creates a sprint.
        click_key(ada, "planning-sprints", "planning-sprint-create")
        wait_for(lambda: backend.new_sprints(), 30, "the sprint at the stand-in")
        sprint = backend.new_sprints()[0]
        for item in ITEMS:
            backend.patch("/rest/v1/work_items?id=eq." + item, {"sprint_id": sprint["id"]})
        wait_for(lambda: "planning-sprint-" + sprint["id"] in (ada.keys.latest("planning-sprint-rows") or {}),
                 PATIENCE, "the new sprint in the list")
        wait_for(readable(ada.display.settled), PATIENCE, "the tab to settle")
        ada.shot("1_created")

        # 2. She starts it from its detail.
        since = chat.now_ms()
        click_key(ada, "planning-sprints", "planning-sprint-start")
        click_key(ada, "planning-dialog", "planning-start-submit", since)
        wait_for(lambda: backend.sprint(sprint["id"])["state"] == "active", 30, "the sprint active at the stand-in")
        wait_for(lambda: keyed(ada, "planning-sprints", "planning-sprint-complete", since), PATIENCE,
                 "Complete sprint in the detail")

        # 3. A night passes; Reports draws the burndown.
        backend.night()
        since = chat.now_ms()
        open_tab(ada, "reports")
        # The report was fetched for the Sprints tab when the sprint started: the Reports tab asks
        # again by itself and draws the night's figures, no Refresh pressed.
        wait_for(lambda: keyed(ada, "planning-reports", "planning-chart-burndown", since)
                 and keyed(ada, "planning-reports", "planning-burndown-remaining-value", since), PATIENCE,
                 "the burndown chart with the night's remaining work")
        remaining = keyed(ada, "planning-reports", "planning-burndown-remaining-value", since)
        assert remaining[5] == "7 pts", "7 pts remain: %r" % (remaining,)
        committed = keyed(ada, "planning-reports", "planning-burndown-committed-value", since)
        assert committed and committed[5] == "10 pts", "committed 10 pts: %r" % (committed,)
        wait_for(readable(ada.display.settled), PATIENCE, "the reports to settle")
        ada.shot("2_burndown")

        # 4. She completes the sprint to the backlog and reads the summary.
        since = chat.now_ms()
        open_tab(ada, "sprints")
        click_key(ada, "planning-sprints", "planning-sprint-complete", since)
        click_key(ada, "planning-dialog", "planning-carry-backlog", since)
        click_key(ada, "planning-dialog", "planning-complete-submit", since)
        wait_for(lambda: keyed(ada, "planning-dialog", "planning-summary-carried", since), PATIENCE, "the summary")
        carried = keyed(ada, "planning-dialog", "planning-summary-carried", since)
        assert carried[5] == "2 open items went back to the backlog.", carried
        ada.shot("3_summary")
        click_key(ada, "planning-dialog", "planning-summary-close", since)
        wait_for(lambda: backend.sprint(sprint["id"])["state"] == "completed", 30, "the sprint completed at the stand-in")

        # 5. Releases. The page of 2.5.0 (the nearest target) lists its four items; through the
        # filter editor she keeps her own, and the saved views' reset brings all back.
        since = chat.now_ms()
        open_tab(ada, "releases")
        bar = "planning-release-view-" + RELEASE_25
        four = ["planning-item-" + MOB_ITEM % n for n in (9, 10, 11, 12)]
        wait_for(lambda: sorted(ada.keys.latest("planning-item-rows", since) or {}) == four, PATIENCE,
                 "2.5.0's four items")
        # The items are below the burn-up: the wheel brings the bar into view.
        def bar_shown():
            found = keyed(ada, "planning-releases", bar + "-filter")
            return found and 0 < found[1] and found[1] + found[3] < 780
        def press_filter():
            # The burn-up painting late moves the bar down again: brought into view before each press.
            for _ in range(12):
                if bar_shown():
                    break
                ada.xdo("mousemove", "960", "500", "click", "5")
                try:
                    wait_for(bar_shown, 2, "the view bar in view")
                except AssertionError:
                    pass
            click_key(ada, "planning-releases", bar + "-filter")
        since = chat.now_ms()
        retrying(press_filter, lambda: keyed(ada, "work-filter", "work-filter-assignee-me", since), "the filter editor",
                 PATIENCE, every=15)
        click_key(ada, "work-filter", "work-filter-assignee-me", since)
        click_key(ada, "work-filter", "work-filter-apply", since)
        mine = ["planning-item-" + MOB_ITEM % n for n in (9, 12)]
        wait_for(lambda: sorted(ada.keys.latest("planning-item-rows", since) or {}) == mine, PATIENCE,
                 "only Ada's items of 2.5.0")
        wait_for(lambda: (keyed(ada, "planning-releases", bar + "-filter", since) or [""] * 6)[5] == "Filter · 1",
                 PATIENCE, "the filter button counting one condition")
        wait_for(readable(ada.display.settled), PATIENCE, "the page to settle")
        ada.shot("5_release_filtered")
        since = chat.now_ms()
        if keyed(ada, "planning-releases", bar + "-views"):
            click_until(ada, "planning-releases", bar + "-views",
                        lambda: keyed(ada, "planning-menu", bar + "-reset-view", since), "the saved views menu")
        else:
            # Narrower than 640 the view bar is compact: its menus are submenus of View options.
            click_until(ada, "planning-releases", bar + "-options",
                        lambda: keyed(ada, "planning-menu", bar + "-views", since), "the view options")
            click_key(ada, "planning-menu", bar + "-views", since)
            wait_for(lambda: keyed(ada, "planning-menu", bar + "-reset-view", since), 30, "the saved views submenu")
        click_key(ada, "planning-menu", bar + "-reset-view", since)
        wait_for(lambda: sorted(ada.keys.latest("planning-item-rows", since) or {}) == four, PATIENCE,
                 "all of 2.5.0's items again")

        # She creates 2.4.0, releases it and generates its notes (the stand-in holds the page).
        since = chat.now_ms()
        click_until(ada, "planning-releases", "planning-release-create",
                    lambda: keyed(ada, "planning-dialog", "planning-release-name", since), "the new release form")
        click_key(ada, "planning-dialog", "planning-release-name", since)
        ada.type("2.4.0")
        click_key(ada, "planning-dialog", "planning-release-create-submit", since)
        made = "/rest/v1/releases?select=id,name,status&name=eq.2.4.0&project_id=eq." + MOB
        wait_for(lambda: backend.call(made), 30, "the release at the stand-in")
        release = backend.call(made)[0]
        assert release["name"] == "2.4.0", release
        # Ben's page shows 2.5.0 first: he picks 2.4.0.
        tile = "planning-release-" + release["id"]
        wait_for(lambda: keyed(ben, "planning-release-rows", tile), PATIENCE, "2.4.0 in Ben's list")
        for _ in range(4):
            ben.click(*centre(keyed(ben, "planning-release-rows", tile)))
            try:
                wait_for(lambda: (keyed(ben, "planning-releases", "planning-release-name-text") or [""] * 6)[5]
                         == "2.4.0", 6, "2.4.0 on Ben's page")
                break
            except AssertionError:
                pass
        else:
            raise AssertionError("Ben's page never showed 2.4.0")
        since = chat.now_ms()
        click_until(ada, "planning-releases", "planning-release-release",
                    lambda: keyed(ada, "planning-dialog", "planning-release-submit", since), "the release dialog")
        click_key(ada, "planning-dialog", "planning-release-submit", since)
        wait_for(lambda: backend.call("/rest/v1/releases?select=status&id=eq." + release["id"])[0]["status"] == "released",
                 30, "the release released at the stand-in")
        # When the stand-in took the call: Ben's wait starts there.
        released_ms = backend.requests(since, "POST", "/rest/v1/rpc/release_version")[-1][0]

        def released_at_ben(keys):
            return (keys.get("planning-release-name-text", [""] * 6)[5] == "2.4.0"
                    and keys.get("planning-release-state", [""] * 6)[5].startswith("Released"))
        wait_for(lambda: released_at_ben(ben.keys.latest("planning-releases", released_ms - 1000) or {}), 30,
                 "the release shown as released at Ben's")
        seen = [ms for ms, keys in ben.keys.lines("planning-releases")
                if ms >= released_ms - 1000 and released_at_ben(keys)][0]
        print("planning e2e: Ben saw the release change %d ms after the stand-in had it" % (seen - released_ms))
        # A release broadcast asks Ben's feed for a pull within its 2 s window; the pull and the
        # repaint follow (a second, on an idle machine).
        report_ms("the release change at Ben's after the stand-in had it", seen - released_ms, 3000)
        assert "planning-release-menu" not in (ben.keys.latest("planning-releases") or {}), "Ben has no release menu"
        assert "planning-release-notes" in (ben.keys.latest("planning-releases") or {}), "Ben may write notes"
        ben.shot("5_released_at_ben")
        since = chat.now_ms()
        click_until(ada, "planning-releases", "planning-release-notes",
                    lambda: backend.requests(since, "POST", "/rest/v1/rpc/generate_release_notes"), "the notes request")
        wait_for(lambda: backend.call("/rest/v1/releases?select=notes_page_id&id=eq." + release["id"])[0]["notes_page_id"],
                 30, "the release notes page at the stand-in")
        page_id = backend.call("/rest/v1/releases?select=notes_page_id&id=eq." + release["id"])[0]["notes_page_id"]
        channel = backend.call("/rest/v1/projects?select=channel_id&id=eq." + MOB)[0]["channel_id"]
        page = backend.call("/rest/v1/pages?select=conversation_id,title&id=eq." + page_id)
        assert page and page[0]["conversation_id"] == channel, "the notes are a page of #mobile's docs: %r" % page
        # The page reaches the device: the release page offers to open it.
        wait_for(lambda: keyed(ada, "planning-releases", "planning-release-notes-open"), PATIENCE,
                 "Open release notes on the release page")
        ada.shot("4_released")
        # The notes open in #mobile's docs.
        since = chat.now_ms()
        click_until(ada, "planning-releases", "planning-release-notes-open",
                    lambda: (keyed(ada, "shell", "channel-tab-docs", since) or [0] * 5)[4], "the notes in Docs")
        ada.shot("5_notes_page")

        # 6. Offline, the next sprint cannot be started.
        open_tab(ada, "sprints")
        for _ in range(4):
            since = chat.now_ms()
            # The first click after a dialog closed may only bring the window forward.
            click_key(ada, "planning-sprints", "planning-sprint-create")
            try:
                wait_for(lambda: backend.requests(since, "POST", "/rest/v1/sprints"), 5, "the create request")
                break
            except AssertionError:
                pass
        wait_for(lambda: len(backend.new_sprints()) == 2, 30, "a second sprint")
        wait_for(lambda: keyed(ada, "planning-sprints", "planning-sprint-start", since), PATIENCE,
                 "Start sprint on the new sprint")
        since = chat.now_ms()
        relay.cut()
        wait_for(lambda: keyed(ada, "planning-sprints", "planning-sprint-start", since)
                 and not keyed(ada, "planning-sprints", "planning-sprint-start", since)[4], PATIENCE,
                 "Start sprint disabled offline")
        wait_for(lambda: (keyed(ada, "planning-sprint-action-hint", "planning-sprint-start", since) or [""] * 6)[5]
                 == "Needs a connection", PATIENCE, "Start sprint saying \"Needs a connection\" offline")
        ada.shot("4_offline")
        relay.restore()
        print("planning e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "planning")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
