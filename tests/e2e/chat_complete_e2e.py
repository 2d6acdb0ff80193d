#!/usr/bin/env python3
"""Chat, completed, as two people use it: two real `vantery` processes (Ann and Ben), each on its
own X display with its own folders and keyring, against one standalone stand-in backend with
#general (both in it, a long history), #design (public, only Ann in it) and #ops (both in it).

Ben opens "Browse channels" from the channel list and joins #design with the keyboard (the row,
then Enter); #design opens with its message. In #general Ann pins the newest message from its
menu; both windows paint "Pinned by Ann Lee" on it. Ben replies in its thread; Ann's row gets the
thread line "1 reply", and a click on it opens the thread with Ben's reply. Ann scrolls up: the
control at the bottom says "Jump to latest"; Ben sends, and it says "1 new message"; a click
shows Ben's message. Ann then sends 50 messages; the time from her Enter to the message painted
in Ben's window is printed beside its 150 ms goal, with the slow ones. A mention of Ben in #ops,
which he never opened on his device, paints "@1" on its list row (2 s is the goal). Ann
opens Threads and sees the thread; she leaves, Ben replies in a newly followed thread of hers
(she wrote its root), and when she opens Threads again it is there. Last, a screen reader's view:
with assistive technologies turned on, AT-SPI reads Ann's last message in Ben's timeline (its
name, its text and its actions).

What each window paints is read from the app's timeline trace (VANTERY_TIMELINE_TRACE): rows,
composers, the pin label and thread line of each row ("parts"), the jump control ("jump") and
the conversation list's badges ("badge").
Screens that are not timelines are read with OCR. Screenshots of both windows go to OUT_DIR.

    chat_complete_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import (ANN, ANON_KEY, BEN, GENERAL, ORG_ID, PATIENCE, THREAD_ENTRY, App, Backend,  # noqa: E402
                              readable, shoot_failed, stop_all)
from sign_in_e2e import SIZE, report_ms, retrying, wait_for  # noqa: E402

DESIGN = "cccccccc-cccc-4ccc-8ccc-000000000002"
# Both are in #ops, which has no messages yet; Ben never opens it on his device.
OPS = "cccccccc-cccc-4ccc-8ccc-000000000003"
WELCOME = str(uuid.uuid5(uuid.NAMESPACE_URL, "complete/welcome"))
KICKOFF = "Design kickoff on Monday"
FILLER = 60
SENDS = 50
PAINT_BUDGET_MS = 150
# The menu of one's own message in a channel where one may pin: "Copy text", (the quick
# reactions take no key focus), "More reactions", "Quote in reply", "Reply in thread",
# "Forward", "Pin message".
PIN_ENTRY = 6


def stamp(seconds_ago):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(time.time() - seconds_ago))


def seed():
    users = [ANN, BEN]
    message = lambda mid, conversation, sender, body, ago: {  # noqa: E731
        "id": mid, "org_id": ORG_ID, "conversation_id": conversation, "sender_id": sender[2], "kind": "text",
        "body": body, "parent_id": None, "mention_ids": [], "reply_count": 0, "reply_user_ids": [],
        "deleted_at": None, "created_at": stamp(ago)}
    history = [message(str(uuid.uuid5(uuid.NAMESPACE_URL, "complete/filler/%d" % i)), GENERAL,
                       ANN if i % 2 else BEN, "Earlier note %d about the harbour schedule" % i, 7200 - i * 60)
               for i in range(FILLER)]
    tables = {
        "orgs": [{"id": ORG_ID, "name": "Harbour", "offline_max_days": 30}],
        "profiles": [{"id": u[2], "display_name": u[3]} for u in users],
        "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "complete/member/%d" % i)), "org_id": ORG_ID,
                         "user_id": u[2], "role": "owner" if i == 0 else "member", "status": "active"}
                        for i, u in enumerate(users)],
        "conversations": [{"id": GENERAL, "org_id": ORG_ID, "kind": "channel", "name": "general",
                           "visibility": "public", "is_org_wide": True},
                          {"id": DESIGN, "org_id": ORG_ID, "kind": "channel", "name": "design",
                           "visibility": "public", "is_org_wide": False, "description": "Shapes and colours"},
                          {"id": OPS, "org_id": ORG_ID, "kind": "channel", "name": "ops",
                           "visibility": "public", "is_org_wide": False}],
        "conversation_members": [{"conversation_id": GENERAL, "org_id": ORG_ID, "user_id": u[2],
                                  "role": "owner" if u is ANN else "member"} for u in users] +
                                [{"conversation_id": DESIGN, "org_id": ORG_ID, "user_id": ANN[2], "role": "owner"}] +
                                [{"conversation_id": OPS, "org_id": ORG_ID, "user_id": u[2],
                                  "role": "owner" if u is ANN else "member"} for u in users],
        "messages": history + [message(WELCOME, GENERAL, ANN, "Welcome to #general", 600),
                               message(str(uuid.uuid5(uuid.NAMESPACE_URL, "complete/kickoff")), DESIGN, ANN,
                                       KICKOFF, 900)],
        "reactions": [],
    }
    return {"anon_key": ANON_KEY, "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
            "tables": tables}


class CompleteBackend(Backend):
    """The stand-in seeded with this journey's world."""

    def __init__(self, server_bin, home):
        seed_path = os.path.join(home, "seed.json")
        with open(seed_path, "w") as f:
            json.dump(seed(), f)
        self.log = os.path.join(home, "requests.log")
        self.proc = subprocess.Popen([server_bin, seed_path], stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, VANTERY_STAND_IN_REQUEST_LOG=self.log))
        ready = json.loads(self.proc.stdout.readline())
        self.url, self.port = ready["url"], ready["port"]
        self.token = None


