#!/usr/bin/env python3
"""What the user types goes where they see it, and a reader acts only on what is in front: the real
`vantery` against the standalone stand-in with the demo world, read and driven over AT-SPI.

Ada sends a message in #general and replies to it in its thread (1280 px, the side panel). At 1024
and at 759 px of window she opens the thread by its "N replies · Last reply …" line, as a reader
presses it: the thread's page covers the channel, and the channel's "Message" composer is no
longer showing; the thread's composer has the focus, so the line she types then
and sends with Enter is a reply under the root, and nothing new reaches the channel. Back on the
channel its composer holds no draft.

Under the thread's page the channel is not on screen, and a reader acting on the nodes that are
not showing is refused: the focus asked for the channel's "Message" is not given, its text is not
written, and at 1024 px a Press on the header's "Start or join a meeting" and "Search in this
conversation" does nothing; the line typed next still goes to the thread. At 1024 px with the
Settings over a DM with Ben, a Press on the DM header's hidden "Call" rings no one.

In #general, Tab from the tab strip goes down through the channel to its composer, not round the
window first: the strip comes before the chat it is drawn above.

At 1280 px ENG-4's sheet over the List reads as a dialog, and the List's rows under it offer a
reader nothing (no "Assignee" of another item is pressable behind it); the sheet's "Assignee"
pressed three times by the reader opens one "Assign" dialog, whose search, typed into, shows its
clear button named "Clear text", every control of the dialog named; Escape closes it.

The Calendar at 1024 and at 480 px keeps "New item" and its view menu, both drawn (not 0×0); the
menu's "Week" shows the week. At 480 px a day the reader presses opens its sheet, and the view menu
under it offers the reader nothing until Escape closes the sheet.

    reader_front_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from any_width_e2e import open_tab, resize  # noqa: E402
from conversation_e2e import THREAD_ENTRY, App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, open_channel  # noqa: E402
from sign_in_e2e import click_until  # noqa: E402
from work_item_e2e import DMS_RAIL, address  # noqa: E402
from reader_e2e import GENERAL_ID, Reader, inside_rect  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402
from work_item_sections_e2e import ENG, open_item  # noqa: E402

THREAD_WIDTHS = (1024, 759)
CALENDAR_WIDTHS = (1024, 480)
THREAD_LINE = " \u00b7 Last reply "


def general_messages(backend, body):
    return backend.call("/rest/v1/messages?select=id,body,parent_id&conversation_id=eq.%s&body=eq.%s"
                        % (GENERAL_ID, body))


def showing_named(reader, name, role=None):
    return [n for n in reader.probe.run("showing") if n["name"] == name and (role is None or n["role"] == role)]


def typed_into_the_thread(ada, reader, backend, root, width, token):
    """At `width`, the thread opened by its line's Press takes the typed line as a reply."""
    resize(ada, width)
    wait_for(readable(ada.display.settled), PATIENCE, "#general to settle at %d px" % width)
    line = [None]

    def line_read():
        line[0] = next((n for n in reader.buttons() if THREAD_LINE in n), None)
        return line[0] is not None

    wait_for(line_read, PATIENCE, "the root's thread line at %d px" % width)
    reader.press(line[0])
    back = reader.wait_node("Back", "the thread's page at %d px" % width, "push button")
    composer = [None]

    def thread_has_focus():
        composer[0] = reader.probe.run("focused")
        return (composer[0].get("name"), composer[0].get("role")) == ("Reply in thread", "text") and \
            not showing_named(reader, "Message", "text")

    try:
        wait_for(thread_has_focus, PATIENCE, "the thread's composer focused, the channel hidden, at %d px" % width)
    except AssertionError:
        raise AssertionError("at %d px: focused %r; the channel's composer showing: %r" % (
            width, composer[0], showing_named(reader, "Message", "text")))
    print("at %d px the thread's page: focus on %r; under it nothing of the channel shows (Back at %r)" % (
        width, (composer[0]["role"], composer[0]["name"]), back["rect"]))
    hidden_channel_refused(ada, reader, width, token)
    ada.shot("1_thread_%d" % width)
    text = "zzq-%d-%s" % (width, token)
    ada.type(text)
    ada.xdo("key", "Return")
    wait_for(lambda: general_messages(backend, text), PATIENCE, "the typed line at the backend at %d px" % width)
    stored = general_messages(backend, text)
    assert [m["parent_id"] for m in stored] == [root["id"]], "at %d px the line went to %r" % (width, stored)
    print("at %d px the typed line is a reply under the root: %r" % (width, stored))
    reader.press("Back")
    reader.gone("Reply in thread", "the thread's page closed at %d px" % width, "text")
    reader.wait_node("Message", "the channel's composer back at %d px" % width, "text")
    wait_for(lambda: ada.trace.field("main") and ada.trace.field("main")["text"] == "", PATIENCE,
             "the channel's composer empty at %d px" % width)


