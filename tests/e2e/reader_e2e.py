#!/usr/bin/env python3
"""The app as a screen reader user meets it: the real `vantery` against the standalone stand-in
with the demo world, with assistive technologies turned on, driven through AT-SPI actions.

Ada signs in and opens #general; the accessible tree of the channel names every control that
takes the focus or an action, and only one node claims the focus. The parts inside its rows are
the rows' buttons: the report's file tile read by its name and size, whose Download saves it, the
two photo tiles, the second opening the viewer at itself, and the welcome's thread line ("2
replies · Last reply …"), which opens the thread. The photo viewer's picture reads as the photo it
shows and is no Tab stop of its own. The thread line's "Thread options", pressed by a reader while
the pointer rests elsewhere, opens its menu below itself, drawn on the screen (not black) and read
under the app as a menu of named entries; "Follow thread"'s Press answers at once, closes the menu
and follows the thread, so that the menu opened again offers "Unfollow thread", which undoes it. #general's "Channel options" and a message's "Message actions" open their menus, as
do the working hours row's "More", ENG-12's "More actions" and the Docs page's "More": each is read
as a menu named after what opened it, with no unnamed node, each entry a named menu item with a Press
(or, for the row of reactions, named buttons with theirs), and Escape closes it with the focus back
where it was. #design's meeting card offers "Reply in
thread", which opens its thread, and the emoji picker reads its tabs (one selected, another
chosen by its Press) and its grids as lists of cells, one pressed into the message. The composer's
"Search GIFs" is a button whose Press opens the GIF picker, whose tiles are buttons, each with its
star as a button inside it: "Add to favorites", whose press makes the GIF a favourite ("Remove from
favorites" then); from the keyboard, Tab reaches a tile, the one focused node, Right the next, and
the context-menu key stars that tile as a right-click does, Shift+F10 again. The buttons painted on
rows are buttons inside them: #releases' pinned row holds "More actions", whose ShowMenu answers at
once and opens its menu below itself (not at the pointer), and "Jump", which marks the message in
the channel; Ben's member row holds "Actions for Ben", the Threads inbox's card "Thread options"
(each menu below its button), and the card's press opens its thread. The account pill's Press opens
its menu, read as a menu of entries, and "Settings"' Press opens the settings, where the custom
emoji row holds "Actions for :harbour:", its menu below it, and the organisation's Overview and
Members & invites pages read their fields by name; each field, holding texts that start or end
with no word ("## hello"), answers every character, word, sentence and line question a reader
moving through it asks, and the runs of text in a box. There she
presses the "Preferences" entry by its action, runs "Dark"'s Toggle (the window turns dark, and
the choice is still "Dark" after another page and back), and presses the "Language" row, whose
choice opens. On her Schedule, from the strip's Refresh, Tab goes round with one node saying it
has the focus at each stop; she opens "Add working hours", writes 10:30 into the time field
named "Start" and 18:15 into "End" as a reader types, steps Start to 11:30 by its Increase
action, and saves: the stand-in keeps 11:30 to 18:15. #design's meeting card reads "Meeting ended
· 25 min · 2 people". ENG-12, opened from the project's List, reads its title, "Status: To do" and
its Development section (a heading, each reference one link with its "Copy" menu), and the pull
request's row opens its page when pressed. Last, the pull request's address sent in the project's
chat gets a card that reads as one link (kind, repository and number, title, state) and opens the
page when pressed. The conversation's search reads its results, and the Docs tab its page tree and
the home page's text (a heading and its lines); with the keyboard on the page tree, its row is the
one focused node, and the arrows move that focus to the next row and back. Each screen is swept: no
unnamed control, one focus; the app never warns that a reader asked for a part it does not have.
In "Create a channel" Tab moves from the name to the description and on to Create, typing no tab
character, and the channel is stored with its description as typed; in a new item's form (from the
board) the priority drop-down reads by its label, and "High", chosen in its open list by the
reader's Toggle, is the priority the stand-in stores; closed, the drop-down reads "High" as its
value. On the board J takes the first card and Right the nearest card of the next column, each the
focused node. The Calendar's grid reads as its days, entries and unscheduled list, whose painted "Hide
unscheduled items" closes the list when pressed; with the keyboard on the grid its day is the
focused cell, and Right moves it to the next day; the arrows go to a day with an entry, Tab goes
into its entry, then the one focused node, and Return opens its item. ENG-12's status picker reads its current status
as the one selected row of its list. In #mobile's Backlog, Tab reaches "Complete sprint" and a
row's "Item actions, MOB-…". In the channel list Backtab from #mobile's row reaches the CHANNELS
heading's "Create a channel" (Space opens its dialog) and its sort button (Return opens its menu),
the focus back on each after. At 600 px a tab chosen from the strip's "More" through the reader
takes the focus into its view, and the top search's drop-down stays closed.

    reader_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR STAND_IN_GIFS_SERVER
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contrast  # noqa: E402
import projects_e2e as projects  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from composer_e2e import start_gifs  # noqa: E402
from conversation_e2e import App, Backend, now_ms, readable, shoot_failed, stop_all, window_geometry  # noqa: E402
from git_e2e import opened, recording_opener  # noqa: E402
from projects_e2e import Keys, open_channel  # noqa: E402
from sign_in_e2e import SIZE, brightness, click_until, focused_window, wait_for  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402
from work_item_sections_e2e import ENG, WORK_RAIL, key, open_item  # noqa: E402


ENG12_TITLE = "Check the backup restore path"
ENG12_STATUS = "To do"
PR_PAGE = "https://github.com/acme/vantery-desktop/pull/12"
PR_ROW = "#12 Check the backup restore path on start, Open, acme/vantery-desktop, ada, "
PR_CARD = ("Link preview: Pull request, acme/vantery-desktop #12, Check the backup restore path on start, Open, "
           "github.com")
# #general's rows with parts of their own: the report's file tile, the offsite's two photos, and
# the welcome's thread line.
FILE_TILE = "report.pdf, 583 B"
PHOTOS = ["Photo 1 of 2", "Photo 2 of 2"]
THREAD_LINE = "2 replies \u00b7 Last reply "
THREAD_OPTIONS = "Thread options"
# The account pill and its menu, and two of the menu's entries.
ACCOUNT_MENU = "Account and organizations"
ACCOUNT_ENTRIES = ["Settings", "Sign out"]
STATUS_GROUP = "Status"
# The thread menu's entry, by whether Ada follows the thread.
FOLLOW = {False: "Follow thread", True: "Unfollow thread"}
HANDBOOK_LINE = "How we work at Harbour: where to ask, how we plan and how we ship."
ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
# #releases' pinned message, and the thread of #general's welcome.
RELEASE_NOTE = "eeeeeeee-eeee-4eee-8eee-000000000005"
WELCOME_ROOT = "eeeeeeee-eeee-4eee-8eee-000000000001"
GENERAL_ID = "cccccccc-cccc-4ccc-8ccc-000000000001"


def stored(backend, table, query="select=*"):
    """The rows of `table` the stand-in holds, read with its service key."""
    request = urllib.request.Request(backend.url + "/rest/v1/%s?%s" % (table, query), headers={
        "apikey": backend.service_key, "Authorization": "Bearer " + backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read() or b"[]")


def schedules(backend):
    return stored(backend, "schedules")


def stored_soon(backend, table, query, what):
    """The rows of `table` that `query` selects, once the stand-in holds any."""
    found = [None]

    def held():
        found[0] = stored(backend, table, query)
        return bool(found[0])

    wait_for(held, PATIENCE, what)
    return found[0]


# Each swept screen: (screen, named controls, list rows a reader finds).
SCREENS = []


def inside_rect(inner, outer):
    """True when the rectangle `inner` (x, y, w, h) lies within `outer`."""
    return bool(inner and outer) and inner[0] >= outer[0] and inner[1] >= outer[1] and \
        inner[0] + inner[2] <= outer[0] + outer[2] and inner[1] + inner[3] <= outer[1] + outer[3]


def black_on_screen(app, box, step):
    """The share of `box` (x, y, w, h) that is black on the screen, every fourth pixel, as
    ImageMagick's import reads it (each window as it is drawn), and as xwd's read of the root
    window has it: on Xvfb that read shows an open menu black whatever the screen holds."""
    def share(path):
        picture = contrast.Picture(path)
        x, y, w, h = box
        seen = [picture.pixel(px, py) for py in range(max(0, y), min(picture.height, y + h), 4)
                for px in range(max(0, x), min(picture.width, x + w), 4)]
        return sum(1 for p in seen if max(p) < 6) / max(1, len(seen))

    path = os.path.join(app.out, "%s_%s_%s.png" % (app.prefix, step, app.name))
    subprocess.run(["import", "-window", "root", path], env=app.display.env(), check=True, capture_output=True)
    return share(path), share(app.shot(step + "_xwd"))


# Texts a reader's word and sentence questions once hung the app on: no word at the start or the end.
AWKWARD_TEXTS = ("## hello", " ada@example.test", "#general", "hello \u2014 ")


class Reader:
    """The probe, with the checks every screen gets."""

    def __init__(self, app):
        self.app = app
        self.probe = AtspiProbe(app)
        assert self.probe.run("enable").get("enabled"), "assistive technologies could not be turned on"

    def node(self, name, role=None):
        return self.probe.run("node", name, *([role] if role else []))

    def wait_node(self, name, what, role=None):
        found = [None]

        def seen():
            found[0] = self.node(name, role)
            return bool(found[0])

        wait_for(seen, PATIENCE, what)
        return found[0]

    def act(self, name, action, role=None):
        done = self.probe.run("act", name, action, *([role] if role else []))
        assert done.get("done"), "%s's %s did not run" % (name, action)

    def sweep(self, screen):
        """Every showing node of any role that takes the focus or an action has a name, no Tab
        stop offers only the focus, and at most one node has the focus."""
        found = [None]

        def clean():
            found[0] = self.probe.run("sweep")
            return not found[0]["unnamed"] and not found[0]["inert"] and len(found[0]["focused"]) <= 1

        try:
            # The tree can still be filling in right after a screen opens.
            wait_for(clean, 30, "a clean accessible tree on " + screen)
        except AssertionError:
            self.app.shot("sweep_failed_" + screen.replace(" ", "_"))
            raise AssertionError("%s: unnamed %s; inert %s; focused %s" % (
                screen, json.dumps(found[0]["unnamed"][:12]), json.dumps(found[0]["inert"][:12]),
                json.dumps(found[0]["focused"])))
        lists = self.probe.run("lists")
        SCREENS.append((screen, len(self.probe.run("showing")), sum(len(l["items"]) for l in lists)))
        print("%s: %d named controls, %d list rows, focus on %r" % (
            screen, SCREENS[-1][1], SCREENS[-1][2], [f["name"] for f in found[0]["focused"]]))

    def list_with(self, what, check=lambda items: True):
        """The first showing list with a child whose name contains `what`, once `check` holds for
        its children."""
        found = [None]

        def seen():
            for shown in self.probe.run("lists"):
                if any(what in i["name"] for i in shown["items"]) and check(shown["items"]):
                    found[0] = shown
                    return True
            return False

        wait_for(seen, PATIENCE, "a list with %r read over AT-SPI" % what)
        return found[0]

    def rows_as_drawn(self, what, trace, prefix, screen):
        """The list with `what` once a reader finds as many rows in it as the app traced drawn
        (keys of `trace` starting with `prefix`), and those rows."""

        def drawn():
            return [k for k in (self.app.keys.latest(trace) or {}) if k.startswith(prefix)]

        wait_for(drawn, PATIENCE, "the rows drawn on " + screen)
        seen = [None, None]

        def as_drawn(items):
            seen[:] = [[i["name"] for i in items if i["role"] == "list item"], drawn()]
            return len(seen[0]) == len(seen[1])

        try:
            listed = self.list_with(what, as_drawn)
        except AssertionError:
            raise AssertionError("%s: a reader finds %r, the app drew %r" % (screen, seen[0], seen[1]))
        rows = [i for i in listed["items"] if i["role"] == "list item"]
        print("%s: %d rows drawn, %d read: %r" % (screen, len(drawn()), len(rows), [r["name"] for r in rows][:4]))
        return listed, rows

    def buttons(self):
        """The names of the showing push buttons."""
        return [n["name"] for n in self.probe.run("showing") if n["role"] == "push button" and "Press" in n["actions"]]

    def press(self, name, role="push button"):
        assert self.probe.run("press", name, role).get("pressed"), "%s could not be pressed" % name

    def gone(self, name, what, role=None):
        wait_for(lambda: not self.node(name, role), PATIENCE, what)

    def menu_below(self, name, what):
        """Shows the menu of the button `name` by its ShowMenu, the pointer resting far from it: the
        call answers at once and the menu opens below the button; then closes it."""
        button = self.wait_node(name, what, "push button")
        assert "ShowMenu" in button["actions"], button
        bx, by, bw, bh = button["rect"]
        # Across the same pane, off the row's buttons: no hover bar or tooltip of another control.
        rest = (max(bx - 150, 0), by - 200 if by > 300 else by + 200)
        self.app.xdo("mousemove", str(rest[0]), str(rest[1]))
        before = self.app.windows()
        answered = self.probe.run("timed", name, "ShowMenu", "push button")
        assert answered["done"], answered
        wait_for(lambda: self.app.windows() - before, PATIENCE, "the menu of " + what)
        menu = window_geometry(self.app, next(iter(self.app.windows() - before)))
        print("%s at %r answered ShowMenu in %s ms; its menu at %r" % (name, button["rect"], answered["ms"], menu))
        mx, my, mw, mh = menu
        assert by + bh - 2 <= my <= by + bh + 12, (button["rect"], menu)
        assert mx <= bx + bw and mx + mw >= bx, (button["rect"], menu)
        self.app.shot("menu_" + name.replace(" ", "_").replace(":", ""))
        self.app.xdo("key", "Escape")
        wait_for(lambda: not (self.app.windows() - before), PATIENCE, "the menu of %s closed" % what)

    def menu_read(self, app, window, step, named=None):
        """The menu in `window` (its place on the screen), drawn and read: not black on the screen,
        and found under the app as a menu whose entries are menu items inside it, each with a name
        and a Press. Its entries' names."""
        drawn = [None]

        def not_black():
            drawn[0] = black_on_screen(app, window, step)
            return drawn[0][0] < 0.05

        wait_for(readable(not_black), PATIENCE, "the menu drawn on the screen at " + step)
        print("%s: the menu at %r is %.1f %% black on the screen (%.1f %% in xwd's read of the root)" % (
            step, list(window), drawn[0][0] * 100, drawn[0][1] * 100))
        found = [[]]

        def listed():
            found[0] = [m for m in self.probe.run("menus") if m["rect"] and inside_rect(m["rect"], window)]
            return bool(found[0]) and bool(found[0][0]["items"])

        wait_for(listed, PATIENCE, "the menu's entries read over AT-SPI at " + step)
        self.last_menu = found[0][0]["name"]
        entries = [e for e in found[0][0]["items"] if e["role"] != "separator"]
        print("%s: the menu %r reads %r" % (step, found[0][0]["name"],
                                            [(e["name"], e["role"], e["actions"]) for e in entries]))
        # Named after what opened it, not just "menu".
        if named is not None:
            assert found[0][0]["name"] == named, (found[0][0]["name"], named)
        for e in entries:
            assert e["name"] and e["role"] == "menu item", e
            assert "Press" in e["actions"] or "ShowMenu" in e["actions"] or self.holds_presses(e), e
            assert inside_rect(e["rect"], window), (e, window)
        return [e["name"] for e in entries]

    def holds_presses(self, entry):
        """Whether a menu entry without an action of its own (a row of reactions) holds named
        controls, each with a Press."""
        held = [n for n in self.probe.run("tree", entry["name"], "menu item").get("nodes", [])[1:]
                if n["rect"] and inside_rect(n["rect"], entry["rect"])]
        pressed = [n for n in held if n["actions"]]
        return bool(pressed) and all(n["name"] and "Press" in n["actions"] for n in pressed)

    def menu_swept(self, opener, what, step, named=None, action=None, key=None):
        """Opens a menu as a reader does: by the action of `opener` (a node entry; its ShowMenu, or
        its Press where it has none), or by `key` where the focus is. The menu is named after what opened it (`named`, or any name but a
        bare "menu"), holds no unnamed node but a separator, and each entry is a named menu item
        with a Press; Escape closes it and the focus is back where it was."""
        was = self.probe.run("focused")
        before = self.app.windows()
        if key:
            self.app.xdo("key", key)
        else:
            action = action or ("ShowMenu" if "ShowMenu" in opener["actions"] else "Press")
            assert action in opener["actions"], opener
            answered = self.probe.run("timed", opener["name"], action, opener["role"])
            assert answered["done"], answered
            print("%s: %s's %s answered in %s ms" % (step, what, action, answered["ms"]))
        wait_for(lambda: self.app.windows() - before, PATIENCE, "the menu of " + what)
        window = window_geometry(self.app, next(iter(self.app.windows() - before)))
        entries = self.menu_read(self.app, window, step, named)
        name = self.last_menu
        assert name and name.lower() != "menu", (what, name)
        inside = self.probe.run("tree", name, "popup menu")
        unnamed = [n for n in inside.get("nodes", [])[1:] if not n["name"] and n["role"] != "separator"]
        assert inside.get("nodes") and not unnamed, (what, unnamed or inside)
        self.app.xdo("key", "Escape")
        wait_for(lambda: not (self.app.windows() - before), PATIENCE, "the menu of %s closed" % what)
        back = [None]

        def focus_back():
            back[0] = self.probe.run("focused")
            return (back[0].get("name"), back[0].get("role")) == (was.get("name"), was.get("role"))

        try:
            wait_for(focus_back, PATIENCE, "the focus back on " + what)
        except AssertionError:
            raise AssertionError("the focus back on %s (%s); focused: %s" % (what, json.dumps(was), json.dumps(back[0])))
        print("%s: %s's menu %r reads %r; Escape closed it, the focus back on %r" % (
            step, what, name, entries, (was.get("role"), was.get("name"))))
        return entries

    def tab_to(self, name, role, what, most=12, key="Tab"):
        """Presses Tab (or `key`) until the node `name` of `role` has the focus, at most `most`
        times; the names the focus passed."""
        passed = []
        for _ in range(most):
            self.app.xdo("key", key)
            at = [None]

            def landed():
                at[0] = self.probe.run("focused")
                return bool(at[0]) and at[0] != (passed[-1] if passed else None)

            wait_for(landed, 30, "the focus to move on " + what)
            passed.append(at[0])
            if (at[0]["name"], at[0]["role"]) == (name, role):
                return [(p["role"], p["name"]) for p in passed]
        raise AssertionError("%s: Tab never reached %s %r; it passed %r" % (
            what, role, name, [(p["role"], p["name"]) for p in passed]))

    def press_in(self, listed, start):
        """Runs the Press of the list's child whose name starts with `start`."""
        item = next(i for i in listed["items"] if i["name"].startswith(start))
        assert "Press" in item["actions"], item
        assert self.probe.run("press", item["name"], item["role"]).get("pressed"), item


