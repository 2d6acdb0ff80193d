#!/usr/bin/env python3
"""What is being typed stays open, with the keys, as the window crosses every width: the real
`vantery` against the standalone stand-in with the demo world, one start for the whole run,
driven by the keyboard and a reader over AT-SPI.

Ada edits the team handbook in #general's Docs tab, types a comment in ENG-3's sheet over the
Board, a reply under a card of the Threads inbox, and opens Channel details, each at 1280 px, and
the window is narrowed down through 1024, 900, 760, 600 and 480 px and widened back while she
types: after each crossing the editor is still open, the keys in it (never on a control of a hidden
part), and the piece typed next lands in it. The stand-in says where the words went: in the
handbook's body, in ENG-3's thread, in the followed thread; the details show, as panel or page,
and keep the keys out of the Messages list. At each width the page editor, the sheet, the inbox
and the details are swept for a focusable node with no name and for a second node claiming the focus.

    width_editors_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e as board  # noqa: E402
from conversation_e2e import readable  # noqa: E402
from pages_e2e import centre  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from typing_follows_focus_e2e import CHANNELS, focused, open_by_keys  # noqa: E402
from view_changes_e2e import run_one_app  # noqa: E402
from work_item_e2e import PATIENCE  # noqa: E402

# Down through every width and back up, a crossing while typing at each.
CROSSINGS = (1024, 900, 760, 600, 480, 760, 1024, 1280)
HANDBOOK = "dddddddd-0000-4000-8000-000000000001"
WELCOME = "Welcome to Harbour"
# Crossings made while the keys are coming, not between them.
DURING = (760, 1280)
# Controls a line typed must never reach after a crossing.
AWAY = ("push button", "toggle button", "page tab", "table cell", "list item", "list", "menu item", None)


class Journey:
    def __init__(self, ada, reader, backend, token):
        self.ada, self.reader, self.backend, self.token = ada, reader, backend, token
        self.count, self.rows = 0, []

    def piece(self):
        # Digits only: a key that reached no text field runs no view's shortcut.
        self.count += 1
        return "9%s%02d" % (self.token, self.count)

    def settled(self, what):
        wait_for(readable(self.ada.display.settled), PATIENCE, what)

    def size_to(self, width):
        self.ada.xdo("windowsize", "--sync", self.ada.main_window(), width, SIZE[1])
        self.settled("the window to settle at %d px" % width)

    def sent(self, body):
        return self.backend.call("/rest/v1/messages?select=parent_id,conversation_id&body=eq." +
                                 urllib.parse.quote(body))

    def note(self, view, width, how):
        self.rows.append((view, width, how))
        print("%-32s %5d px  %s" % (view, width, how))

    def showing(self, name, role=None):
        return [n for n in self.reader.probe.run("showing") if n["name"] == name and (role is None or n["role"] == role)]

    def tab(self, name):
        """A tab of the channel's strip by a reader's press, under More where it lies there."""
        if not self.reader.node(name, "page tab"):
            self.reader.press("More", "page tab")
            self.reader.wait_node(name, "%s under More" % name)
            self.reader.press(name, "radio button")
        else:
            self.reader.press(name, "page tab")

    def general(self):
        if not any(n["role"] == "list" and n["name"] == "Channels" for n in self.reader.probe.run("showing")):
            self.reader.act("Channels", "Press")
        open_by_keys(self.ada, self.reader, "general", SIZE[0])

    def cross(self, view, editor_open, kept, keys=None):
        """Types a piece, crosses to each width, checks the editor is open with the keys (where
        `keys` says they are, the reader's focus unless given); the pieces typed, in order."""
        keys = keys or (lambda: focused(self.reader))
        typed = []
        for width in CROSSINGS:
            piece = self.piece()
            self.ada.type(piece + " ")
            typed.append(piece)
            self.size_to(width)
            at = [None]

            def holds():
                at[0] = keys()
                return editor_open() and at[0][0] not in AWAY and kept(at[0])

            try:
                wait_for(holds, PATIENCE, "%s open with the keys at %d px" % (view, width))
            except AssertionError:
                self.ada.shot("lost_%s_%d" % (view.replace(" ", "_"), width))
                raise AssertionError("%s at %d px: open %s, the keys on %r" % (view, width, editor_open(), at[0]))
            self.note(view, width, "open, the keys on %s %r" % at[0])
            # What a reader finds there is named, at every width the view crosses.
            self.reader.sweep("%s at %d px" % (view, width))
        return typed

    def edit_handbook(self):
        """The handbook in #general's Docs tab open in its editor at 1280 px, the caret at its end."""
        self.size_to(1280)
        self.general()
        self.tab("Docs")
        self.reader.wait_node("Edit", "the handbook's Edit", "push button")
        self.reader.press("Edit", "push button")
        self.reader.wait_node("Done", "the editor's Done", "push button")
        wait_for(lambda: focused(self.reader)[0] not in AWAY, PATIENCE, "the keys in the page editor")
        self.ada.xdo("key", "ctrl+End")

    def page_editor(self):
        """The handbook edited in #general's Docs tab: the editor stays, its text goes on."""
        self.edit_handbook()
        typed = self.cross("the page editor", lambda: bool(self.showing("Done", "push button")) and
                           not self.showing("Edit", "push button"), lambda at: True)
        self.reader.press("Done", "push button")
        body = [""]

        def saved():
            rows = self.backend.call("/rest/v1/pages?select=body&id=eq." + HANDBOOK)
            body[0] = rows[0]["body"] if rows else ""
            at = [body[0].find(p) for p in typed]
            return all(i >= 0 for i in at) and at == sorted(at)
        try:
            wait_for(saved, PATIENCE, "every piece in the handbook at the stand-in")
        except AssertionError:
            raise AssertionError("the handbook at the stand-in reads %r, not every one of %r" % (body[0], typed))
        self.note("the page editor", 1280, "saved with all %d pieces in order" % len(typed))
        self.tab("Chat")

    def item_comment(self):
        """ENG-3's sheet from the Board, a comment typed: the Thread tab shows when the sheet turns
        into tabs, and the comment is sent whole."""
        self.size_to(1280)
        self.general()
        self.tab("Board")
        since = 0
        wait_for(lambda: board.card(self.ada, 3, since), PATIENCE, "ENG-3's card on the board")
        self.settled("the board to settle")
        self.ada.click(*centre(board.card(self.ada, 3, since)))
        comment = self.reader.wait_node("Add a comment", "ENG-3's comment box", "text")
        self.reader.act("Add a comment", "SetFocus", "text")
        wait_for(lambda: focused(self.reader) == ("text", "Add a comment"), PATIENCE, "the keys in the comment box")
        del comment
        typed = self.cross("the item's comment", lambda: bool(self.showing("Add a comment", "text")),
                           lambda at: at == ("text", "Add a comment"))
        self.ada.xdo("key", "Return")
        body = " ".join(typed)
        wait_for(lambda: self.sent(body), PATIENCE, "the whole comment at the stand-in")
        sent = self.sent(body)
        assert sent[0]["parent_id"] and sent[0]["conversation_id"] == CHANNELS["general"], sent
        self.note("the item's comment", 1280, "sent whole, in ENG-3's thread")
        self.ada.xdo("key", "Escape")
        wait_for(lambda: not self.showing("Add a comment", "text"), PATIENCE, "ENG-3's sheet closed")
        self.tab("Chat")

    def inline_reply(self):
        """A reply under the welcome's card in the Threads inbox: under its card while wide, on
        the thread's page when narrow, the text and the keys with it, and sent whole."""
        root = [m for m in self.backend.call("/rest/v1/messages?select=id,body,parent_id&conversation_id=eq." +
                                             CHANNELS["general"]) if m["body"].startswith(WELCOME) and not m["parent_id"]]
        assert root, "the welcome in #general"
        root = root[0]["id"]
        self.size_to(1280)
        if not any(n["role"] == "list" and n["name"] == "Channels" for n in self.reader.probe.run("showing")):
            self.reader.act("Channels", "Press")
        self.reader.press("Threads", "list item")
        wait_for(lambda: (self.ada.trace.card("inbox", root) or {}).get("keys", {}).get("reply"), PATIENCE,
                 "the welcome's card with Reply")
        self.settled("the inbox to settle")
        x, y, w, h = self.ada.trace.card("inbox", root)["keys"]["reply"]
        self.ada.click(x + w // 2, y + h // 2)
        wait_for(lambda: self.ada.trace.field("inline"), PATIENCE, "the reply under the card")

        def replying():
            inline = self.ada.trace.field("inline")
            return bool(self.showing("Reply in thread", "text")) or bool(inline and inline.get("visible", True))

        def in_composer():
            # On the thread's page the reader reads the reply box; under a card it reads none yet,
            # and the app's own account of the focus tells.
            at = focused(self.reader)
            if at == ("text", "Reply in thread") or self.showing("Reply in thread", "text"):
                return at
            moved = self.ada.trace.focus() or {}
            return ("text", moved.get("name", "")) if moved.get("class", "").endswith("ComposerTextField") \
                else (None, moved.get("class", ""))

        typed = self.cross("the inbox's reply", replying, lambda at: True, in_composer)
        self.ada.xdo("key", "Return")
        body = " ".join(typed)
        wait_for(lambda: self.sent(body), PATIENCE, "the whole reply at the stand-in")
        sent = self.sent(body)
        assert sent[0]["parent_id"] == root, sent
        self.note("the inbox's reply", 1280, "sent whole, in the welcome's thread")

    def details(self):
        """Channel details opened from #general's title at 1280: at every width they show, as
        panel or page, and the keys are not on the Messages list."""
        self.size_to(1280)
        self.general()
        titles = [n for n in self.reader.probe.run("showing") if n["role"] == "push button" and n.get("rect")
                  and (n["name"] or "").lstrip("\u2068# ").startswith("general")]
        assert titles, "no title button of #general"
        x, y, w, h = titles[0]["rect"]
        self.ada.click(x + w // 2, y + h // 2)
        self.reader.wait_node("Notifications", "the details' Notifications", "push button")
        for width in CROSSINGS:
            self.size_to(width)
            at = [None]

            def shown():
                at[0] = focused(self.reader)
                return bool(self.showing("Notifications", "push button")) and at[0] != ("list", "Messages")

            try:
                wait_for(shown, PATIENCE, "Channel details at %d px" % width)
            except AssertionError:
                self.ada.shot("details_%d" % width)
                raise AssertionError("at %d px the details show %s, the keys on %r" % (
                    width, bool(self.showing("Notifications", "push button")), at[0]))
            self.note("Channel details", width, "shown, the keys on %s %r" % at[0])
            self.reader.sweep("Channel details at %d px" % width)
        self.ada.xdo("key", "Escape")


class During(Journey):
    """Typing continuously while the window crosses widths: every key lands once, in order, in
    the field typed into, whichever of its wide and narrow forms shows, and never on another."""

    def type_while_crossing(self, text, widths, delay=30):
        """Types `text` one key each `delay` ms, the window resized to each of `widths` in turn
        while the keys are still coming, and back to 1280 px at the end."""
        typing = subprocess.Popen(["xdotool", "type", "--delay", str(delay), text], env=self.ada.display.env())
        try:
            # Paced as a hand resizing while typing: a crossing at each step of the typing.
            step = len(text) * delay / 1000.0 / (len(widths) + 1)
            for width in widths:
                time.sleep(step)
                self.ada.xdo("windowsize", "--sync", self.ada.main_window(), width, SIZE[1])
            typing.wait(timeout=60 + len(text))
        finally:
            if typing.poll() is None:
                typing.kill()
        self.settled("the window to settle after typing across %s" % (widths,))

    def field_text(self, name):
        return (self.reader.node(name, "text") or {}).get("text")

    def focus_field(self, name):
        self.reader.wait_node(name, "the field %r" % name, "text")
        self.reader.act(name, "SetFocus", "text")
        wait_for(lambda: focused(self.reader) == ("text", name), PATIENCE, "the keys in %r" % name)

    def lands_whole(self, view, name, typed, widths, start=""):
        """`typed` across `widths` into the field `name` focused now: the field reads `start` and
        every key of it, once and in order, and still has the keys."""
        self.type_while_crossing(typed, widths)
        self.size_to(1280)
        want = start + typed
        seen = [None]

        def whole():
            seen[0] = (self.field_text(name), focused(self.reader))
            return seen[0][0] == want and seen[0][1] == ("text", name)

        try:
            wait_for(whole, PATIENCE, "%r whole in %s" % (want, view))
        except AssertionError:
            self.ada.shot("during_%s" % view.replace(" ", "_"))
            raise AssertionError("%s across %s: the field reads %r, the keys on %r; typed %r" % (
                view, widths, seen[0][0], seen[0][1], want))
        self.note(view, widths[-1], "%d keys typed across %s, all in the field in order" % (len(typed), widths))

    def page_editor_during(self):
        """The handbook's editor: keys typed while the Docs tab is laid out again all reach it. The
        Docs view hands an open edit to the view made in its place on a later turn; the hold covers
        that hand-over, and the screen taking the keys again on a later turn."""
        self.edit_handbook()
        typed = " pf%sq " % self.token + " ".join("w%02d" % i for i in range(12))
        self.type_while_crossing(typed, (760, 1280, 760, 1280))
        self.size_to(1280)
        self.reader.press("Done", "push button")
        body = [""]

        def saved():
            rows = self.backend.call("/rest/v1/pages?select=body&id=eq." + HANDBOOK)
            body[0] = rows[0]["body"] if rows else ""
            return typed.strip() in body[0]
        try:
            wait_for(saved, PATIENCE, "every key in the handbook at the stand-in")
        except AssertionError:
            raise AssertionError("the handbook at the stand-in reads %r, not %r whole" % (body[0][-400:], typed))
        self.note("the page editor", 1280, "%d keys typed across 4 crossings saved whole" % len(typed))
        self.tab("Chat")

    def open_settings(self):
        self.ada.xdo("key", "ctrl+comma")
        self.reader.wait_node("Search settings", "Settings", "text")
        self.settled("Settings to settle")

    def settings_during(self):
        """The display name and both Settings searches (the sidebar's, the narrow list's) keep what
        is typed across crossings; Close is never pressed and no search takes the name's keys."""
        self.size_to(1280)
        self.open_settings()
        self.focus_field("Display name")
        before = self.field_text("Display name")
        self.ada.xdo("key", "End")
        self.lands_whole("the display name", "Display name", " xyz qwe rty uio pas dfg", (760, 600, 480), before)
        assert not self.field_text("Search settings"), "the search took keys: %r" % self.field_text("Search settings")
        self.reader.act("Display name", "SetFocus", "text")
        self.ada.xdo("key", "ctrl+a", "BackSpace")
        self.ada.type(before)
        wait_for(lambda: self.field_text("Display name") == before, PATIENCE, "the display name as it was")
        # Both searches are one field: the text typed in the wide one is the narrow one's.
        self.focus_field("Search settings")
        searched = "ab c d ef gh ij kl mn op"
        self.lands_whole("the Settings search", "Search settings", searched, (760, 1280, 600))
        self.size_to(760)
        wait_for(lambda: self.field_text("Search settings") == searched, PATIENCE, "the narrow search's text")
        self.note("the Settings search", 760, "the narrow list's search reads what the wide one had")
        self.reader.act("Search settings", "SetFocus", "text")
        self.ada.xdo("key", "ctrl+a", "BackSpace")
        self.size_to(1280)
        wait_for(lambda: self.field_text("Search settings") == "", PATIENCE, "the wide search empty too")
        self.ada.xdo("key", "Escape")
        wait_for(lambda: not self.reader.node("Search settings", "text"), PATIENCE, "Settings closed")

    def filter_during(self, tab, view):
        self.size_to(1280)
        self.general()
        self.tab(tab)
        self.settled("the %s to settle" % view)
        self.focus_field("Filter by text")
        self.ada.xdo("key", "ctrl+a", "BackSpace")
        windows = self.ada.windows()
        self.lands_whole(view, "Filter by text", "abcd efghij klmn opqr stuv", (760, 480, 1024))
        # No key pressed a control on the way: no dialog ("New item") or sheet opened.
        opened = self.ada.windows() - windows
        assert not opened, "keys typed into %s opened windows %s" % (view, opened)
        self.ada.xdo("key", "ctrl+a", "BackSpace")
        wait_for(lambda: self.field_text("Filter by text") == "", PATIENCE, "the %s filter cleared" % view)
        self.tab("Chat")

    def filters_during(self):
        for tab, view in (("Board", "the Board's filter"), ("Table", "the Table's filter"),
                          ("List", "the List's filter"), ("Calendar", "the Calendar's filter")):
            self.filter_during(tab, view)

    def pages_search_during(self):
        """The rail's Pages, "Filter pages" by Space: the keys in the named search field, and what
        is typed across crossings is all there."""
        self.size_to(1280)
        pages = [n for n in self.reader.probe.run("showing") if n["name"] == "Pages" and n["role"] != "text"]
        assert pages, "no Pages on the rail"
        self.reader.act("Pages", "Press", pages[0]["role"])
        self.reader.wait_node("Filter pages", "the Pages search button")
        self.reader.act("Filter pages", "SetFocus")
        self.ada.xdo("key", "space")
        wait_for(lambda: focused(self.reader) == ("text", "Search pages"), PATIENCE, "the keys in Search pages")
        self.lands_whole("the Pages search", "Search pages", "handbk welcome team", (760, 1280))
        self.ada.xdo("key", "Escape")


class Stops(During):
    """The Tab stops a width change or a narrow page leaves the keys on have a name."""

    def press_named(self, name):
        nodes = [n for n in self.reader.probe.run("showing") if n["name"] == name and n["role"] != "text"
                 and n.get("actions")]
        assert nodes, "no %r to press" % name
        self.reader.act(name, "Press", nodes[0]["role"])

    def settings_pages_focused(self):
        """At 600 and 480 px each page opened from the Settings list has the keys on a named control,
        never on the page's frame, also when the page's content comes after it showed."""
        for width in (600, 480):
            self.size_to(width)
            self.open_settings()
            me = [n for n in self.reader.probe.run("showing") if n["role"] != "text" and n.get("actions")
                  and n["name"].startswith("Ada")]
            for page in ("Security", "Agent tokens", "Offline data", me[0]["name"] if me else "Ada"):
                self.reader.wait_node(page, "%r in the Settings list" % page)
                self.press_named(page)
                at = [None]

                def named():
                    at[0] = focused(self.reader)
                    return at[0][0] is not None and bool(at[0][1]) and not self.reader.node(page, "list item")

                try:
                    wait_for(named, PATIENCE, "the keys on a named control of %s at %d px" % (page, width))
                except AssertionError:
                    self.ada.shot("settings_%s_%d" % (page.replace(" ", "_"), width))
                    raise AssertionError("%s at %d px leaves the keys on %r" % (page, width, at[0]))
                self.note("Settings, %s" % page, width, "the keys on %s %r" % at[0])
                # Swept once: the pages are the same at both widths.
                if width == 600:
                    self.reader.sweep("Settings, %s at %d px" % (page, width))
                self.ada.xdo("key", "Escape")
                self.reader.wait_node("Search settings", "the Settings list again", "text")
            self.ada.xdo("key", "Escape")
            wait_for(lambda: not self.reader.node("Search settings", "text"), PATIENCE, "Settings closed")
        self.size_to(1280)

    def releases_empty(self):
        """#general's Releases tab with no release: no unnamed stop beside "No releases yet."."""
        for width in (1280, 760):
            self.size_to(width)
            self.general()
            self.tab("Releases")
            self.settled("the Releases tab to settle")
            self.reader.sweep("the Releases tab at %d px" % width)
            self.tab("Chat")
        self.size_to(1280)


def steps(journey, started):
    for step in sys.argv[5:] or ["page_editor", "page_editor_during", "item_comment", "inline_reply", "details",
                                 "settings_during", "settings_pages_focused", "filters_during", "pages_search_during",
                                 "releases_empty"]:
        getattr(journey, step)()
    print("\n%d crossings in %.0f s:" % (len(journey.rows), time.time() - started))
    for view, width, how in journey.rows:
        print("  %-32s %5d px  %s" % (view, width, how))
    print("width editors e2e: passed")


def run():
    return run_one_app("width_editors", Stops, steps, marker_mod=10000)


if __name__ == "__main__":
    sys.exit(run())
