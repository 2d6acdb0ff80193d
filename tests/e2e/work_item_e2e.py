#!/usr/bin/env python3
"""The work item card: the real `vantery` against the standalone stand-in with the demo world
(project ENG on #general). The seed gets one workflow rule: moving to Done needs an assignee,
and ENG-12 starts unassigned.

Ada opens #general, the List tab and clicks ENG-12: the item opens as a card over the list.
She moves it to In progress, then to Done, whose required-fields dialog asks for the assignee:
she picks Ben and moves. She renames the item. The stand-in's row follows each step, and Ben
has an "assigned" entry in his work inbox. J then steps to the list's next item; in a window 800
wide the row opens the item full screen instead, and its close leads back. A click on the
item's web link in Ben's message in the chat opens it in the app. ENG-10's link, handed to the
running app as a notification's click hands it, opens the item from Pages, Channels and Work,
and the Work rail then leads to the hub. Ben signs in,
sees the new title in his list, opens ENG-12 with his window looked at, and his entry is marked
read at the stand-in. Ada raises the priority and renames the item: Ben's open card and his list
under it follow within 2 s (stretched by the machine's load). Offline (her connection
cut), Ada lowers it: her card shows it at once, and the stand-in has it once she is back.

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE).

    work_item_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import datetime
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import SIZE, click_until, retrying, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
BEN_ID = BEN[2]
CY_ID = "33333333-3333-4333-8333-333333333333"
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
ENG12 = "f9900000-0000-4000-8000-000000000012"
WORKFLOW = "f6000000-0000-4000-8000-000000000017"
IN_PROGRESS = "f7000000-0000-4000-8000-000000000019"
DONE = "f7000000-0000-4000-8000-000000000021"
PATIENCE = 120
# A web link to the item, as the app's own link hosts route it.
ITEM_LINK = "https://app.vantery.app/work/items/ENG-12"
# The rail's first two entries, Channels and DMs (icons only).
CHANNELS_RAIL = (36, 147)
DMS_RAIL = (36, 198)
WORK_RAIL = (36, 251)
PAGES_RAIL = (36, 303)
ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
ENG10 = "f9900000-0000-4000-8000-000000000010"


def item_rows(app, since=0):
    found = app.keys.latest("work-list-rows", since) or {}
    return {k: r for k, r in found.items() if k.startswith("work-list-row-")}


def reveal_row(app, prefix, extra="", since=0):
    """Scrolls the list down until the row whose text starts with `prefix` (and holds `extra`) is on
    screen (as traced after `since`); its rectangle."""
    found = []

    def shown():
        rows = item_rows(app, since)
        hit = [r for r in rows.values() if r[5].startswith(prefix) and extra in r[5]]
        if hit:
            found[:] = hit
            return True
        if rows:
            # Over the topmost row: the last one may be cut off by the list's end.
            app.xdo("mousemove", *centre(min(rows.values(), key=lambda r: r[1])))
            app.xdo("click", "5")
        return False
    wait_for(shown, PATIENCE, "%s%s in the list at %s" % (prefix, extra, app.name))
    return found[0]


def backend_item(backend):
    rows = backend.call("/rest/v1/work_items?select=id,title,status_id,assignee_id,due_date,priority&id=eq." + ENG12)
    return rows[0] if rows else {}


def address(app, since=0):
    """The location and the screen under the card, as the card host last saw them."""
    keys = app.keys.latest("work-item-address", since) or {}
    return (keys.get("location") or [""] * 6)[5], (keys.get("screen") or [""] * 6)[5]


def close_item_screen(app, since, what):
    """Clicks the close button of the full-screen item traced after `since`; waits until the
    address holds no item route."""
    wait_for(lambda: "work-item-close" in (app.keys.latest("work-item", since) or {}), 30, "the item screen's close")
    closing = chat.now_ms()
    app.click(*centre(app.keys.latest("work-item", since)["work-item-close"]))
    wait_for(lambda: address(app, closing)[0] and "/items/" not in address(app, closing)[0], 30, what)


def clipboard(app):
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=dict(os.environ, DISPLAY=app.display.name),
                          capture_output=True, text=True, timeout=10)
    return done.stdout if done.returncode == 0 else ""


def menu_rows(app, since):
    """Opens the card's actions menu; its traced rows."""
    app.click(*centre(app.keys.latest("work-item")["work-item-menu"]))
    wait_for(lambda: "work-item-action-copyKey" in (app.keys.latest("work-item-menu", since) or {}), 30,
             "the item's actions menu")
    return app.keys.latest("work-item-menu", since)


