#!/usr/bin/env python3
"""Cards in #releases between two people: two real `vantery` processes (Ada and Ben), each on its
own X display with its own folders and keyring, against one standalone stand-in backend seeded with
the demo world a newcomer starts with. Ben's app reaches the backend through a relay that the
journey can cut. In #releases the Release bot has posted a button card and an input card (a date
and a choice, answers confirmed by the bot), and Ada a poll.

1. Online, Ben picks the release day in the card's date picker (a separate window, driven by
   keys), chooses "Beta first" and sends. His card says "Waiting for Release bot…" and, 10 s after
   his answer without a reply from the bot, "Recorded. Release bot hasn't answered yet". Ada's card
   shows his answer in its count and tallies, without reloading.
2. Ben's connection is cut: the bot's card is dimmed with "Needs a connection" and takes nothing
   (app cards are answered online only; no card_respond leaves his app). He votes on Ada's poll:
   the vote is kept and queued (pending in his database, nothing at the backend). Once the
   connection is back it is sent, once, and Ada's poll counts it.
3. Cut again, Ben changes his vote, and Ada closes the poll meanwhile. Back online, his app tells
   him "This poll closed before your vote arrived." and keeps nothing half-sent: his answer is the
   one the backend counted, and no outbox entry is left.
4. Ada opens the form's date picker; while it is open Ben's messages push the card's row off
   her screen (the card's view goes with its row). She picks a day: her app lives on, and the
   day is on the card when she scrolls back to it.

What each window shows is read from the app's timeline trace (VANTERY_TIMELINE_TRACE): the card
views' keyed controls with their texts and screen rectangles. Screens are kept in OUT_DIR.

    cards_e2e.py VANTERY STAND_IN_SERVER PROBE DEMO_WORLD OUT_DIR
"""

import json
import os
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import (ANON_KEY, PATIENCE, Backend, Relay, now_ms, read_toast, readable,  # noqa: E402
                              shoot_failed, stop_all)
from poll_e2e import PollApp  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben")
# The demo world's #releases: the Release bot's form, and Ada's poll.
FORM = "eeeeeeee-eeee-4eee-8eee-000000000402"
POLL = "eeeeeeee-eeee-4eee-8eee-000000000403"
PICKER_TITLE = "Release day"
RELEASES = "cccccccc-cccc-4ccc-8ccc-000000000003"
# Enough messages to push the form off a 900-pixel screen.
FLOOD = 40
# The top of the timeline on a 1280x900 screen, under the channel's header and its banner.
LIST_TOP = 210


def world(path):
    with open(path) as f:
        w = json.load(f)
    # The apps are started with the journeys' key.
    w["anon_key"] = ANON_KEY
    return w


class CardApp(PollApp):
    prefix = "cards"

    def widgets(self, mid):
        return (self.card(mid) or {}).get("widgets", {})

    def widget(self, mid, key):
        return self.widgets(mid).get(key)

    def text(self, mid, key):
        """The widget's text without the isolate marks around app names."""
        return (self.widget(mid, key) or {}).get("text", "").replace("\u2068", "").replace("\u2069", "")

    def press_widget(self, mid, key):
        w = self.widget(mid, key)
        assert w, "%s has no %s on %s: %r" % (self.name, key, mid, self.widgets(mid))
        self.press(w["rect"])

    def mine(self, mid):
        """(answer, local_state) of this member's answer row of `mid`, or None."""
        rows = self.stored("SELECT answer, local_state FROM card_responses WHERE message_id = '%s' AND user_id = '%s'"
                           % (mid, self.who[2]))
        return (json.loads(rows[0][0]), rows[0][1]) if rows else None


def counts_of(card, input_id="choice"):
    state = (card or {}).get("state") or {}
    return state.get("counts", {}).get(input_id, {}), state.get("respondents", 0)


def vote(option):
    return {"inputs": {"choice": option}}