def refused_behind(reader, acts, where):
    """Each (verb, name, role, text) a reader does to a node that is not showing is refused."""
    for verb, name, role, text in acts:
        got = reader.probe.run("hidden", verb, name, role, *([text] if text else []))
        print("%s: a reader's %s on %r (%s): %r" % (where, verb, name, role, got))
        assert got["found"] and not got["showing"], "%s: no hidden %r (%s) to act on: %r" % (where, name, role, got)
        assert not got["done"], "%s: a reader's %s on the hidden %r ran" % (where, verb, name)


def hidden_channel_refused(ada, reader, width, token):
    """Under the thread's page at `width` the channel's controls take no reader's focus, text or
    press, and nothing they hold changes."""
    before = ada.windows()
    acts = [("focus", "Message", "text", None), ("write", "Message", "text", "zzh-%d-%s" % (width, token))]
    if width == 1024:
        acts += [("press", "Start or join a meeting", "push button", None),
                 ("press", "Search in this conversation", "push button", None)]
    refused_behind(reader, acts, "under the thread's page at %d px" % width)
    focused = reader.probe.run("focused")
    assert (focused.get("name"), focused.get("role")) == ("Reply in thread", "text"), \
        "at %d px the focus left the thread's composer: %r" % (width, focused)
    main = ada.trace.field("main")
    assert main is None or "zzh-" not in main["text"], "at %d px the hidden composer took text: %r" % (width, main)
    assert not (ada.windows() - before), "at %d px a window opened behind the thread's page" % width


def call_under_settings_refused(ada, reader, backend):
    """At 1024 px the Settings over a DM with Ben: the DM header's Call is not showing, and a
    reader's Press on it rings no one."""
    resize(ada, 1024)
    since = chat.now_ms()
    click_until(ada, DMS_RAIL, lambda: address(ada, since)[0].startswith("/dms"), "the DMs branch", PATIENCE)
    row = next(i for i in reader.list_with("Ben")["items"] if "Ben" in i["name"])
    assert reader.probe.run("press", row["name"], row["role"]).get("pressed"), row
    reader.wait_node("Call", "the DM's Call button", "push button")
    ada.xdo("key", "ctrl+comma")
    wait_for(lambda: not reader.node("Call", "push button"), PATIENCE, "the DM's header out of sight under the Settings")
    ada.shot("4_settings_over_dm")
    refused_behind(reader, [("press", "Call", "push button", None)], "under the Settings at 1024 px")
    ringing = [s for s in backend.call("/rest/v1/call_sessions?select=id,status") or [] if s["status"] == "ringing"]
    assert not ringing, "a reader's press under the Settings started a call: %r" % ringing


def strip_before_the_chat(reader):
    """Tab from the tab strip reaches the channel's composer through what is drawn below the strip,
    not round the window (the rail, the top search): the strip comes before the chat it sits above."""
    reader.act("Tabs", "SetFocus", "page tab list")
    # The strip's focus is on its selected tab, as a reader hears it.
    wait_for(lambda: (reader.probe.run("focused").get("name"), reader.probe.run("focused").get("role")) ==
             ("Chat", "page tab"), PATIENCE, "the tab strip focused on its Chat tab")
    passed = reader.tab_to("Message", "text", "the composer from the strip", most=30)
    print("Tab from the strip to the composer: %r" % passed)
    strays = [p for p in passed if p[1].startswith("Search messages") or p[1] in ("Channels", "Work", "Pages")]
    assert not strays, "Tab from the strip went round the window before the composer: %r" % passed


