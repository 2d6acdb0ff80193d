#!/usr/bin/env python3
"""An item's comments: the real `vantery` against the standalone stand-in with the demo world
(project ENG on #general).

Ada opens #general, the List tab and ENG-12, then its Thread tab: no comments yet. She writes
the first comment; the stand-in holds it as a reply to the item in #general. Ben opens the same
item's thread and sees it.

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
from sign_in_e2e import wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
ENG12 = "f9900000-0000-4000-8000-000000000012"
PATIENCE = 120


def comments(backend):
    return backend.call("/rest/v1/messages?select=id,body,parent_id,conversation_id,sender_id&parent_id=eq." + ENG12)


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
        time.sleep(0.3)
        if "item-thread-" + ENG12 in (app.keys.latest("work-item", since) or {}):
            return
    raise AssertionError("no Thread tab found on the card")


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
        open_item_thread(ada)
        wait_for(lambda: "item-thread-composer" in thread_keys(ada), 30, "the thread's composer")
        ada.shot("1_thread")

        # 1. The first comment: a reply to the item in the project's channel.
        before = len(comments(backend))
        wait_for(readable(ada.display.settled), PATIENCE, "the card to settle")
        field = thread_keys(ada)["item-thread-composer"]
        for _ in range(2):
            ada.click(field[0] + min(120, field[2] // 2), field[1] + field[3] // 2)
            time.sleep(0.5)
        ada.type("First look at the restore path")
        time.sleep(0.5)
        ada.shot("1b_typed")
        ada.xdo("key", "Return")
        wait_for(lambda: len(comments(backend)) > before, 30, "the comment at the stand-in")
        first = [c for c in comments(backend) if c["body"] == "First look at the restore path"]
        assert first and first[0]["conversation_id"] == GENERAL, "a reply in #general: %r" % first
        wait_for(lambda: "item-thread-list" in thread_keys(ada), 30, "the comment in Ada's thread")
        ada.shot("2_first_comment")

        # 2. Ben sees it in his thread of the item.
        ben_relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % ben_relay.port, out, home)
        apps.append(ben)
        ben.keys = Keys(ben)
        ben.sign_in()
        open_item_thread(ben)
        wait_for(lambda: "1 comment" in (thread_keys(ben).get("item-thread-list") or [""] * 6)[5], PATIENCE,
                 "Ada's comment in Ben's thread")
        ben.shot("3_ben_thread")
        print("work thread e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_thread")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
