#!/usr/bin/env python3
"""A poll between two people: two real `vantery` processes (Ann and Ben), each on its own X
display with its own folders and keyring, against one standalone stand-in backend with #general.

Ann types "/poll <question>" in #general's composer; the poll sheet opens with the question filled
in, she types two options and creates it from the keyboard. Both windows paint the poll card. Ben
clicks the second option; Ann's card shows the vote. Ann presses the card's "Close poll" button
and confirms; Ben's card shows the poll closed, with no option left to vote for, and a click
where his other choice was sends nothing. Both apps' own databases (read while they run, with
the keys from their keyrings) hold the closed poll's tallies, and Ben's answer as the backend
recorded it.

What each window paints is read from the app's timeline trace (VANTERY_TIMELINE_TRACE): a card's
state and the screen rectangles of its options and close button. The card is also read from the
screen (OCR) at each step, and cropped to OUT_DIR (open, voted, closed) for a person to look at.
The sheet and the confirmation are separate windows, which paint black on a bare X server: they
are found by their titles and driven by keys and the confirmation's button position.

    poll_e2e.py VANTERY STAND_IN_SERVER PROBE OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import (ANN, BEN, ORG_ID, PATIENCE, App, Backend, now_ms, readable,  # noqa: E402
                              shoot_failed, stop_all)
from sign_in_e2e import IMAGEMAGICK, wait_for, write_picture  # noqa: E402

QUESTION = "Lunch on Friday?"
OPTIONS = ["Tacos", "Noodles"]
# The stand-in numbers a poll's options o1, o2, ... in the order they were written.
OPTION_IDS = ["o1", "o2"]
SHEET_TITLE = "New poll"
CLOSE_TITLE = "Close this poll?"


class PollApp(App):
    prefix = "poll"
    with_hooks = True

    def __init__(self, name, who, vantery, url, out, home, probe):
        super().__init__(name, who, vantery, url, out, home)
        self.probe = probe
        self._wheeled_ms = 0  # when the wheel last turned

    def card(self, mid):
        return self.trace.card("main", mid)

    def option_keys(self, mid):
        """The card's options that take a vote now, by option id."""
        card = self.card(mid) or {"keys": {}}
        return {oid: rect for key, rect in card["keys"].items() if key.startswith("poll-option-")
                for oid in OPTION_IDS if key.endswith("-" + oid)}

    def wheel(self, button):
        """Turns the wheel (4 up, 5 down) a notch where the pointer is, once the last notch was
        painted: a loaded app otherwise takes several before it shows one."""
        newest = self.trace.latest("main", lambda line: True)
        if newest and newest["ms"] >= self._wheeled_ms:
            self._wheeled_ms = now_ms()
            self.xdo("click", button)

    def press_option(self, mid, oid, patience=PATIENCE):
        """Presses option `oid` of poll `mid` once it is wholly in view, wheeling the timeline to
        it first: a bar that comes (offline, say) pushes the list's top rows out of view, and a
        person scrolls to what they click. Whole: its painted part, cut to the list, is where
        the stop placed over it is."""
        prefix = "poll-option-%s-" % mid
        key = prefix + oid
        self.xdo("mousemove", 700, 450)
        found = []

        def shown():
            keys = (self.card(mid) or {}).get("keys", {})
            painted, stop = keys.get(key), keys.get(key + "-stop")
            if painted and stop and painted == stop:
                found.append(painted)
                return True
            if painted and stop:
                above = painted[1] > stop[1]  # cut at its top
            elif stop:
                # Not painted: above the list unless only options before it are.
                others = [r for k, r in keys.items() if k.startswith(prefix) and not k.endswith("-stop")]
                above = not others or stop[1] < min(r[1] for r in others)
            else:
                above = True  # the whole card is away: in these journeys newer rows come in below it
            self.wheel("4" if above else "5")
            return False
        wait_for(self.running(shown), patience, "option %s of the poll wholly in view at %s" % (oid, self.name))
        self.press(found[-1])

    def close_button(self, mid):
        card = self.card(mid) or {"keys": {}}
        return card["keys"].get("poll-close-" + mid)

    def press(self, rect):
        self.click(rect[0] + rect[2] // 2, rect[1] + rect[3] // 2)

    def card_shot(self, mid, step):
        """The poll's row cropped from a screenshot; its path and the words read in it."""
        row = self.trace.latest("main", lambda l: l["id"] == mid)
        path = self.shot(step)
        crop = os.path.join(self.out, "poll_%s_%s_card.png" % (step, self.name))
        box = (row["x"], row["y"], row["w"], row["h"])
        subprocess.run([IMAGEMAGICK, path, "-crop", "%dx%d+%d+%d" % (box[2], box[3], box[0], box[1]), "+repage",
                        crop], check=True)
        return crop, self.display.text(path, box).lower()

    def window_shot(self, title, step):
        """The window called `title` alone: read from the window itself, a separate window
        shows what it paints even where the screen shows it black."""
        path = os.path.join(self.out, "poll_%s_%s.png" % (step, self.name))

        def taken():
            xwd = subprocess.run(["xwd", "-id", self.window_named(title), "-silent"], env=self.display.env(),
                                 check=True, capture_output=True).stdout
            write_picture(xwd, path)
            return True

        wait_for(readable(taken), 20, "a picture of the window " + title)
        return path

    def window_text(self, title, step):
        """The words read (OCR) in the window called `title`."""
        path = self.window_shot(title, step)
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
        w, h = (int(v) for v in size.stdout.split())
        return self.display.text(path, (0, 0, w, h))

    def stored(self, sql):
        """Rows of `sql` in the app's organisation database, read inside the app's keyring."""
        with open(self.bus_file) as f:
            bus = f.read().strip()
        # While the app runs, its database is read through its test hooks (the app has it to itself).
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus, VANTERY_TEST_HOOKS_SOCKET=self.hooks)
        env.pop("DISPLAY", None)
        done = subprocess.run([self.probe, os.path.join(self.home, "data", "vantery", "localdata"), self.who[2], ORG_ID,
                               sql], env=env, capture_output=True, text=True, timeout=PATIENCE)
        if done.returncode != 0:
            return None
        probed = json.loads(done.stdout)
        return probed["results"][0] if probed["results"] else None