def sheet_holds_the_reader(ada, reader):
    """ENG-4's sheet: a dialog, nothing under it pressable, one Assign dialog."""
    open_item(ada, ENG, "ENG-4")
    sheet = [None]

    def sheet_read():
        sheet[0] = next((n for n in reader.probe.run("showing") if n["role"] == "dialog" and "ENG-4" in n["name"]),
                        None)
        return sheet[0] is not None

    try:
        wait_for(sheet_read, PATIENCE, "ENG-4's sheet read as a dialog")
    except AssertionError:
        raise AssertionError("no dialog for ENG-4's sheet: %r" % [
            (n["role"], n["name"]) for n in reader.probe.run("showing") if "ENG-4" in n["name"]])
    # The sheet lies over most of the List: what is the sheet's is what its dialog holds.
    own = reader.probe.run("tree", sheet[0]["name"], "dialog").get("nodes", [])
    mine = [(n["name"], tuple(n["rect"] or ())) for n in own]
    assignees = [n for n in reader.probe.run("showing") if n["name"].startswith("Assignee")]
    behind = [n for n in assignees if (n["name"], tuple(n["rect"] or ())) not in mine]
    offered = [n for n in behind if n["actions"] or "enabled" in n["states"]]
    print("ENG-4's sheet at %r; %d assignee nodes behind it, offering a reader's action: %r" % (
        sheet[0]["rect"], len(behind), offered))
    assert behind, "no row of the List is read behind the sheet: %r" % assignees
    assert not offered, "rows behind the sheet take a reader's press: %r" % offered
    ada.shot("2_sheet")
    mine = next(n for n in own if n["name"].startswith("Assignee") and n["actions"])
    before = ada.windows()
    for _ in range(3):
        reader.probe.run("press", mine["name"], mine["role"], sheet[0]["name"])
        time.sleep(0.3)  # presses as a reader repeats them, not a wait for a result
    wait_for(lambda: ada.windows() - before, PATIENCE, "the Assign dialog")
    wait_for(readable(ada.display.settled), PATIENCE, "the Assign dialog to settle")
    dialogs = [n for n in reader.probe.run("showing") if n["role"] == "dialog" and n["name"] == "Assign"]
    print("three presses of %r: %d Assign dialog(s), %d new window(s)" % (
        mine["name"], len(dialogs), len(ada.windows() - before)))
    assert len(dialogs) == 1 and len(ada.windows() - before) == 1, dialogs
    # Typed into, its search shows its clear button: named, as every control of the dialog.
    ada.xdo("type", "e")
    reader.wait_node("Clear text", "the Assign dialog's search with its clear button named", "push button")
    reader.sweep("the Assign dialog")
    ada.shot("2_assign")
    ada.xdo("key", "Escape")
    wait_for(lambda: not (ada.windows() - before), PATIENCE, "the Assign dialog closed")
    ada.escape()


def calendar_at(ada, reader, width):
    """The Calendar's New item and view menu at `width`, and the week through the menu."""
    resize(ada, width)
    if not reader.node("Calendar view", "push button"):
        open_tab(ada, "calendar", lambda: reader.node("Calendar view", "push button"))
    found = [None, None]

    def drawn():
        nodes = reader.probe.run("showing")
        found[0] = next((n for n in nodes if n["name"] == "New item" and n["role"] == "push button"), None)
        found[1] = next((n for n in nodes if n["name"] == "Calendar view" and n["role"] == "push button"), None)
        return all(f and f["rect"] and f["rect"][2] > 0 and f["rect"][3] > 0 for f in found)

    try:
        wait_for(drawn, PATIENCE, "the Calendar's New item and view menu at %d px" % width)
    except AssertionError:
        raise AssertionError("at %d px: New item %r, view menu %r; buttons %r" % (
            width, found[0], found[1], reader.buttons()))
    print("the Calendar at %d px: New item at %r, %r at %r" % (width, found[0]["rect"], found[1]["name"],
                                                                found[1]["rect"]))
    reader.press(found[1]["name"])
    reader.wait_node("Week", "the view menu's Week at %d px" % width, "menu item")
    since = chat.now_ms()
    reader.press("Week", "menu item")
    wait_for(lambda: "work-calendar-week-number" in (ada.keys.latest("work-calendar-cells", since) or {}), PATIENCE,
             "the week view at %d px" % width)
    wait_for(readable(ada.display.settled), PATIENCE, "the week drawn at %d px" % width)
    ada.shot("3_calendar_week_%d" % width)
    # Back to the month for what comes next.
    reader.press("Calendar view")
    reader.wait_node("Month", "the view menu's Month at %d px" % width, "menu item")
    reader.press("Month", "menu item")
    reader.gone("Month", "the view menu closed at %d px" % width, "menu item")


