#!/usr/bin/env python3
"""A page gives the keys to its content when it opens, never to a control that leaves it, and a
reader acts only on what a person sees: the real `vantery` against the standalone stand-in with
the demo world, one start, read and driven over AT-SPI.

Ada opens #general's Channel details as a page at 1024, 900, 600 and 480 px (by a reader's press on
the header's title, and at 600 px by Return on it), the Threads inbox at 1280, 760 and 480 px (by a
reader's press on its row, and at 760 px by Return on it) and the Pinned messages page at 480 px:
once each page has settled the focus is inside it and on no Back, and a line typed with Return
there leaves the page open. Escape closes the Channel details page, back to the channel's composer.
Back in the channel at each width, the composer's "Attach or insert" menu and the strip's "Channel
options" menu, opened by a reader's press, read as named after their buttons, every entry named.
Every page and menu, at every width, is swept for a focusable node with no name and for more than
one node claiming the focus.

A message's menu, opened by a reader's action and walked by Down and Up, has the entry the keys
reach as its one focused node.

At 1280 px in the Channel details side panel, "Who can pin messages" and "Rename channel" lie
below the panel's visible part: a reader's press on each scrolls it into sight first, so the menu
and the dialog it opens are drawn inside the window.

    page_keys_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import readable  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from typing_follows_focus_e2e import focused, open_by_keys  # noqa: E402
from view_changes_e2e import location, run_one_app  # noqa: E402
from work_item_e2e import PATIENCE  # noqa: E402

DETAILS_WIDTHS = (1024, 900, 600, 480)
INBOX_WIDTHS = (1280, 760, 480)
# The controls whose Return leaves the page they are on.
LEAVING = ("Back", "Back to details", "Close", "Close details", "Close thread")


class Journey:
    def __init__(self, ada, reader, backend, token):
        self.ada, self.reader, self.backend, self.token = ada, reader, backend, token
        self.count, self.rows = 0, []

    def settled(self, what):
        wait_for(readable(self.ada.display.settled), PATIENCE, what)

    def size_to(self, width):
        self.ada.xdo("windowsize", "--sync", self.ada.main_window(), width, SIZE[1])
        self.settled("the window to settle at %d px" % width)

    def showing(self, name, role=None):
        return [n for n in self.reader.probe.run("showing") if n["name"] == name and (role is None or n["role"] == role)]

    def keys_in_the_page(self, page, width, how, inside):
        """Once `page` (opened `how`) settled: the focus on a control of it (`inside` says which
        node is the page's) that is no Back; a line + Return there leaves the page open."""
        self.settled("%s to settle at %d px" % (page, width))
        at = [None]

        def on_content():
            at[0] = self.reader.probe.run("focused") or {}
            return at[0].get("name") and at[0]["name"] not in LEAVING and inside(at[0])

        try:
            wait_for(on_content, PATIENCE, "the keys on %s's content at %d px" % (page, width))
        except AssertionError:
            raise AssertionError("%s opened %s at %d px: the focus is on %r" % (page, how, width, at[0]))
        # The page's first choice stays: nothing moves the focus on to its Back a moment later.
        self.settled("%s after the focus" % page)
        again = focused(self.reader)
        assert again[1] not in LEAVING, "%s at %d px: the focus went on to %r" % (page, width, again)
        self.reader.sweep("%s at %d px" % (page, width))
        before = location(self.ada)
        self.count += 1
        body = "9%s%03d" % (self.token, self.count)
        self.ada.type(body)
        self.ada.xdo("key", "Return")
        self.settled("Return on %r in %s" % (again, page))
        after = location(self.ada)
        # Return may open what the control opens (a dialog, a menu) but never leaves the page.
        assert after == before, "%s at %d px: a line + Return on %r went from %s to %s" % (
            page, width, again, before, after)
        windows = self.ada.windows()
        self.rows.append((page, width, how, again))
        print("%-26s %5d px  opened %-22s the keys on %-28r a line + Return stays at %s" % (
            page, width, how, again, after))
        return windows

    def close_popups(self, before):
        """Escape whatever the Return opened over the page (a dialog, a menu)."""
        for _ in range(3):
            if not (self.ada.windows() - before):
                return
            self.ada.xdo("key", "Escape")
            self.settled("a window closed by Escape")

    def open(self, channel, width):
        """#`channel` by Return on its row in the channel list (the rail's, or the bottom bar's
        at a phone's width)."""
        open_by_keys(self.ada, self.reader, channel, width)

    def title_button(self):
        """#general's header title, which opens its details."""
        found = [None]

        def seen():
            found[0] = next((n for n in self.reader.probe.run("showing")
                             if n["role"] == "push button" and "general" in n["name"] and "Press" in n["actions"]
                             and n["rect"] and n["rect"][1] < 140), None)
            return found[0] is not None

        wait_for(seen, PATIENCE, "#general's header title")
        return found[0]

    def details_page(self, width, by_return=False):
        self.size_to(width)
        self.open("general", width)
        title = self.title_button()
        before = self.ada.windows()
        if by_return:
            self.reader.act(title["name"], "SetFocus", "push button")
            wait_for(lambda: focused(self.reader)[1] == title["name"], PATIENCE, "the keys on the header's title")
            self.ada.xdo("key", "Return")
        else:
            self.reader.press(title["name"])
        wait_for(lambda: "/details" in location(self.ada), PATIENCE, "the Channel details page at %d px" % width)
        self.reader.wait_node("Back", "the details page's Back at %d px" % width, "push button")
        page_top = self.showing("Back", "push button")[0]["rect"][1]
        self.keys_in_the_page("Channel details", width, "by Return" if by_return else "by a reader's press",
                              lambda n: n["rect"] and n["rect"][1] >= page_top - 4)
        self.close_popups(before)
        # Escape leaves the page as it closes the side panel and the thread's page.
        self.ada.xdo("key", "Escape")
        wait_for(lambda: "/details" not in location(self.ada), PATIENCE, "the details page closed by Escape at %d px" % width)
        wait_for(lambda: focused(self.reader) == ("text", "Message"), PATIENCE,
                 "the channel's composer focused after Escape at %d px" % width)
        print("Escape closed the Channel details page at %d px; the keys on the composer" % width)
        self.menus_swept(width)

    def menus_swept(self, width):
        """The composer's Attach or insert menu and the strip's Channel options, opened by a
        reader's press: each named after its button, every entry named."""
        for opener in ("Attach or insert", "Channel options"):
            if not self.showing(opener, "push button"):
                continue
            before = self.ada.windows()
            self.reader.press(opener)
            menu = [None]

            def shown():
                menu[0] = next((m for m in self.reader.probe.run("menus")), None)
                return menu[0] is not None and menu[0]["items"]

            wait_for(shown, PATIENCE, "the %s menu at %d px" % (opener, width))
            assert menu[0]["name"] == opener, "at %d px the %s menu reads as %r" % (width, opener, menu[0]["name"])
            unnamed = [i for i in menu[0]["items"] if not i["name"].strip() and i["role"] != "separator"]
            assert not unnamed, "at %d px the %s menu has unnamed entries: %r" % (width, opener, unnamed)
            self.reader.sweep("the %s menu at %d px" % (opener, width))
            print("the %s menu at %d px: %r" % (opener, width, [i["name"] for i in menu[0]["items"]]))
            self.ada.xdo("key", "Escape")
            self.close_popups(before)

    def threads_inbox(self, width, by_return=False):
        self.size_to(width)
        self.open("general", width)
        if not any(n["role"] == "list" and n["name"] == "Channels" for n in self.reader.probe.run("showing")):
            self.reader.act("Channels", "Press")
        before = self.ada.windows()
        row = self.reader.wait_node("Threads", "the Threads row at %d px" % width, "list item")
        if by_return:
            # The keyboard on the channel list, Home to its first row, Threads, and Return.
            listed = next(n["name"] for n in self.reader.probe.run("showing")
                          if n["role"] == "list" and n["name"] == "Channels")
            self.reader.act(listed, "SetFocus", "list")
            wait_for(lambda: focused(self.reader)[0] in ("list item", "list", "heading"), PATIENCE,
                     "the keyboard on the channel list")
            self.ada.xdo("key", "Home")
            wait_for(lambda: focused(self.reader)[1].startswith("Threads"), PATIENCE, "the keys on the Threads row")
            self.ada.xdo("key", "Return")
        else:
            self.reader.press("Threads", "list item")
        wait_for(lambda: location(self.ada).endswith("/threads"), PATIENCE, "the Threads inbox at %d px" % width)
        self.keys_in_the_page("the Threads inbox", width, "by Return" if by_return else "by a reader's press",
                              lambda n: n["rect"] and (width < 1000 or n["rect"][0] > row["rect"][0] + row["rect"][2]))
        self.close_popups(before)

    def pinned_page(self, width):
        self.size_to(width)
        self.open("releases", width)
        self.reader.wait_node("1 pinned message", "#releases' pinned messages button", "push button")
        self.reader.press("1 pinned message")
        wait_for(lambda: "/details" in location(self.ada), PATIENCE, "the Pinned messages page at %d px" % width)
        before = self.ada.windows()
        self.keys_in_the_page("Pinned messages", width, "by a reader's press", lambda n: True)
        self.close_popups(before)
        self.ada.xdo("key", "Escape")
        wait_for(lambda: "/details" not in location(self.ada), PATIENCE, "the pinned page closed by Escape")

    def scrolled_out_in_the_panel(self):
        """At 1280 px the side panel's controls below its visible part come into sight when a
        reader presses them."""
        self.size_to(1280)
        self.open("general", 1280)
        title = self.title_button()
        self.reader.press(title["name"])
        self.reader.wait_node("Close details", "the details side panel", "push button")
        self.settled("the details panel")
        window_bottom = SIZE[1]
        for start, opens in (("Who can pin messages", "menu"), ("Rename channel", "dialog")):
            found = [None]

            def listed():
                found[0] = next((n for n in self.reader.probe.run("showing")
                                 if n["name"].startswith(start) and n["role"] == "push button"), None)
                return found[0] is not None

            try:
                wait_for(listed, PATIENCE, "%r in the panel" % start)
            except AssertionError:
                raise AssertionError("no %r in the panel: below the window %r" % (start, [
                    (n["role"], n["name"][:40], n["rect"]) for n in self.reader.probe.run("showing")
                    if n["rect"] and n["rect"][1] > 700]))
            node, name = found[0], found[0]["name"]
            before_rect = node["rect"]
            before = self.ada.windows()
            assert self.reader.probe.run("press", name, node["role"]).get("pressed"), "%r took no press" % name
            self.settled("%r pressed" % name)
            after_rect = (self.reader.node(name, node["role"]) or {}).get("rect")
            print("%r: at %r before the press, at %r after it (the window ends at %d)" % (
                name, before_rect, after_rect, window_bottom))
            assert after_rect and after_rect[1] + after_rect[3] <= window_bottom + 40, \
                "%r was pressed out of sight: %r" % (name, after_rect)
            opened = self.ada.windows() - before
            assert opened, "%r opened no %s" % (name, opens)
            self.close_popups(before)
        self.reader.press("Close details")
        self.reader.gone("Close details", "the details panel closed", "push button")


    def message_menu_keys(self):
        """The newest message's menu, opened by a reader's action, walked by Down and Up: the entry
        the keys reach (or a reaction in the row of reactions) is the one node claiming the focus."""
        self.size_to(1280)
        self.open("general", 1280)
        rows = [n for n in self.reader.probe.run("showing") if n["role"] == "list item" and
                "Message actions" in n["actions"]]
        assert rows, "no message of #general offers its actions"
        before = self.ada.windows()
        self.reader.act(rows[-1]["name"], "Message actions", "list item")
        wait_for(lambda: self.reader.probe.run("menus"), PATIENCE, "the message's menu")
        heard = []
        for key in ("Down", "Down", "Down", "Up", "Up"):
            self.ada.xdo("key", key)
            self.settled("the message's menu after %s" % key)
            self.reader.sweep("the message's menu after %s" % key)
            at = self.reader.probe.run("focused")
            assert at.get("role") in ("menu item", "push button") and at.get("name"), \
                "after %s in the message's menu the focus reads %r" % (key, at)
            heard.append(at["name"])
        print("the message's menu by keys reads %r" % heard)
        self.ada.xdo("key", "Escape")
        self.close_popups(before)


def steps(journey, started):
    for width in DETAILS_WIDTHS:
        journey.details_page(width, by_return=width == 600)
    for width in INBOX_WIDTHS:
        journey.threads_inbox(width, by_return=width == 760)
    journey.pinned_page(480)
    journey.scrolled_out_in_the_panel()
    journey.message_menu_keys()
    print("\n%d pages opened in %.0f s:" % (len(journey.rows), time.time() - started))
    for page, width, how, at in journey.rows:
        print("  %-26s %5d px  %-22s keys on %r" % (page, width, how, at))
    print("page keys e2e: passed")


def run():
    return run_one_app("page_keys", Journey, steps)


if __name__ == "__main__":
    sys.exit(run())
