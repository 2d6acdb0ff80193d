#!/usr/bin/env python3
"""Search from the top bar: the real `vantery` on its own X display against the standalone
stand-in, seeded with an organisation, two users and #general holding a message about the
quarterly budget.

Ann presses Ctrl+K and types "budget"; the dropdown shows the message in its Messages group
(read by OCR). Down (the message is the only row, so the highlight stays on it) and Enter open
#general at that message (its row is painted in the timeline trace). Ctrl+K again: the empty
field's dropdown lists "budget" under Recent. Last, the header's search button opens the search
screen scoped to #general, where typing finds the message and a word Ben has just sent; with the server out of reach (a relay
in front of it is cut) the device's rows and the device note show. Screenshots go to OUT_DIR.

    search_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from conversation_e2e import (ANN, BEN, GENERAL, ORG_ID, PATIENCE, App, Backend, Relay, readable, shoot_failed,  # noqa: E402
                              stop_all)
from sign_in_e2e import SIZE, wait_for  # noqa: E402

BUDGET_ID = str(uuid.uuid5(uuid.NAMESPACE_URL, "search/budget"))
# The dropdown: under the top bar's field, at most 560 wide, centred on the field.
DROPDOWN = (SIZE[0] // 2 - 300, 40, 600, 420)
# The conversation header's search button (a magnifier, no text to read).
# The header sits under the channel's tab strip (48 px).
HEADER_SEARCH = (SIZE[0] - 72, 124)

_base_seed = chat.seed


DEMO_WORLD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "local",
                          "demo_world.json")
WELCOME_ID = "eeeeeeee-eeee-4eee-8eee-000000000001"
PHOTOS_ID = "eeeeeeee-eeee-4eee-8eee-000000000102"


def demo_general(first):
    """The demo world's #general as the issue met it: its welcome, a report, two photos from the
    offsite that load after the rows are first laid out, and two short lines, a minute apart from
    `first` (epoch seconds); with their file rows and stored bytes."""
    with open(DEMO_WORLD, encoding="utf-8") as f:
        demo = json.load(f)
    tables = demo["tables"]
    rows = sorted((m for m in tables["messages"] if m["conversation_id"] == chat.GENERAL and not m.get("parent_id")),
                  key=lambda m: m["created_at"])
    messages = []
    for i, m in enumerate(rows):
        m = dict(m, created_at=time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(first + 60 * i)))
        m.setdefault("reply_count", 0)
        m.setdefault("reply_user_ids", [])
        messages.append(m)
    ids = {f["id"] for m in messages for f in m.get("files", [])}
    files = [f for f in tables["files"] if f["id"] in ids]
    keys = {f["storage_key"] for f in files}
    objects = [o for o in demo["storage"]["objects"] if o["path"] in keys]
    return messages, files, objects


def seed():
    world = _base_seed()
    # The demo world's welcome stands in for the chat seed's own: one message answers "welcome".
    first = time.time() - 1500
    messages, files, objects = demo_general(first)
    assert messages[0]["id"] == WELCOME_ID, messages[0]
    world["tables"]["messages"] = messages
    world["tables"]["files"] = files
    world["storage"] = {"objects": objects}
    at = time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(time.time() - 1200))
    world["tables"]["messages"].append({
        "id": BUDGET_ID, "org_id": ORG_ID, "conversation_id": GENERAL, "sender_id": ANN[2], "kind": "text",
        "body": "The quarterly budget is ready for review", "parent_id": None, "mention_ids": [],
        "reply_count": 0, "reply_user_ids": [], "created_at": at})
    return world


class SearchApp(App):
    prefix = "search"

    def dropdown_word(self, word):
        return self.word_at(word, DROPDOWN)


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-search-")
    chat.seed = seed
    backend = Backend(server_bin, home)
    apps = []
    try:
        # Through a relay that step 5 cuts.
        relay = Relay(backend.port)
        ann = SearchApp("ann", ANN, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ann)
        ann.sign_in()
        wait_for(readable(ann.display.settled), PATIENCE, "the shell to settle")

        # 0. Ctrl+K, "welcome", Down, Enter: #general opens at the welcome, which stays in view
        # while the photos below it load and lay out, and is marked.
        since = chat.now_ms()
        ann.xdo("key", "ctrl+k")
        ann.type("welcome")
        wait_for(lambda: ann.dropdown_word("harbour"), PATIENCE, "the welcome in the dropdown")
        ann.xdo("key", "Down")
        ann.xdo("key", "Return")

        def in_view():
            lines = [l for l in ann.trace.raw() if " inview main " in l and int(l.split(" ", 1)[0]) >= since]
            return json.loads(lines[-1].split(" ")[3]) if lines else []

        def marked():
            return any(l.split(" ")[-1] == WELCOME_ID for l in ann.trace.raw()
                       if " inview main " in l and int(l.split(" ", 1)[0]) >= since)

        wait_for(lambda: WELCOME_ID in in_view(), PATIENCE, "the welcome in view")
        # The photos painted, then the screen still: the welcome is still wholly in view.
        wait_for(lambda: ann.trace.first("main", lambda l: l["id"] == PHOTOS_ID and l["ms"] >= since), PATIENCE,
                 "the photos' row")
        wait_for(readable(ann.display.settled), PATIENCE, "the conversation to settle")
        assert WELCOME_ID in in_view(), "the welcome went out of view: %s" % in_view()
        assert marked(), "the welcome was not marked"
        ann.shot("0_welcome")

        # 1. Ctrl+K, a word of the seeded message: it shows in the Messages group.
        ann.xdo("key", "ctrl+k")
        ann.type("budget")
        wait_for(lambda: ann.dropdown_word("quarterly"), PATIENCE, "the message in the dropdown")
        searched = [r for r in backend.requests(0, "POST", "/rest/v1/rpc/search_messages")]
        assert searched, "the server was asked"
        ann.shot("1_dropdown")

        # 2. Down stays on the only row; Enter opens #general at the message.
        ann.xdo("key", "Down")
        ann.xdo("key", "Return")
        wait_for(lambda: ann.trace.first("main", lambda l: l["id"] == BUDGET_ID), PATIENCE,
                 "the message in the timeline")
        wait_for(readable(ann.display.settled), PATIENCE, "the conversation to settle")
        ann.shot("2_landed")

        # 3. Next time the empty field offers the query under Recent.
        ann.xdo("key", "ctrl+k")
        wait_for(lambda: ann.dropdown_word("budget"), PATIENCE, "\"budget\" among the recent searches")
        ann.shot("3_recent")
        ann.xdo("key", "Escape")

        # 4. The conversation header's search button opens the search screen scoped to #general.
        ann.click(*HEADER_SEARCH)
        wait_for(lambda: ann.word_at("everywhere", (0, 40, SIZE[0], 200)), PATIENCE,
                 "the scope bar of the search screen")
        ann.type("quarterly")
        wait_for(lambda: ann.word_at("budget", (0, 140, SIZE[0], 300)), PATIENCE,
                 "the message on the search screen")
        ann.shot("4_screen")

        # 5. A word Ben has just sent is found.
        backend.sign_in(BEN)
        backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": GENERAL, "p_id": str(uuid.uuid4()),
                                                   "p_body": "The lighthouse photos are in the drive"})
        ann.xdo("key", "ctrl+a")
        ann.type("lighthouse")
        wait_for(lambda: ann.word_at("photos", (0, 120, SIZE[0], 400)), PATIENCE, "Ben's new message")
        ann.shot("5_just_sent")

        # 6. The server out of reach: the device's copy is searched and the screen says so.
        relay.cut()
        ann.xdo("key", "ctrl+a")
        ann.type("review")
        wait_for(lambda: ann.word_at("copy", (0, 40, SIZE[0], 300)), PATIENCE, "the device note")
        # The note and the rows it speaks of are painted on their own turns.
        wait_for(lambda: ann.word_at("budget", (0, 120, SIZE[0], 400)), PATIENCE, "the device's row")
        ann.shot("6_device_only")
        print("search: found from the top bar, opened at the message, remembered under Recent, "
              "searched in #general from its header, and the device's copy without the server")
    except BaseException:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
