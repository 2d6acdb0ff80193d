#!/usr/bin/env python3
"""Rows any member can write that the app must read without crashing or stopping: one real
`vantery` process for Ada against the standalone stand-in seeded with the demo world; Ben writes
through the stand-in's REST API as any client could.

1. Ada shows #mobile. Ben posts two messages whose card is JSON text nested 20,000 and 1,100
   levels deep (201 both). Ada's app stays up, shows both messages with their own text and no
   card view, and keeps no card for them.
2. Ada quits and signs in again: the first sync brings the same rows, and the app stays up and
   shows them the same way.
3. Ben dates a message "not-a-date" (refused, 22007) and "infinity" (refused: a time far past
   the server's now); the same rows, written straight into the stand-in's state as an older
   service could have let them in, are skipped: a fresh device of Ada signs in and loads
   #general whole (its latest message shown, no "Couldn't load older messages"), and the first
   device, still running, stays up.

What the window shows is read from the app's timeline trace (VANTERY_TIMELINE_TRACE). Screens
are kept in OUT_DIR.

    hostile_rows_e2e.py VANTERY STAND_IN_SERVER PROBE DEMO_WORLD OUT_DIR
"""

import json
import os
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cards_e2e import ADA, BEN, CardApp, world  # noqa: E402
from conversation_e2e import PATIENCE, Backend, readable, shoot_failed, stop_all, stop_group  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
MOBILE = "cccccccc-cccc-4ccc-8ccc-000000000005"
DEEP = "dddddddd-0000-4000-8000-0000000d0001"
DEEPISH = "dddddddd-0000-4000-8000-0000000d0002"
NO_TIME = "dddddddd-0000-4000-8000-0000000d0003"
FOREVER = "dddddddd-0000-4000-8000-0000000d0004"
LATEST_IN_GENERAL = "🎉"


def deep_card(levels):
    return '{"v":1,"header":{"title":"Deep"},"extra":' + "[" * levels + "1" + "]" * levels + "}"


class HostileApp(CardApp):
    prefix = "hostile"

    def row(self, mid):
        return self.trace.latest("main", lambda line: line["id"] == mid)

    def open_empty(self, name):
        """Picks the channel `name`, which holds no message yet: its composer shows."""
        spot = [None]

        def found():
            spot[0] = self.word_at(name, (0, 40, 520, 860))
            return spot[0] is not None

        wait_for(found, PATIENCE, "#%s in the channel list of %s" % (name, self.name))
        self.click(*spot[0])
        wait_for(lambda: self.trace.field("main"), PATIENCE, "the composer of #%s at %s" % (name, self.name))
        wait_for(lambda: self.word_at("hello", (400, 140, 880, 580)), PATIENCE, "#%s shown empty" % name)

    def restart(self):
        """Quits and starts again on the same display and folders, in a keyring of its own: the
        app asks to sign in again."""
        stop_group(self.proc)
        if os.path.exists(self.trace.path):
            os.remove(self.trace.path)
        self.launch()


def raw_row(backend, table, row):
    """Writes `row` into the stand-in's state past the checks writes meet today (over the row of
    its id, when there is one)."""
    request = urllib.request.Request(backend.url + "/stand-in/rows", data=json.dumps({"table": table, "row": row}).encode(),
                                     headers={"apikey": backend.service_key, "Content-Type": "application/json"})
    # A hang guard: a row of megabytes, written and its state saved, took over 30 s on a loaded machine.
    with urllib.request.urlopen(request, timeout=180) as reply:
        assert reply.status in (200, 201), reply.status


def message(mid, conversation, body, **extra):
    return dict({"id": mid, "org_id": ORG, "conversation_id": conversation, "kind": "text", "body": body,
                 "parent_id": None}, **extra)