def day_sheet_holds_the_reader(ada, reader, width):
    """At `width` (a phone's), a day the reader presses opens its sheet over the dimmed Calendar,
    whose view menu then offers the reader nothing; Escape closes the sheet and gives it back."""
    # The grid's days read as their dates ("Sat, Jan 2, 2027"), its entries by what they are.
    days = [n for n in reader.probe.run("showing") if n["role"] == "push button" and "Press" in n["actions"]
            and re.match(r"^\w+, \w+ \d+, \d{4}$", n["name"]) and n["rect"] and n["rect"][2] > 0]
    assert days, "no day of the calendar to press at %d px" % width
    day = days[len(days) // 2]
    since = chat.now_ms()
    reader.act(day["name"], "Press", "push button")
    wait_for(lambda: ada.keys.latest("work-calendar-day", since) is not None, PATIENCE,
             "%r's sheet at %d px" % (day["name"], width))
    behind = [None]

    def held():
        behind[0] = showing_named(reader, "Calendar view", "push button")
        return behind[0] and all("Press" not in n["actions"] for n in behind[0])

    try:
        wait_for(held, PATIENCE, "the Calendar's view menu out of the reader's reach under the day sheet")
    except AssertionError:
        raise AssertionError("under the day sheet at %d px: %r" % (width, behind[0]))
    ada.shot("3_calendar_day_sheet_%d" % width)
    print("%r's sheet at %d px: the view menu under it offers %r" % (day["name"], width, behind[0][0]["actions"]))
    ada.xdo("key", "Escape")
    wait_for(lambda: any("Press" in n["actions"] for n in showing_named(reader, "Calendar view", "push button")),
             PATIENCE, "the Calendar's view menu back in reach at %d px" % width)


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-reader-front-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "reader_front"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        reader = Reader(ada)
        backend.sign_in(ADA)
        token = "%d" % (time.time() % 100000)

        # 1. A root and its first reply, at 1280 px, where the thread is a side panel.
        open_channel(ada, "general")
        strip_before_the_chat(reader)
        root_text = "front-%s" % token
        ada.send(root_text)
        wait_for(lambda: ada.trace.first("main", lambda l: root_text in l["body"]), PATIENCE, "the root in the list")
        root = ada.trace.latest("main", lambda l: root_text in l["body"])
        ada.row_menu(root, THREAD_ENTRY)
        wait_for(lambda: ada.trace.field("thread"), PATIENCE, "the thread's composer")
        ada.send("first-%s" % token, pane="thread")
        ada.xdo("key", "Escape")
        reader.gone("Close thread", "the thread closed", "push button")
        for width in THREAD_WIDTHS:
            typed_into_the_thread(ada, reader, backend, root, width, token)
        strays = [m for m in backend.messages() if m["body"].startswith("zzq-") and not m["parent_id"]]
        assert not strays, "lines typed in a thread reached the channel: %r" % strays

        # 2. A work item's sheet holds the reader.
        resize(ada, SIZE[0])
        sheet_holds_the_reader(ada, reader)

        # 3. The Calendar on a narrow window.
        for width in CALENDAR_WIDTHS:
            calendar_at(ada, reader, width)
        day_sheet_holds_the_reader(ada, reader, CALENDAR_WIDTHS[-1])

        # 4. The Settings over a DM: its Call out of a reader's reach.
        call_under_settings_refused(ada, reader, backend)
        print("reader front e2e: passed")
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "reader_front")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