class ChatApp(App):
    prefix = "complete"

    def traced(self, kind, pane, mid=None):
        """The newest "parts" (of row `mid`) or "jump" line of `pane`, as a dict, or None."""
        found = None
        for raw in self.trace.of_kind(kind):
            parts = raw.split(" ", 4 if mid else 3)
            if len(parts) < 4 or parts[1] != kind or parts[2] != pane:
                continue
            if mid is not None and (len(parts) < 5 or parts[3] != mid):
                continue
            found = json.loads(parts[4] if mid else parts[3])
        return found

    def part(self, pane, mid, key):
        line = self.traced("parts", pane, mid) or {}
        return line.get(key)

    def badge(self, key):
        """The newest painted badge line of the conversation list row `key`: {"text", "rect", "ms"}."""
        found = None
        for raw in self.trace.of_kind("badge"):
            parts = raw.split(" ", 4)
            if len(parts) == 5 and parts[1] == "badge" and parts[2] == "list" and parts[3] == key:
                found = dict(json.loads(parts[4]), ms=int(parts[0]))
        return found

    def jump(self, pane="main"):
        return self.traced("jump", pane) or {"visible": False}

    def menu_pick(self, line, steps, step):
        """The row's menu, photographed open, then the entry `steps` down from the top."""
        before = self.windows()
        self.click(line["x"] + line["w"] // 2, line["y"] + min(line["h"] // 2, 20), 3)
        wait_for(lambda: self.windows() - before, 20, "the message menu of " + self.name)
        menu = self.windows() - before
        wait_for(readable(self.display.settled), 20, "the menu to settle")
        self.shot(step)
        for _ in range(steps):
            self.xdo("key", "Down")
        self.xdo("key", "Return")
        wait_for(lambda: not (self.windows() & menu), 20, "the message menu of %s to close" % self.name)

    def click_rect(self, rect):
        self.click(rect[0] + rect[2] // 2, rect[1] + rect[3] // 2)

    def click_word(self, word, box, what):
        spot = [None]

        def found():
            spot[0] = self.word_at(word, box)
            return spot[0] is not None

        wait_for(found, PATIENCE, what)
        self.click(*spot[0])

    def sees_word(self, word, box):
        return self.word_at(word, box) is not None


class AtspiProbe:
    """atspi_probe.py on an app's own session bus, with an interpreter that has pyatspi."""

    def __init__(self, app):
        with open(app.bus_file) as f:
            self.env = dict(app.display.env(), DBUS_SESSION_BUS_ADDRESS=f.read().strip())
        self.script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
        self.python = next((p for p in (sys.executable, "/usr/bin/python3")
                            if subprocess.run([p, "-c", "import pyatspi"], capture_output=True).returncode == 0), None)
        assert self.python, "no Python with pyatspi (python3-pyatspi, scripts/install-deps.sh)"

    def run(self, *args):
        done = subprocess.run([self.python, self.script, *args], env=self.env, capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 0, "the probe %s ended with %d: %s%s" % (args[:1], done.returncode, done.stderr,
                                                                      done.stdout[-2000:])
        return json.loads(done.stdout.strip().splitlines()[-1])


LIST = (0, 40, 520, SIZE[1] - 40)
WHOLE = (0, 40, SIZE[0], SIZE[1] - 40)


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-complete-")
    backend = CompleteBackend(server_bin, home)
    apps = []
    try:
        ann = ChatApp("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ben = ChatApp("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        for app in apps:
            app.sign_in()
        token = "t%d" % (time.time() % 100000)

        # 1. Ben joins #design from the directory with the keyboard.
        # Browse channels moves down as the channels load: it is looked for before each click, and
        # a click lost while the list was being built is made again.
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's channel list to settle")

        def browse():
            spot = ben.word_at("browse", LIST)
            if spot:
                ben.click(*spot)
        retrying(browse, lambda: ben.sees_word("design", WHOLE), "#design in Ben's directory", PATIENCE, every=15)
        ben.click_word("design", WHOLE, "#design in Ben's directory")
        ben.shot("1_directory")
        ben.xdo("key", "Return")
        wait_for(lambda: ben.trace.first("main", lambda l: KICKOFF in l["body"]), PATIENCE,
                 "#design open at Ben's after joining")
        ben.shot("1_joined")

        for app in apps:
            app.open_general()
            wait_for(lambda: app.trace.latest("main", lambda l: l["id"] == WELCOME), PATIENCE,
                     "the newest message at " + app.name)
            wait_for(readable(app.display.settled), PATIENCE, "the conversation to settle")

        # 2. Ann pins the newest message; both windows show who pinned it.
        row = ann.trace.latest("main", lambda l: l["id"] == WELCOME)
        ann.menu_pick(row, PIN_ENTRY, "2_menu")
        for app, label in ((ann, "Pinned by you"), (ben, "Pinned by Ann Lee")):
            wait_for(lambda: (app.part("main", WELCOME, "pinned-" + WELCOME) or {}).get("text", "")
                     .replace("\u2068", "").replace("\u2069", "") == label, 20, "\"%s\" at %s" % (label, app.name))
            app.shot("2_pinned")

        # 3. Ben replies in its thread; Ann clicks the thread line "1 reply" and reads the reply.
        row = ben.trace.latest("main", lambda l: l["id"] == WELCOME)
        ben.row_menu(row, THREAD_ENTRY)
        wait_for(lambda: ben.trace.field("thread"), 20, "the thread composer at Ben's")
        reply = "reply-%s" % token
        ben.send(reply, pane="thread")
        wait_for(lambda: (ann.part("main", WELCOME, "thread-summary-" + WELCOME) or {}).get("text", "")
                 .startswith("1 reply"), 20, "the thread line at Ann's")
        ann.shot("3_thread_line")
        ann.click_rect(ann.part("main", WELCOME, "thread-" + WELCOME)["rect"])
        wait_for(lambda: ann.trace.first("thread", lambda l: reply in l["body"]), 20, "the thread at Ann's")
        ann.shot("3_thread_open")
        for app in apps:
            app.focus_composer("thread")
            app.xdo("key", "Escape")

        # 4. Ann scrolls up; Ben sends; Ann's control counts it and brings it into view.
        row = ann.trace.latest("main", lambda l: l["id"] == WELCOME)
        ann.xdo("mousemove", row["x"] + row["w"] // 2, max(120, row["y"] - 200))
        for _ in range(30):
            ann.xdo("click", 4)
        wait_for(lambda: ann.jump().get("text") == "Jump to latest", 20, "\"Jump to latest\" at Ann's")
        ann.shot("4_scrolled_up")
        below = "below-%s" % token
        ben.send(below)
        wait_for(lambda: ann.jump().get("text") == "1 new message", 20, "\"1 new message\" at Ann's")
        ann.shot("4_new_message")
        ann.click_rect(ann.jump()["rect"])
        wait_for(lambda: ann.trace.first("main", lambda l: below in l["body"]), 20, "Ben's message in Ann's view")
        wait_for(lambda: not ann.jump()["visible"], 20, "the jump control to go at Ann's")
        ann.shot("4_latest")

        # 5. Enter at Ann's to painted at Ben's, SENDS times.
        times = []
        for i in range(SENDS):
            body = "lat-%02d-%s" % (i, token)
            sent = ann.send(body)
            wait_for(lambda: ben.trace.first("main", lambda l: body in l["body"]), 30, "send %d at Ben's" % i)
            times.append(ben.trace.first("main", lambda l: body in l["body"])["ms"] - sent * 1000.0)
        ben.shot("5_sends")
        slow = [round(t) for t in times if t > PAINT_BUDGET_MS]
        print("Enter at Ann's to painted at Ben's over %d sends: median %.0f ms, max %.0f ms, over %d ms: %r"
              % (len(times), statistics.median(times), max(times), PAINT_BUDGET_MS, slow))
        print("load average %.1f on %d cores during the sends" % (os.getloadavg()[0], os.cpu_count() or 1))
        report_ms("Enter at Ann's to painted at Ben's, p50", statistics.median(times), PAINT_BUDGET_MS)

        # 6. A mention of Ben in #ops, a channel he has never opened on his device: his list
        #    row says "@1" within 2 s.
        ops_row = "row-" + OPS
        backend.sign_in(ANN)
        mentioned = time.time()
        backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": OPS, "p_id": str(uuid.uuid4()),
                                                   "p_body": "@Ben Ortiz the pier lights are out %s" % token,
                                                   "p_mentions": [BEN[2]]})
        wait_for(lambda: ((ben.badge(ops_row) or {}).get("text", "")).startswith("@"), 20, "a mention badge on #ops at Ben's")
        badge = ben.badge(ops_row)
        ben.shot("6_mention_badge")
        waited = badge["ms"] - mentioned * 1000.0
        print("the mention's badge painted at Ben's %.0f ms after the send: %r" % (waited, badge["text"]))
        assert badge["text"] == "@1", badge
        report_ms("the mention badge at Ben's after the send", waited, 2000)

        # 7. Threads: Ann sees the thread; away from it, Ben replies in another thread of hers;
        #    back in Threads, that one is there too.
        second = "Second root %s" % token
        ann.send(second)
        ann.click_word("threads", LIST, "Threads in Ann's channel list")
        wait_for(readable(lambda: ann.sees_word("welcome", WHOLE)), PATIENCE, "the first thread in Ann's inbox")
        ann.shot("7_threads")
        ann.open_general(fresh=True)
        wait_for(lambda: ben.trace.latest("main", lambda l: second in l["body"]), 20, "the second root at Ben's")
        row = ben.trace.latest("main", lambda l: second in l["body"])
        ben.row_menu(row, THREAD_ENTRY)
        wait_for(lambda: ben.trace.field("thread"), 20, "the second thread's composer at Ben's")
        ben.send("second-reply-%s" % token, pane="thread")
        wait_for(lambda: (ann.part("main", row["id"], "thread-summary-" + row["id"]) or {}).get("text", "")
                 .startswith("1 reply"), 20, "the second thread line at Ann's")
        ann.click_word("threads", LIST, "Threads in Ann's channel list again")
        wait_for(readable(lambda: ann.sees_word("second", WHOLE)), PATIENCE, "the newly followed thread in Ann's inbox")
        ann.shot("7_threads_again")

        # 8. A screen reader at Ben's: with assistive technologies on, AT-SPI reads Ann's last
        #    message in his timeline as a list item: who and when as its name, the body as its
        #    text, and its actions.
        last = "lat-%02d-%s" % (SENDS - 1, token)
        probe = AtspiProbe(ben)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on at Ben's"
        found = [None]

        def read():
            found[0] = probe.run("find", last)
            return bool(found[0])

        wait_for(read, PATIENCE, "Ann's last message read over AT-SPI at Ben's")
        print("AT-SPI reads: %r" % found[0])
        assert found[0]["role"] == "list item" and found[0]["text"] == last, found[0]
        assert found[0]["name"].replace("\u2068", "").replace("\u2069", "").startswith("Ann Lee"), found[0]
        assert "message-" not in found[0]["name"], found[0]
        assert "Message actions" in found[0]["actions"], found[0]
        print("chat completed: joined by keyboard, pinned, thread line opened, jump to latest, 50 sends timed, "
              "mention badge at once, threads inbox fresh, read over AT-SPI")
        return 0
    except Exception:
        shoot_failed(apps)
        # The backend's request log, for a person to read what was asked.
        if os.path.exists(backend.log):
            shutil.copy(backend.log, os.path.join(out, "complete_requests_failed.log"))
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