def run():
    vantery, server_bin, probe, demo, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-cards-")
    backend = Backend(server_bin, home, world(demo))
    apps = []
    try:
        relay = Relay(backend.port)
        ada = CardApp("ada", ADA, vantery, backend.url, out, home, probe)
        apps.append(ada)
        ben = CardApp("ben", BEN, vantery, "http://127.0.0.1:%d" % relay.port, out, home, probe)
        apps.append(ben)
        backend.sign_in(ADA)
        for app in apps:
            app.sign_in()
        for app in apps:
            app.open_general("releases")
            wait_for(readable(app.display.settled), PATIENCE, "the channel to settle")
            wait_for(lambda: app.widget(FORM, "card-submit"), PATIENCE, "the form card's controls at " + app.name)
            wait_for(lambda: app.option_keys(POLL), PATIENCE, "the poll's options at " + app.name)
            app.shot("1_open")

        # 1. Ben answers the bot's form online.
        ben.press_widget(FORM, "card-date-value-day")
        wait_for(lambda: ben.window_named(PICKER_TITLE), 30, "the date picker at Ben's")
        ben.xdo("windowfocus", "--sync", ben.window_named(PICKER_TITLE))
        ben.xdo("key", "Return")
        wait_for(lambda: not ben.window_named(PICKER_TITLE), 30, "the date picker to close")
        wait_for(lambda: "Choose a date" not in ben.text(FORM, "card-date-value-day"), 30, "the picked day at Ben's")
        ben.press_widget(FORM, "card-option-train-beta")
        wait_for(lambda: (ben.widget(FORM, "card-option-train-beta") or {}).get("checked"), 30, "Beta chosen")
        sent = now_ms()
        ben.press_widget(FORM, "card-submit")
        wait_for(lambda: backend.requests(sent, "POST", "/rest/v1/rpc/card_respond"), 30, "Ben's answer at the backend")
        wait_for(lambda: "Waiting for Release bot" in ben.text(FORM, "card-status-waiting-text"), 30,
                 "the wait for the bot at Ben's")
        ben.shot("2_waiting")
        wait_for(lambda: ada.text(FORM, "card-count-text") == "1 answer", 30, "Ben's answer counted at Ada's")
        assert counts_of(ada.card(FORM), "train") == ({"beta": 1}, 1), \
            "Ada's card tallies Ben's choice: %r" % ada.card(FORM)
        print("Ben's answer counted at Ada's %d ms after his Send" % (ada.card(FORM)["ms"] - sent))
        ada.shot("2_counted")
        wait_for(lambda: ben.text(FORM, "card-status-no-reply-text"), 40, "the no-reply state at Ben's")
        turned = ben.card(FORM)["ms"]
        assert ben.text(FORM, "card-status-no-reply-text") == "Recorded. Release bot hasn't answered yet"
        stored = ben.stored("SELECT coalesce(updated_at, created_at) FROM card_responses WHERE message_id = '%s'" % FORM)
        answered_ms = int(stored[0][0]) // 1000
        assert turned - answered_ms >= 10000, "the wait turned %d ms after the answer" % (turned - answered_ms)
        ben.shot("3_no_reply")
        answer, state = ben.mine(FORM)
        assert answer["inputs"]["train"] == "beta" and len(answer["inputs"]["day"]) == 10 and state == "synced", \
            (answer, state)

        # 2. Offline: the bot's card needs a connection; a poll vote is kept and queued.
        relay.cut()
        cut = now_ms()
        wait_for(lambda: ben.widget(FORM, "card-dimmed"), PATIENCE, "the bot's card dimmed at Ben's")
        assert ben.text(FORM, "card-status-offline-text") == "Needs a connection"
        submit = ben.widget(FORM, "card-submit")
        assert submit and not submit["enabled"], "an app card takes no answer offline: %r" % submit
        ben.shot("4_offline")
        ben.press_option(POLL, "o1")
        wait_for(lambda: ben.mine(POLL) == (vote("o1"), "pending"), PATIENCE, "Ben's offline vote kept")
        assert not backend.requests(cut, "POST", "/rest/v1/rpc/card_respond"), "an answer left Ben's app offline"
        restored = now_ms()
        relay.restore()
        wait_for(lambda: backend.requests(restored, "POST", "/rest/v1/rpc/card_respond"), PATIENCE,
                 "Ben's queued vote at the backend")
        wait_for(lambda: counts_of(ada.card(POLL)) == ({"o1": 1}, 1), 60, "Ben's vote at Ada's")
        wait_for(lambda: ben.mine(POLL) == (vote("o1"), "synced"), 60, "Ben's vote stored as sent")
        assert len(backend.requests(restored, "POST", "/rest/v1/rpc/card_respond")) == 1, "the vote was sent once"

        # 3. A changed vote on a poll that closes while Ben is offline.
        wait_for(lambda: not ben.widget(FORM, "card-dimmed"), PATIENCE, "Ben back online")
        relay.cut()
        wait_for(lambda: ben.widget(FORM, "card-dimmed"), PATIENCE, "Ben offline again")
        ben.press_option(POLL, "o2")
        wait_for(lambda: ben.mine(POLL) == (vote("o2"), "pending"), PATIENCE, "Ben's changed vote kept")
        backend.call("/rest/v1/rpc/close_card", {"p_message_id": POLL})
        wait_for(lambda: ((ada.card(POLL) or {}).get("state") or {}).get("closed_at"), 60, "the closed poll at Ada's")
        relay.restore()
        read_toast(ben, "arrived", "\"This poll closed before your vote arrived.\" at Ben's")
        ben.shot("5_closed_before")
        ben.xdo("mousemove", 1000, 600)

        def settled():
            entries = ben.stored("SELECT count(*) FROM outbox WHERE entity_table = 'card_responses'")
            return ben.mine(POLL) == (vote("o1"), "synced") and entries and entries[0][0] == 0
        wait_for(settled, PATIENCE, "Ben's answer back to the one the backend holds, nothing left queued")
        assert counts_of(ada.card(POLL)) == ({"o1": 1}, 1), "the closed poll counts the first vote: %r" % ada.card(POLL)

        # 4. A day picked while the form's row is off screen.
        bottom = sum(ada.widget(FORM, "card-date-value-day")["rect"][1::2])
        ada.press_widget(FORM, "card-date-value-day")
        wait_for(lambda: ada.window_named(PICKER_TITLE), 30, "the date picker at Ada's")
        backend.sign_in(BEN)
        flood = ["Build %d of 4.2 is green" % i for i in range(FLOOD)]
        for body in flood:
            backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": RELEASES, "p_id": str(uuid.uuid4()),
                                                       "p_body": body})
        wait_for(ada.running(lambda: ada.trace.first("main", lambda l: flood[-1] in l["body"])), PATIENCE,
                 "Ben's messages at Ada's")
        # Every row on screen moved in the paint that placed the newest one, and was written then.
        placed = ada.trace.first("main", lambda l: flood[-1] in l["body"])["ms"]
        form_row = ada.trace.latest("main", lambda l: l["id"] == FORM)
        assert form_row["ms"] < placed, "the form's row is still on Ada's screen: %r" % form_row
        assert ada.window_named(PICKER_TITLE), "the picker stays open while its card's row is away"
        ada.shot("6_picker_row_away")
        ada.xdo("windowfocus", "--sync", ada.window_named(PICKER_TITLE))
        picked = now_ms()
        ada.xdo("key", "Return")
        wait_for(ada.running(lambda: not ada.window_named(PICKER_TITLE)), 30, "the date picker at Ada's to close")
        # Back up to the card, a notch of the wheel at a time, each once the last one was painted.
        ada.xdo("mousemove", 700, 450)

        def form_back():
            card, field = ada.card(FORM), ada.widget(FORM, "card-date-value-day")
            notch = "4"
            if card and card["ms"] > picked and field:
                if field["rect"][1] + field["rect"][3] > bottom:
                    notch = "5"
                elif field["rect"][1] >= LIST_TOP:
                    return True
            ada.wheel(notch)
            return False
        wait_for(ada.running(form_back), PATIENCE, "the form back on Ada's screen")
        wait_for(ada.running(lambda: "Choose a date" not in ada.text(FORM, "card-date-value-day")), 30,
                 "the day picked while the row was away, on the card at Ada's")
        ada.shot("6_picked_back")
        print("a day picked with the form's row off screen is on the card when it comes back: %r"
              % ada.text(FORM, "card-date-value-day"))
        print("cards between two people: a form answered and counted, an app card offline, a queued vote sent once, "
              "a changed vote on a poll that closed meanwhile told and undone, a day picked with the card away")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
