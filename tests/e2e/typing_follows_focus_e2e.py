#!/usr/bin/env python3
"""What is typed right after a view changes goes where the focus ring is: the real `vantery`
against the standalone stand-in with the demo world, driven by the keyboard and read over AT-SPI.

At 1280, 1024 and 760 px of window Ada puts the keyboard on the channel list, moves with Down to
another channel's row and opens it with Return: the channel's composer has the focus, and the line
she types then with Return reaches that channel at the stand-in. She opens the top search with
Ctrl+K, types into it and leaves it with Escape: the focus is back on the composer, and the next
line reaches the same channel. At 480 px the feedback channel's "Report a bug" opens its sheet from
the bottom, and Escape gives the focus back to the channel's composer; Ben's row under DMs opened by Return takes
the next line into their direct conversation. On the channel's tab strip Right and Return open the next tab, and
Ctrl+PgUp from anywhere in the channel goes back to the chat.

    typing_follows_focus_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import projects_e2e as projects  # noqa: E402
from any_width_e2e import resize  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, open_channel  # noqa: E402
from reader_e2e import Reader  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402

# A width and the channel opened there: each open is a change of the view on screen.
STEPS = ((1280, "design"), (1024, "releases"), (760, "mobile"))
CHANNELS = {"general": "cccccccc-cccc-4ccc-8ccc-000000000001", "design": "cccccccc-cccc-4ccc-8ccc-000000000002",
            "releases": "cccccccc-cccc-4ccc-8ccc-000000000003", "mobile": "cccccccc-cccc-4ccc-8ccc-000000000005",
            "vantery-feedback": "cccccccc-cccc-4ccc-8ccc-000000000006", "ben": "cccccccc-cccc-4ccc-8ccc-000000000004"}
LISTS = ("Channels", "DMs")
PHONE = 480


def landed(backend, body):
    """The conversations holding a message with `body` at the stand-in."""
    return [m["conversation_id"] for m in backend.call("/rest/v1/messages?select=conversation_id&body=eq." + body)]


def focused(reader):
    at = reader.probe.run("focused") or {}
    return at.get("role"), at.get("name") or ""


def typed_lands(ada, reader, backend, text, channel, what):
    """Types `text` and Return where the focus is; the line reaches `channel` and nowhere else."""
    ada.type(text)
    ada.xdo("key", "Return")
    try:
        wait_for(lambda: landed(backend, text), PATIENCE, "%r at the stand-in" % text)
    except AssertionError:
        raise AssertionError("%s: %r reached no conversation; the focus was on %r" % (what, text, focused(reader)))
    where = landed(backend, text)
    assert where == [CHANNELS[channel]], "%s: %r went to %r, not #%s" % (what, text, where, channel)
    print("%s: %r reached #%s" % (what, text, channel))


def list_in_view(reader):
    """The conversation list on screen: beside the conversation when wide, else back from its page."""
    def shown():
        return any(n["role"] == "list" and n["name"] in LISTS for n in reader.probe.run("showing"))

    if not shown() and reader.node("Back", "push button"):
        reader.press("Back")
    wait_for(shown, PATIENCE, "the channel list on screen")


def open_by_keys(ada, reader, channel, width, row=None):
    """The keyboard on the conversation list, Down to #`channel`'s row (or the row named `row`),
    Return: the composer focused."""
    list_in_view(reader)
    listed = next(n["name"] for n in reader.probe.run("showing") if n["role"] == "list" and n["name"] in LISTS)
    reader.act(listed, "SetFocus", "list")
    # On a row, or on a heading's row that the list's first stop is.
    wait_for(lambda: focused(reader)[0] in ("list item", "list", "heading"), PATIENCE,
             "the keyboard on the conversation list")
    ada.xdo("key", "Home")
    passed = []
    for _ in range(20):
        if focused(reader)[1].startswith(row or "# " + channel):
            break
        ada.xdo("key", "Down")
        time.sleep(0.1)  # one step at a time, as a hand presses; the focus is read after each
        passed.append(focused(reader)[1])
    else:
        raise AssertionError("Down never reached #%s at %d px: %r" % (channel, width, passed))
    ada.xdo("key", "Return")
    composer = [None]

    def in_composer():
        composer[0] = focused(reader)
        return composer[0][0] == "text" and composer[0][1] == "Message"

    try:
        wait_for(in_composer, PATIENCE, "#%s's composer focused at %d px" % (channel, width))
    except AssertionError:
        raise AssertionError("Return on #%s's row at %d px left the focus on %r" % (channel, width, composer[0]))
    ada.shot("1_opened_%s_%d" % (channel, width))


def search_and_back(ada, reader, width):
    """Ctrl+K, a word, Escape: the focus back on the composer it came from."""
    ada.xdo("key", "ctrl+k")
    wait_for(lambda: focused(reader)[1].startswith("Search"), PATIENCE, "the top search focused at %d px" % width)
    ada.type("zz")
    ada.xdo("key", "Escape")
    back = [None]

    def returned():
        back[0] = focused(reader)
        return back[0] == ("text", "Message")

    try:
        wait_for(returned, PATIENCE, "the focus back on the composer at %d px" % width)
    except AssertionError:
        raise AssertionError("Escape from the search at %d px left the focus on %r" % (width, back[0]))


def strip_by_keys(ada, reader, width, theme="light"):
    """On the strip Right and Return open the tab after Chat; Ctrl+PgUp goes back to the chat."""
    reader.act("Tabs", "SetFocus", "page tab list")
    wait_for(lambda: focused(reader) == ("page tab", "Chat"), PATIENCE, "the strip's Chat tab focused")
    ada.xdo("key", "Right")
    wait_for(lambda: focused(reader)[0] == "page tab" and focused(reader)[1] != "Chat", PATIENCE,
             "the ring on the next tab")
    next_tab = focused(reader)[1]
    ada.shot("2_strip_ring_%d_%s" % (width, theme))
    ada.xdo("key", "Return")
    wait_for(lambda: any(n["role"] == "page tab" and n["name"] == next_tab and "selected" in n["states"]
                         for n in reader.probe.run("showing")), PATIENCE, "%s selected at %d px" % (next_tab, width))
    ada.xdo("key", "ctrl+Page_Up")
    wait_for(lambda: any(n["role"] == "page tab" and n["name"] == "Chat" and "selected" in n["states"]
                         for n in reader.probe.run("showing")), PATIENCE, "Chat selected again at %d px" % width)
    print("at %d px the strip: Right and Return opened %r, Ctrl+PgUp the chat" % (width, next_tab))


def feedback_sheet_and_back(ada, reader):
    """At a phone's width the feedback channel's "Report a bug" opens the sheet from the bottom;
    Escape closes it and the focus is on the channel's composer, where its typing goes: not on
    "Report a bug", whose Return would open the sheet again."""
    resize(ada, PHONE)
    wait_for(readable(ada.display.settled), PATIENCE, "the window to settle at %d px" % PHONE)
    reader.wait_node("Report a bug", "the feedback strip's Report a bug", "push button")
    reader.act("Report a bug", "SetFocus", "push button")
    wait_for(lambda: focused(reader) == ("push button", "Report a bug"), PATIENCE, "the keyboard on Report a bug")
    ada.xdo("key", "space")
    wait_for(lambda: focused(reader) != ("push button", "Report a bug") and focused(reader)[0] is not None, PATIENCE,
             "the feedback sheet's first control focused")
    inside = focused(reader)
    ada.shot("3_feedback_sheet_%d" % PHONE)
    ada.xdo("key", "Escape")
    back = [None]

    def returned():
        back[0] = focused(reader)
        return back[0] == ("text", "Message")

    try:
        wait_for(returned, PATIENCE, "the focus back on the composer")
    except AssertionError:
        raise AssertionError("the feedback sheet closed at %d px left the focus on %r" % (PHONE, back[0]))
    ada.shot("3_feedback_closed_%d" % PHONE)
    print("at %d px the feedback sheet (focus in it on %r) gave the focus back to %r" % (PHONE, inside, back[0]))


def click_named(ada, reader, name, what, role=None):
    node = reader.wait_node(name, what, role)
    x, y, w, h = node["rect"]
    ada.click(x + w // 2, y + h // 2)


def dark_looks(ada, reader):
    """In the dark theme at 1280 px: the channel strip's ring, then the Work hub's strip by its keys
    (Right, Right, Return: Projects) and the ring on a project's row, each in a picture."""
    # From Ben's DM, which has no tab strip to wait for.
    ada.xdo("windowsize", "--sync", ada.main_window(), STEPS[0][0], SIZE[1])
    wait_for(readable(ada.display.settled), PATIENCE, "the window to settle at %d px" % STEPS[0][0])
    ada.xdo("key", "ctrl+comma")
    click_named(ada, reader, "Preferences", "the settings' Preferences")
    click_named(ada, reader, "Dark", "the Dark theme")
    reader.act("Channels", "Press")
    open_channel(ada, "general")
    strip_by_keys(ada, reader, STEPS[0][0], "dark")
    reader.act("Work", "Press")
    reader.wait_node("Work", "the Work hub's strip", "page tab list")
    reader.act("Work", "SetFocus", "page tab list")
    wait_for(lambda: focused(reader)[0] == "page tab", PATIENCE, "the Work hub's strip focused")
    while focused(reader)[1] != "Projects":
        before = focused(reader)
        ada.xdo("key", "Right")
        wait_for(lambda: focused(reader) != before, PATIENCE, "the ring on the next section")
    ada.xdo("key", "Return")
    reader.wait_node("Projects", "the Projects section", "list")
    # A list focused before its rows come has no row to ring, as a person would find it.
    wait_for(lambda: any(l["name"] == "Projects" and any(i["role"] == "list item" for i in l["items"])
                         for l in reader.probe.run("lists")), PATIENCE, "the Projects section's rows")
    reader.act("Projects", "SetFocus", "list")
    wait_for(lambda: focused(reader)[0] == "list item", PATIENCE, "the keyboard on a project's row")
    row = focused(reader)
    ada.shot("4_projects_ring_dark")
    ada.xdo("key", "Return")
    wait_for(lambda: any(n["role"] == "page tab" and n["name"] == "Board" and "selected" in n["states"]
                         for n in reader.probe.run("showing")), PATIENCE, "%r's board opened by Return" % row[1])
    ada.shot("4_board_from_projects_dark")
    print("in the dark theme: the Work hub's strip took Projects by its keys, Return on %r opened its board" % (row,))


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-typing-follows-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "typing_follows"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        reader = Reader(ada)
        # Right after signing in the keyboard is on no splitter handle.
        at = focused(reader)
        assert at[1] != "Resize list", "after sign-in the focus is on %r" % (at,)
        print("after sign-in the focus is on %r" % (at,))
        backend.sign_in(ADA)
        token = "%d" % (time.time() % 100000)
        open_channel(ada, "general")
        strip_by_keys(ada, reader, 1280)
        for width, channel in STEPS:
            resize(ada, width)
            wait_for(readable(ada.display.settled), PATIENCE, "the window to settle at %d px" % width)
            open_by_keys(ada, reader, channel, width)
            typed_lands(ada, reader, backend, "opened-%d-%s" % (width, token), channel,
                        "at %d px after Return on #%s's row" % (width, channel))
            search_and_back(ada, reader, width)
            typed_lands(ada, reader, backend, "searched-%d-%s" % (width, token), channel,
                        "at %d px after Escape from the search" % width)
        # The feedback channel, opened the same way, and its sheet on a phone's width.
        open_by_keys(ada, reader, "vantery-feedback", STEPS[-1][0])
        typed_lands(ada, reader, backend, "feedback-%s" % token, "vantery-feedback",
                    "after Return on #vantery-feedback's row")
        feedback_sheet_and_back(ada, reader)
        typed_lands(ada, reader, backend, "sheet-%s" % token, "vantery-feedback",
                    "at %d px after the feedback sheet closed" % PHONE)
        # A direct conversation, from the DMs on the phone's bottom bar.
        reader.act("DMs", "Press")
        open_by_keys(ada, reader, "ben", PHONE, row="Ben")
        typed_lands(ada, reader, backend, "dm-%s" % token, "ben", "at %d px after Return on Ben's row" % PHONE)
        dark_looks(ada, reader)
        print("typing follows focus e2e: passed")
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "typing_follows")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
