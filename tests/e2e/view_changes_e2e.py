#!/usr/bin/env python3
"""What is typed after each way the view changes lands in the view on screen, or nowhere: the real
`vantery` against the standalone stand-in with the demo world, one start for the whole table,
driven by the keyboard and a reader over AT-SPI.

At 1280, 1024, 760 and 480 px of window Ada opens a channel by Return on its row (and the open
one's row again), a thread from her newest message's menu, closes the thread by Escape and by its
Back (or Close, in the side panel) pressed by keys, picks a tab of the channel by a reader's press,
by the strip's keys and by the mouse (the tab's view takes the keys), and opens and closes the
feedback channel's sheet. Then the window is narrowed and widened across each width with a thread
open and a reply half typed: the thread stays, its reply and the focus with it. After each change
a marker is typed with Return where the focus is, and the stand-in says where it landed: in the
conversation (or thread) on screen, or, when the focus is on no text field, nowhere, with the view
unchanged. A last marker in #general shows that none of those went anywhere else. Every screen is
swept for a focusable node with no name and a node that reports itself showing under a hidden one;
Reports is reached by keys at every width, the Calendar's day sheet by its keys, and the Threads
inbox lists the threads Ada follows.

    view_changes_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, open_channel  # noqa: E402
from reader_e2e import Reader  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from typing_follows_focus_e2e import CHANNELS, focused, open_by_keys  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402

WIDTHS = (1280, 1024, 760, 480)
# Narrowed down across every width and widened back, a thread open all the way.
CROSSINGS = ((1280, 1024), (1024, 760), (760, 480), (480, 760), (760, 1024), (1024, 1280))
WELCOME = "Welcome to Harbour"


def location(app):
    """The route on screen, as the app traced it last."""
    return ((app.keys.latest("work-item-address") or {}).get("location") or [""] * 6)[5]


class Journey:
    def __init__(self, ada, reader, backend, token):
        self.ada, self.reader, self.backend, self.token = ada, reader, backend, token
        self.rows, self.nowhere, self.count = [], [], 0

    def settled(self, what):
        wait_for(readable(self.ada.display.settled), PATIENCE, what)

    def landed(self, body):
        return [(m["conversation_id"], m["parent_id"])
                for m in self.backend.call("/rest/v1/messages?select=conversation_id,parent_id&body=eq." + body)]

    def mark(self, change, width, channel, thread=None):
        """Types a marker and Return where the focus is. In a text field it must reach #`channel`
        (its thread `thread`, when given); elsewhere it reaches nothing and the view stays."""
        self.count += 1
        # Digits only: no letter runs a view's shortcut where the focus is on no text field.
        body = "7%s%03d" % (self.token, self.count)
        self.settled("the window to settle before typing after %s" % change)
        at = focused(self.reader)
        assert at[1] != "Back", "%s at %d px: the focus is on a Back, whose Return leaves" % (change, width)
        before = location(self.ada)
        self.ada.type(body)
        self.ada.xdo("key", "Return")
        if at[0] == "text":
            want = (CHANNELS[channel], thread)
            try:
                wait_for(lambda: self.landed(body), PATIENCE, "%r at the stand-in" % body)
            except AssertionError:
                raise AssertionError("%s at %d px: %r typed into %r reached nothing" % (change, width, body, at))
            where = self.landed(body)
            assert where == [want], "%s at %d px: %r went to %r, not %r" % (change, width, body, where, want)
            landed = "#%s%s" % (channel, " (thread)" if thread else "")
        else:
            self.settled("the window to settle after Return on %r" % (at,))
            assert location(self.ada) == before, "%s at %d px: Return on %r went from %s to %s" % (
                change, width, at, before, location(self.ada))
            self.nowhere.append((change, width, body))
            landed = "nowhere (the focus on %s %r)" % at
        self.rows.append((change, width, landed))
        print("%-44s %5d px  %s" % (change, width, landed))

    def sweep(self, screen):
        """No focusable node without a name; no node showing under a hidden one."""
        self.reader.sweep(screen)
        ghosts = [None]

        def none_shown_hidden():
            ghosts[0] = self.reader.probe.run("ghosts")
            return not ghosts[0]

        try:
            wait_for(none_shown_hidden, 30, "no node showing under a hidden one on " + screen)
        except AssertionError:
            raise AssertionError("%s: showing under a hidden node: %s" % (
                screen, json.dumps([(g["role"], g["name"], g["under"]) for g in ghosts[0][:12]])))

    def the_channel_list(self):
        """The channels' list on screen (the rail's Channels, the bottom bar's at a phone's width)."""
        if not any(n["role"] == "list" and n["name"] == "Channels" for n in self.reader.probe.run("showing")):
            self.reader.act("Channels", "Press")

    def open_thread_by_keys(self, width):
        """The newest message by the timeline's keys (End), its menu by the menu key, then Reply in
        thread: the thread's reply box takes the focus, as a page or in the side panel."""
        self.reader.act("Messages", "SetFocus", "list")
        wait_for(lambda: focused(self.reader) == ("list", "Messages") or focused(self.reader)[0] == "list item",
                 PATIENCE, "the keys on the timeline at %d px" % width)
        self.ada.xdo("key", "End")
        self.ada.xdo("key", "Menu")
        wait_for(lambda: any(i["name"] == "Reply in thread" for m in self.reader.probe.run("menus") for i in m["items"]),
                 PATIENCE, "the newest message's menu at %d px" % width)
        self.reader.press("Reply in thread", "menu item")
        wait_for(lambda: focused(self.reader) == ("text", "Reply in thread"), PATIENCE,
                 "the thread's reply box focused at %d px" % width)

    def newest_root(self):
        """Ada's newest message in #general: the thread the table opens."""
        rows = self.backend.call("/rest/v1/messages?select=id,body,created_at,parent_id&conversation_id=eq." +
                                 CHANNELS["general"])
        mine = sorted((r for r in rows if r["body"].startswith("7" + self.token) and not r["parent_id"]),
                      key=lambda r: r["created_at"])
        self.root_body = mine[-1]["body"]
        return mine[-1]["id"]

    def close_by_keys(self, width):
        """The thread's Back on its page (Close thread in the side panel), reached by Shift+Tab from
        Following as drawn, and Return."""
        self.reader.act("Follow", "SetFocus", "push button") if self.reader.node("Follow", "push button") else \
            self.reader.act("Following", "SetFocus", "push button")
        wait_for(lambda: focused(self.reader)[1] in ("Follow", "Following"), PATIENCE, "the keys on Following")
        panel = bool(self.reader.node("Close thread", "push button"))
        self.ada.xdo("key", "Tab" if panel else "shift+Tab")
        want = "Close thread" if panel else "Back"
        try:
            wait_for(lambda: focused(self.reader)[1] == want, PATIENCE, "the keys on the thread's %s" % want)
        except AssertionError:
            raise AssertionError("at %d px the key from Following reached %r, not %s" % (
                width, focused(self.reader), want))
        self.ada.xdo("key", "Return")
        wait_for(lambda: not self.reader.node("Reply in thread", "text"), PATIENCE, "the thread closed at %d px" % width)

    def tab_selected(self, tab):
        return any(n["role"] == "page tab" and n["name"] == tab and "selected" in n["states"]
                   for n in self.reader.probe.run("showing"))

    def pick_tab_by_reader(self, tab, width):
        """A reader's press on the strip's tab, or on More and then the tab in its sheet."""
        if not self.reader.node(tab, "page tab"):
            self.reader.press("More", "page tab")
            self.reader.wait_node(tab, "%s under More at %d px" % (tab, width))
            self.reader.press(tab, "radio button")
        else:
            self.reader.press(tab, "page tab")
        wait_for(lambda: self.tab_selected(tab) or (tab != "Chat" and self.tab_selected("More")), PATIENCE,
                 "%s shown at %d px" % (tab, width))
        wait_for(lambda: focused(self.reader)[0] is not None, PATIENCE,
                 "the focus in %s after a reader's press at %d px" % (tab, width))

    def tabs(self, width):
        """A tab by a reader's press, by the strip's keys and by the mouse, back to the chat each time."""
        self.pick_tab_by_reader("Board", width)
        at = focused(self.reader)
        assert at[1] and at[0] != "page tab", "after a reader's press on Board at %d px the focus is on %r" % (width, at)
        self.sweep("the board at %d px" % width)
        self.pick_tab_by_reader("Chat", width)
        wait_for(lambda: focused(self.reader) == ("text", "Message"), PATIENCE,
                 "#general's composer after a reader's press on Chat at %d px" % width)
        self.mark("a tab by a reader's press", width, "general")
        # The strip's keys: Right to the tab after Chat, Return, and Ctrl+PgUp back.
        self.reader.act("Tabs", "SetFocus", "page tab list")
        wait_for(lambda: focused(self.reader) == ("page tab", "Chat"), PATIENCE, "the strip's Chat by keys")
        self.ada.xdo("key", "Right")
        wait_for(lambda: focused(self.reader)[0] == "page tab" and focused(self.reader)[1] != "Chat", PATIENCE,
                 "the ring on the next tab at %d px" % width)
        self.ada.xdo("key", "Return")
        wait_for(lambda: not self.tab_selected("Chat"), PATIENCE, "the next tab by Return at %d px" % width)
        self.mark("a tab by the strip's keys", width, "general")
        self.ada.xdo("key", "ctrl+Page_Up")
        wait_for(lambda: self.tab_selected("Chat"), PATIENCE, "Chat again by Ctrl+PgUp at %d px" % width)
        self.mark("the chat by Ctrl+PgUp", width, "general")
        # The mouse on Docs and back on Chat: the tab's view takes the keys, as after a reader's press.
        for tab in ("Docs", "Chat"):
            node = self.reader.wait_node(tab, "the strip's %s" % tab, "page tab")
            x, y, w, h = node["rect"]
            self.ada.click(x + w // 2, y + h // 2)
            wait_for(lambda: self.tab_selected(tab), PATIENCE, "%s by the mouse at %d px" % (tab, width))
            at = [None]

            def in_view():
                at[0] = focused(self.reader)
                return at[0][0] not in (None, "page tab") and (tab != "Chat" or at[0] == ("text", "Message"))

            try:
                wait_for(in_view, PATIENCE, "the focus in %s after a click at %d px" % (tab, width))
            except AssertionError:
                raise AssertionError("a click on %s at %d px left the focus on %r" % (tab, width, at[0]))
        self.mark("a tab by the mouse", width, "general")

    def reports(self, width):
        """Reports by the strip's keys alone: Right along the strip, under More where it is there."""
        self.reader.act("Tabs", "SetFocus", "page tab list")
        wait_for(lambda: focused(self.reader)[0] == "page tab", PATIENCE, "the strip by keys at %d px" % width)
        seen = []
        for _ in range(14):
            now = focused(self.reader)[1]
            if now in ("Reports", "More"):
                break
            seen.append(now)
            self.ada.xdo("key", "Right")
            wait_for(lambda: focused(self.reader)[1] != now, PATIENCE, "the ring on the next tab")
        else:
            raise AssertionError("at %d px the strip's keys went through %r, no Reports nor More" % (width, seen))
        more = focused(self.reader)[1] == "More"
        self.ada.xdo("key", "Return")
        if more:
            wait_for(lambda: focused(self.reader)[0] == "radio button", PATIENCE, "More's sheet by keys at %d px" % width)
            for _ in range(14):
                if focused(self.reader)[1] == "Reports":
                    break
                now = focused(self.reader)
                self.ada.xdo("key", "Down")
                wait_for(lambda: focused(self.reader) != now, PATIENCE, "the next entry under More")
            else:
                raise AssertionError("at %d px no Reports under More" % width)
            self.ada.xdo("key", "Return")
        # The reports' own area (its scroll area, named as the tab) is on screen and the strip marks
        # Reports, or More where it lies under it; the Releases tab's list is not. With releases on
        # and no sprints the reports' one section is headed "Releases" too, so that heading says nothing.
        nodes = [[]]

        def reports_shown():
            nodes[0] = [(n["role"], n["name"], "selected" in n["states"]) for n in self.reader.probe.run("showing")]
            return (("filler", "Reports", False) in nodes[0] and ("list", "Releases", False) not in nodes[0] and
                    ("page tab", "More" if more else "Reports", True) in nodes[0])

        try:
            wait_for(reports_shown, PATIENCE, "Reports by keys at %d px" % width)
        except AssertionError:
            raise AssertionError("at %d px Reports chosen by keys, the screen reads %r" % (width, nodes[0]))
        self.settled("the reports at %d px" % width)
        self.sweep("the reports at %d px" % width)
        self.ada.shot("reports_%d" % width)
        self.pick_tab_by_reader("Chat", width)

    def day_sheet(self, width):
        """The Calendar's day by keys, its sheet by Return: the keys are on its items, and Escape
        gives them back to the day."""
        self.pick_tab_by_reader("Calendar", width)
        self.reader.wait_node("Calendar", "the calendar at %d px" % width, "table")
        self.reader.act("Calendar", "SetFocus", "table")
        wait_for(lambda: focused(self.reader)[0] == "push button" and "," in focused(self.reader)[1], PATIENCE,
                 "a day of the calendar focused at %d px" % width)
        day = focused(self.reader)
        self.ada.xdo("key", "Return")
        wait_for(lambda: focused(self.reader) != day, PATIENCE, "the day's Return taken at %d px" % width)
        inside = focused(self.reader)
        if inside[0] == "text":
            # Wide, a day with room opens New item on it: its dialog by keys, and Escape.
            self.sweep("New item on a day at %d px" % width)
            self.ada.shot("day_new_item_%d" % width)
            self.ada.xdo("key", "Escape")
            try:
                wait_for(lambda: focused(self.reader) == day, PATIENCE, "the focus back on the day")
            except AssertionError:
                raise AssertionError("at %d px New item closed left the focus on %r, not %r" % (
                    width, focused(self.reader), day))
            print("at %d px Return on %r opened New item on it (focus on %r), Escape gave the keys back" % (
                width, day, inside))
            self.pick_tab_by_reader("Chat", width)
            return
        wait_for(lambda: focused(self.reader)[0] in ("list", "list item", "push button") and
                 focused(self.reader) != day, PATIENCE, "the day sheet's items focused at %d px" % width)
        inside = focused(self.reader)
        assert inside[1], "the day sheet's focus has no name at %d px: %r" % (width, inside)
        self.ada.xdo("key", "Tab")
        wait_for(lambda: focused(self.reader)[0] is not None, PATIENCE, "the focus after Tab in the sheet")
        assert focused(self.reader)[1], "Tab in the day sheet at %d px reached %r" % (width, focused(self.reader))
        self.sweep("the calendar's day sheet at %d px" % width)
        self.ada.shot("day_sheet_%d" % width)
        self.ada.xdo("key", "Escape")
        wait_for(lambda: focused(self.reader) == day, PATIENCE, "the focus back on %r at %d px" % (day, width))
        print("at %d px the day sheet took the keys on %r and gave them back to %r" % (width, inside, day))
        self.pick_tab_by_reader("Chat", width)

    def feedback_sheet(self, width):
        """The feedback channel's Report a bug by keys, its sheet closed by Escape: the channel's
        composer takes the next line."""
        self.the_channel_list()
        open_by_keys(self.ada, self.reader, "vantery-feedback", width)
        self.reader.wait_node("Report a bug", "the feedback strip's Report a bug", "push button")
        self.reader.act("Report a bug", "SetFocus", "push button")
        wait_for(lambda: focused(self.reader) == ("push button", "Report a bug"), PATIENCE, "the keys on Report a bug")
        self.ada.xdo("key", "space")
        wait_for(lambda: focused(self.reader)[0] not in (None, "push button") or
                 focused(self.reader)[1] != "Report a bug", PATIENCE, "the feedback sheet's first control focused")
        self.sweep("the feedback sheet at %d px" % width)
        self.ada.xdo("key", "Escape")
        wait_for(lambda: not self.reader.node("Send report", "push button"), PATIENCE, "the feedback sheet closed")
        self.mark("a sheet opened and closed", width, "vantery-feedback")

    def size_to(self, width):
        self.ada.xdo("windowsize", "--sync", self.ada.main_window(), width, SIZE[1])
        self.settled("the window to settle at %d px" % width)

    def at_width(self, width):
        self.size_to(width)
        self.the_channel_list()
        open_by_keys(self.ada, self.reader, "design", width)
        self.mark("a channel row by Return", width, "design")
        self.the_channel_list()
        open_by_keys(self.ada, self.reader, "general", width)
        self.mark("a channel row by Return", width, "general")
        # The open channel's own row again: its composer takes the keys, not the row.
        self.the_channel_list()
        open_by_keys(self.ada, self.reader, "general", width)
        self.mark("the open channel's row by Return", width, "general")
        self.sweep("#general at %d px" % width)
        root = self.newest_root()
        self.open_thread_by_keys(width)
        self.sweep("the thread at %d px" % width)
        self.ada.shot("thread_%d" % width)
        self.mark("a thread opened by keys", width, "general", root)
        self.ada.xdo("key", "Escape")
        wait_for(lambda: not self.reader.node("Reply in thread", "text"), PATIENCE, "the thread closed by Escape")
        self.mark("a thread closed by Escape", width, "general")
        self.open_thread_by_keys(width)
        self.close_by_keys(width)
        self.mark("a thread closed by its Back or Close", width, "general")
        self.tabs(width)
        self.reports(width)
        self.day_sheet(width)
        self.feedback_sheet(width)

    def crossings(self):
        """A thread open with a reply half typed, the window narrowed and widened across each
        width: the thread stays with the reply and the focus; the rest of it and Return send it."""
        self.size_to(CROSSINGS[0][0])
        self.the_channel_list()
        open_by_keys(self.ada, self.reader, "general", CROSSINGS[0][0])
        self.mark("#general before the crossings", CROSSINGS[0][0], "general")
        root = self.newest_root()
        self.open_thread_by_keys(CROSSINGS[0][0])
        for wide, narrow in CROSSINGS:
            self.count += 1
            half = "8%s%03d" % (self.token, self.count)
            self.ada.type(half)
            self.size_to(narrow)
            field = [None]

            def kept():
                field[0] = self.reader.node("Reply in thread", "text")
                return field[0] and field[0].get("text") == half and focused(self.reader) == ("text", "Reply in thread")

            try:
                wait_for(kept, PATIENCE, "the thread with its reply from %d to %d px" % (wide, narrow))
            except AssertionError:
                raise AssertionError("from %d to %d px the reply box reads %r, the focus is on %r" % (
                    wide, narrow, field[0] and field[0].get("text"), focused(self.reader)))
            self.ada.shot("crossed_%d_%d" % (wide, narrow))
            self.ada.xdo("key", "Return")
            wait_for(lambda: self.landed(half), PATIENCE, "%r at the stand-in" % half)
            where = self.landed(half)
            assert where == [(CHANNELS["general"], root)], "from %d to %d px the reply went to %r" % (wide, narrow, where)
            self.rows.append(("a thread's reply across %d → %d px" % (wide, narrow), narrow, "#general (thread)"))
            print("%-44s %5d px  #general (thread)" % ("a thread's reply across %d -> %d px" % (wide, narrow), narrow))
        self.ada.xdo("key", "Escape")

    def threads_inbox(self, root=WELCOME):
        """The Threads inbox lists the threads Ada follows: the welcome she wrote and replied in,
        and the one she replied in just now, with no restart."""
        self.the_channel_list()
        self.reader.press("Threads", "list item")
        wait_for(lambda: any(root in i["name"] for l in self.reader.probe.run("lists") for i in l["items"]),
                 PATIENCE, "the thread of %r in the Threads inbox" % root)
        self.sweep("the threads inbox")
        self.ada.shot("threads_inbox")
        print("the Threads inbox lists the thread of %r" % root)

    def nothing_went_elsewhere(self):
        """A last marker in #general; once it is there, none typed where nothing takes text is."""
        self.the_channel_list()
        open_by_keys(self.ada, self.reader, "general", WIDTHS[0])
        self.mark("the last marker", WIDTHS[0], "general")
        stray = [(c, w, b) for c, w, b in self.nowhere if self.landed(b)]
        assert not stray, "markers typed where nothing takes text were sent: %r" % stray


def run_one_app(prefix, make_journey, steps, marker_mod=100000):
    """The journeys of one app on a desktop's window manager: Ada signed in with a reader, in
    #general, then `steps(journey, started)` on `make_journey(ada, reader, backend, marker)`."""
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-%s-" % prefix.replace("_", "-"))
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = prefix
    started = time.time()
    try:
        # On a desktop's window manager, which gives the window the keys back when a dialog goes.
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home, window_manager=True)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        reader = Reader(ada)
        backend.sign_in(ADA)
        journey = make_journey(ada, reader, backend, "%d" % (time.time() % marker_mod))
        open_channel(ada, "general")
        steps(journey, started)
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, prefix)
        raise
    finally:
        stop_all(apps, backend, home)


def steps(journey, started):
    journey.threads_inbox()
    for width in WIDTHS:
        journey.at_width(width)
    journey.crossings()
    journey.threads_inbox(journey.root_body)
    journey.nothing_went_elsewhere()
    print("\n%d changes of the view in %.0f s:" % (len(journey.rows), time.time() - started))
    for change, width, landed in journey.rows:
        print("  %-44s %5d px  %s" % (change, width, landed))
    print("view changes e2e: passed")


def run():
    return run_one_app("view_changes", Journey, steps)


if __name__ == "__main__":
    sys.exit(run())
