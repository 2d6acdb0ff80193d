#!/usr/bin/env python3
"""Two people chat: two real `vantery` processes, each on its own X display with its own
runtime, configuration and data folders and its own keyring, against one standalone stand-in
backend seeded with an organisation, two users and #general.

Ann opens #general from the channel list and sends a message with markdown, a mention of Ben and
an emoji; Ben's window paints it (through realtime) within 2 s. Ben replies in a thread; Ann sees
the reply count and opens the thread. Ann reacts, edits, then deletes her message; Ben sees each
change. Ben's connection is then cut (a relay in front of the stand-in refuses him), he sends two
messages, comes back, and Ann sees both, once, in order. Ben then forges rows of another
organisation into #general with plain HTTP: each is refused, and Ann's window never paints them. Last, the time from Ann's Enter to the
message painted in Ben's window is measured over 50 sends (the app's own paint trace gives the
time of the paint) and its median and 99th percentile printed; the median is held under 150 ms.

What each window paints is read from the app's timeline trace (VANTERY_TIMELINE_TRACE), which
also gives the screen rectangles of the rows the test clicks. Screenshots of both windows are
written to OUT_DIR at each step.

    conversation_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import math
import os
import re
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sign_in_e2e import (SIZE, Display, GrowingFile, brightness, report_ms, click_into, click_until, login_screen_shown,  # noqa: E402
                         assert_named_and_kept, ready_to_type, read_edited, retrying, shell_shown, wait_for)

ANN = ("ann@example.test", "ann-chat-pass", "11111111-1111-4111-8111-111111111111", "Ann Lee")
BEN = ("ben@example.test", "ben-chat-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
# An organisation neither of them is in.
ELSEWHERE = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
ANON_KEY = "anon.key.chat"
KEYRING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "with-test-keyring.sh")
# A session bus's configuration that starts none of the machine's services (a notification daemon
# the desktop installed, say) but the accessibility bus and its settings: `test_bus(DIR)` writes
# it and gives its path.
TEST_BUS = os.path.join(os.path.dirname(KEYRING), "test-bus.sh")


def test_bus(folder):
    return subprocess.run([TEST_BUS, folder], check=True, capture_output=True, text=True).stdout.strip()
PATIENCE = 120
SENDS = 50


def seed_from_world(world):
    """The stand-in starts from the world in the file `world` (the demo world) instead of the chat's
    own seed, opened with the journeys' key; the seed, which a journey may still change."""
    with open(world, encoding="utf-8") as f:
        seeded = json.load(f)
    seeded["anon_key"] = ANON_KEY
    globals()["seed"] = lambda: seeded
    return seeded


def seed():
    users = [ANN, BEN]
    now = time.time()
    # An hour ago, but never before today's local midnight: a message of yesterday puts a day
    # divider above the journeys' own lines and moves every row they read by pixels.
    midnight = time.mktime(time.localtime(now)[:3] + (0, 0, 0, 0, 0, -1))
    first = time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(max(now - 3600, midnight)))
    tables = {
        "orgs": [{"id": ORG_ID, "name": "Harbour", "offline_max_days": 30},
                 {"id": ELSEWHERE, "name": "Elsewhere", "offline_max_days": 30}],
        "profiles": [{"id": u[2], "display_name": u[3]} for u in users],
        "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "chat/member/%d" % i)), "org_id": ORG_ID,
                         "user_id": u[2], "role": "owner" if i == 0 else "member", "status": "active"}
                        for i, u in enumerate(users)],
        "conversations": [{"id": GENERAL, "org_id": ORG_ID, "kind": "channel", "name": "general",
                           "visibility": "public", "is_org_wide": True}],
        "conversation_members": [{"conversation_id": GENERAL, "org_id": ORG_ID, "user_id": u[2],
                                  "role": "owner" if u is ANN else "member"} for u in users],
        "messages": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "chat/hello")), "org_id": ORG_ID,
                      "conversation_id": GENERAL, "sender_id": ANN[2], "kind": "text",
                      "body": "Welcome to #general", "parent_id": None, "mention_ids": [], "reply_count": 0,
                      "reply_user_ids": [], "created_at": first}],
        "reactions": [],
    }
    return {"anon_key": ANON_KEY, "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
            "tables": tables}