def run():
    vantery, server_bin, world, out, gif_bin = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    gifs = start_gifs(gif_bin)
    seeded = projects.use_demo_world(world, ADA)
    # One custom emoji of Ada's, for the custom emoji list.
    seeded["tables"]["custom_emoji"] = [{
        "id": "f3000000-0000-4000-8000-000000000001", "org_id": ORG, "name": "harbour", "animated": False,
        "still_key": None, "anim_key": None, "width": 64, "height": 64, "bytes": 100, "created_by": ADA[2],
        "created_at": "2026-01-01T00:00:00.000000+00:00", "renamed_at": None, "retired_at": None, "retired_by": None,
        "purged_at": None, "purged_by": None}]
    # Ada replied in the welcome's thread (the demo world holds her reply): she follows it.
    seeded["tables"]["thread_user_state"] = [{
        "id": "f3000000-0000-4000-8000-000000000002", "org_id": ORG, "root_id": WELCOME_ROOT, "user_id": ADA[2],
        "conversation_id": GENERAL_ID, "following": True, "follow_source": "replied", "opted_out": False,
        "last_read_at": "2026-01-07T09:40:00.000000+00:00", "unread_count": 0, "mention_count": 0}]
    home = tempfile.mkdtemp(prefix="vantery-reader-")
    record = recording_opener(home)
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "reader"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        reader = Reader(ada)

        # 1. A channel, with the focus in its composer.
        open_channel(ada, "general")
        wait_for(readable(ada.display.settled), PATIENCE, "#general to settle")
        ada.focus_composer()
        reader.sweep("the channel")
        ada.shot("1_channel")

        # 1b. The parts inside #general's rows are read as the rows' buttons: the file tile by its
        # name and size with its Download, each photo tile, the thread line as it reads. The
        # timeline is scrolled until all are drawn, and each press does what its click does.
        timeline = reader.wait_node("Messages", "the timeline over AT-SPI", "list")
        middle = (timeline["rect"][0] + timeline["rect"][2] // 2, timeline["rect"][1] + timeline["rect"][3] // 2)
        shown = [[]]

        def parts_drawn():
            shown[0] = reader.buttons()
            thread = any(n.startswith(THREAD_LINE) for n in shown[0])
            wanted = [FILE_TILE, "Download"] + PHOTOS
            if thread and all(n in shown[0] for n in wanted):
                return True
            # Up until the thread line shows, down while the photos below it do not.
            ada.xdo("mousemove", str(middle[0]), str(middle[1]))
            ada.xdo("click", "5" if thread else "4")
            return False

        try:
            wait_for(parts_drawn, PATIENCE, "the parts of #general's rows read over AT-SPI")
        except AssertionError:
            raise AssertionError("the rows' parts read: %r" % shown[0])
        print("#general's row parts read: %r" % [n for n in shown[0] if n in [FILE_TILE, "Download"] + PHOTOS
                                                   or n.startswith(THREAD_LINE)])
        assert [n for n in shown[0] if n.startswith("Photo ")] == PHOTOS, shown[0]
        reader.sweep("a channel's files, photos and thread line")
        ada.shot("1b_row_parts")
        reader.press("Download")
        reader.wait_node("Saved to Downloads", "the download's toast, from its Press")
        # A toast with an action stays while a reader is on, until dismissed.
        reader.press("Dismiss")
        reader.gone("Saved to Downloads", "the download's toast dismissed")
        reader.press(PHOTOS[1])
        wait_for(lambda: reader.node("Previous photo") and reader.node(PHOTOS[1], "filler"), PATIENCE,
                 "the viewer at the second photo, from its tile's Press")
        # The picture's area, inside the viewer, reads as the photo it shows; the keys are the
        # viewer's, so the area is no Tab stop.
        reader.sweep("the photo viewer")
        named = sorted((n for n in reader.probe.run("showing") if n["name"] == PHOTOS[1] and n["rect"]),
                       key=lambda n: n["rect"][2] * n["rect"][3])
        print("the photo viewer reads: %r" % [(n["role"], n["rect"], n["states"]) for n in named])
        assert len(named) >= 2, named
        viewer, areas = named[-1], named[:-1]
        assert all("focusable" not in a["states"] for a in areas), areas
        assert "focusable" in viewer["states"], viewer
        ada.shot("1c_photo_viewer")
        ada.xdo("key", "Escape")
        reader.gone("Previous photo", "the photo viewer closed")
        reader.press(next(n for n in reader.buttons() if n.startswith(THREAD_LINE)))
        reader.wait_node("Close thread", "the thread, from its line's Press", "push button")
        reader.press("Close thread")
        reader.gone("Close thread", "the thread closed", "push button")

        # 1d. "Thread options" pressed by a reader, the pointer resting far from it: its menu opens
        # below the button, not at the pointer.
        options = reader.wait_node(THREAD_OPTIONS, "the thread line's options over AT-SPI", "push button")
        ox, oy, ow, oh = options["rect"]
        rest = (ox - 300 if ox > 400 else ox + 300, oy - 200 if oy > 300 else oy + 200)
        ada.xdo("mousemove", str(rest[0]), str(rest[1]))
        before = ada.windows()
        reader.press(THREAD_OPTIONS)
        wait_for(lambda: ada.windows() - before, PATIENCE, "the thread menu's window, from Thread options' Press")
        menu = window_geometry(ada, next(iter(ada.windows() - before)))
        print("Thread options at %r, the pointer at %r: its menu at %r" % (options["rect"], rest, menu))
        mx, my, mw, mh = menu
        # Below the button, across under it (moved in from the screen's edge as it needs).
        assert oy + oh - 2 <= my <= oy + oh + 12, (options["rect"], menu)
        assert mx <= ox + ow and mx + mw >= ox, (options["rect"], menu)
        assert not (mx <= rest[0] <= mx + mw and my <= rest[1] <= my + mh), (rest, menu)
        ada.shot("1d_thread_options")
        # The menu is drawn on the screen and read as a menu of entries; an entry's Press answers at
        # once and does what its click does: the menu closes and the thread is followed, so that the
        # menu opened again offers to unfollow it. Pressed again, that entry leaves it as it was.
        names = reader.menu_read(ada, menu, "1d_thread_menu", THREAD_OPTIONS)
        following = FOLLOW[True] in names
        assert FOLLOW[following] in names, names
        for turn in (1, 2):
            answered = reader.probe.run("timed", FOLLOW[following], "Press", "menu item")
            assert answered.get("done"), "%r could not be pressed" % FOLLOW[following]
            print("figure: the menu entry %r answered its Press in %s ms (load %s)" % (
                FOLLOW[following], answered["ms"], open("/proc/loadavg").read().split()[0]))
            wait_for(lambda: not (ada.windows() - before), PATIENCE, "the thread menu closed by its entry's Press")
            following = not following

            def offers(wanted, step="1d_thread_menu_%d" % turn):
                # The menu opened again (a menu read before the change came through is closed).
                if not (ada.windows() - before):
                    reader.press(THREAD_OPTIONS)
                    wait_for(lambda: ada.windows() - before, PATIENCE, "the thread menu again")
                if FOLLOW[wanted] in reader.menu_read(ada, window_geometry(ada, next(iter(ada.windows() - before))),
                                                      step):
                    return True
                ada.xdo("key", "Escape")
                wait_for(lambda: not (ada.windows() - before), PATIENCE, "the thread menu closed")
                return False

            wait_for(lambda: offers(following), PATIENCE, "the thread menu offering %r" % FOLLOW[following])
        ada.xdo("key", "Escape")
        wait_for(lambda: not (ada.windows() - before), PATIENCE, "the thread menu closed")

        # Back at the end of the channel, where its last message's video card shows, so the list
        # follows what is sent to it later.
        def at_end():
            names = [n["name"] for n in reader.probe.run("showing")]
            if any("Harbour launch" in n for n in names) and "Jump to latest" not in names:
                return True
            ada.xdo("mousemove", str(middle[0]), str(middle[1]))
            ada.xdo("click", "--repeat", "5", "5")
            return False

        wait_for(at_end, PATIENCE, "#general at its last message again")

        # 1e. #general's "Channel options" and a message's "Message actions" open their menus,
        # each read as a menu of named entries, and Escape gives the focus back.
        options = reader.wait_node("Channel options", "the channel's options button", "push button")
        reader.menu_swept(options, "the channel's options", "1e_channel_options_menu", "Channel options")
        message = next((n for n in reader.probe.run("showing")
                        if n["role"] == "list item" and "Message actions" in n["actions"]), None)
        assert message, "a message row with its Message actions"
        reader.menu_swept(message, "a message", "1e_message_menu", action="Message actions")

        # 2. The channel list reads as its rows, and a row's Press opens its channel: #design,
        # whose meeting card reads as it says, not as the data behind it.
        channels = reader.list_with("design")
        assert all(i["name"] and "Press" in i["actions"] for i in channels["items"] if i["role"] == "list item"), \
            channels["items"]
        design = next(i for i in channels["items"] if "design" in i["name"])
        assert reader.probe.run("press", design["name"], design["role"]).get("pressed"), design
        card = [None]

        def card_read():
            card[0] = reader.probe.run("find", "Meeting ended")
            return bool(card[0])

        wait_for(card_read, PATIENCE, "the meeting card read over AT-SPI")
        print("the meeting card reads: %r" % card[0]["text"])
        assert card[0]["text"].startswith("Meeting ended \u00b7 25 min \u00b7 2 people"), card[0]
        assert "{" not in card[0]["text"], card[0]
        reader.sweep("a channel with a meeting card")
        # The card's "Reply in thread" is its row's button, and opens the meeting's thread.
        reader.wait_node("Reply in thread", "the meeting card's Reply in thread", "push button")
        reader.press("Reply in thread")
        reader.wait_node("Close thread", "the meeting's thread, from Reply in thread's Press", "push button")
        reader.press("Close thread")
        reader.gone("Close thread", "the meeting's thread closed", "push button")

        # 2a. "Create a channel": from the name, Tab moves on from field to field and types no tab
        # character into the description, forward Tab reaches Create, and the channel is stored
        # with the description as typed.
        reader.press("Create a channel")
        reader.wait_node("Name", "the new channel's name field over AT-SPI", "text")
        focus = [None]

        def in_name():
            focus[0] = reader.probe.run("focused")
            return (focus[0].get("name"), focus[0].get("role")) == ("Name", "text")

        try:
            wait_for(in_name, 30, "the focus in the new channel's name")
        except AssertionError:
            raise AssertionError("the focus in the new channel's name; focused: %r" % focus[0])
        ada.type("tabs-move-on")
        walked = reader.tab_to("Description (optional)", "text", "the new channel's form")
        ada.type("first")
        walked += reader.tab_to("Create", "push button", "the new channel's form")
        print("Create a channel: Tab passed %r" % walked)
        reader.sweep("the create channel dialog")
        ada.xdo("key", "space")
        made = stored_soon(backend, "conversations", "select=name,description&name=eq.tabs-move-on",
                           "the new channel stored")
        assert made[0]["description"] == "first", made
        reader.gone("Description (optional)", "the create channel dialog closed", "text")
        open_channel(ada, "design")

        # 2b. The emoji picker: its tabs named, the current one selected and another chosen by its
        # Press; each grid a list of its cells read as their emoji, one pressed into the message.
        ada.focus_composer()
        reader.press("Emoji")
        reader.wait_node("Standard", "the emoji picker's tabs", "page tab")
        tabs = {n["name"]: n for n in reader.probe.run("showing") if n["role"] == "page tab"
                and n["name"] in ("Custom", "Standard")}
        assert len(tabs) == 2 and ["selected" in t["states"] for t in tabs.values()].count(True) == 1, tabs
        other = next(name for name, t in tabs.items() if "selected" not in t["states"])
        reader.press(other, "page tab")
        wait_for(lambda: "selected" in reader.node(other, "page tab")["states"], PATIENCE,
                 "%s selected by its Press" % other)
        reader.press("Standard", "page tab")
        wait_for(lambda: "selected" in reader.node("Standard", "page tab")["states"], PATIENCE, "Standard again")
        frequent = reader.list_with("\U0001F44D", lambda items: len(items) == 8)
        print("the emoji picker's first grid reads: %r %r" % (frequent["name"], [i["name"] for i in frequent["items"]]))
        assert frequent["name"] and all(i["role"] == "push button" and "Press" in i["actions"]
                                        for i in frequent["items"]), frequent
        reader.sweep("the emoji picker")
        ada.shot("2b_emoji_picker")
        reader.press("\U0001F44D")
        wait_for(lambda: "\U0001F44D" in (reader.node("Message", "text") or {}).get("text", ""), PATIENCE,
                 "the pressed emoji in the message")
        reader.probe.run("write", "Message", "", "text")
        wait_for(lambda: not (reader.node("Message", "text") or {}).get("text"), PATIENCE, "the message cleared")
        # The picker's window has gone: the keys go to the main window again once it is clicked.
        reader.gone("Standard", "the emoji picker closed", "page tab")
        ada.focus_composer()

        # 2c. The GIF picker: each tile a button with its star a button inside it, named as the
        # message menu's entry; the star's press makes the GIF a favourite, as its click does.
        gif = reader.wait_node("Search GIFs", "the composer's GIF button", "push button")
        assert "Press" in gif["actions"], gif
        reader.act("Search GIFs", "Press", "push button")
        found = [[], []]

        def stars_in_tiles():
            found[0] = [n for n in reader.probe.run("showing") if n["name"] == "Add to favorites" and n["rect"]]
            found[1] = [i for shown in reader.probe.run("lists") for i in shown["items"]
                        if i["role"] == "push button" and i["rect"] and "Press" in i["actions"]]

            def within(star, tile):
                (sx, sy, sw, sh), (tx, ty, tw, th) = star["rect"], tile["rect"]
                return tx <= sx and sx + sw <= tx + tw and ty <= sy and sy + sh <= ty + th

            return bool(found[0]) and all(any(within(star, t) for t in found[1]) for star in found[0])

        try:
            wait_for(stars_in_tiles, PATIENCE, "the GIF tiles and their stars over AT-SPI")
        except AssertionError:
            raise AssertionError("stars %r; tiles %r" % (found[0][:3], found[1][:3]))
        print("the GIF picker reads %d tiles and %d stars, each inside its tile" % (len(found[1]), len(found[0])))
        assert all(star["role"] == "push button" and "Press" in star["actions"] for star in found[0]), found[0]
        reader.sweep("the GIF picker")
        ada.shot("2c_gif_picker")
        assert reader.probe.run("press", "Add to favorites", "push button").get("pressed")
        reader.wait_node("Remove from favorites", "the pressed star's GIF a favourite", "push button")
        # The keyboard's right-click: Tab into the grid, where its tile is the one focused node,
        # Right to the next tile, and the context-menu key stars it; Shift+F10 takes it away.
        def star_of(tile):
            """The name of the star drawn inside `tile`."""
            return next((n["name"] for n in reader.probe.run("showing") if n["name"] in
                         ("Add to favorites", "Remove from favorites") and inside_rect(n["rect"], tile["rect"])), None)

        def on_tile():
            now = reader.probe.run("focused")
            return now if now.get("role") == "push button" and any(t["rect"] == now.get("rect") for t in found[1]) \
                else None

        for _ in range(12):
            if on_tile():
                break
            before = reader.probe.run("focused")
            ada.xdo("key", "Tab")
            wait_for(lambda: reader.probe.run("focused") != before, PATIENCE, "the focus moved on by Tab")
        first_tile = on_tile()
        assert first_tile, "Tab never reached a GIF tile: %r" % reader.probe.run("focused")
        ada.xdo("key", "Right")
        tile = [None]

        def next_tile():
            tile[0] = on_tile()
            return bool(tile[0]) and tile[0]["rect"] != first_tile["rect"]

        wait_for(next_tile, PATIENCE, "the focus on the next GIF tile after Right")
        was = star_of(tile[0])
        assert was, tile[0]
        other = "Remove from favorites" if was == "Add to favorites" else "Add to favorites"
        ada.xdo("key", "Menu")
        wait_for(lambda: star_of(tile[0]) == other, PATIENCE, "the keyboard's GIF's star %r after the context-menu key"
                 % other)
        ada.shot("2c_gif_favourite_key")
        ada.xdo("key", "shift+F10")
        wait_for(lambda: star_of(tile[0]) == was, PATIENCE, "the keyboard's GIF's star %r after Shift+F10" % was)
        print("the GIF picker: Tab to %r, Right to %r, its star from the context-menu key and Shift+F10" % (
            first_tile["name"], tile[0]["name"]))
        ada.xdo("key", "Escape")
        reader.gone("Remove from favorites", "the GIF picker closed", "push button")
        ada.focus_composer()

        # 2d. The buttons painted on rows are buttons inside them. #releases' pinned list (from the
        # header's "1 pinned message"): the row's "More actions" shows its menu below itself, and
        # "Jump" marks the message in the channel.
        open_channel(ada, "releases")
        reader.wait_node("1 pinned message", "#releases' pinned messages button", "push button")
        reader.press("1 pinned message")
        pins = reader.list_with("Release 0.1 is out.")
        print("the pinned list reads: %r" % [(i["role"], i["name"]) for i in pins["items"]])
        reader.wait_node("Jump", "the pinned row's Jump", "push button")
        reader.sweep("the pinned messages")
        ada.shot("2d_pinned")
        reader.menu_below("More actions", "the pinned row")
        since = now_ms()

        def marked(ids):
            return any(line.split(" ")[-1] in ids for line in ada.trace.raw()
                       if " inview main " in line and int(line.split(" ", 1)[0]) >= since)

        reader.press("Jump")
        wait_for(lambda: marked({RELEASE_NOTE}), PATIENCE, "the pinned message marked in #releases by Jump's Press")
        # The member list (from the header's "Show members (2)"): Ben's row holds its menu.
        reader.press("Show members (2)")
        reader.wait_node("Actions for Ben", "Ben's row menu in the member list", "push button")
        reader.sweep("the member list")
        ada.shot("2d_members")
        reader.menu_below("Actions for Ben", "Ben's member row")
        reader.press("Close details")
        reader.gone("Actions for Ben", "the channel details closed", "push button")
        # The Threads inbox: the welcome's card holds "Thread options", whose menu opens below it,
        # and its press opens its thread.
        threads = reader.list_with("Threads")
        reader.press_in(threads, "Threads")
        card = reader.list_with("Welcome to Harbour")
        print("the inbox reads: %r" % [(i["role"], i["name"][:40], i["actions"]) for i in card["items"]])
        reader.wait_node(THREAD_OPTIONS, "the card's Thread options", "push button")
        reader.sweep("the threads inbox")
        ada.shot("2d_inbox")
        reader.menu_below(THREAD_OPTIONS, "the welcome's card")
        reader.press_in(card, next(i["name"] for i in card["items"] if "Welcome to Harbour" in i["name"]))
        reader.wait_node("Close thread", "the welcome's thread, from its card's Press", "push button")
        ada.shot("2d_inbox_card_opened")
        reader.press("Close thread")
        reader.gone("Close thread", "the welcome's thread closed", "push button")
        ada.focus_composer()

        # 3. Settings, from the account menu: the account pill's Press opens it, drawn on the screen
        # and read as a menu whose entries are menu items inside it; "Settings"' Press closes it and
        # opens the settings, as its click does. The sidebar's entries are buttons a reader presses.
        before = ada.windows()
        reader.press(ACCOUNT_MENU)
        wait_for(lambda: ada.windows() - before, PATIENCE, "the account menu, from the pill's Press")
        window = window_geometry(ada, next(iter(ada.windows() - before)))
        found = [None]

        def account_menu():
            menus = [m for m in reader.probe.run("menus") if m["name"] == ACCOUNT_MENU and m["role"] == "popup menu"]
            found[0] = {i["name"]: i for i in menus[0]["items"]} if menus else {}
            return all(n in found[0] for n in ACCOUNT_ENTRIES)

        wait_for(account_menu, PATIENCE, "the account menu's entries over AT-SPI")
        for name in ACCOUNT_ENTRIES:
            e = found[0][name]
            assert e["role"] == "menu item" and "Press" in e["actions"] and inside_rect(e["rect"], window), e
        black = [None]

        def drawn():
            black[0] = black_on_screen(ada, window, "3_account_menu")
            return black[0][0] < 0.05

        wait_for(readable(drawn), PATIENCE, "the account menu drawn on the screen")
        print("the account menu at %r reads %r, %.1f %% black on the screen (%.1f %% in xwd's read)" % (
            list(window), [(e["name"], e["role"]) for e in found[0].values()], black[0][0] * 100, black[0][1] * 100))
        # No node of the menu is unnamed (a separator needs no name), and each of its entries presses.
        inside = reader.probe.run("tree", ACCOUNT_MENU, "popup menu")
        unnamed = [n for n in inside.get("nodes", []) if not n["name"].strip() and n["role"] != "separator"]
        print("the account menu holds %r" % [(n["name"], n["role"], n["actions"]) for n in inside.get("nodes", [])])
        assert inside.get("nodes") and not unnamed, unnamed
        items = [n for n in inside["nodes"] if n["role"] == "menu item"]
        # You, the status, the pause, Settings and Sign out.
        assert len(items) >= 5 and all("Press" in n["actions"] for n in items), items
        # The status section is a group (a panel over AT-SPI) named after what it holds.
        groups = [n for n in inside["nodes"] if n["role"] in ("panel", "grouping")]
        assert [g["name"] for g in groups] == [STATUS_GROUP], groups
        reader.press(ACCOUNT_ENTRIES[0], "menu item")
        wait_for(lambda: not (ada.windows() - before), PATIENCE, "the account menu closed by its entry's Press")
        reader.wait_node("Preferences", "the Preferences entry in the settings sidebar", "push button")
        reader.sweep("settings")
        # 3a. The custom emoji list: the row's "Actions for :harbour:" shows its menu below itself.
        reader.act("Emoji", "Press", "push button")
        reader.wait_node("Actions for :harbour:", "the custom emoji row's menu", "push button")
        reader.sweep("the custom emoji list")
        ada.shot("3a_custom_emoji")
        reader.menu_below("Actions for :harbour:", "the custom emoji row")
        # The organisation's pages: their fields read by a name, not only a placeholder.
        for page, field in (("Overview", "A domain, like example.com"), ("Members & invites", "Search members")):
            reader.act(page, "Press", "push button")
            reader.wait_node(field, "the %s page's field by its name" % page, "text")
            reader.sweep("settings' %s" % page)
            # A reader moving by character, word, sentence and line through a one-line field holding
            # texts that start or end with no word: every question answered, none left hanging.
            before = (reader.node(field, "text") or {}).get("text") or ""
            for held in AWKWARD_TEXTS:
                assert reader.probe.run("write", field, held, "text").get("written"), "%r in %s" % (held, field)
                wait_for(lambda: (reader.node(field, "text") or {}).get("text") == held, PATIENCE,
                         "%r in the %s field" % (held, page))
                asked = reader.probe.run("pieces", field, "text")
                assert asked.get("calls") and not asked["unanswered"], "%r in %s: %r" % (held, field, asked)
                print("%s holding %r: %d reader questions, the slowest %d ms" % (field, held, asked["calls"],
                                                                                 asked["slowest_ms"]))
            reader.probe.run("write", field, before, "text")
            wait_for(lambda: (reader.node(field, "text") or {}).get("text", "") == before, PATIENCE,
                     "the %s field as it was" % page)
        reader.act("Preferences", "Press", "push button")
        reader.wait_node("Dark", "the theme choices")
        reader.sweep("preferences")
        ada.shot("2_preferences")

        # 4. "Dark"'s Toggle switches the theme, and the choice stays.
        reader.act("Dark", "Toggle")
        wait_for(readable(lambda: brightness(ada.display.pixel(SIZE[0] - 200, SIZE[1] - 120)) < 0x40), PATIENCE,
                 "the dark theme after Dark's Toggle")
        ada.shot("3_dark")
        reader.act("Notifications", "Press", "push button")
        reader.wait_node("Notifications", "the notifications page")
        reader.act("Preferences", "Press", "push button")
        wait_for(lambda: "checked" in reader.wait_node("Dark", "the theme choices again")["states"], PATIENCE,
                 "Dark still chosen after leaving the page")
        reader.act("Light", "Toggle")
        wait_for(readable(lambda: brightness(ada.display.pixel(SIZE[0] - 200, SIZE[1] - 120)) > 0xC0), PATIENCE,
                 "the light theme after Light's Toggle")

        # 5. The Language row opens its choice.
        language = reader.wait_node("Language", "the Language row", "push button")
        assert "Press" in language["actions"], language
        reader.act("Language", "Press", "push button")
        wait_for(lambda: any("Español" in n["name"] for n in reader.probe.run("showing")), PATIENCE,
                 "the language choice, with Español")
        ada.shot("4_language")
        ada.xdo("key", "Escape")
        ada.xdo("key", "Escape")

        # 6. Working hours: the field named "Start" stepped by its action.
        reader.act("Schedule", "Press")
        reader.wait_node("Add working hours", "the schedule's add button")
        reader.sweep("the schedule")
        # From the strip's Refresh, Tab round the schedule: at every stop one node says it has the focus.
        ada.xdo("windowfocus", "--sync", ada.main_window())
        reader.act("Refresh", "SetFocus", "push button")
        stops = []
        for turn in range(6):
            if turn:
                ada.xdo("key", "Tab")
            claims = [None]

            def one_claim():
                claims[0] = reader.probe.run("sweep")["focused"]
                return len(claims[0]) == 1 and (not stops or claims[0][0] != stops[-1])

            try:
                wait_for(one_claim, 30, "one focused node at the schedule's stop %d" % turn)
            except AssertionError:
                raise AssertionError("the schedule's stop %d: the focus claimed by %r" % (turn, claims[0]))
            stops.append(claims[0][0])
        print("Tab round the schedule, one focused node at each stop: %r" % [(f["role"], f["name"]) for f in stops])
        reader.act("Add working hours", "Press")
        reader.wait_node("Start", "the Start field of the working hours")
        reader.sweep("the working hours dialog")
        # A time field is a spin button a reader writes a time into by name, and steps by its
        # Increase action; what it reads back is the time, and Save keeps it.
        start = reader.node("Start", "spin button")
        assert "Increase" in start["actions"], start
        assert reader.node("End", "spin button"), "the End field has no name"
        for name, typed in (("Start", "10:30"), ("End", "18:15")):
            written = reader.probe.run("write", name, typed, "spin button")
            assert written.get("written"), "%s took no text: %r" % (name, written)
            wait_for(lambda: reader.node(name, "spin button").get("text") == typed, PATIENCE,
                     "%s to read %s" % (name, typed))
        reader.act("Start", "Increase", "spin button")
        wait_for(lambda: reader.node("Start", "spin button").get("text") == "11:30", PATIENCE,
                 "Start stepped to 11:30 by its Increase")
        ada.shot("5_working_hours")
        known = {row["id"] for row in schedules(backend)}
        reader.act("Save", "Press", "push button")
        added = []

        def saved_row():
            added[:] = [row for row in schedules(backend) if row["id"] not in known]
            return bool(added)

        wait_for(saved_row, PATIENCE, "the working hours saved")
        saved = added[0]
        print("saved working hours: %s to %s" % (saved["start_time"], saved["end_time"]))
        assert saved["start_time"].startswith("11:30") and saved["end_time"].startswith("18:15"), saved
        # A first schedule offers, once, to pause notifications outside the hours: not now.
        ada.escape()

        # 6b. The working hours row's "More" answers a reader's ShowMenu at once; its menu opens
        # after, read as a menu of entries, and Escape gives the focus back to "More".
        more = reader.wait_node("More", "the working hours row's menu button")
        assert "ShowMenu" in more["actions"], more
        reader.menu_swept(more, "the working hours row", "6b_schedule_row_menu")

        # 6c. My work reads as its rows, each with its status, and the closed group's fold; as many
        # rows as it draws. A row's Press opens its item.
        wait_for(readable(ada.display.settled), PATIENCE, "the schedule to settle")
        click_until(ada, WORK_RAIL, lambda: "work-section-myWork" in (ada.keys.latest("work-hub") or {}), "the Work hub",
                    PATIENCE)
        reader.act("My work", "Press", "page tab")

        mine, rows = reader.rows_as_drawn("Done and cancelled", "work-my-work-rows", "work-my-work-row-", "My work")
        assert all("Press" in r["actions"] and ", " in r["name"] for r in rows), rows
        fold = next((i for i in mine["items"] if i["name"].startswith("Done and cancelled")), None)
        assert fold and "Press" in fold["actions"] and "collapsed" in fold["states"], mine["items"]
        reader.sweep("my work")
        ada.shot("5b_my_work")
        since = now_ms()
        reader.press_in(mine, rows[0]["name"])
        wait_for(lambda: key(ada, "work-item-header", since), PATIENCE, "the item opened by its row's Press")
        ada.escape()

        # 6d. Projects reads as its projects with their facts; #general's Press opens its board,
        # whose cards are read as many as it draws.
        reader.act("Projects", "Press", "page tab")
        projects_list = reader.list_with("#general")
        print("Projects reads: %r" % [i["name"] for i in projects_list["items"]][:6])
        assert projects_list["name"] == "Projects", projects_list
        reader.sweep("projects")
        reader.press_in(projects_list, next(i["name"] for i in projects_list["items"]
                                            if i["role"] == "list item" and i["name"].startswith("#general")))

        board, cards = reader.rows_as_drawn("ENG-", "work-board-cards", "work-board-card-", "the board")
        assert board["name"] and all("Press" in c["actions"] for c in cards), board
        assert [i for i in board["items"] if i["role"] == "heading"], board["items"]
        reader.sweep("the board")
        ada.shot("5c_board")
        # The keyboard across the board: J takes the first card, Right the nearest card of the next
        # column, each the one node a reader hears focused.
        ada.xdo("windowfocus", "--sync", ada.main_window())
        reader.act(board["name"], "SetFocus", "list")
        card = [None]

        def on_a_card(other=None):
            card[0] = reader.probe.run("focused")
            return card[0].get("role") == "list item" and card[0].get("name", "").startswith("ENG-") and \
                (other is None or card[0]["name"] != other["name"])

        ada.xdo("key", "j")
        wait_for(on_a_card, PATIENCE, "J on the board's first card")
        first_card = card[0]
        ada.xdo("key", "Right")
        wait_for(lambda: on_a_card(first_card), PATIENCE, "Right on a card of the next column")
        print("the board with the keyboard: J on %r, Right to %r" % (first_card["name"], card[0]["name"]))

        # 6e. A choice made in a drop-down through the reader is kept: in a new item's form the
        # priority reads by its label, "High" chosen from its open list is its value, and the item
        # reaches the stand-in with it.
        reader.press("New item")
        reader.wait_node("Title", "the new item's title field over AT-SPI", "text")
        assert reader.probe.run("write", "Title", "Chosen by a reader", "text").get("written")
        reader.press(next(n for n in reader.buttons() if n.startswith("More fields")))
        chooser = reader.wait_node("Priority", "the priority drop-down read by its label", "combo box")
        print("the priority drop-down reads: %r" % chooser)
        reader.act("Priority", "ShowMenu", "combo box")
        reader.wait_node("High", "the priority's open list over AT-SPI", "list item")
        reader.act("High", "Toggle", "list item")
        reader.gone("High", "the priority's list closed by the reader's choice", "list item")
        # Closed, the drop-down reads its value beside its label.
        wait_for(lambda: reader.node("Priority", "combo box").get("text") == "High", PATIENCE,
                 "the priority drop-down read with its value")
        reader.sweep("the new item's form")
        reader.press("Create")
        made = stored_soon(backend, "work_items", "select=title,priority&title=eq.Chosen%20by%20a%20reader",
                           "the new item stored")
        assert made[0]["priority"] == "high", made
        # The toast of the new item stays while a reader is on, until dismissed.
        reader.wait_node("Dismiss", "the new item's toast", "push button")
        reader.press("Dismiss")
        reader.gone("Dismiss", "the new item's toast dismissed", "push button")

        # 6f. The Calendar's grid reads as its days, its entries and its unscheduled list, each
        # pressed as it is clicked: the list, opened from its count unless docked, closes by the
        # reader's press on its painted "Hide unscheduled items".
        reader.act("Calendar", "Press", "page tab")
        shown = [None]

        def list_or_count():
            nodes = reader.probe.run("showing")
            shown[0] = next((n for n in nodes if n["role"] == "push button" and n["name"] == "Hide unscheduled items"),
                            None) or next((n for n in nodes if n["role"] == "push button"
                                           and n["name"].startswith("Unscheduled (")), None)
            return shown[0] is not None

        wait_for(list_or_count, PATIENCE, "the calendar's unscheduled list or its count over AT-SPI")
        if shown[0]["name"] != "Hide unscheduled items":
            reader.press(shown[0]["name"])
        close = reader.wait_node("Hide unscheduled items", "the unscheduled list's close read in the grid", "push button")
        assert "Press" in close["actions"], close
        reader.sweep("the calendar")
        reader.act("Hide unscheduled items", "Press", "push button")
        reader.gone("Hide unscheduled items", "the unscheduled list closed by the reader's press", "push button")
        # The keyboard on the grid: its day is the focused cell, and Right moves it to the next.
        grids = [n for n in reader.probe.run("showing") if n["role"] == "table" and n["rect"]]
        assert grids, "the calendar's grid read as a table"
        grid = max(grids, key=lambda n: n["rect"][2] * n["rect"][3])
        day = [None]

        def on_a_day():
            day[0] = reader.probe.run("focused")
            return bool(day[0].get("name")) and day[0].get("role") != "table" and \
                inside_rect(day[0].get("rect"), grid["rect"]) and day[0]["rect"] != grid["rect"]

        # The window has the keys again (a dialog had them), and Tab goes round to the grid.
        ada.xdo("windowfocus", "--sync", ada.main_window())
        for _ in range(40):
            if on_a_day():
                break
            ada.xdo("key", "Tab")
        try:
            wait_for(on_a_day, 30, "a day of the calendar focused")
        except AssertionError:
            raise AssertionError("the focus on the calendar: %r" % day[0])
        first = day[0]["name"]
        ada.xdo("key", "Right")
        wait_for(lambda: on_a_day() and day[0]["name"] != first, PATIENCE, "Right on the next day")
        print("the calendar with the keyboard: %r, Right to %r" % (first, day[0]["name"]))
        # From a day with an entry Tab goes into its entries: the arrows to the first day of an
        # entry drawn on the grid, Tab to its entry (the one focused node), Return opens its item.
        drawn = [n for n in reader.probe.run("showing") if n["rect"] and inside_rect(n["rect"], grid["rect"])]
        days = [n for n in drawn if re.match(r"^[A-Z][a-z]{2}, [A-Z][a-z]{2} \d{1,2}, \d{4}$", n["name"])]
        entries = [n for n in drawn if n["name"].startswith("ENG-") and "Press" in n["actions"]]

        def first_day_of(entry):
            x, y = entry["rect"][0] + 6, entry["rect"][1] + entry["rect"][3] // 2
            return next((d for d in days if inside_rect([x, y, 1, 1], d["rect"])), None)

        entry = next(e for e in entries if first_day_of(e))
        names = [d["name"] for d in days]
        target = first_day_of(entry)["name"]
        steps = names.index(target) - names.index(day[0]["name"])
        for _ in range(abs(steps)):
            ada.xdo("key", "Right" if steps > 0 else "Left")
        wait_for(lambda: on_a_day() and day[0]["name"] == target, PATIENCE, "the arrows on %s" % target)
        ada.xdo("key", "Tab")
        wait_for(lambda: on_a_day() and day[0]["name"].startswith("ENG-"), PATIENCE, "Tab on an entry of %s" % target)
        reached = day[0]["name"]
        wait_for(readable(ada.display.settled), PATIENCE, "the entry's ring drawn")
        ada.shot("6f_calendar_entry")
        since = now_ms()
        ada.xdo("key", "Return")
        wait_for(lambda: key(ada, "work-item-header", since), PATIENCE, "the entry's item opened by Return")
        print("the calendar's entries with the keyboard: %d arrows to %r, Tab on %r, Return opened it" % (
            abs(steps), target, reached))
        ada.escape()

        # 7. ENG-12 opened from the List: its title, its status and its Development section are
        # read, and the pull request's row opens its page when pressed.
        open_item(ada, ENG, "ENG-12")
        title = reader.wait_node(ENG12_TITLE, "ENG-12's title over AT-SPI")
        assert title["role"] in ("push button", "heading"), title
        status = [None]

        def status_read():
            status[0] = next((n for n in reader.probe.run("showing") if n["name"].startswith("Status: ")), None)
            return status[0] is not None

        wait_for(status_read, PATIENCE, "ENG-12's status over AT-SPI")
        assert status[0]["name"] == "Status: " + ENG12_STATUS, status[0]
        assert "Press" in status[0]["actions"], status[0]
        # Its picker reads the current status as the one chosen of the list (selected, as a
        # choice among others is), named as it says, without the mark drawn beside it.
        before = ada.windows()
        reader.press(status[0]["name"])
        wait_for(lambda: ada.windows() - before, PATIENCE, "the status picker")
        statuses = reader.list_with(ENG12_STATUS)
        chosen = [i["name"] for i in statuses["items"] if "selected" in i["states"]]
        print("the status picker %r reads %r, chosen %r" % (
            statuses["name"], [i["name"] for i in statuses["items"]], chosen))
        assert statuses["name"] and chosen == [ENG12_STATUS], statuses
        ada.xdo("key", "Escape")
        wait_for(lambda: not (ada.windows() - before), PATIENCE, "the status picker closed")
        # A person's name is read as it is, without the marks that keep its direction on screen.
        assert reader.node("Assignee: Ben", "push button"), "the assignee chip, read without marks"
        development = [None]

        def development_read():
            development[0] = reader.probe.run("tree", "Development")
            names = [n["name"] for n in development[0].get("nodes", [])]
            return any(n.startswith(PR_ROW) for n in names)

        wait_for(development_read, PATIENCE, "the Development section over AT-SPI")
        nodes = development[0]["nodes"]
        print("Development reads: %r" % [(n["role"], n["name"]) for n in nodes if n["name"]])
        roles = {n["name"]: n["role"] for n in nodes}
        assert roles.get("Development") == "heading", roles
        assert roles.get("Pull requests") == "heading", roles
        rows = [n for n in nodes if n["role"] == "link"]
        assert [n for n in rows if n["name"].startswith(PR_ROW)], rows
        assert [n for n in rows if n["name"].startswith("eng-12-check-the-backup-restore-path, acme/vantery-desktop")], rows
        assert [n for n in rows if n["name"].startswith("4f1c2a9 Restore: verify the archive")], rows
        assert all("Press" in n["actions"] for n in rows), rows
        assert len([n for n in nodes if n["name"] == "Copy" and n["role"] == "push button"]) == len(rows), nodes
        reader.sweep("a work item")
        ada.shot("6_work_item")
        item_more = reader.wait_node("More actions", "the work item's menu button", "push button")
        reader.menu_swept(item_more, "the work item", "7b_work_item_menu", "More actions")
        pr_row = next(n["name"] for n in rows if n["name"].startswith(PR_ROW))
        assert reader.probe.run("press", pr_row, "link").get("pressed"), pr_row
        wait_for(lambda: PR_PAGE in opened(record), PATIENCE, "the pull request's page handed to the opener")

        # 8. The pull request's address in the project's chat: its card is one link read by what it
        # shows (kind, repository and number, title, state), and pressing it opens the page.
        ada.xdo("key", "Escape")
        wait_for(lambda: "channel-tab-chat" in (ada.keys.latest("shell") or {}), PATIENCE, "the project's chat tab")
        projects.select_tab(ada, "chat")
        wait_for(lambda: ada.trace.field("main"), PATIENCE, "the composer of the project's chat")
        ada.write([PR_PAGE], expect=PR_PAGE)
        ada.xdo("key", "Return")
        card = reader.wait_node(PR_CARD, "the pull request's card over AT-SPI", "link")
        assert "Press" in card["actions"], card
        reader.sweep("a channel with a pull request's card")
        ada.shot("7_pull_request_card")
        before = opened(record).count(PR_PAGE)
        assert reader.probe.run("press", PR_CARD, "link").get("pressed"), PR_CARD
        wait_for(lambda: opened(record).count(PR_PAGE) > before, PATIENCE, "the card's page handed to the opener")

        # 9. The conversation's search reads its results as rows under their heading, each opening
        # its message by its press, and a word nothing has as "No messages match."
        reader.act("Search in this conversation", "Press", "push button")
        wait_for(lambda: reader.node("Search in this conversation") is None or reader.probe.run("focused").get("role")
                 == "text", PATIENCE, "the search field")
        ada.type("welcome")
        results = reader.list_with("elcome")
        print("search reads: %r" % [(i["role"], i["name"]) for i in results["items"]][:4])
        assert [i for i in results["items"] if i["role"] == "heading"], results["items"]
        assert [i for i in results["items"] if i["role"] == "list item" and "Press" in i["actions"]], results["items"]
        reader.sweep("search results")
        ada.shot("8_search")
        ada.xdo("key", "ctrl+a")
        ada.type("qqzzxxnothing")
        reader.list_with("No messages match.")
        ada.xdo("key", "Escape")

        # 10. The channel's Docs tab: its tree reads as its pages and the page reader as its
        # document's text, a heading and its lines.
        reader.press("Docs", "page tab")
        handbook = [None]

        def page_read():
            handbook[0] = reader.probe.run("tree", "Page editor")
            nodes = handbook[0].get("nodes", [])
            # The document's place comes a little after its text on a busy machine.
            return any(n["name"] == HANDBOOK_LINE for n in nodes) and \
                any(n["role"] == "document web" and n["rect"] for n in nodes)

        try:
            wait_for(page_read, PATIENCE, "the home page's text read over AT-SPI")
        except AssertionError:
            raise AssertionError("the page reader reads %r" % handbook[0])
        page = handbook[0]["nodes"]
        print("the Docs tab's page reads: %r" % [(n["role"], n["name"]) for n in page if n["name"]][:8])
        document = next((n for n in page if n["role"] == "document web"), None)
        assert document and document["rect"], page
        assert [n for n in page if n["role"] == "heading" and n["name"] == "Team handbook"], page
        # The toolkit hands a tree's items to AT-SPI as table cells.
        tree = [n for n in reader.probe.run("showing") if n["role"] in ("table cell", "heading")
                and n["rect"] and n["rect"][0] < document["rect"][0]]
        print("the Docs tab's tree reads: %r" % [(n["role"], n["name"]) for n in tree])
        handbook_row = next((n for n in tree if n["role"] == "table cell" and n["name"] == "Team handbook"), None)
        assert handbook_row and "Press" in handbook_row["actions"] and "selected" in handbook_row["states"], tree
        # The keyboard on the page tree, beside the page: its row is the one node that says it
        # has the focus, and the arrows move that claim to the next row and back.
        row = handbook_row["rect"]
        ada.click(row[0] + row[2] // 2, row[1] + row[3] // 2)
        focused = [None]

        def focus_on(name):
            def on_row():
                focused[0] = reader.probe.run("sweep")["focused"]
                return len(focused[0]) == 1 and focused[0][0]["name"] == name and \
                    focused[0][0]["role"] in ("table cell", "heading") and \
                    not inside_rect(focused[0][0]["rect"], document["rect"])

            try:
                wait_for(on_row, PATIENCE, "the focus on the tree's row %r" % name)
            except AssertionError:
                raise AssertionError("the focus on the tree's row %r; focused: %s" % (name, json.dumps(focused[0])))

        focus_on("Team handbook")
        # The tree's rows top to bottom: the arrows go to the one beside the handbook.
        rows = sorted((n for n in tree if n["rect"][3] > 0), key=lambda n: n["rect"][1])
        at = next(i for i, n in enumerate(rows) if n["name"] == "Team handbook")
        there, back = ("Down", "Up") if at + 1 < len(rows) else ("Up", "Down")
        beside = rows[at + 1] if there == "Down" else rows[at - 1]
        assert beside["name"], rows
        ada.xdo("key", there)
        focus_on(beside["name"])
        ada.xdo("key", back)
        focus_on("Team handbook")
        print("the Docs tab with the keyboard on its tree: focus on %r, %s to %r and back" % (
            [(f["role"], f["name"]) for f in focused[0]], there, beside["name"]))
        reader.sweep("the Docs tab, the focus on its tree")
        ada.shot("9_docs_tab_tree")
        # The page's "More" (the tree's rows have no menu of their own): read as a menu of
        # entries, and Escape gives the focus back to the tree's row.
        page_more = reader.wait_node("More", "the page's menu button", "push button")
        reader.menu_swept(page_more, "the page", "10b_page_menu", "More")
        # Read in place: the keyboard goes into the page, where the reader reads it, and the page
        # alone has the focus.
        ada.click(document["rect"][0] + document["rect"][2] // 2, document["rect"][1] + document["rect"][3] // 2)

        def focus_in_page():
            focused[0] = reader.probe.run("sweep")["focused"]
            return focused[0] and all(inside_rect(f["rect"], document["rect"]) for f in focused[0])

        try:
            wait_for(focus_in_page, PATIENCE, "the focus in the page")
        except AssertionError:
            raise AssertionError("the focus in the page; focused: %s" % json.dumps(focused[0]))
        reader.sweep("the Docs tab")
        ada.shot("9_docs_tab")
        # 11. The Backlog of #mobile's sprints: Tab reaches "Complete sprint" and a row's buttons.
        open_channel(ada, "mobile")
        wait_for(lambda: "channel-tab-backlog" in (ada.keys.latest("shell") or {}), PATIENCE, "#mobile's Backlog tab")
        projects.select_tab(ada, "backlog")
        reader.wait_node("Complete sprint", "the Backlog's Complete sprint", "push button")
        passed = reader.tab_to("Complete sprint", "push button", "the backlog", most=40)
        passed += reader.tab_to(next(n for n in reader.buttons() if n.startswith("Item actions")), "push button",
                                "the backlog's rows", most=20)
        print("Tab through the backlog: %r" % passed[-8:])
        reader.sweep("the backlog")
        ada.shot("11_backlog_keys")
        # 12. The channel list's painted buttons from the keyboard: from #mobile's row, Backtab
        #     reaches the CHANNELS heading's "Create a channel", then its sort button, each the
        #     one focused node; Space on the first opens its dialog and Escape gives the focus back
        #     to it; Return on the sort button opens its menu, read as a menu, the focus back after.
        # A click on the open channel's row gives its composer the keys, as choosing any channel
        # does; Backtab from there reaches the row.
        row = reader.wait_node("# mobile", "#mobile's row in the channel list", "list item")
        ada.click(row["rect"][0] + 60, row["rect"][1] + row["rect"][3] // 2)
        wait_for(lambda: reader.probe.run("focused").get("name") == "Message", PATIENCE,
                 "the keyboard in #mobile's composer after a click on its row")
        reader.tab_to("# mobile", "list item", "from the composer back to #mobile's row", most=30, key="shift+Tab")
        passed = reader.tab_to("Create a channel", "push button", "the channel list backwards", most=6,
                               key="shift+Tab")
        print("Backtab in the channel list: %r" % passed)
        ada.shot("12_create_channel_focused")
        before = ada.windows()
        ada.xdo("key", "space")
        wait_for(lambda: ada.windows() - before, PATIENCE, "the Create a channel dialog by Space")
        # Mapped is not yet focused on a loaded machine: an Escape before reaches the main window.
        wait_for(lambda: focused_window(ada.display) in ada.windows() - before, PATIENCE,
                 "the keyboard in the Create a channel dialog")
        ada.xdo("key", "Escape")
        wait_for(lambda: not (ada.windows() - before), PATIENCE, "the Create a channel dialog closed")
        # The window manager here gives the window back no focus after its dialog: as a desktop's does.
        ada.xdo("windowfocus", "--sync", ada.main_window())
        back = [None]

        def back_on_create():
            back[0] = reader.probe.run("focused")
            return (back[0].get("name"), back[0].get("role")) == ("Create a channel", "push button")

        try:
            wait_for(back_on_create, PATIENCE, "the focus back on Create a channel")
        except AssertionError:
            raise AssertionError("the focus back on Create a channel; focused: %s" % json.dumps(back[0]))
        ada.xdo("key", "shift+Tab")
        sort = [None]

        def on_sort():
            sort[0] = reader.probe.run("focused")
            return sort[0].get("role") == "push button" and sort[0].get("name") not in (None, "", "Create a channel")

        wait_for(on_sort, PATIENCE, "Backtab on to the heading's sort button")
        assert sort[0]["name"] == "Sort", sort[0]
        reader.menu_swept(None, "the channel list's sort", "12_sort_menu", key="Return")
        # 13. At 600 px a tab chosen from the strip's "More" through the reader opens in place:
        #     the focus goes into its view and the top search keeps its drop-down closed.
        open_channel(ada, "mobile")
        ada.xdo("windowsize", "--sync", ada.main_window(), 600, SIZE[1])
        wait_for(lambda: "channel-tab-more" in (ada.keys.latest("shell") or {}), PATIENCE, "More in the 600 px strip")
        since = now_ms()
        reader.press("More", "page tab")
        wait_for(lambda: ada.keys.latest("more", since), PATIENCE, "the More sheet")
        sheet = ada.keys.latest("more", since)
        rows = sorted(k for k in sheet if k.startswith("channel-tab-more-"))
        assert rows, sheet
        # A work view's tab (not its settings).
        chosen = next((k for k in rows if k.endswith(("-table", "-calendar", "-releases", "-sprints"))), rows[0])
        tab = chosen[len("channel-tab-more-"):]
        # Its row read as one of the sheet's exclusive choices, chosen by the reader's Toggle.
        label = tab.capitalize()
        row = reader.wait_node(label, "the More sheet's %s row" % tab, "radio button")
        assert row["name"] == label and "Toggle" in row["actions"], row
        sheet_open = ada.windows()
        picked = now_ms()
        reader.act(label, "Toggle", "radio button")
        # Closed, the sheet leaves the window without focus here, where a desktop's window manager
        # gives it back: the window's own focus then goes where the app put it.
        wait_for(lambda: len(ada.windows()) < len(sheet_open), PATIENCE, "the More sheet closed")
        ada.xdo("windowfocus", "--sync", ada.main_window())
        focus = [None]

        def in_the_tab():
            shell = ada.keys.latest("shell", picked) or {}
            more = shell.get("channel-tab-more")
            focus[0] = reader.probe.run("focused")
            return bool(more and more[4]) and inside_rect(focus[0].get("rect"), shell.get("channel-tab-body"))

        try:
            wait_for(in_the_tab, PATIENCE, "the %s tab from More with the focus in it" % tab)
        except AssertionError:
            raise AssertionError("the %s tab from More: the focus on %s" % (tab, json.dumps(focus[0])))
        ada.shot("13_tab_from_more")
        # The drop-down opens on its "Jump to" group (the conversations to jump to).
        assert not [n for n in reader.probe.run("showing") if n["name"] == "Jump to"], \
            "the top search's drop-down opened over the %s tab" % tab
        print("%s from More at 600 px: the focus on %r, no search drop-down" % (tab, (focus[0]["role"], focus[0]["name"])))
        ada.xdo("windowsize", "--sync", ada.main_window(), SIZE[0], SIZE[1])
        # No reader's question went unanswered: the toolkit warns when an event names a part
        # that the widget's reader does not have.
        with open(ada.log.name, errors="replace") as f:
            unanswered = [line.strip() for line in f if "Cannot create accessible" in line]
        assert not unanswered, "%d events named no part: %r" % (len(unanswered), unanswered[:3])
        print("screen | named controls | list rows")
        for screen, named, rows in SCREENS:
            print("%s | %d | %d" % (screen, named, rows))
        print("reader e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "reader")
        # The timeline trace too: the focus and composer lines are there, not in the projects trace.
        projects.keep_traces(apps, out, "reader_timeline", "trace.log")
        raise
    finally:
        stop_all(apps, backend, home)
        gifs.terminate()
        gifs.wait()


if __name__ == "__main__":
    run()
