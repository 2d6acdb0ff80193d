#!/usr/bin/env python3
"""Two people and an item's actions: the real `vantery` against the standalone stand-in with the
demo world (project ENG on #general).

Ben turns his greeting in #general into an item through the message's menu ("Create
work item"): the stand-in holds it in ENG with the message quoted and a link back to it, and the
toast names ENG. Ada and Ben both open #general's List. Ada opens ENG-10, deletes it from its menu
("Delete ENG-10?"); the stand-in marks it deleted and ENG-10 leaves Ben's list. Ada then shares
ENG-12 to #general with a note; the message reaches the stand-in with the key after the note, and
Ben's #general shows it with ENG-12 as a live chip.

    work_actions_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import retrying, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
ENG = "f0000000-0000-4000-8000-000000000001"
ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
# Ben's greeting, the newest message of #general: it stays in view at the bottom of the chat.
HELLO = "eeeeeeee-eeee-4eee-8eee-000000000002"
HELLO_TEXT = "Hi everyone \U0001F44B"
PATIENCE = 120


def keys(app, what, since=0):
    return app.keys.latest(what, since) or {}


def list_row(app, prefix, since=0):
    found = [r for k, r in keys(app, "work-list-rows", since).items()
             if k.startswith("work-list-row-") and r[5].startswith(prefix)]
    return found[0] if found else None


def open_list(app):
    open_channel(app, "general")
    wait_for(lambda: "list" in tabs_of(app), PATIENCE, "the List tab on #general at " + app.name)
    app.click(*centre(keys(app, "shell")["channel-tab-list"]))
    wait_for(lambda: list_row(app, "ENG-10 ") and list_row(app, "ENG-12 "), PATIENCE,
             "ENG-10 and ENG-12 in the list of " + app.name)
    wait_for(readable(app.display.settled), PATIENCE, "the list of %s to settle" % app.name)


def run_action(app, row_prefix, action):
    # The list may still be moving after a card closed or a row left it: a click on a row's old
    # place opens another item, or none. Click where the row is now until it opens.
    for attempt in range(3):
        wait_for(readable(app.display.settled), PATIENCE, "the list of %s to settle" % app.name)
        since = chat.now_ms()
        app.click(*centre(list_row(app, row_prefix)))
        try:
            wait_for(lambda: row_prefix.strip() in keys(app, "work-item", since).get("work-item-header", [""] * 6)[5],
                     20, row_prefix + " open")
            break
        except AssertionError:
            if attempt == 2:
                raise
            app.xdo("key", "Escape")
    since = chat.now_ms()
    app.click(*centre(keys(app, "work-item")["work-item-menu"]))
    wait_for(lambda: keys(app, "work-item-menu", since).get(action, [0] * 6)[4], 30, action)
    since = chat.now_ms()
    app.click(*centre(keys(app, "work-item-menu")[action]))
    # The dialog's own key ("item-move" for "work-item-action-move"): another action's dialog
    # tracing late must not pass for this one.
    dialog = "item-" + action[len("work-item-action-"):]
    wait_for(lambda: {dialog, "item-action-submit"} <= keys(app, "work-item-action-dialog", since).keys(), 30,
             "its dialog")
    return keys(app, "work-item-action-dialog", since)


def open_create_from_message(app):
    """#general's chat, the greeting's menu and "Create work item": the dialog's newest keys, as
    a function."""
    open_channel(app, "general")
    wait_for(lambda: "chat" in tabs_of(app), PATIENCE, "the Chat tab on #general at " + app.name)
    hello = lambda: app.trace.latest("main", lambda l: l["id"] == HELLO and l["w"] > 0)  # noqa: E731
    retrying(lambda: app.click(*centre(keys(app, "shell")["channel-tab-chat"])), hello,
             "the greeting in the chat of " + app.name, PATIENCE)
    wait_for(readable(app.display.settled), PATIENCE, "the chat of %s to settle" % app.name)
    since = chat.now_ms()

    def right_click():
        line = hello()
        app.click(line["x"] + line["w"] // 2, line["y"] + min(line["h"] // 2, 20), 3)

    def menu_entry():
        menu = app.trace.menu("main", since)
        return menu and menu["id"] == HELLO and (menu["keys"].get("menu-create-work-item") or [0] * 6)[4]
    retrying(right_click, menu_entry, "\"Create work item\" in the greeting's menu", 60)
    app.shot("1a_message_menu")
    since = chat.now_ms()
    entry = app.trace.menu("main")["keys"]["menu-create-work-item"]
    app.click(*centre(entry))
    dialog = lambda: keys(app, "work-chat-create", since)  # noqa: E731
    wait_for(lambda: (dialog().get("work-chat-create-submit") or [0] * 6)[4], 60, "the create dialog, ready")
    return dialog


def create_from_message(app, backend):
    """The greeting's "Create work item", then Create; the new item's stand-in row."""
    dialog = open_create_from_message(app)
    assert dialog()["work-chat-create-title"][5] == HELLO_TEXT, dialog()
    app.shot("1b_create_dialog")
    before = {r["id"] for r in backend.call("/rest/v1/work_items?select=id&project_id=eq." + ENG)}
    submit = dialog()["work-chat-create-submit"]
    since = chat.now_ms()
    app.click(*centre(submit))

    def created():
        fresh = [r for r in backend.call("/rest/v1/work_items?select=id,number,title,description&project_id=eq." + ENG)
                 if r["id"] not in before]
        return fresh[0] if fresh else None
    wait_for(created, 30, "the item from the message at the stand-in")
    item = created()
    assert item["title"] == HELLO_TEXT, item
    assert "> " + HELLO_TEXT in item["description"], item
    assert "?message=%s&org=%s" % (HELLO, ORG) in item["description"], item
    wait_for(lambda: "work-chat-created-open" in keys(app, "work-chat-created", since), 30, "the created toast")
    app.shot("1c_created_toast")
    return item


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-actions-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "work_actions"
    try:
        backend.sign_in(ADA)
        ada_relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % ada_relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_list(ada)
        ben_relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % ben_relay.port, out, home)
        apps.append(ben)
        ben.keys = Keys(ben)
        ben.sign_in()

        # 1. Ben turns his greeting into an item.
        made = create_from_message(ben, backend)
        open_list(ben)
        wait_for(lambda: list_row(ben, "ENG-%d " % made["number"]), PATIENCE, "the new item in Ben's list")
        ben.shot("1_ben_list")

        # 2. Ada deletes ENG-10; it leaves Ben's list.
        dialog = run_action(ada, "ENG-10 ", "work-item-action-delete")
        assert "Delete ENG-10?" in dialog["item-action-title"][5], dialog
        # Read from before the press: under load Ben's list can drop the row before the stand-in
        # is seen to hold the delete, and no later list follows.
        since = chat.now_ms()
        ada.click(*centre(dialog["item-action-submit"]))

        def deleted():
            got = [r for r in backend.call("/rest/v1/work_items?select=number,deleted_at&project_id=eq." + ENG)
                   if r["number"] == 10]
            return got and got[0]["deleted_at"]
        wait_for(deleted, 30, "ENG-10 deleted at the stand-in")

        def gone_at_ben():
            fresh = keys(ben, "work-list-rows", since)
            return fresh and any(k.startswith("work-list-row-") for k in fresh) and not list_row(ben, "ENG-10 ", since)
        wait_for(gone_at_ben, PATIENCE, "ENG-10 gone from Ben's list")
        assert list_row(ben, "ENG-12 "), "ENG-12 stays in Ben's list"
        ben.shot("2_ben_list_after_delete")

        # 3. Ada shares ENG-12 to #general with a note.
        ada.xdo("key", "Escape")
        dialog = run_action(ada, "ENG-12 ", "work-item-action-share")
        ada.click(*centre(dialog["item-share-note"]))
        ada.type("For the release review")
        ada.click(*centre(dialog["item-action-submit"]))
        wait_for(lambda: any(m["body"] == "For the release review\n\nENG-12" for m in backend.call(
            "/rest/v1/messages?select=body&conversation_id=eq." + GENERAL)), 30, "the shared message at the stand-in")
        shared = [m for m in backend.call("/rest/v1/messages?select=id,body&conversation_id=eq." + GENERAL)
                  if m["body"] == "For the release review\n\nENG-12"][0]

        # 4. Ben's chat shows the shared message with ENG-12 as a live chip.
        retrying(lambda: ben.click(*centre(keys(ben, "shell")["channel-tab-chat"])),
                 lambda: ben.trace.chips("main", shared["id"]) == {"ENG-12": "live"},
                 "the shared message with its ENG-12 chip in Ben's chat", PATIENCE)
        ben.shot("3_ben_shared_chip")
        print("work actions e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_actions")
        projects.keep_traces(apps, out, "work_actions_timeline", "trace.log")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