class Relay:
    """A TCP relay in front of the stand-in for one app: cut() drops its connections and refuses
    new ones until restore(); silence() passes nothing either way until restore() and tells
    neither side, as when a network goes away for a while; while `rate` is set it passes at most
    that many bytes a second each way."""

    rate = None

    def __init__(self, port):
        self.target = port
        self.open = True
        self.flowing = threading.Event()
        self.flowing.set()
        self.pairs = []
        self.lock = threading.Lock()
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            if not self.open:
                client.close()
                continue
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            for s in (client, upstream):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.pairs.append((client, upstream))
            threading.Thread(target=self.pump, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client), daemon=True).start()

    def pump(self, a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                self.flowing.wait()
                b.sendall(data)
                if self.rate:
                    time.sleep(len(data) / self.rate)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        self.open = False
        with self.lock:
            pairs, self.pairs = self.pairs, []
        for pair in pairs:
            for s in pair:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                    s.close()
                except OSError:
                    pass

    def silence(self):
        self.flowing.clear()

    def restore(self):
        self.open = True
        self.flowing.set()


class Trace:
    """What a window painted, from its timeline trace file: message rows and composer fields.
    A wait asks for the newest line of a kind many times a second while the trace grows to
    thousands of lines: the lines are sorted by kind as they come, and only the newest match
    is decoded."""

    def __init__(self, path):
        self.path = path
        self._file = None

    @property
    def file(self):
        # A journey may point the trace at another file (`path`) after making it.
        if self._file is None or self._file.path != self.path:
            self._file = GrowingFile(self.path)
            self._rows, self._read, self._generation = [], 0, self._file.generation
            self._kinds, self._kinds_read = {}, 0
        return self._file

    def _fresh(self):
        """The whole lines read so far, once what a replaced or cut file held is dropped."""
        raw = self.file.lines()
        if self._generation != self.file.generation:
            self._rows, self._read, self._generation = [], 0, self.file.generation
            self._kinds, self._kinds_read = {}, 0
        return raw

    def raw(self):
        """The whole lines written so far (a copy)."""
        return list(self.file.lines())

    def of_kind(self, kind):
        """The whole lines of `kind` (their second word), oldest first."""
        raw = self._fresh()
        for line in raw[self._kinds_read:]:
            parts = line.split(" ", 2)
            if len(parts) > 1:
                self._kinds.setdefault(parts[1], []).append(line)
        self._kinds_read = len(raw)
        return self._kinds.get(kind, [])

    def _newest(self, kind, words, take):
        """`take(parts)` of the newest line of `kind` (split into at most `words` words) for which
        it is not None, or None."""
        for raw in reversed(self.of_kind(kind)):
            found = take(raw.split(" ", words - 1))
            if found is not None:
                return found
        return None

    def _row_lines(self):
        raw = self._fresh()
        for line in raw[self._read:]:
            parts = line.split(" ", 11)
            if len(parts) < 12 or parts[1] in ("field", "card", "parts", "jump", "attach", "badge", "name", "popup",
                                                 "menu", "chips", "mentions", "photo-viewer", "image-viewer",
                                                 "unnamed", "unkept"):
                continue
            ms, pane, mid, x, y, w, h, replies, reactions, edited, deleted, body = parts
            self._rows.append({"ms": int(ms), "pane": pane, "id": mid, "x": int(x), "y": int(y), "w": int(w),
                               "h": int(h), "replies": int(replies.split("=")[1]),
                               "reactions": int(reactions.split("=")[1]), "edited": edited.endswith("1"),
                               "deleted": deleted.endswith("1"), "body": json.loads(body)})
        self._read = len(raw)
        return self._rows

    def lines(self):
        return [dict(row) for row in self._row_lines()]

    def field(self, pane, until=None):
        """The newest state of the pane's composer: its field's screen rectangle, mode and text
        (as it was at the time `until`, in ms, when given)."""
        def take(parts):
            if len(parts) == 9 and parts[2] == pane and (until is None or int(parts[0]) <= until):
                return {"ms": int(parts[0]), "x": int(parts[3]), "y": int(parts[4]), "w": int(parts[5]),
                        "h": int(parts[6]), "mode": parts[7], "text": json.loads(parts[8])}
            return None
        return self._newest("field", 9, take)

    def focus(self):
        """The newest move of the keyboard focus: {"ms", "name", "class", "rect"} (name and class
        "-" while no window of the app holds it), or None."""
        return self._newest("focus", 5, lambda parts: {"ms": int(parts[0]), "name": parts[2], "class": parts[3],
                                                       "rect": json.loads(parts[4])} if len(parts) == 5 else None)

    def popup(self, pane):
        """The newest completion list under the pane's composer: {"ms", "kind", "rows"}, or None."""
        for raw in reversed(self.of_kind("popup")):
            parts = raw.split(" ")
            if len(parts) == 5 and parts[2] == pane:
                return {"ms": int(parts[0]), "kind": parts[3], "rows": int(parts[4])}
        return None

    def mentions(self, pane):
        """The newest mention rows under the pane's composer: {key: [x, y, w, h, enabled, text]}
        ({} when the list is closed), or None before any."""
        return self._newest("mentions", 4, lambda parts: json.loads(parts[3])
                            if len(parts) == 4 and parts[2] == pane else None)

    def work_keys(self, pane):
        """The newest work-key list of the pane's composer: (ms, {"index": highlighted, "keys":
        [key, ...]}), or None."""
        return self._newest("workkeys", 4, lambda parts: (int(parts[0]), json.loads(parts[3]))
                            if len(parts) == 4 and parts[2] == pane else None)

    def menu(self, pane, since_ms=0):
        """The newest message menu shown in `pane` at or after `since_ms`: {"ms", "id", "keys"}
        (keys: each entry's [x, y, w, h, enabled, text]), or None."""
        return self._newest("menu", 5, lambda parts: {"ms": int(parts[0]), "id": parts[3],
                                                      "keys": json.loads(parts[4])}
                            if len(parts) == 5 and parts[2] == pane and int(parts[0]) >= since_ms else None)

    def newest_of_row(self, kind, pane, mid):
        """The newest `kind` line row `mid` wrote in `pane`, its JSON read, or None."""
        return self._newest(kind, 5, lambda parts: json.loads(parts[4])
                            if len(parts) == 5 and parts[2] == pane and parts[3] == mid else None)

    def chips(self, pane, mid):
        """The newest work-key chips row `mid` painted in `pane`: {key text: its access}, or None."""
        return self.newest_of_row("chips", pane, mid)

    def chip_dots(self, pane, mid):
        """The newest colours of row `mid`'s resolved work-key chips in `pane`: {key text: "#rrggbb"}."""
        return self.newest_of_row("chipdots", pane, mid)

    def ref_cards(self, pane, mid):
        """The newest rectangles of message `mid`'s work reference cards in `pane`: {key text: [x, y, w, h]}."""
        return self.newest_of_row("refcards", pane, mid)

    def card(self, pane, mid):
        """The newest painted state of message `mid`'s card in `pane`: {"ms", "state", "keys"}
        (keys: each active part or widget of the card and its screen rectangle), or None."""
        return self._newest("card", 5, lambda parts: dict(json.loads(parts[4]), ms=int(parts[0]))
                            if len(parts) == 5 and parts[2] == pane and parts[3] == mid else None)

    def latest(self, pane, match):
        """The newest line of `pane` whose row satisfies `match`."""
        for line in reversed(self._row_lines()):
            if line["pane"] == pane and match(line):
                return dict(line)
        return None

    def first(self, pane, match):
        for line in self._row_lines():
            if line["pane"] == pane and match(line):
                return dict(line)
        return None


class Backend:
    """The standalone stand-in: its request log, and its tables as a member reads them."""

    def __init__(self, server_bin, home, world=None, args=()):
        seed_path = os.path.join(home, "seed.json")
        with open(seed_path, "w") as f:
            json.dump(world or seed(), f)
        self.log = os.path.join(home, "requests.log")
        # `args`: the stand-in's own switches (test switches included), after the seed.
        self.proc = subprocess.Popen([server_bin, seed_path, *args], stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, VANTERY_STAND_IN_REQUEST_LOG=self.log))
        ready = json.loads(self.proc.stdout.readline())
        self.url, self.port = ready["url"], ready["port"]
        self.service_key = ready.get("service_key")
        self.token = None

    def requests(self, since_ms=0, method=None, path_start=""):
        """(ms, method, path with query) of the requests logged at or after `since_ms`."""
        out = []
        if getattr(self, "_requests", None) is None or self._requests.path != self.log:
            self._requests = GrowingFile(self.log)
        for line in self._requests.lines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and int(parts[0]) >= since_ms and (method is None or parts[1] == method) \
                    and parts[2].startswith(path_start):
                out.append((int(parts[0]), parts[1], parts[2].strip()))
        return out

    def call(self, path, body=None, method=None):
        headers = {"apikey": ANON_KEY, "Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, headers=headers, method=method)
        with urllib.request.urlopen(request, timeout=30) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def fault(self, **fault):
        """Plans a fault on the stand-in (see tests/support/stand_in_backend/fault_control.h)."""
        request = urllib.request.Request(self.url + "/stand-in/faults", data=json.dumps(fault).encode(),
                                         headers={"apikey": self.service_key, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            reply.read()

    def sign_in(self, who):
        self.token = self.call("/auth/v1/token?grant_type=password",
                               {"email": who[0], "password": who[1]})["access_token"]

    def attempt(self, who, method, path, body):
        """(status, answer) of a request `who` makes with plain HTTP, outside any app."""
        token = self.call("/auth/v1/token?grant_type=password", {"email": who[0], "password": who[1]})["access_token"]
        headers = {"apikey": ANON_KEY, "Authorization": "Bearer " + token, "Content-Type": "application/json",
                   "Prefer": "return=representation"}
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), headers=headers,
                                         method=method)
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return reply.status, json.loads(reply.read() or b"null")
        except urllib.error.HTTPError as refused:
            return refused.code, json.loads(refused.read() or b"null")

    def messages(self):
        """The messages of #general the backend holds, oldest first."""
        rows = self.call("/rest/v1/messages?select=id,body,created_at,mention_ids,deleted_at,parent_id"
                         "&conversation_id=eq." + GENERAL)
        return sorted(rows, key=lambda r: r["created_at"])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:  # a stand-in stuck in its own shutdown holds up no journey
            print("the stand-in did not end within 30 s of SIGTERM: killed")
            self.proc.kill()
            self.proc.wait()


def now_ms():
    return int(time.time() * 1000)


def step(text):
    """A line per step, at once: a run that hangs says where."""
    print("step: " + text, flush=True)


def readable(check):
    """`check` for a wait, where a screen that could not be read (xwd fails now and then while
    the app maps a window) counts as not yet."""
    def attempt():
        try:
            return check()
        except subprocess.CalledProcessError:
            return False
    return attempt


def toast_card(app, origin=(0, 0)):
    """Where a toast's dark card is in the window's top part (a dark run of 320 px or more on a
    row, below whatever strip pushes it down), as (left, top, right, bottom), or None."""
    x0, y0 = origin
    found = []
    for y in range(y0 + 60, y0 + 260, 4):
        run, best = [], []
        for x in range(x0 + 360, x0 + 1140, 20):
            run = run + [x] if brightness(app.display.pixel(x, y)) < 0x60 else []
            best = run if len(run) > len(best) else best
        if len(best) >= 16:
            found.append((best[0], y, best[-1]))
    if not found:
        return None
    return min(f[0] for f in found), found[0][1], max(f[2] for f in found), found[-1][1]


def read_toast(app, words, what, origin=(0, 0), patience=PATIENCE):
    """Waits for one of `words` in a toast. Each look moves the pointer onto the card where it is
    now: a toast the pointer moves over stays open while a slow machine reads it (one that comes up
    under a resting pointer is not held and goes after four seconds, and a strip going away above
    it moves it from under the pointer). Only the card is read."""
    nudge = [0]

    def read():
        card = toast_card(app, origin)
        if not card:
            return False
        left, top, right, bottom = card
        nudge[0] ^= 1
        app.xdo("mousemove", (left + right) // 2 + nudge[0], (top + bottom) // 2)
        box = (max(0, left - 30), max(0, top - 16), right - left + 60, bottom - top + 32)
        # One picture for every word looked for.
        screen = app.display.xwd()
        return any(app.word_at(word, box, screen) is not None
                   for word in ((words,) if isinstance(words, str) else words))

    wait_for(app.running(readable(read)), patience, what)


def window_geometry(app, window):
    """(x, y, width, height) of one of `app`'s windows as the X server has it (where the window
    manager placed it), or None once it is gone."""
    done = subprocess.run(["xwininfo", "-id", window], env=app.display.env(), capture_output=True, text=True)
    got = {}
    for line in done.stdout.splitlines():
        name, _, value = line.strip().partition(":")
        if name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            got[name] = int(value)
    return tuple(got.get(k) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")) \
        if len(got) == 4 else None


def wm_running(display):
    done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=display.env(), capture_output=True,
                          text=True)
    return done.returncode == 0 and "window id" in done.stdout


def start_window_manager(display, config=None):
    """openbox on `display`, returned once it has started: a window mapped while it is still
    starting can be left unmanaged, dropped or stacked under the others. Its name on the root
    window comes first, before it reads its configuration and theme: a window mapped after that
    but before openbox had started stayed unmapped for good (on a loaded machine, an app's start
    on a black screen). What says it has started is the command it runs then."""
    marks = tempfile.mkdtemp(prefix="vantery-openbox-")
    started = os.path.join(marks, "started")
    wm = subprocess.Popen(["openbox", "--sm-disable"] + (["--config-file", config] if config else []) +
                          ["--startup", "touch " + shlex.quote(started)],
                          env=display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: wm.poll() is not None or (os.path.exists(started) and wm_running(display)), PATIENCE,
                 "openbox to start on the screen")
    finally:
        shutil.rmtree(marks, ignore_errors=True)
    assert wm.poll() is None, "openbox ended at start (exit %s)" % wm.returncode
    return wm


def stop_window_manager(wm):
    if wm and wm.poll() is None:
        wm.kill()
        wm.wait()


class App:
    # Names the app's log and screenshots in OUT_DIR.
    prefix = "chat"
    # Its window manager, if it has one (kinds of app with an __init__ of their own start none).
    wm = None
    # Whether it listens for test hooks (see vantery/main/test_hooks.h).
    with_hooks = False

    def __init__(self, name, who, vantery, url, out, home, window_manager=False, wm_config=None):
        self.name, self.who, self.out = name, who, out
        self.display = Display()
        # The desktop's window manager comes before the app, as on a desktop.
        self.own_wm, self.wm_config = window_manager, wm_config
        self.wm = start_window_manager(self.display, wm_config) if window_manager else None
        self.home = os.path.join(home, name)
        os.makedirs(self.home + "/runtime", 0o700)
        self.trace = Trace(os.path.join(self.home, "trace.log"))
        env = dict(self.display.env(), HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_RUNTIME_DIR=self.home + "/runtime", VANTERY_BACKEND_URL=url, QT_QPA_PLATFORM="xcb",
                   VANTERY_BACKEND_ANON_KEY=ANON_KEY, VANTERY_TIMELINE_TRACE=self.trace.path)
        # The test hooks' socket, for a journey that reads the running app's database through them.
        self.hooks = os.path.join(self.home, "hooks.sock")
        if self.with_hooks:
            env["VANTERY_TEST_HOOKS_SOCKET"] = self.hooks
        self.log = open(os.path.join(out, "%s_%s.log" % (self.prefix, name)), "w")
        # The app's private session bus, written down so a probe can read the keys it keeps there.
        self.bus_file = os.path.join(self.home, "bus")
        self.vantery, self.env, self.restarted = vantery, env, False
        self.launch()

    def launch(self):
        self.proc = subprocess.Popen([KEYRING, "sh", "-c", 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0" && exec "$1"',
                                      self.bus_file, self.vantery], env=self.env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)

    def lost_its_display(self):
        """Once, for an app that ended at start because its X server went away under a loaded
        machine: a new server and the app started again on it. True when it was started again."""
        if self.restarted:
            return False
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            if "could not connect to display" not in f.read():
                return False
        self.restarted = True
        # Its window manager went with the old server; the new server gets one before the app, as
        # the first did (a kind of app that starts its own in `launch` does so there).
        stop_window_manager(self.wm)
        self.wm = None
        self.display.stop()
        self.display = Display()
        self.env = dict(self.env, DISPLAY=self.display.name)
        if self.own_wm:
            self.wm = start_window_manager(self.display, self.wm_config)
        self.launch()
        return True

    def xdo(self, *args):
        self.display.run("xdotool", *[str(a) for a in args])

    def click(self, x, y, button=1):
        self.xdo("mousemove", x, y, "click", button)

    def type(self, text, delay=8):
        self.xdo("type", "--delay", str(delay), text)

    def shot(self, step):
        return self.shot_and_dump(step)[0]

    def shot_and_dump(self, step):
        """The screenshot of `step` in OUT_DIR: its path and the screen dump it was written from."""
        path = os.path.join(self.out, "%s_%s_%s.png" % (self.prefix, step, self.name))
        dump = [None]

        def taken():
            dump[0] = self.display.shot(path)
            return True

        wait_for(readable(taken), 20, "a screenshot of " + self.name)
        return path, dump[0]

    def windows(self):
        """The app's visible top-level windows (the main window, menus, dialogs, sheets)."""
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "vantery"], env=self.display.env(),
                              capture_output=True, text=True)
        return set(done.stdout.split())

    def main_window(self):
        """The app's main window: the first it showed (the lowest id of its visible windows)."""
        if not getattr(self, "main", None):
            # The windows the wait saw: a second look can fall between a window's unmap and map.
            seen = {}

            def shown():
                seen["windows"] = self.windows()
                return bool(seen["windows"])
            wait_for(shown, PATIENCE, "the window of " + self.name)
            self.main = min(seen["windows"], key=int)
        return self.main

    def wait_dialog_focused(self, what, before=None):
        """Waits until a dialog (a window opened since `before`, else any but the main window) has
        the input focus and is drawn: a dialog maps its fields after its window, and keys typed
        before it has the focus go to the window under it."""
        def ready():
            opened = self.windows() - (before if before is not None else {self.main_window()})
            return bool(opened) and ready_to_type(self.display, opened)
        wait_for(readable(ready), PATIENCE, what)

    def open_popup(self, x, y, what, patience=PATIENCE):
        """Clicks (x, y) until a menu or list window opens from it: keys for it go to it only once
        it is there, and a click on a screen still being built can be lost. The new windows."""
        before = self.windows()
        retrying(lambda: self.click(x, y), lambda: self.windows() - before, what, patience)
        return self.windows() - before

    def escape(self):
        """Escape, then waits for the menus and lists open then to go: one still open would take
        the next click to close. A window Escape does not close is left as it is."""
        opened = self.windows() - {self.main_window()}
        self.xdo("key", "Escape")
        try:
            wait_for(lambda: not (self.windows() & opened), 10, "the menus of %s to close" % self.name)
        except AssertionError:
            pass

    def window_named(self, title):
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                              env=self.display.env(), capture_output=True, text=True)
        found = done.stdout.split()
        return found[0] if found else None

    def log_tail(self, chars=2000):
        """The last `chars` characters the app has logged (for a failure's report: a wait for a
        line reads `log_lines` or `said`, which a busy log cannot push out of reach)."""
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return f.read()[-chars:]

    def log_lines(self):
        """Every whole line the app has logged since its first start, read on from the last look."""
        self.log.flush()
        if getattr(self, "_log", None) is None or self._log.path != self.log.name:
            self._log = GrowingFile(self.log.name)
        return self._log.lines()

    def log_mark(self):
        """Where the log ends now: `said(text, since=mark)` looks only at what comes after."""
        return len(self.log_lines())

    def said(self, text, since=0):
        """Whether a line the app logged (from line `since` on) contains `text`."""
        return any(text in line for line in self.log_lines()[since:])

    def running(self, check):
        """`check`, failing at once (with the app's last words) when the app has ended."""
        def attempt():
            if self.proc.poll() is not None and self.lost_its_display():
                return False
            if self.proc.poll() is not None:
                raise AssertionError("%s ended (exit %s) before the wait was over:\n%s" %
                                     (self.name, self.proc.returncode, self.log_tail()))
            return check()
        return attempt

    def sign_in(self):
        wait_for(self.running(readable(lambda: login_screen_shown(self.display))), PATIENCE,
                 "the sign-in screen of " + self.name)
        click_into(self.display, (SIZE[0] // 2, 401), "the sign-in form of %s to take the click" % self.name)
        self.type(self.who[0])
        # Return moves to the password: keys keep their order, where a click on a form still
        # being laid out under load could leave the password in the e-mail field.
        self.xdo("key", "Return")
        self.type(self.who[1])
        self.xdo("key", "Return")
        wait_for(readable(lambda: shell_shown(self.display)), PATIENCE, "the shell of " + self.name)

    def word_at(self, word, box, screen=None):
        """The centre of `word` read (OCR) in `box` of the screen (of the dump `screen` when
        given), or None."""
        dump = [screen]

        def taken():
            dump[0] = self.display.xwd()
            return True

        if screen is None:
            wait_for(readable(taken), 20, "a screenshot of " + self.name)
        x0, y0, w, h = box
        # Underlined links (light on one's own bubbles) break into pieces at twice the size;
        # at three times they read whole. The edited picture in the app's own folder: scripts
        # that run side by side share OUT_DIR.
        for scale in (2, 3):
            tsv = read_edited(dump[0], ["-crop", "%dx%d+%d+%d" % (w, h, x0, y0), "+repage", "-colorspace", "Gray",
                                        "-resize", "%d%%" % (scale * 100)], ["--psm", "11", "tsv"], check=False,
                              scratch=os.path.join(self.home, "ocr"))
            for row in tsv.splitlines()[1:]:
                cols = row.split("\t")
                if len(cols) >= 12 and word in cols[11].lower():
                    left, top, width, height = (int(c) for c in cols[6:10])
                    return x0 + (left + width // 2) // scale, y0 + (top + height // 2) // scale
        return None

    def open_general(self, name="general", fresh=False, rail=None):
        """Picks #general (or the channel called `name`) in the channel list. `fresh`: no
        conversation is on screen yet, so the composer shown after the click is waited for, not
        one the trace holds from before. `rail`: the place on the rail clicked for the list,
        again while the list does not show the channel."""
        spot = [None]

        def found():
            spot[0] = self.word_at(name, (0, 40, 520, SIZE[1] - 40))
            return spot[0] is not None

        click_until(self, rail, found, "#%s in the channel list of %s" % (name, self.name), PATIENCE)
        clicked = now_ms()
        self.click(*spot[0])
        wait_for(lambda: self.trace.first("main", lambda l: True), PATIENCE, "the timeline of " + self.name)
        wait_for(lambda: (self.trace.field("main") or {}).get("ms", -1) >= (clicked if fresh else 0), PATIENCE,
                 "the composer of " + self.name)

    def composer(self, pane="main"):
        field = self.trace.field(pane)
        assert field, "no composer in the %s pane of %s" % (pane, self.name)
        return field

    def composer_focused(self, pane="main"):
        """Whether the keyboard focus is on the pane's composer field (its column: the field's
        height and place change as attachments come and go). A field that takes the focus as a
        pane beside it closes widens after, in the same millisecond or later: the app writes the
        focus line again as the focused field moves, so the newest lines of both say where it is
        now, and a click on a field that holds the focus already needs no new line."""
        focus = self.trace.focus()
        if not focus or not focus["class"].endswith("ComposerTextField"):
            return False
        fields = (self.trace.field(pane, focus["ms"]), self.trace.field(pane))
        return any(f and focus["rect"][0::2] == [f["x"], f["w"]] for f in fields)

    def focus_composer(self, pane="main"):
        """Clicks the pane's composer, and again while its field does not have the keyboard focus:
        keys sent before it has reach nothing. A click that lands while a loaded machine is still
        building the screen can be lost, and after a dialog closes no window of the app holds the
        focus (no window manager gives it back) until a click makes the main window active."""
        clicks = [0, 0.0]

        def focused():
            # Once, then again only after a while: two clicks close together select a word.
            if clicks[0] and self.composer_focused(pane):
                return True
            if time.time() - clicks[1] > 5:
                field = self.composer(pane)
                self.click(field["x"] + min(120, field["w"] // 2), field["y"] + field["h"] // 2)
                clicks[0], clicks[1] = clicks[0] + 1, time.time()
            return False

        wait_for(focused, PATIENCE, "the composer of %s to take the focus" % self.name)
        if clicks[0] > 1:
            print("the composer of %s took the focus at click %d" % (self.name, clicks[0]))

    # The name the journeys of files and the clipboard know it by.
    focus_composer_for_keys = focus_composer

    def write(self, parts, pane="main", expect=None):
        """Types into the pane's composer: each text of `parts` as it stands, each ("pick", text)
        followed by Tab, which takes the first entry of the completion list it opens (a member
        for "@...", an emoji for ":..."). Returns what the composer holds once it holds all of
        it (`expect`, when given, is the whole text to wait for)."""
        self.focus_composer(pane)
        last = ""
        for part in parts:
            if isinstance(part, tuple):
                typed = now_ms()
                self.type(part[1])
                # Tab picks only once the list is there; before, it would move the focus on.
                wait_for(lambda: (self.trace.popup(pane) or {}).get("rows", 0) > 0
                         and self.trace.popup(pane)["ms"] >= typed - 50, PATIENCE,
                         "the completion list of %s for %s" % (self.name, part[1]))
                self.xdo("key", "Tab")
                last = ""
            else:
                self.type(part)
                last = part
        if expect is not None:
            done = lambda: self.composer(pane)["text"].strip() == expect  # noqa: E731
        else:
            done = lambda: self.composer(pane)["text"].rstrip().endswith(last.rstrip())  # noqa: E731
        # Keys typed into a loaded app wait in its queue: the text comes when it comes.
        typed = time.time()
        try:
            wait_for(done, PATIENCE, "the composer of %s to hold the text" % self.name)
        except AssertionError:
            raise AssertionError("the composer of %s holds %r, not all of %r, %.0f s after it was typed"
                                 % (self.name, self.composer(pane)["text"], parts, time.time() - typed))
        return self.composer(pane)["text"]

    def send(self, parts, pane="main"):
        """Writes and sends with Enter; the time of the Enter, once the composer is empty again."""
        self.write([parts] if isinstance(parts, str) else parts, pane)
        start = time.time()
        self.xdo("key", "Return")
        wait_for(lambda: self.composer(pane)["text"] == "", PATIENCE, "the composer of %s to clear" % self.name)
        return start

    def row_menu(self, line, steps):
        """Opens the row's menu and picks an entry: `steps` down from the top, or (negative) up
        from the bottom."""
        before = self.windows()
        self.click(line["x"] + line["w"] // 2, line["y"] + min(line["h"] // 2, 20), 3)
        wait_for(lambda: self.windows() - before, 20, "the message menu of " + self.name)
        menu = self.windows() - before
        for _ in range(abs(steps)):
            self.xdo("key", "Down" if steps > 0 else "Up")
        self.xdo("key", "Return")
        wait_for(lambda: not (self.windows() & menu), 20, "the message menu of %s to close" % self.name)

    def quick_react(self, line):
        """The menu's "More reactions", then the first frequent emoji (👍) of the picker
        sheet rising from the bottom of the window."""
        before = self.windows()
        self.row_menu(line, MORE_REACTIONS_ENTRY)
        wait_for(lambda: self.windows() - before, 20, "the emoji picker of " + self.name)
        wait_for(readable(self.display.settled), 20, "the emoji picker to settle")
        self.shot("picker")
        self.click(*PICKER_THUMBS_UP)

    def confirm_dialog(self, title, step):
        """Presses the last button (bottom right) of the dialog window called `title`, found by
        its title and placed by its geometry (a dialog window may paint black on a bare X
        server, so its pixels are not read)."""
        wait_for(lambda: self.window_named(title), 20, "the dialog \"%s\" of %s" % (title, self.name))
        self.shot(step)
        window = self.window_named(title)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.display.env(),
                                  capture_output=True, text=True, check=True).stdout
        g = dict(line.split("=", 1) for line in geometry.split())
        x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        self.click(x + w - DIALOG_BUTTON_INSET[0], y + h - DIALOG_BUTTON_INSET[1])
        wait_for(lambda: not self.window_named(title), 20, "the dialog \"%s\" of %s to close" % (title, self.name))

    def stop(self):
        # The whole process group, even when its leader (the keyring wrapper) is gone already: an
        # app that outlived it would run on after the journey.
        stop_group(self.proc)
        stop_window_manager(self.wm)
        self.display.stop()
        self.check_named_and_kept()

    def check_named_and_kept(self):
        """Every screen a journey reaches: the app traces each control a person can reach that a
        reader would hear with no name (UnnamedControlsTrace) and each field holding typed text no
        keep holds (UnkeptFieldsTrace), and any one fails the run."""
        if os.path.exists(self.trace.path):
            assert_named_and_kept(self.trace.path, self.name + "'s")


def stop_group(proc, patience=20):
    """SIGTERM to the process group `proc` leads (started with start_new_session), SIGKILL to what
    is left of it after `patience` seconds; returns once the group is empty."""
    def signal_group(sig):
        try:
            os.killpg(proc.pid, sig)
            return True
        except ProcessLookupError:
            return False
        except PermissionError:  # only a zombie leader is left
            return True

    if signal_group(signal.SIGTERM):
        deadline = time.time() + patience
        while signal_group(0):
            proc.poll()
            if time.time() > deadline:
                signal_group(signal.SIGKILL)
                deadline = time.time() + patience
            time.sleep(0.05)
    proc.poll()


MEDIA_ENGINE_LINE = re.compile(r"^\([\w./-]+\.cc:\d+\): ")


def shoot_failed(apps):
    """A last picture of every window, for a run that failed, and the end of each app's log in
    the output (a run elsewhere leaves only that to read). Called while handling the failure, it
    names it first, since a runner may order the failure's own trace after pages of logs."""
    failure = sys.exc_info()[1]
    if failure is not None:
        print("--- failed: %s: %s" % (type(failure).__name__, failure), flush=True)
    for app in apps:
        try:
            app.shot("failed")
        except Exception:
            pass
        try:
            app.log.flush()
            with open(app.log.name, errors="replace") as f:
                # The call engine's own lines ("(file.cc:NN): ...") would fill the tail.
                tail = [line for line in f.readlines() if not MEDIA_ENGINE_LINE.match(line)][-30:]
            print("--- the end of %s's log ---\n%s--- ---" % (app.name, "".join(tail)))
        except Exception:  # noqa: BLE001 - a reading for people, not a check
            pass
        try:
            import process_memory
            print("--- %s's app: %s" % (app.name, process_memory.main_thread_reading(app)))
        except Exception:  # noqa: BLE001 - a reading for people, not a check
            pass
        try:
            # Which window lay over which, and which had the keys: a press that landed on the
            # wrong window shows here, where the picture shows only the top one.
            stack = subprocess.run(["xwininfo", "-root", "-children"], env=app.display.env(), capture_output=True,
                                   text=True, timeout=10).stdout
            focus = subprocess.run(["xdotool", "getwindowfocus"], env=app.display.env(), capture_output=True,
                                   text=True, timeout=10).stdout.strip()
            print("--- %s's display, its windows top to bottom, the keys on %s ---\n%s--- ---" % (
                app.name, focus, stack))
        except Exception:  # noqa: BLE001 - a reading for people, not a check
            pass


def start_apps(apps, people, vantery, url, out, home, prepare=None, urls=None, classes=None):
    """One `vantery` for each (name, who) of `people` against `url` (or `urls[name]`, e.g. through
    a relay), readied by `prepare(app)` before it starts (the traces it reads, a light theme), then
    signed in and settled in order; `classes[name]` an app of another kind than `App`. They join
    `apps` as they start, so a failure still stops and pictures them all; the new apps."""
    started = []
    for name, who in people:
        app = (classes or {}).get(name, App)(name, who, vantery, (urls or {}).get(name, url), out, home)
        apps.append(app)
        started.append(app)
        if prepare:
            prepare(app)
    for app in started:
        app.sign_in()
        wait_for(readable(app.display.settled), PATIENCE, "the shell of %s to settle" % app.name)
    return started


def stop_all(apps, backend, home):
    """Stops every app and the stand-in even when one of them fails to stop: one left running
    holds the test's output open, and the run waits for it until its time is up."""
    failed = None
    for stop in [app.stop for app in apps] + [backend.stop]:
        try:
            stop()
        except Exception as e:  # noqa: BLE001 - raised once the rest are stopped
            failed = failed or e
    shutil.rmtree(home, ignore_errors=True)
    if failed:
        raise failed


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-chat-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        relay = Relay(backend.port)
        ann = App("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ben)
        backend.sign_in(ANN)
        for app in apps:
            app.sign_in()
        for app in apps:
            app.open_general()
            wait_for(readable(app.display.settled), PATIENCE, "the conversation to settle")
            app.shot("1_open")

        # 1. Markdown, a mention of Ben (a chip picked from the list) and an emoji, painted in
        #    Ben's window by realtime.
        token = "hello%d" % (time.time() % 100000)
        ann.write(["**%s** " % token, ("pick", "@" + BEN[3].split(" ")[0]), "look ", ("pick", ":tada")],
                  expect="**%s** @%s look 🎉" % (token, BEN[3]))
        ann.shot("2_writing")
        sent = time.time()
        ann.xdo("key", "Return")
        wait_for(lambda: ann.composer()["text"] == "", 20, "Ann's composer to clear")
        wait_for(lambda: ben.trace.first("main", lambda l: token in l["body"]), PATIENCE, "Ann's message at Ben's")
        seen = ben.trace.first("main", lambda l: token in l["body"])
        delay = seen["ms"] / 1000.0 - sent
        report_ms("the first message at Ben's after Ann's Enter", delay * 1000, 2000)
        reached = backend.requests(int(sent * 1000), "POST", "/rest/v1/rpc/send_message")
        print("first message painted at Ben's %.0f ms after Ann's Enter (at the backend after %s ms)"
              % (delay * 1000, reached[0][0] - int(sent * 1000) if reached else "?"))
        message_id = seen["id"]
        stored = [m for m in backend.messages() if m["id"] == message_id]
        assert stored and stored[0]["mention_ids"] == [BEN[2]], "the message mentions Ben: %r" % stored
        assert "🎉" in seen["body"] and "**" + token + "**" in seen["body"], "markdown and emoji kept: %r" % seen["body"]
        wait_for(readable(ben.display.settled), 20, "Ben's window to settle")
        ann.shot("2_sent")
        ben.shot("2_received")

        # 2. Ben replies in a thread (the row menu's "Reply in thread"); Ann sees the count.
        ben_row = ben.trace.latest("main", lambda l: l["id"] == message_id)
        ben.row_menu(ben_row, THREAD_ENTRY)
        wait_for(lambda: ben.trace.field("thread"), 20, "the thread composer at Ben's")
        ben.shot("3_thread_open")
        reply = "reply-%s" % token
        ben.send(reply, pane="thread")
        wait_for(lambda: ann.trace.latest("main", lambda l: l["id"] == message_id and l["replies"] == 1), PATIENCE,
                 "the reply count at Ann's")
        ann_row = ann.trace.latest("main", lambda l: l["id"] == message_id)
        ann.shot("3_reply_count")
        ann.row_menu(ann_row, THREAD_ENTRY)
        wait_for(lambda: ann.trace.first("thread", lambda l: reply in l["body"]), PATIENCE, "the thread at Ann's")
        ann.shot("3_thread_at_ann")
        ben.shot("3_replied")

        # 3. Ann reacts, edits, then deletes; Ben sees each change.
        ann.focus_composer("thread")
        ann.xdo("key", "Escape")
        ann_row = ann.trace.latest("main", lambda l: l["id"] == message_id)
        ann.quick_react(ann_row)
        wait_for(lambda: ben.trace.latest("main", lambda l: l["id"] == message_id and l["reactions"] == 1), PATIENCE,
                 "the reaction at Ben's")
        ben.shot("4_reacted")
        ann_row = ann.trace.latest("main", lambda l: l["id"] == message_id)
        ann.row_menu(ann_row, EDIT_ENTRY)
        wait_for(lambda: ann.composer()["mode"] == "edit", 20, "Ann's composer in edit mode")
        ann.xdo("key", "ctrl+a")
        ann.type("edited %s" % token)
        wait_for(lambda: ann.composer()["text"] == "edited %s" % token, 20, "the edited text in Ann's composer")
        ann.xdo("key", "Return")
        wait_for(lambda: ben.trace.latest("main", lambda l: l["id"] == message_id and
                                          l["body"] == "edited %s" % token), 10,
                 "the edit at Ben's")
        ben.shot("5_edited")
        ann_row = ann.trace.latest("main", lambda l: l["id"] == message_id)
        asked = now_ms()
        ann.row_menu(ann_row, DELETE_ENTRY)
        ann.confirm_dialog(DELETE_TITLE, "6_confirm")
        wait_for(lambda: backend.requests(asked, "POST", "/rest/v1/rpc/delete_message"), PATIENCE,
                 "the delete at the backend")
        wait_for(lambda: ben.trace.latest("main", lambda l: l["id"] == message_id and l["deleted"]), PATIENCE,
                 "the delete at Ben's")
        ann.shot("6_deleted")
        ben.shot("6_deleted")

        # 4. Ben offline: two messages wait in his outbox and arrive once, in order.
        relay.cut()
        cut = now_ms()
        first, second = "offline-one-%s" % token, "offline-two-%s" % token
        ben.send(first)
        wait_for(lambda: ben.trace.first("main", lambda l: first in l["body"]), PATIENCE, "Ben's first offline message")
        ben.send(second)
        wait_for(lambda: ben.trace.first("main", lambda l: second in l["body"]), PATIENCE, "Ben's second offline message")
        ben.shot("7_offline")
        assert not backend.requests(cut, "POST", "/rest/v1/rpc/send_message"), "a send got through while cut off"
        assert not ann.trace.first("main", lambda l: first in l["body"]), "Ann saw a message sent while cut off"
        relay.restore()
        wait_for(lambda: ann.trace.first("main", lambda l: second in l["body"]), 90, "Ben's offline messages at Ann's")
        wait_for(readable(ann.display.settled), 20, "Ann's window to settle")
        ids = {}
        for line in ann.trace.lines():
            for body in (first, second):
                if line["pane"] == "main" and body in line["body"]:
                    ids.setdefault(body, set()).add(line["id"])
        assert len(ids.get(first, ())) == 1 and len(ids.get(second, ())) == 1, "each offline message once: %r" % ids
        a = ann.trace.latest("main", lambda l: first in l["body"])
        b = ann.trace.latest("main", lambda l: second in l["body"])
        assert a["y"] < b["y"], "the offline messages in the order they were written"
        held = [m["body"] for m in backend.messages() if m["body"] in (first, second)]
        assert held == [first, second], "the backend holds each offline message once, in order: %r" % held
        ann.shot("8_back_online")
        ben.shot("8_back_online")

        # 4b. Ben, outside his app, forges rows of another organisation into #general with plain
        #     HTTP; each is refused, and Ann's window, which paints his next message, never
        #     paints them.
        forged = "forged-%s" % token
        own = [m for m in backend.messages() if m["body"] == second][0]["id"]
        for method, path, body in [
                ("POST", "/rest/v1/messages",
                 {"id": str(uuid.uuid4()), "org_id": ELSEWHERE, "conversation_id": GENERAL, "body": forged}),
                ("PATCH", "/rest/v1/messages?id=eq." + own, {"org_id": ELSEWHERE, "body": forged}),
                ("POST", "/rest/v1/reactions", {"message_id": own, "emoji": "👍", "org_id": ELSEWHERE})]:
            status, answer = backend.attempt(BEN, method, path, body)
            assert status == 403 and (answer or {}).get("code") == "42501", \
                "%s %s was not refused: %s %r" % (method, path, status, answer)
        after = "after-forgery-%s" % token
        ben.send(after)
        wait_for(lambda: ann.trace.first("main", lambda l: after in l["body"]), PATIENCE, "Ben's next message at Ann's")
        wait_for(readable(ann.display.settled), 20, "Ann's window to settle")
        assert not ann.trace.first("main", lambda l: forged in l["body"]), "Ann's window painted a forged row"
        assert ann.trace.latest("main", lambda l: l["id"] == own)["reactions"] == 0, "a forged reaction at Ann's"
        assert not [m for m in backend.messages() if forged in m["body"]], "the backend holds a forged row"
        ann.shot("8b_forgery_refused")

        # 5. Enter at Ann's to painted at Ben's, 50 sends.
        times = []
        for i in range(SENDS):
            body = "lat-%02d-%s" % (i, token)
            sent = ann.send(body)
            # A hang guard: the time each send takes is the figure below.
            wait_for(lambda: ben.trace.first("main", lambda l: body in l["body"]), PATIENCE, "send %d at Ben's" % i)
            times.append(ben.trace.first("main", lambda l: body in l["body"])["ms"] - sent * 1000.0)
        ann.shot("9_latency")
        ben.shot("9_latency")
        median = statistics.median(times)
        ranked = sorted(times)
        p99 = ranked[min(len(ranked) - 1, math.ceil(0.99 * len(ranked)) - 1)]
        print("Enter at Ann's to painted at Ben's: p50 %.1f ms, p99 %.1f ms, min %.1f, max %.1f over %d sends "
              "(load %.1f)" % (median, p99, min(times), max(times), len(times), os.getloadavg()[0]))
        report_ms("Enter at Ann's to painted at Ben's, p50", median, 150)
        print("two people chatted: message with mention and emoji, thread reply, reaction, edit, delete, "
              "offline sends delivered once in order")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


# Entries of the message menu: "Copy text", the quick reactions, "More reactions", "Quote in
# reply", "Reply in thread", ..., "Edit", "Delete" (the quick reactions take no key focus).
THREAD_ENTRY = 4
MORE_REACTIONS_ENTRY = 2
# The title of the delete confirmation's window, whose last button is "Delete".
DELETE_TITLE = "Delete this message?"
# The middle of a dialog's last button from the window's bottom right corner: the layout's
# 11-pixel margin and half a button.
DIALOG_BUTTON_INSET = (40, 26)
EDIT_ENTRY = -2
DELETE_ENTRY = -1
# The picker's first frequent emoji in a 1280 × 800 window: the 520-pixel sheet, its search
# field and tabs above the frequent row.
PICKER_THUMBS_UP = (414, 508)

if __name__ == "__main__":
    sys.exit(run())