def counts(card):
    state = (card or {}).get("state") or {}
    return state.get("counts", {}).get("choice", {}), state.get("respondents", 0)


def closed(card):
    return bool(card and (card.get("state") or {}).get("closed_at"))


def run():
    vantery, server_bin, probe, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-poll-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ann = PollApp("ann", ANN, vantery, backend.url, out, home, probe)
        apps.append(ann)
        ben = PollApp("ben", BEN, vantery, backend.url, out, home, probe)
        apps.append(ben)
        backend.sign_in(ANN)
        for app in apps:
            app.sign_in()
        for app in apps:
            app.open_general()
            wait_for(readable(app.display.settled), PATIENCE, "the conversation to settle")

        # 1. "/poll <question>" opens the sheet with the question; the options are typed, Return
        #    moving from the first to the second, and Ctrl+Return creates the poll.
        ann.write(["/poll " + QUESTION])
        asked = now_ms()
        ann.xdo("key", "Return")
        wait_for(lambda: ann.window_named(SHEET_TITLE), PATIENCE, "the poll sheet at Ann's")
        sheet = ann.window_named(SHEET_TITLE)
        ann.xdo("windowfocus", "--sync", sheet)
        ann.type(OPTIONS[0])
        ann.xdo("key", "Return")
        ann.type(OPTIONS[1])
        # Text inside the outlined fields reads badly; their counters read well: two rows of
        # 5 and 7 characters, and no third (empty) row.
        counters = ["%d/80" % len(o) for o in OPTIONS]
        wait_for(lambda: all(c in ann.window_text(SHEET_TITLE, "1_sheet") for c in counters), 20,
                 "the options typed into the sheet")
        words = ann.window_text(SHEET_TITLE, "1_sheet")
        assert SHEET_TITLE in words and "0/80" not in words and "Closes" in words, \
            "the sheet shows its two options and, without scrolling, its settings: %r" % words
        ann.xdo("key", "ctrl+Return")
        wait_for(lambda: not ann.window_named(SHEET_TITLE), 30, "the poll sheet to close")
        wait_for(lambda: backend.requests(asked, "POST", "/rest/v1/rpc/create_poll"), 30, "create_poll at the backend")
        assert not backend.requests(asked, "POST", "/rest/v1/rpc/send_message"), "the poll was sent as a message"
        fallback = "📊 Poll: " + QUESTION
        wait_for(lambda: ann.trace.first("main", lambda l: l["body"] == fallback), 30, "the poll at Ann's")
        mid = ann.trace.first("main", lambda l: l["body"] == fallback)["id"]
        wait_for(lambda: ann.composer()["text"] == "", 20, "Ann's composer to clear after the poll")
        for app in apps:
            wait_for(lambda: set(app.option_keys(mid)) == set(OPTION_IDS), 30, "the poll's options at " + app.name)
        wait_for(lambda: ann.close_button(mid), 20, "the close button on Ann's card")
        assert not ben.close_button(mid), "Ben may not close Ann's poll"
        held = backend.call("/rest/v1/messages?select=body,card&id=eq." + mid)
        assert held and held[0]["body"] == fallback, "the backend holds the poll with its fallback text: %r" % held
        labels = [o["label"] for o in held[0]["card"]["inputs"][0]["options"]]
        assert labels == OPTIONS, "the poll's options as typed: %r" % labels
        wait_for(readable(ben.display.settled), 20, "Ben's window to settle")
        crop, words = ben.card_shot(mid, "2_open")
        assert QUESTION.lower().rstrip("?") in words and "no votes yet" in words, \
            "the open poll reads with its question and no votes: %r" % words

        # 2. Ben votes for the second option; Ann's card shows the vote.
        voted = now_ms()
        ben.press_option(mid, "o2")
        wait_for(lambda: backend.requests(voted, "POST", "/rest/v1/rpc/card_respond"), 30, "Ben's vote at the backend")
        wait_for(lambda: counts(ann.card(mid)) == ({"o2": 1}, 1), 30, "the vote at Ann's")
        seen = ann.card(mid)["ms"] - voted
        wait_for(lambda: counts(ben.card(mid)) == ({"o2": 1}, 1), 30, "the vote at Ben's")
        print("Ben's vote painted at Ann's %d ms after his click" % seen)
        wait_for(readable(ann.display.settled), 20, "Ann's window to settle")
        crop, words = ann.card_shot(mid, "3_voted")
        assert "1 vote" in words, "Ann's card reads one vote: %r" % words
        wait_for(readable(ben.display.settled), 20, "Ben's window to settle")
        crop, words = ben.card_shot(mid, "3_voted")
        assert "your vote" in words, "Ben's card shows his vote: %r" % words
        assert len(backend.requests(voted, "POST", "/rest/v1/rpc/card_respond")) == 1, "one vote, sent once"

        # 3. Ann closes the poll from its card; Ben's card shows it closed.
        tacos = ben.option_keys(mid)["o1"]
        closing = now_ms()
        ann.press(ann.close_button(mid))
        wait_for(lambda: ann.window_named(CLOSE_TITLE), 20, "the close confirmation at Ann's")
        words = ann.window_text(CLOSE_TITLE, "4_close_dialog")
        assert CLOSE_TITLE in words and "Close poll" in words, "the confirmation offers to close: %r" % words
        ann.confirm_dialog(CLOSE_TITLE, "4_confirm")
        wait_for(lambda: backend.requests(closing, "POST", "/rest/v1/rpc/close_card"), 30, "close_card at the backend")
        wait_for(lambda: closed(ben.card(mid)), 30, "the closed poll at Ben's")
        seen = ben.card(mid)["ms"] - backend.requests(closing, "POST", "/rest/v1/rpc/close_card")[0][0]
        card = ben.card(mid)
        assert not ben.option_keys(mid), "a closed poll takes no vote: %r" % card["keys"]
        assert counts(card) == ({"o2": 1}, 1), "the closed poll keeps its tally: %r" % card
        wait_for(lambda: closed(ann.card(mid)) and not ann.close_button(mid), 30, "the closed poll at Ann's")
        print("Ann's close painted at Ben's %d ms after it reached the backend" % seen)
        wait_for(readable(ben.display.settled), 20, "Ben's window to settle")
        crop, words = ben.card_shot(mid, "5_closed")
        assert "poll closed" in words and "1 vote" in words, "Ben's card reads closed with one vote: %r" % words
        crop, words = ann.card_shot(mid, "5_closed")
        assert "poll closed" in words, "Ann's card reads closed: %r" % words
        # A click where an option was sends nothing: a message Ben writes after it arrives alone
        # (his outbox sends in order, so a vote queued first would have gone first).
        ben.press(tacos)
        after = "after-close-%d" % now_ms()
        ben.send(after)
        wait_for(lambda: any(m["body"] == after for m in backend.messages()), 30, "Ben's message at the backend")
        assert not backend.requests(closing, "POST", "/rest/v1/rpc/card_respond"), "a vote on a closed poll was sent"
        assert counts(ben.card(mid)) == ({"o2": 1}, 1), "the closed tally stays: %r" % ben.card(mid)

        # 4. What each app keeps: the closed poll's tallies, and Ben's answer as recorded.
        for app in apps:
            def kept():
                rows = app.stored("SELECT card_state FROM messages WHERE id = '%s'" % mid)
                state = json.loads(rows[0][0]) if rows and rows[0][0] else {}
                return state.get("closed_at") and state.get("counts", {}).get("choice") == {"o2": 1}
            wait_for(kept, PATIENCE, "the closed poll in %s's database" % app.name)
        answer = ben.stored("SELECT answer, status, local_state FROM card_responses WHERE message_id = '%s'" % mid)
        assert answer and json.loads(answer[0][0]) == {"inputs": {"choice": "o2"}} and \
            answer[0][1:] == ["recorded", "synced"], "Ben's answer kept as the backend recorded it: %r" % answer
        print("two people polled: created from the sheet, voted, the count seen by the other, closed and seen closed")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