def run():
    vantery, server_bin, probe, demo, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-hostile-")
    backend = Backend(server_bin, home, world(demo))
    apps = []
    try:
        ada = HostileApp("ada", ADA, vantery, backend.url, out, home, probe)
        apps.append(ada)
        ada.sign_in()
        ada.open_empty("mobile")
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle")

        # 1. Ben's deep cards while Ada shows #mobile.
        for mid, levels, body in ((DEEP, 20000, "A card 20,000 deep"), (DEEPISH, 1100, "A card 1,100 deep")):
            # A member's message carries no card: the rows are another client's, through the service path.
            raw_row(backend, "messages", message(mid, MOBILE, body, card=deep_card(levels), sender_id=BEN[2]))
        for mid, body in ((DEEP, "A card 20,000 deep"), (DEEPISH, "A card 1,100 deep")):
            wait_for(ada.running(lambda: (ada.row(mid) or {}).get("body") == body), PATIENCE,
                     "Ben's message %r at Ada's" % body)
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle with the deep cards")
        for mid in (DEEP, DEEPISH):
            assert ada.card(mid) is None, "a card past the limits shown as a card: %r" % ada.card(mid)
            assert ada.stored("SELECT card FROM messages WHERE id = '%s'" % mid) == [[None]], \
                "a card past the limits kept: %r" % ada.stored("SELECT length(card) FROM messages WHERE id = '%s'" % mid)
        assert ada.proc.poll() is None, "Ada's app ended"
        ada.shot("1_deep_cards")

        # 2. Signed in again, the first sync brings the same rows.
        ada.restart()
        ada.sign_in()
        ada.open_general("mobile")
        for mid, body in ((DEEP, "A card 20,000 deep"), (DEEPISH, "A card 1,100 deep")):
            wait_for(ada.running(lambda: (ada.row(mid) or {}).get("body") == body), PATIENCE,
                     "Ben's message %r at Ada's after signing in again" % body)
        wait_for(readable(ada.display.settled), PATIENCE, "#mobile to settle after signing in again")
        assert ada.card(DEEP) is None and ada.card(DEEPISH) is None
        assert ada.proc.poll() is None, "Ada's app ended after signing in again"
        ada.shot("2_signed_in_again")

        # 3. Times the column or the service refuses, and the same rows as an older service left them.
        for mid, time, code in ((NO_TIME, "not-a-date", "22007"), (FOREVER, "infinity", "23514")):
            status, answer = backend.attempt(BEN, "POST", "/rest/v1/messages",
                                             message(mid, GENERAL, "dated " + time, created_at=time))
            assert status == 400 and answer.get("code") == code, (time, status, answer)
            raw_row(backend, "messages", message(mid, GENERAL, "dated " + time, created_at=time,
                                                 sender_id=BEN[2]))
        fresh = HostileApp("ada_new_device", ADA, vantery, backend.url, out, home, probe)
        apps.append(fresh)
        fresh.sign_in()
        fresh.open_general("general")
        wait_for(fresh.running(lambda: fresh.trace.latest("main", lambda line: line["body"] == LATEST_IN_GENERAL)),
                 PATIENCE, "#general's latest message on the new device")
        wait_for(readable(fresh.display.settled), PATIENCE, "#general to settle on the new device")
        assert fresh.word_at("couldn", (0, 40, 1280, 860)) is None, "#general shows a load failure"
        shown = {line["id"] for line in fresh.trace.lines() if line["pane"] == "main"}
        assert NO_TIME not in shown and FOREVER not in shown, "a row without a readable time shown"
        stored = fresh.stored("SELECT count(*) FROM messages WHERE conversation_id = '%s'" % GENERAL)
        assert stored and stored[0][0] > 1, "#general is not stored on the new device: %r" % stored
        fresh.shot("3_general_new_device")
        assert ada.proc.poll() is None, "Ada's first device ended"
        print("hostile rows: deep cards shown by their text, live and after signing in again; rows without a "
              "readable time refused and, already stored, skipped by a new device that loads #general")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
