#!/usr/bin/env python3
"""An item's comments and work keys in chat, two people: the real `vantery` against the
standalone stand-in with the demo world (project ENG on #general).

Ada types "Please look at ENG-1" in #general, picks ENG-12 from the work-key list and sends. She
opens ENG-12 (List tab, its card, the Thread tab) and writes its first comment: the stand-in holds
it as a reply to the item in #general. Ben's #general shows Ada's message with ENG-12 as a live
chip and a card under it; he clicks the chip and the item's card opens over the conversation. In
its Thread tab he sees Ada's comment and writes one mentioning Ada; Ada's open thread shows it
within 2 s, and her "mentioned" inbox entry is marked read only once her thread shows it. Ben
shares his comment to #general from its menu; his chat shows the copy "Forwarded from ENG-12".

    work_thread_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import report_ms, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
ENG12 = "f9900000-0000-4000-8000-000000000012"
PATIENCE = 120


def comments(backend):
    return backend.call("/rest/v1/messages?select=id,body,parent_id,conversation_id,sender_id,mention_ids&parent_id=eq." + ENG12)


def thread_keys(app, since=0):
    return app.keys.latest("work-item-thread", since) or {}


def open_item_thread(app):
    """#general, the List tab, ENG-12's card, then its Thread tab (its tab bar walked from the left)."""
    open_channel(app, "general")
    wait_for(lambda: "list" in tabs_of(app), PATIENCE, "the List tab on #general")

    def eng12():
        found = app.keys.latest("work-list-rows") or {}
        rows = [r for k, r in found.items() if k.startswith("work-list-row-") and r[5].startswith("ENG-12 ")]
        return rows[0] if rows else None

    # The tab is clicked again while the list has not come: a busy machine can lose a click
    # that lands while the channel's screen is still being built.
    clicked = [0.0]

    def listed():
        if eng12():
            return True
        if time.time() - clicked[0] > 10:
            app.click(*centre(app.keys.latest("shell")["channel-tab-list"]))
            clicked[0] = time.time()
        return False

    wait_for(listed, PATIENCE, "ENG-12 in the list")
    wait_for(readable(app.display.settled), PATIENCE, "the list to settle")
    since = chat.now_ms()
    row = eng12()
    app.click(row[0] + 200, row[1] + row[3] // 2)
    thread_tab(app, since)


def thread_tab(app, since):
    """Once the item's card shows (opened at or after `since`): its Thread tab, its tab bar walked
    from the left."""
    wait_for(lambda: "item-overlay" in (app.keys.latest("work-item-card", since) or {}), 30, "the item card")
    wait_for(lambda: "work-item-tabs" in (app.keys.latest("work-item", since) or {}) or
             "work-item-activity-tabs" in (app.keys.latest("work-item", since) or {}), 30, "the item's tabs")
    keys = app.keys.latest("work-item", since)
    if "item-thread-" + ENG12 in keys:
        return  # the side column already shows the thread
    bar = keys.get("work-item-tabs") or keys["work-item-activity-tabs"]
    for x in range(bar[0] + 20, bar[0] + bar[2], 24):
        since = chat.now_ms()
        app.click(x, bar[1] + bar[3] // 2)
        try:
            # A tab that opens is traced anew; a click between tabs changes nothing.
            wait_for(lambda: app.keys.latest("work-item", since), 3, "the card traced after the click")
        except AssertionError:
            pass
        if "item-thread-" + ENG12 in (app.keys.latest("work-item", since) or {}):
            return
    raise AssertionError("no Thread tab found on the card")


def inbox_of(backend, user):
    return [r for r in backend.call("/rest/v1/work_inbox?select=id,user_id,event,read_at,detail&work_item_id=eq." + ENG12)
            if r["user_id"] == user and r["event"] == "mentioned"]


def pick_work_key(app, key):
    """Steps the composer's work-key list to `key` once its answer has settled, and takes it."""
    def offered():
        shown = app.trace.work_keys("main")
        return shown and key in shown[1]["keys"] and chat.now_ms() - shown[0] > 600
    wait_for(offered, 60, "%s in the work-key list of %s" % (key, app.name))
    app.shot("1_key_list")
    index = app.trace.work_keys("main")[1]["keys"].index(key)
    for _ in range(index):
        app.xdo("key", "Down")
    wait_for(lambda: app.trace.work_keys("main")[1]["index"] == index, 20, "%s highlighted" % key)
    app.xdo("key", "Tab")


def chip_spot(app, row, word):
    """The centre of the chip `word` in the painted row (read off the screen)."""
    spot = [None]

    def found():
        spot[0] = app.word_at(word.lower(), (row["x"], row["y"], row["w"], row["h"]))
        return spot[0] is not None
    wait_for(readable(found), 30, "the %s chip on the screen of %s" % (word, app.name))
    return spot[0]


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-thread-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "work_thread"
    try:
        ada_relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % ada_relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()

        # 1. Ada's message: "ENG-1" lists the project's keys, she takes ENG-12 and sends.
        open_channel(ada, "general")
        wait_for(lambda: ada.trace.field("main"), PATIENCE, "Ada's composer")
        wait_for(readable(ada.display.settled), PATIENCE, "Ada's #general to settle")
        ada.focus_composer()
        ada.type("Please look at ENG-1")
        pick_work_key(ada, "ENG-12")
        wait_for(lambda: ada.composer()["text"] == "Please look at ENG-12 ", 20, "ENG-12 in Ada's composer")
        ada.shot("1_key_picked")
        ada.xdo("key", "Return")
        wait_for(lambda: [m for m in backend.messages() if m["body"].startswith("Please look at ENG-12")], 30,
                 "Ada's message at the stand-in")
        message = [m for m in backend.messages() if m["body"].startswith("Please look at ENG-12")][0]

        # 2. The item's first comment: a reply to the item in the project's channel.
        open_item_thread(ada)
        wait_for(lambda: "item-thread-composer" in thread_keys(ada), 30, "the thread's composer")
        before = len(comments(backend))
        wait_for(readable(ada.display.settled), PATIENCE, "the card to settle")
        ada.focus_composer("item")
        ada.send("First look at the restore path", pane="item")
        wait_for(lambda: len(comments(backend)) > before, 30, "the comment at the stand-in")
        first = [c for c in comments(backend) if c["body"] == "First look at the restore path"]
        assert first and first[0]["conversation_id"] == GENERAL, "a reply in #general: %r" % first
        wait_for(lambda: ada.trace.latest("item", lambda l: l["id"] == first[0]["id"]), 30,
                 "the comment in Ada's thread")
        ada.shot("2_first_comment")

        # 3. Ben's #general: Ada's message with ENG-12 as a live chip and its card under it.
        ben_relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % ben_relay.port, out, home)
        apps.append(ben)
        ben.keys = Keys(ben)
        ben.sign_in()
        open_channel(ben, "general")
        wait_for(lambda: ben.trace.chips("main", message["id"]) == {"ENG-12": "live"}, PATIENCE,
                 "ENG-12 as a live chip in Ben's chat")
        # Drawn in the colour of ENG-12's status, as the stand-in has it now.
        status_id = backend.call("/rest/v1/work_items?select=status_id&id=eq." + ENG12)[0]["status_id"]
        colour = backend.call("/rest/v1/workflow_statuses?select=color&id=eq." + status_id)[0]["color"]
        assert colour, "ENG-12's status has its own colour in the demo world"
        wait_for(lambda: (ben.trace.chip_dots("main", message["id"]) or {}).get("ENG-12", "").lower() == colour.lower(),
                 30, "ENG-12's chip in its status colour %s at Ben's (%r)" % (
                     colour, ben.trace.chip_dots("main", message["id"])))
        wait_for(lambda: "ENG-12" in (ben.trace.ref_cards("main", message["id"]) or {}), 30,
                 "ENG-12's card under the message at Ben's")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's #general to settle")
        ben.shot("3_chip_and_card")

        # 4. The chip opens the item's card over the conversation; its Thread tab has Ada's comment.
        row = ben.trace.latest("main", lambda l: l["id"] == message["id"])
        since = chat.now_ms()
        ben.click(*chip_spot(ben, row, "ENG-12"))
        thread_tab(ben, since)
        wait_for(lambda: ben.trace.latest("item", lambda l: l["id"] == first[0]["id"]), PATIENCE,
                 "Ada's comment in Ben's thread")
        ben.shot("4_ben_thread")

        # 5. Ben's comment mentions Ada; her open thread shows it within 2 s.
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's card to settle")
        ben.focus_composer("item")
        sent = ben.send(["Restored fine here, thanks ", ("pick", "@Ada")], pane="item")
        wait_for(lambda: [c for c in comments(backend) if c["body"].startswith("Restored fine here")], 30,
                 "Ben's comment at the stand-in")
        reply = [c for c in comments(backend) if c["body"].startswith("Restored fine here")][0]
        assert "@Ada" in reply["body"] and reply["mention_ids"] == [ADA[2]], "Ben's comment mentions Ada: %r" % reply
        wait_for(lambda: ada.trace.first("item", lambda l: l["id"] == reply["id"]), PATIENCE, "Ben's comment at Ada's")
        shown = ada.trace.first("item", lambda l: l["id"] == reply["id"])
        delay = shown["ms"] / 1000.0 - sent
        report_ms("Ben's comment painted in Ada's thread after his Enter", delay * 1000, 2000)
        ada.shot("5_ada_sees_reply")

        # 6. Ada's "mentioned" entry names the comment and is marked read only once her thread
        #    showed it.
        wait_for(lambda: inbox_of(backend, ADA[2]), 30, "Ada's mentioned entry")
        entry = inbox_of(backend, ADA[2])[0]
        assert (entry.get("detail") or {}).get("message_id") == reply["id"], "the entry names the comment: %r" % entry
        # She is at her desk: on a slow machine Ben's typing may outlast the two minutes after
        # which the app counts her away and reads nothing.
        ada.xdo("mousemove_relative", "1", "1")
        wait_for(lambda: inbox_of(backend, ADA[2])[0]["read_at"] is not None, 30, "Ada's entry marked read")
        marks = backend.requests(int(sent * 1000), "PATCH", "/rest/v1/work_inbox")
        assert marks and marks[0][0] >= shown["ms"], "marked read before the thread showed the comment"

        # 7. Ben shares his comment to #general; his chat shows the copy as forwarded from ENG-12.
        wait_for(lambda: ben.trace.latest("item", lambda l: l["id"] == reply["id"]), 30, "Ben's comment in his thread")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's thread to settle")
        line = ben.trace.latest("item", lambda l: l["id"] == reply["id"])
        # The share names the channel, so it is offered once the channel list has loaded.
        for attempt in range(3):
            since = chat.now_ms()
            ben.click(line["x"] + line["w"] // 2, line["y"] + min(line["h"] // 2, 20), 3)
            wait_for(lambda: ben.trace.menu("item", since), 20, "the comment's menu at Ben's")
            entries = ben.trace.menu("item", since)["keys"]
            share = [r for k, r in entries.items() if k.endswith("share-to-channel")]
            if share or attempt == 2:
                break
            ben.xdo("key", "Escape")
            wait_for(readable(ben.display.settled), PATIENCE, "Ben's thread to settle")
        assert share and share[0][5] == "Share to #general", "the menu offers Share to #general: %r" % entries
        ben.click(share[0][0] + share[0][2] // 2, share[0][1] + share[0][3] // 2)

        def copy():
            return [m for m in backend.call("/rest/v1/messages?select=id,forwarded_work_item_id,parent_id"
                                            "&conversation_id=eq." + GENERAL)
                    if m.get("forwarded_work_item_id") == ENG12 and not m.get("parent_id")]
        wait_for(copy, 30, "the shared copy in #general at the stand-in")
        shared = copy()[0]
        wait_for(lambda: backend.requests(since, "POST", "/rest/v1/rpc/share_item_comment"), 30, "the share at the stand-in")
        ben.xdo("key", "Escape")

        def forwarded():
            parts = ben.trace.newest_of_row("parts", "main", shared["id"]) or {}
            return (parts.get("work-forwarded-" + shared["id"]) or {}).get("text", "")
        wait_for(lambda: forwarded().startswith("Forwarded from ENG-12"), PATIENCE,
                 "the shared comment forwarded from ENG-12 in Ben's chat")
        ben.shot("6_forwarded")
        print("work thread e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_thread")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
