#!/usr/bin/env python3
"""An item's description between two people: the real `vantery` twice against the standalone
stand-in with the demo world.

Ada goes rail -> Work -> Projects -> ENG -> List -> ENG-12, opens its description in the page
editor and writes markdown with the key ENG-7; Done saves it, the stand-in holds it and Ben's
ENG-12 shows it with ENG-7 as a chip. Ben then edits the same line while his connection is cut
(his text is kept on his device) and Ada saves her own version of that line online. Back online,
Ben's save overlaps: his card says so, Compare opens the merge dialog with both texts, and Keep
mine puts his text at the stand-in.

Then, her connection cut, Ada adds a subtask: it shows at once, and reaches the stand-in and
Ben's card once she is back. She links ENG-7 as "blocks": Ben's ENG-7 reads "is blocked by
ENG-12". Ada's History tab tells both changes as sentences.

    work_item_detail_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from avatar_e2e import share_of_colour  # noqa: E402
from sign_in_e2e import IMAGEMAGICK, SIZE, click_until, retrying, wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, ENG12, PATIENCE, address, item_rows, reveal_row  # noqa: E402

# The editor page runs in the web engine without a GPU (Xvfb); as root the app itself starts the
# engine without its sandbox.
os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")

WORK_RAIL = (36, 251)
ENG = "f0000000-0000-4000-8000-000000000001"
ENG7 = "f9900000-0000-4000-8000-000000000007"
# The main colour of Ben's picture in the demo world (his initials are orange), and the account
# pill at the top of the rail in a window of SIZE.
BEN_PICTURE = "#2f8f83"
ACCOUNT_PILL = (0, 50, 72, 56)
NARROW = 1024


def keys(app, since=0):
    return app.keys.latest("work-item", since) or {}


def key(app, name, since=0):
    return keys(app, since).get(name)


def description(backend, item=ENG12):
    rows = backend.call("/rest/v1/work_items?select=description,description_version&id=eq." + item)
    return rows[0] if rows else {}


def open_eng12(app, on_row=None, number="ENG-12"):
    """Rail -> Work -> Projects -> ENG -> List -> ENG-12 (or the item `number`): the item's card
    (`on_row` is shown the item's row first)."""
    wait_for(readable(app.display.settled), PATIENCE, "the shell to settle at " + app.name)
    click_until(app, WORK_RAIL, lambda: "work-section-projects" in (app.keys.latest("work-hub") or {}), "the Work hub",
                PATIENCE)
    project = "work-projects-project-" + ENG
    # Clicked again while the projects do not show: a click on a hub still being built is lost.
    # A hub already on its projects paints nothing new for the click: its last rows stand.
    retrying(lambda: app.click(*centre(app.keys.latest("work-hub")["work-section-projects"])),
             lambda: project in (app.keys.latest("work-projects-rows") or {}), "ENG in the projects", PATIENCE)
    opened = chat.now_ms()
    app.click(*centre(app.keys.latest("work-projects-rows")[project]))
    # The channel's strip as laid out for this opening: one traced before (a session since
    # ended, another tab since) may show a List selected that this one has not.
    wait_for(lambda: "channel-tab-list" in (app.keys.latest("shell", opened) or {}), PATIENCE,
             "the List tab of ENG's channel")
    # A channel left on its List opens on it again, and a click on the tab shown traces nothing new.
    if ((app.keys.latest("shell", opened) or {}).get("channel-tab-list") or [0] * 5)[4] is not True:
        projects.select_tab(app, "list")
    wait_for(lambda: any(r[5].startswith(number + " ") for r in item_rows(app).values()), PATIENCE,
             number + " in the list")
    wait_for(readable(app.display.settled), PATIENCE, "the list to settle at " + app.name)
    row = reveal_row(app, number + " ")
    if on_row:
        on_row(row)
    since = chat.now_ms()
    app.click(row[0] + 200, row[1] + row[3] // 2)
    wait_for(lambda: number in (key(app, "work-item-header", since) or [""] * 6)[5] and
             "work-item-description" in keys(app, since), 60, "the description on %s's card" % number)


def picture_pixels(path, box):
    """How many pixels of Ben's picture the screenshot at `path` has inside `box`."""
    return share_of_colour(path, BEN_PICTURE, box) * box[2] * box[3]


def own_look(app, step):
    """Ben as everyone sees him, on his own account pill (the rail's top) and in its menu: his
    picture, not initials on another colour."""
    wait_for(lambda: picture_pixels(app.shot(step + "_pill"), ACCOUNT_PILL) > 200, PATIENCE,
             "Ben's picture on his account pill")
    before = picture_pixels(app.shot(step + "_pill"), (0, 0, SIZE[0], SIZE[1]))
    opened = app.windows()
    app.click(ACCOUNT_PILL[0] + ACCOUNT_PILL[2] // 2, ACCOUNT_PILL[1] + ACCOUNT_PILL[3] // 2)
    wait_for(lambda: app.windows() - opened, 30, "the account menu at " + app.name)
    # The menu's own row adds his picture once more (40 px across), wherever the menu opens.
    wait_for(lambda: picture_pixels(app.shot(step + "_menu"), (0, 0, SIZE[0], SIZE[1])) - before > 300, PATIENCE,
             "Ben's picture in his account menu")
    app.xdo("key", "Escape")
    wait_for(lambda: not (app.windows() - opened), 30, "the account menu closed at " + app.name)


def assignee_look(app, row, step):
    """The row's assignee (Ben) drawn with his picture."""
    cell = "work-list-assignee-" + ENG12

    def drawn():
        rect = (app.keys.latest("work-list-rows") or {}).get(cell)
        return rect and picture_pixels(app.shot(step), tuple(rect[:4])) > 60
    wait_for(drawn, PATIENCE, "Ben's picture as ENG-12's assignee in his list")


def ink_left(path, rect):
    """Where the first ink of the text (or mark) in `rect` of the screenshot starts, on the screen."""
    x, y, w, h = rect[:4]
    box = subprocess.run([IMAGEMAGICK, path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-fuzz", "25%",
                          "-format", "%@", "info:"], check=True, capture_output=True, text=True).stdout.strip()
    return x + int(box.split("+")[1])


def details_in_one_column(app, step):
    """The details' values start in one column: the epic's "None" with the fix version and needs."""
    values = ["work-item-detail-fixRelease", "work-item-detail-needs"]
    reveal(app, values[-1])
    seen = [None]

    def aligned():
        found = keys(app)
        epic = next((n for n in ("work-item-detail-epic-none", "work-item-detail-epic-link-open", "item-ref-unavailable")
                     if n in found), None)
        if not epic or not all(v in found for v in values):
            return False
        path = app.shot(step)
        lefts = {n: ink_left(path, found[n]) for n in [epic] + values}
        seen[0] = lefts
        return max(lefts.values()) - min(lefts.values()) <= 2
    wait_for(readable(aligned), 60, "the details' values in one column at " + app.name)
    print("%s: the details' values start at %r" % (step, seen[0]))


def reveal(app, name):
    """Scrolls the item's details until the control `name` is inside them; its rectangle."""
    def inside():
        body, r = key(app, "work-item-body"), key(app, name)
        if not body or not r:
            return False
        if r[1] >= body[1] and r[1] + r[3] <= body[1] + body[3]:
            return True
        app.xdo("mousemove", body[0] + body[2] // 2, body[1] + body[3] // 2)
        app.xdo("click", "5" if r[1] + r[3] > body[1] + body[3] else "4")
        time.sleep(0.2)
        return False
    wait_for(inside, 60, name + " in view at " + app.name)
    return key(app, name)


def editor_ready(app, since):
    wait_for(lambda: (key(app, "work-item-description-editor", since) or [0] * 6)[4], PATIENCE,
             "the description editor at " + app.name)
    return key(app, "work-item-description-editor", since)


def edit_button(app, since=0):
    """The description's Edit, once a trace at or after `since` shows it with no editor open and
    the screen is still: the card closing an editor lays itself out again, and a click read
    from a trace taken before that lands beside the button."""
    def shown():
        held = keys(app, since)
        # A trace taken while the card is laid out again (going offline does it) lacks the button.
        return (held.get("work-item-description-edit") or [0] * 6)[4] and "work-item-description-done" not in held
    wait_for(shown, PATIENCE, "the description's Edit at " + app.name)
    wait_for(readable(app.display.settled), PATIENCE, "the card to settle at " + app.name)
    return key(app, "work-item-description-edit")


def open_editor(app, since=0):
    """Clicks the description's Edit, again while no editor opens: a click on a card still being
    laid out is lost. The time of the first click."""
    edit_button(app, since)
    clicked = chat.now_ms()

    def click():
        button = key(app, "work-item-description-edit")
        if button:
            app.click(*centre(button))
    retrying(click, lambda: "work-item-description-done" in keys(app, clicked),
             "the description's editor to open at " + app.name, PATIENCE)
    return clicked


def write(app, text):
    """Opens the editor, replaces its text with `text` (typed) and waits until the editor holds it."""
    editor = editor_ready(app, open_editor(app))

    def holds():
        # The whole text, not a part of it: select-all and delete can be lost too, leaving the
        # old text beside the new.
        held = (key(app, "work-item-description-editor") or [""] * 6)[5]
        return held.replace("**", "").strip() == text.replace("**", "").strip()
    # Keys typed before the editor has the focus are lost, and a loaded X server can drop or
    # mis-shift fast keys: type it again, slower each time.
    for attempt, delay in enumerate((8, 40, 120)):
        app.click(*centre(editor))
        time.sleep(0.3)
        app.xdo("key", "ctrl+a")
        app.xdo("key", "BackSpace")
        app.type(text, delay)
        try:
            wait_for(holds, 20, "the typed text in the editor at " + app.name)
            return
        except AssertionError:
            held = (key(app, "work-item-description-editor") or [""] * 6)[5]
            print("attempt %d at %s: the editor holds %r" % (attempt + 1, app.name, held), flush=True)
            app.shot("typing_missed_%d" % (attempt + 1))
            if attempt == 2:
                raise


def go_offline(app, relay, section):
    """Cuts the app's link and waits until the offline bar has moved the card's `section` down;
    the time of the cut."""
    before = key(app, section)
    since = chat.now_ms()
    relay.cut()
    wait_for(lambda: (key(app, section, since) or before)[1] != before[1], 60,
             "%s's card below the offline bar" % app.name.capitalize())
    return since


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-detail-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "work_item_detail"
    try:
        ada_relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % ada_relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_eng12(ada)
        ada.shot("1_read")

        # 1. Ada writes markdown with a key; Done saves and closes the editor.
        write(ada, "Plan: ship **this** with ENG-7")
        ada.shot("2_editing")
        since = chat.now_ms()
        ada.click(*centre(key(ada, "work-item-description-done")))
        # An earlier attempt's text may have been saved already: wait for this one's.
        wait_for(lambda: "ship **this** with ENG-7" in (description(backend).get("description") or ""), 60,
                 "the description with the bold word as markdown at the stand-in")
        wait_for(lambda: "work-item-description-editor" not in keys(ada, since) and
                 "ENG-7" in (key(ada, "work-item-description-text", since) or [""] * 7)[5], 60, "Ada's reader again")
        ada.shot("3_read_back")

        # 2. Ben sees it, ENG-7 a chip.
        backend.sign_in(BEN)
        chat.ANN = BEN
        ben_relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % ben_relay.port, out, home)
        apps.append(ben)
        ben.keys = Keys(ben)
        ben.sign_in()
        # Ben looks as everyone sees him: his picture on his own pill, its menu and as ENG-12's assignee.
        own_look(ben, "4a_ben_own")
        open_eng12(ben, lambda row: assignee_look(ben, row, "4a_ben_assignee"))
        wait_for(lambda: "ship this with ENG-7" in (key(ben, "work-item-description-text") or [""] * 7)[5], 60,
                 "Ada's description on Ben's card")
        wait_for(lambda: "ENG-7" in ((key(ben, "work-item-description-text") or [""] * 7) + [""])[6], 60,
                 "ENG-7 as a chip on Ben's card")
        ben.shot("4_ben_reads")
        # The details' values in one column, at 1280 and at 1024 px.
        details_in_one_column(ben, "4b_details_%d" % SIZE[0])
        ben.xdo("windowsize", ben.main_window(), NARROW, SIZE[1])
        wait_for(lambda: (key(ben, "work-item-body") or [0, 0, SIZE[0]])[2] < SIZE[0] - 300, 60,
                 "Ben's card laid out at %d px" % NARROW)
        details_in_one_column(ben, "4b_details_%d" % NARROW)
        ben.xdo("windowsize", ben.main_window(), SIZE[0], SIZE[1])
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's window at %d px again" % SIZE[0])
        # Back up to the description, where Ben goes on.
        reveal(ben, "work-item-description-edit")

        # 3. Ben edits the line offline: kept on his device.
        since = go_offline(ben, ben_relay, "work-item-description")
        mine = "Plan: ship on Tuesday with ENG-7"
        write(ben, mine)
        wait_for(lambda: ((key(ben, "work-item-description-editor") or [""] * 7) + [""])[6].startswith("saved"), 60,
                 "Ben's text saved on his device")
        ben.shot("5_ben_offline")

        # 4. Ada changes the same line online.
        theirs = "Plan: ship on Monday with ENG-7"
        write(ada, theirs)
        ada.click(*centre(key(ada, "work-item-description-done")))
        wait_for(lambda: description(backend).get("description") == theirs, 60, "Ada's line at the stand-in")

        # 5. Ben back online: the overlap is his to resolve; Keep mine sends his text.
        since = chat.now_ms()
        ben_relay.restore()
        wait_for(lambda: "work-item-draft-resolve" in keys(ben, since), 120, "the overlap notice on Ben's card")
        ben.shot("6_ben_notice")
        since = chat.now_ms()
        # Clicked again where the notice is now while no dialog came: the connection bar going
        # once he is back online moves the card up as the click lands.
        retrying(lambda: ben.click(*centre(key(ben, "work-item-draft-resolve"))),
                 lambda: "work-item-merge-keep-mine" in (ben.keys.latest("work-item-dialog", since) or {}),
                 "the merge dialog at Ben's", 40)
        dialog = ben.keys.latest("work-item-dialog", since)
        assert "Monday" in dialog["work-item-merge-theirs-text"][5], dialog
        assert "Tuesday" in dialog["work-item-merge-mine-text"][5], dialog
        ben.shot("7_ben_merge")
        ben.click(*centre(dialog["work-item-merge-keep-mine"]))
        wait_for(lambda: description(backend).get("description") == mine, 60, "Ben's kept text at the stand-in")
        wait_for(lambda: "work-item-draft-attention" not in keys(ben, since), 60, "the notice gone at Ben's")
        wait_for(lambda: "Tuesday" in (key(ada, "work-item-description-text") or [""] * 7)[5], 60,
                 "Ben's text on Ada's card")
        ben.shot("8_ben_kept")

        # 6. Offline, Ada adds a subtask: on her card at once, at the stand-in and Ben's once back.
        since = go_offline(ada, ada_relay, "item-section-subtasks")
        ada.click(*centre(reveal(ada, "item-subtask-add")))
        wait_for(lambda: "item-subtask-title" in keys(ada), 30, "the subtask title field")
        ada.click(*centre(reveal(ada, "item-subtask-title")))
        ada.type("Write the restore runbook")
        ada.xdo("key", "Return")

        def subtask_rows(app, since=0):
            fixed = {"item-subtask-add", "item-subtask-progress", "item-subtask-title", "item-subtask-cancel",
                     "item-subtask-empty"}
            return {k: r for k, r in keys(app, since).items()
                    if k.startswith("item-subtask-") and k not in fixed and not k.startswith("item-subtask-row-")}
        # The row is there at once; its text follows from the device's row.
        wait_for(lambda: subtask_rows(ada, since), PATIENCE, "the subtask on Ada's card, offline")
        assert not [r for r in backend.call("/rest/v1/work_items?select=id&parent_id=eq." + ENG12)], \
            "nothing at the stand-in while cut"
        ada.shot("9_subtask_offline")
        ada_relay.restore()
        wait_for(lambda: [r for r in backend.call("/rest/v1/work_items?select=id,title&parent_id=eq." + ENG12)
                          if r["title"] == "Write the restore runbook"], 120, "the subtask at the stand-in")
        wait_for(lambda: subtask_rows(ben), 60, "the subtask on Ben's card")

        # 7. Ada links ENG-7 as "blocks".
        since = chat.now_ms()
        retrying(lambda: ada.click(*centre(reveal(ada, "item-link-add"))),
                 lambda: "item-link-kind" in (ada.keys.latest("work-item-dialog", since) or {}), "the link picker", 40)
        dialog = ada.keys.latest("work-item-dialog", since)
        ada.open_popup(*centre(dialog["item-link-kind"]), "the link kinds' list")
        # The choice starts on "relates to", the last; "blocks" is the first.
        ada.xdo("key", "--repeat", "4", "Up")
        ada.xdo("key", "Return")
        eng7 = "item-picker-" + ENG7
        wait_for(lambda: eng7 in (ada.keys.latest("work-item-picker", since) or {}), 30, "ENG-7 in the picker")
        assert "item-picker-" + ENG12 not in ada.keys.latest("work-item-picker", since), "the item itself not offered"
        ada.shot("10_link_picker")
        ada.click(*centre(ada.keys.latest("work-item-picker", since)[eng7]))
        wait_for(lambda: [r for r in backend.call("/rest/v1/work_item_links?select=kind,from_item_id,to_item_id")
                          if r["from_item_id"] == ENG12 and r["to_item_id"] == ENG7 and r["kind"] == "blocks"], 60,
                 "ENG-12 blocks ENG-7 at the stand-in")

        # 8. Ben's ENG-7 reads "is blocked by ENG-12". (Done closes his editor first.)
        if key(ben, "work-item-description-done"):
            since = chat.now_ms()
            ben.click(*centre(key(ben, "work-item-description-done")))
            wait_for(lambda: "work-item-description-editor" not in keys(ben, since), 60, "Ben's editor closed")
        since = chat.now_ms()
        ben.click(*centre(key(ben, "work-item-header")))
        ben.xdo("key", "Escape")
        wait_for(lambda: address(ben, since)[0] and "item=" not in address(ben, since)[0], 30, "Ben's card closed")
        row = reveal_row(ben, "ENG-7 ")
        since = chat.now_ms()
        ben.click(row[0] + 200, row[1] + row[3] // 2)
        wait_for(lambda: "item=ENG-7" in address(ben, since)[0], 30, "ENG-7's card at Ben's")

        def ben_reading():
            found = keys(ben, since)
            readings = [r[5] for k, r in found.items() if k.startswith("item-link-reading-")]
            others = [r[5] for k, r in found.items() if k.startswith("item-link-other-")]
            return readings and others and readings[0] == "is blocked by" and others[0].startswith("ENG-12")
        wait_for(ben_reading, 60, "\"is blocked by ENG-12\" on Ben's ENG-7")
        ben.shot("11_ben_blocked_by")

        # 9. Ada's History tab: both changes as sentences.
        since = chat.now_ms()
        tabs = key(ada, "work-item-activity-tabs") or key(ada, "work-item-tabs")
        ada.click(tabs[0] + tabs[2] * 3 // 4, tabs[1] + tabs[3] // 2)

        def history():
            return [r[5] for r in (ada.keys.latest("work-item-history", since) or {}).values()]
        wait_for(lambda: any("added a link: blocks ENG-7" in t for t in history()) and
                 any("changed the description" in t for t in history()), 60, "both changes in Ada's history")
        ada.shot("12_history")
        print("work item detail e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_item_detail")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