def pick_row(app, key, since):
    """Clicks the picker row `key` once the picker traced it."""
    wait_for(lambda: key in (app.keys.latest("work-item-picker", since) or {}), 30, "the picker row " + key)
    app.click(*centre(app.keys.latest("work-item-picker", since)[key]))


def click_latest(app, scope, key):
    """Clicks `key` of the newest trace of `scope`; a trace taken while the screen was being
    rebuilt may lack it, and the retry clicks again."""
    rect = (app.keys.latest(scope) or {}).get(key)
    if rect:
        app.click(*centre(rect))


def retitle(app, title):
    """Clicks the open card's title and types `title` over it, then Return."""
    since = chat.now_ms()
    app.click(*centre(app.keys.latest("work-item")["work-item-title"]))
    wait_for(lambda: "work-item-title-field" in (app.keys.latest("work-item", since) or {}), 30, "the title's field")
    app.xdo("key", "ctrl+a")
    app.type(title)
    app.xdo("key", "Return")


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    seeded = projects.use_demo_world(world, ADA)
    tables = seeded["tables"]
    tables.setdefault("workflow_transitions", []).append({
        "id": "f7100000-0000-4000-8000-000000000001", "org_id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "project_id": "f0000000-0000-4000-8000-000000000001", "workflow_id": WORKFLOW, "from_status_id": None,
        "to_status_id": DONE, "required_fields": ["assignee"], "admins_only": False,
        "created_at": "2026-01-06T09:00:00.000000+00:00"})
    # Cy is a member of the organisation but not of #general (an account, as every member is).
    seeded["users"].append({"id": CY_ID, "email": "cy@example.test", "password": "cy-pass-1"})
    tables["profiles"].append({"id": CY_ID, "display_name": "Cy"})
    tables["org_members"].append({"id": "d0000000-0000-4000-8000-000000000003", "org_id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                                  "user_id": CY_ID, "role": "member", "status": "active"})
    for row in tables["work_items"]:
        if row["id"] == ENG12:
            row["assignee_id"] = None
    # Ben's message in #general with the item's web link, the channel's newest.
    tables["messages"].append({
        "id": "c7700000-0000-4000-8000-000000000001", "org_id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
        "conversation_id": GENERAL, "sender_id": BEN_ID, "kind": "text", "body": ITEM_LINK, "parent_id": None,
        "mention_ids": [], "reply_count": 0, "reply_user_ids": [], "created_at": "2026-01-10T08:59:00.000000+00:00"})
    home = tempfile.mkdtemp(prefix="vantery-work-item-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "work_item"
    try:
        ada_relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % ada_relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_channel(ada, "general")
        wait_for(lambda: "list" in tabs_of(ada), PATIENCE, "the List tab on #general")
        projects.select_tab(ada, "list")
        wait_for(lambda: any(r[5].startswith("ENG-12 ") for r in item_rows(ada).values()), PATIENCE, "ENG-12 in the list")
        wait_for(readable(ada.display.settled), PATIENCE, "the list to settle")

        # 1. A click on the row opens the item as a card over the list.
        since = chat.now_ms()
        list_screen = address(ada)[1]
        row = [r for r in item_rows(ada).values() if r[5].startswith("ENG-12 ")][0]
        ada.click(row[0] + 200, row[1] + row[3] // 2)
        wait_for(lambda: "item-overlay" in (ada.keys.latest("work-item-card", since) or {}), 30, "the item card")
        card = ada.keys.latest("work-item-card", since)["item-overlay"]
        assert card[2] < 1280 and card[0] > 0, "a card, not the whole window: %r" % card
        wait_for(lambda: "ENG-12" in ((ada.keys.latest("work-item", since) or {}).get("work-item-header") or [""] * 6)[5],
                 30, "the card's key label")
        ada.shot("1_card")
        # The address names the item by its key, and the list under the card is the same screen.
        wait_for(lambda: "item=ENG-12" in address(ada, since)[0], 30, "ENG-12 in the address")
        assert not list_screen or address(ada, since)[1] == list_screen, "the list kept under the card"
        list_location, list_screen = address(ada, since)

        # 1b. Away to DMs and back to Channels: the place comes back with its card, from the address.
        since = chat.now_ms()
        click_until(ada, DMS_RAIL, lambda: address(ada, since)[0].startswith("/dms"), "the DMs branch", 30)
        since = chat.now_ms()
        click_until(ada, CHANNELS_RAIL, lambda: address(ada, since)[0] == list_location,
                    "the list's place again, with its item", 30)
        wait_for(lambda: "item-overlay" in (ada.keys.latest("work-item-card", since) or {}), 30,
                 "the card opened from the address")
        wait_for(lambda: "ENG-12" in ((ada.keys.latest("work-item", since) or {}).get("work-item-header") or [""] * 6)[5],
                 30, "ENG-12 on the card from the address")
        ada.shot("1b_card_from_address")

        def status_click(since_ms):
            keys = ada.keys.latest("work-item", since_ms)
            ada.click(*centre(keys["work-item-status"]))

        # 2. Status to In progress: written locally, sent, and the stand-in's row follows.
        since = chat.now_ms()
        status_click(0)
        pick_row(ada, "work-item-status-" + IN_PROGRESS, since)
        wait_for(lambda: backend_item(backend).get("status_id") == IN_PROGRESS, 30, "In progress at the stand-in")
        wait_for(lambda: "In progress" in ((ada.keys.latest("work-item", since) or {}).get("work-item-status") or [""] * 6)[5],
                 30, "the status chip showing In progress")
        ada.shot("2_in_progress")

        # 3. Done needs an assignee: the dialog asks, Move waits until Ben is picked.
        since = chat.now_ms()
        status_click(0)
        pick_row(ada, "work-item-status-" + DONE, since)
        wait_for(lambda: "work-item-required-move" in (ada.keys.latest("work-item-dialog", since) or {}), 30,
                 "the required-fields dialog")
        dialog = ada.keys.latest("work-item-dialog", since)
        assert not dialog["work-item-required-move"][4], "Move waits for the assignee: %r" % dialog
        ada.shot("3_required")
        since = chat.now_ms()
        ada.click(*centre(dialog["work-item-required-assignee"]))
        pick_row(ada, "work-item-person-" + BEN_ID, since)
        wait_for(lambda: ((ada.keys.latest("work-item-dialog", since) or {}).get("work-item-required-move") or [0] * 6)[4],
                 30, "Move enabled once Ben is picked")
        ada.click(*centre(ada.keys.latest("work-item-dialog", since)["work-item-required-move"]))
        wait_for(lambda: backend_item(backend).get("status_id") == DONE and backend_item(backend).get("assignee_id") == BEN_ID,
                 30, "Done with Ben at the stand-in")
        ada.shot("4_done")

        # 4. A new title.
        since = chat.now_ms()
        retitle(ada, "Check the backup restore path twice")
        wait_for(lambda: backend_item(backend).get("title") == "Check the backup restore path twice", 30,
                 "the new title at the stand-in")
        wait_for(lambda: "twice" in ((ada.keys.latest("work-item", since) or {}).get("work-item-title") or [""] * 6)[5],
                 30, "the new title on the card")
        ada.shot("5_title")

        # 4b. Cy is not in #general: picking him adds him to the channel, then assigns him.
        since = chat.now_ms()
        # A click that lands while the card is still settling from the rename is clicked again.
        retrying(lambda: click_latest(ada, "work-item", "work-item-assignee"),
                 lambda: ada.keys.latest("work-item-picker", since), "the assignee picker", 30, every=5)
        wait_for(lambda: "and assign" in ((ada.keys.latest("work-item-picker", since) or {}).get(
            "work-item-add-person-" + CY_ID) or [""] * 6)[5], 30, "Cy offered as not in the channel")
        pick_row(ada, "work-item-add-person-" + CY_ID, since)
        wait_for(lambda: backend_item(backend).get("assignee_id") == CY_ID, 30, "Cy assigned at the stand-in")
        assert any(r["user_id"] == CY_ID for r in backend.call(
            "/rest/v1/conversation_members?select=user_id&conversation_id=eq." + GENERAL)), "Cy added to #general"

        # 4c. A due date: the calendar opens on today, Right and Return pick tomorrow.
        since = chat.now_ms()
        retrying(lambda: click_latest(ada, "work-item", "work-item-due"),
                 lambda: "work-item-date-calendar" in (ada.keys.latest("work-item-dialog", since) or {}),
                 "the due date's calendar", 30, every=5)
        ada.xdo("key", "Right")
        ada.xdo("key", "Return")
        tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat()
        wait_for(lambda: backend_item(backend).get("due_date") == tomorrow, 30, "tomorrow as the due date at the stand-in")
        wait_for(lambda: ((ada.keys.latest("work-item", since) or {}).get("work-item-due") or [""] * 6)[5] != "Due date",
                 30, "the due date on the card")

        # 5. The star: Ada watches the item, and the stand-in holds her as a watcher.
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-item")["work-item-watch"]))
        wait_for(lambda: any(r["user_id"] == ADA[2] for r in backend.call(
            "/rest/v1/work_item_watchers?select=user_id&work_item_id=eq." + ENG12)), 30, "Ada watching at the stand-in")
        wait_for(lambda: ((ada.keys.latest("work-item", since) or {}).get("work-item-watch") or [""] * 6)[5] == "\u2605",
                 30, "the filled star")

        # 5b. The actions menu copies the key.
        since = chat.now_ms()
        rows = menu_rows(ada, since)
        ada.click(*centre(rows["work-item-action-copyKey"]))
        wait_for(lambda: clipboard(ada) == "ENG-12", 30, "ENG-12 on the clipboard")

        # 6. J steps to the list's next item; Escape closes the card.
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-item")["work-item-header"]))
        ada.xdo("key", "j")
        wait_for(lambda: "ENG-12" not in ((ada.keys.latest("work-item", since) or {}).get("work-item-header") or ["ENG-12"] * 6)[5],
                 30, "the next item on the card")
        ada.shot("6_next")
        wait_for(lambda: "item=ENG-" in address(ada, since)[0] and "item=ENG-12" not in address(ada, since)[0], 30,
                 "the next item's key in the address")
        since = chat.now_ms()
        ada.xdo("key", "Escape")
        wait_for(lambda: address(ada, since)[0] and "item=" not in address(ada, since)[0], 30,
                 "the address without an item once the card closed")

        # 6b. In a window 800 wide there is no room for a card: the row opens the item full
        # screen, on its own route. Back at full width, the list again.
        main = sorted(ada.windows())[0]  # no menu or dialog is open here
        since = chat.now_ms()
        ada.xdo("windowsize", main, 800, SIZE[1])
        wait_for(lambda: item_rows(ada, since), PATIENCE, "the list laid out again at 800 px")
        wait_for(readable(ada.display.settled), PATIENCE, "the narrow list to settle")
        row = reveal_row(ada, "ENG-12 ", since=since)
        since = chat.now_ms()
        ada.click(row[0] + min(200, row[2] // 2), row[1] + row[3] // 2)
        wait_for(lambda: "/items/" + ENG12 in address(ada, since)[0], 30, "ENG-12 on its own route at 800 px")
        assert "item-overlay" not in (ada.keys.latest("work-item-card", since) or {}), "no card at 800 px"
        wait_for(readable(ada.display.settled), PATIENCE, "the item screen to settle")
        ada.shot("6b_full_screen")
        close_item_screen(ada, since, "the conversation again once the item screen closed")
        since = chat.now_ms()
        ada.xdo("windowsize", main, *SIZE)
        wait_for(lambda: "channel-tab-list" in (ada.keys.latest("shell", since) or {}), PATIENCE,
                 "the List tab on #general again at full width")
        wait_for(readable(ada.display.settled), PATIENCE, "the conversation to settle")
        projects.select_tab(ada, "list")
        wait_for(lambda: item_rows(ada, since), PATIENCE, "the list again at full width")

        # 6c. Ben's message carries the item's web link: a click on it in the chat opens ENG-12 in
        # the app (the desktop hands the web app's links back to it), not in a browser: an item
        # link by key opens the item's own screen.
        def link_row(since_ms):
            return ada.trace.latest("main", lambda l: ITEM_LINK in l["body"] and l["h"] > 0 and l["ms"] >= since_ms)

        since = chat.now_ms()
        retrying(lambda: click_latest(ada, "shell", "channel-tab-chat"),
                 lambda: link_row(since), "the chat tab with Ben's link", 30)
        wait_for(readable(ada.display.settled), PATIENCE, "the chat to settle")
        line = link_row(since)
        spot = ada.word_at("vantery", (line["x"], line["y"], line["w"], line["h"]))
        assert spot, "the link's text on Ben's message: %r" % line
        since = chat.now_ms()
        ada.click(*spot)
        wait_for(lambda: "ENG-12" in ((ada.keys.latest("work-item", since) or {}).get("work-item-header") or [""] * 6)[5],
                 30, "ENG-12 opened from the link in the message")
        wait_for(readable(ada.display.settled), PATIENCE, "the item from the link to settle")
        ada.shot("6c_from_message_link")
        close_item_screen(ada, since, "the item closed")
        # The link's item lives in the Work area; the Channels rail brings #general back.
        since = chat.now_ms()
        retrying(lambda: ada.click(*CHANNELS_RAIL),
                 lambda: "channel-tab-list" in (ada.keys.latest("shell", since) or {}), "#general's tabs again", 30)
        retrying(lambda: click_latest(ada, "shell", "channel-tab-list"),
                 lambda: item_rows(ada, since), "the list again", 30)

        # 6d. An item's link handed to the running app (as a notification's click hands it; here
        #     the desktop's opener starts `vantery` with it) opens the item every time, from
        #     Pages, Channels and Work, after another item was opened and closed; and once a
        #     linked item is closed the Work rail leads to the hub, not to the link's spent screen.
        def open_link(link):
            subprocess.run([vantery, link], env=ada.env, timeout=60, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        def hub_shown(since_ms):
            return "work-section-inbox" in (ada.keys.latest("work-hub", since_ms) or {})

        for start, rail, prefix in (("Pages", PAGES_RAIL, "/pages"), ("Channels", CHANNELS_RAIL, "/conversations"),
                                    ("Work", WORK_RAIL, "/work")):
            since = chat.now_ms()
            retrying(lambda: ada.click(*rail), lambda: address(ada, since)[0].startswith(prefix),
                     "the %s screen" % start, 30)
            if start == "Work":
                assert "/items/" not in address(ada, since)[0], "the Work rail led back to the link: %r" % (
                    address(ada, since),)
                wait_for(lambda: hub_shown(since), 30, "the Work hub after a linked item was closed")
            wait_for(readable(ada.display.settled), PATIENCE, "the %s screen to settle" % start)
            since = chat.now_ms()
            open_link("vantery://%s/work/items/%s" % (ORG_ID, ENG10))
            wait_for(lambda: "ENG-10" in ((ada.keys.latest("work-item", since) or {}).get("work-item-header")
                                           or [""] * 6)[5], 60, "ENG-10 from its link, opened over %s" % start)
            wait_for(readable(ada.display.settled), PATIENCE, "the linked item to settle")
            ada.shot("6d_link_from_%s" % start.lower())
            # The card over the item's channel closes with Escape.
            since = chat.now_ms()
            ada.click(*centre(ada.keys.latest("work-item")["work-item-header"]))
            ada.xdo("key", "Escape")
            wait_for(lambda: address(ada, since)[0] and "item=" not in address(ada, since)[0]
                     and "/items/" not in address(ada, since)[0], 30, "the linked item closed over %s" % start)
        since = chat.now_ms()
        retrying(lambda: ada.click(*WORK_RAIL), lambda: address(ada, since)[0].startswith("/work"), "the Work area", 30)
        assert "/items/" not in address(ada, since)[0], "the Work rail led back to the link: %r" % (address(ada, since),)
        wait_for(lambda: hub_shown(since), 30, "the Work hub on the first click after the linked item closed")
        ada.shot("6d_work_hub")
        # Back to #general's list (its screen kept: the list may not lay its rows out again).
        retrying(lambda: ada.click(*CHANNELS_RAIL),
                 lambda: "channel-tab-list" in (ada.keys.latest("shell", since) or {}), "#general's tabs again", 30)
        retrying(lambda: click_latest(ada, "shell", "channel-tab-list"),
                 lambda: item_rows(ada, since) or address(ada, since)[0].endswith("/list"), "the list again", 30)
        wait_for(readable(ada.display.settled), PATIENCE, "the list to settle")

        # 7. Ben's "assigned" entry: written by the stand-in, read once he opens the item.
        def ben_inbox():
            return [r for r in backend.call("/rest/v1/work_inbox?select=id,user_id,event,read_at&work_item_id=eq." + ENG12)
                    if r["user_id"] == BEN_ID and r["event"] == "assigned"]
        backend.sign_in(BEN)
        wait_for(lambda: len(ben_inbox()) == 1 and ben_inbox()[0]["read_at"] is None, 30, "Ben's unread assigned entry")
        chat.ANN = BEN
        ben_relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % ben_relay.port, out, home)
        apps.append(ben)
        ben.keys = Keys(ben)
        ben.sign_in()
        open_channel(ben, "general")
        wait_for(lambda: "list" in tabs_of(ben), PATIENCE, "the List tab on #general at Ben's")
        projects.select_tab(ben, "list")
        # ENG-12 is Done by now, at the list's end.
        reveal_row(ben, "ENG-12 ", "twice")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's list to settle")
        since = chat.now_ms()
        row = reveal_row(ben, "ENG-12 ")
        ben.click(row[0] + 200, row[1] + row[3] // 2)
        wait_for(lambda: "item-overlay" in (ben.keys.latest("work-item-card", since) or {}), 30, "the card at Ben's")
        wait_for(lambda: ben_inbox() and ben_inbox()[0]["read_at"] is not None, 30, "Ben's entry marked read")
        ben.shot("7_ben_card")

        # 8. Ada raises the priority on her card; Ben's open card follows.
        row = reveal_row(ada, "ENG-12 ")
        since = chat.now_ms()
        ada.click(row[0] + 200, row[1] + row[3] // 2)
        wait_for(lambda: "work-item-priority" in (ada.keys.latest("work-item", since) or {}), 30, "Ada's card again")
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-item")["work-item-priority"]))
        pick_row(ada, "work-item-priority-urgent", since)
        sent = chat.now_ms()
        wait_for(lambda: "Urgent" in ((ben.keys.latest("work-item", since) or {}).get("work-item-priority") or [""] * 6)[5],
                 60, "the new priority on Ben's open card")
        seen = [ms for ms, keys in ben.keys.lines("work-item")
                if ms >= since and "Urgent" in (keys.get("work-item-priority") or [""] * 6)[5]]
        delay = seen[0] - sent
        # A figure (the goal is 2 s), not a check: the wait above is the hang guard.
        print("work item e2e: Ben's card showed the priority %d ms after Ada's pick (goal 2000 ms, load %.1f)"
              % (delay, os.getloadavg()[0]))
        ben.shot("8_ben_priority")

        # 8b. Ada renames the item once more: Ben's list, under his card, follows.
        since = chat.now_ms()
        # The click starts the editor before the keys that follow it are read.
        ada.click(*centre(ada.keys.latest("work-item")["work-item-title"]))
        ada.xdo("key", "ctrl+a")
        ada.type("Check the backup restore path thrice")
        ada.xdo("key", "Return")
        sent = chat.now_ms()
        wait_for(lambda: any("thrice" in r[5] for r in item_rows(ben, since).values()), 60, "the new title in Ben's list")
        seen = [ms for ms, keys in ben.keys.lines("work-list-rows")
                if ms >= since and any("thrice" in r[5] for k, r in keys.items() if k.startswith("work-list-row-"))]
        delay = seen[0] - sent
        print("work item e2e: Ben's list showed the title %d ms after Ada's Return (goal 2000 ms, load %.1f)"
              % (delay, os.getloadavg()[0]))

        # 9. Offline, Ada's change shows on her card at once and reaches Ben once she is back.
        before = ada.keys.latest("work-item")["work-item-priority"]
        since = chat.now_ms()
        ada_relay.cut()
        # The offline bar moves the screen down once the app notices.
        wait_for(lambda: ((ada.keys.latest("work-item", since) or {}).get("work-item-priority") or before)[1] != before[1],
                 60, "Ada's card below the offline bar")
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-item")["work-item-priority"]))
        pick_row(ada, "work-item-priority-low", since)
        wait_for(lambda: "Low" in ((ada.keys.latest("work-item", since) or {}).get("work-item-priority") or [""] * 6)[5],
                 PATIENCE, "the offline change on Ada's card")
        assert backend_item(backend).get("priority") == "urgent", "nothing reached the stand-in while cut"
        ada.shot("9_offline")
        # Offline, copying the key and the link still work.
        since = chat.now_ms()
        rows = menu_rows(ada, since)
        assert rows["work-item-action-copyKey"][4] and rows["work-item-action-copyLink"][4], "local actions offline: %r" % rows
        ada.click(*centre(rows["work-item-action-copyLink"]))
        wait_for(lambda: "/work/ENG-12?org=" in clipboard(ada), 30, "the item's link on the clipboard offline")
        ada_relay.restore()
        wait_for(lambda: backend_item(backend).get("priority") == "low", 120, "the offline change at the stand-in")
        at = chat.now_ms()
        wait_for(lambda: "Low" in ((ben.keys.latest("work-item", since) or {}).get("work-item-priority") or [""] * 6)[5],
                 60, "the offline change on Ben's card")
        print("work item e2e: Ben's card showed the replayed change %d ms after the stand-in had it"
              % (chat.now_ms() - at))

        # 10. Ben, offline, moves the item back to In progress while an admin makes that move
        # admins-only: back online the server refuses it, his card says so above the title, and
        # Discard undoes it.
        before = ben.keys.latest("work-item")["work-item-status"]
        since = chat.now_ms()
        ben_relay.cut()
        wait_for(lambda: ((ben.keys.latest("work-item", since) or {}).get("work-item-status") or before)[1] != before[1],
                 60, "Ben's card below the offline bar")
        backend.sign_in(ADA)
        backend.call("/rest/v1/workflow_transitions", {
            "org_id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "project_id": "f0000000-0000-4000-8000-000000000001",
            "workflow_id": WORKFLOW, "from_status_id": None, "to_status_id": IN_PROGRESS, "admins_only": True,
            "required_fields": []})
        since = chat.now_ms()
        ben.click(*centre(ben.keys.latest("work-item")["work-item-status"]))
        pick_row(ben, "work-item-status-" + IN_PROGRESS, since)
        wait_for(lambda: "In progress" in ((ben.keys.latest("work-item", since) or {}).get("work-item-status") or [""] * 6)[5],
                 30, "In progress on Ben's card, offline")
        since = chat.now_ms()
        ben_relay.restore()

        def discard_key():
            keys = ben.keys.latest("work-item", since) or {}
            found = [k for k in keys if k.startswith("work-not-sent-discard-")]
            return found[0] if found and "work-item-not-sent" in keys else None
        wait_for(discard_key, 120, "the not-sent notice on Ben's card")
        keys = ben.keys.latest("work-item", since)
        what = [r[5] for k, r in keys.items() if k.startswith("work-not-sent-what-")]
        assert what == ["Your change to Status wasn't sent."], keys
        ben.shot("10_not_sent")
        since = chat.now_ms()

        def press_discard():
            # Where the button is now; once the notice is gone there is nothing left to press.
            keys = ben.keys.latest("work-item") or {}
            found = [k for k in keys if k.startswith("work-not-sent-discard-")]
            if found:
                ben.click(*centre(keys[found[0]]))
        retrying(press_discard,
                 lambda: "work-item-not-sent" not in (ben.keys.latest("work-item", since) or {"work-item-not-sent": 1}),
                 "the notice gone once discarded", 60, every=15)
        wait_for(lambda: "Done" in ((ben.keys.latest("work-item", since) or {}).get("work-item-status") or [""] * 6)[5],
                 30, "Done again on Ben's card")
        assert backend_item(backend).get("status_id") == DONE, "the refused move never reached the stand-in"
        print("work item e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_item")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
