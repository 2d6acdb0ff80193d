#!/usr/bin/env python3
"""Nothing typed is lost: two real `vantery` processes (Ann and Ben) on their own X displays
against one standalone stand-in backend with #general and a custom emoji :party:.

1. Ann pastes 19,980 characters and " :party: :party:" into #general's composer, Enter.
   Sent, the two shortcodes become custom emoji tokens and the body passes 20,000 characters: the
   app says "That message is too long.", nothing reaches the backend and the composer keeps the
   whole text.
2. Ann replaces it with a short draft and closes her window 150 ms after the last key. She starts
   the app again (same folders and keyring): #general's composer holds the draft. The same with
   a termination signal (a logout, a shutdown) 150 ms after the last key instead of the close.
3. Ann mentions the channel's app "Release bot" and Ben: the app goes as a mention link, Ben as
   the one mentioned member. She clicks the app's mention in her timeline: the app's card opens
   with its name and "An app, not a person", and Escape closes it.
4. Ann posts a poll with "/poll"; Ben sees "Poll: <question>" in the banner over #general's
   timeline, opens it from the banner and votes; the banner goes.

What each window paints is read from the app's timeline trace (VANTERY_TIMELINE_TRACE); the toast
and the banner are read from the screen (OCR). Screenshots go to OUT_DIR. Ann's app runs in the
keyring this script runs in (it must outlive her restart); Ben's in a keyring of its own.

5. Ann opens the GIF picker with the GIF button and picks a GIF: its picture plays in the chip
   and Enter sends it.
6. #general is the channel of project ENG: Ann types "ENG-", the list offers the project's items
   ("ENG-1  Fix login" first, led by the blue dot of a started item), Tab puts the key in and
   Enter sends it.
7. Ann pins that message while the stand-in is paused: the request's time limit ends it with a
   toast that has words, and once the toast has gone nothing stays painted where it was.

    composer_e2e.py VANTERY STAND_IN_SERVER STAND_IN_GIFS_SERVER OUT_DIR
"""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e  # noqa: E402
from conversation_e2e import (ANN, ANON_KEY, BEN, GENERAL, ORG_ID, PATIENCE, App, Backend, Trace,  # noqa: E402
                              now_ms, read_toast, readable, shoot_failed, stop_all)
from sign_in_e2e import SIZE, Display, ended, retrying, shell_shown, wait_for, write_picture, xwd_pixels  # noqa: E402

PARTY = "dddddddd-dddd-4ddd-8ddd-000000000001"
APP = "eeeeeeee-eeee-4eee-8eee-000000000001"
APP_INSTALL = "eeeeeeee-eeee-4eee-8eee-000000000101"
APP_MEMBER = "eeeeeeee-eeee-4eee-8eee-000000000201"
PROJECT = "99999999-9999-4999-8999-000000000001"
LONG = "a" * 19980
EMOJI = " :party: :party:"
DRAFT = "last words before closing"
SIGNALLED_DRAFT = "last words before a logout"
QUESTION = "Lunch?"
OPTIONS = ["Tacos", "Noodles"]
SHEET_TITLE = "New poll"
# The menu of one's own message in a channel where one may pin: "Copy text", "More reactions",
# "Quote in reply", "Reply in thread", "Forward", "Pin message" (the quick reactions take no key
# focus).
PIN_ENTRY = 6

_plain_seed = conversation_e2e.seed


def seed():
    """The chat world with one custom emoji, :party:."""
    world = _plain_seed()
    world["tables"]["custom_emoji"] = [{
        "id": PARTY, "org_id": ORG_ID, "name": "party", "animated": False, "still_key": None, "anim_key": None,
        "width": 64, "height": 64, "bytes": 100, "created_by": ANN[2],
        "created_at": "2026-01-01T00:00:00.000000+00:00", "renamed_at": None, "retired_at": None,
        "retired_by": None, "purged_at": None, "purged_by": None}]
    at = "2026-01-01T00:00:00.000000+00:00"
    world["tables"]["apps"] = [{"id": APP, "org_id": ORG_ID, "name": "Release bot", "kind": "bot",
                                "created_by": ANN[2], "created_at": at}]
    world["tables"]["app_installations"] = [{"id": APP_INSTALL, "org_id": ORG_ID, "app_id": APP, "status": "active",
                                             "channel_policy": "members", "scopes": [], "installed_by": ANN[2],
                                             "installed_at": at}]
    world["tables"]["app_channel_members"] = [{"id": APP_MEMBER, "org_id": ORG_ID, "conversation_id": GENERAL,
                                               "installation_id": APP_INSTALL, "app_id": APP, "added_by": ANN[2],
                                               "added_at": at}]
    # Projects are on, and #general is the channel of project ENG with two items.
    world["tables"]["org_features"] = [{"id": "99999999-9999-4999-8999-000000000101", "org_id": ORG_ID,
                                        "feature": "projects", "enabled_at": at}]
    world["tables"]["projects"] = [{"id": PROJECT, "org_id": ORG_ID, "channel_id": GENERAL, "key": "ENG",
                                    "created_by": ANN[2], "created_at": at, "updated_at": at}]
    world["tables"]["work_items"] = [
        {"id": "99999999-9999-4999-8999-000000000201", "org_id": ORG_ID, "project_id": PROJECT, "number": 1,
         "title": "Fix login", "status_category": "started", "created_at": at,
         "updated_at": "2026-01-03T00:00:00.000000+00:00"},
        {"id": "99999999-9999-4999-8999-000000000202", "org_id": ORG_ID, "project_id": PROJECT, "number": 2,
         "title": "Ship the release", "status_category": "not_started", "created_at": at,
         "updated_at": "2026-01-02T00:00:00.000000+00:00"}]
    return world


conversation_e2e.seed = seed


class XConnection:
    """A bare X protocol connection to the display's socket: the bare server has no window
    manager and no clipboard tool to ask, and this is all the test needs of one."""

    def __init__(self, display_name):
        number = display_name.lstrip(":").split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("/tmp/.X11-unix/X" + number)
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self.read(8)
        if head[0] != 1:
            raise RuntimeError("the X server refused the connection")
        setup = self.read(struct.unpack("<H", head[6:8])[0] * 4)
        self.id_base = struct.unpack("<I", setup[4:8])[0]
        vendor_len = struct.unpack("<H", setup[16:18])[0]
        formats = setup[21]
        screen = 32 + vendor_len + (4 - vendor_len % 4) % 4 + 8 * formats
        self.root = struct.unpack("<I", setup[screen:screen + 4])[0]

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the X server closed the connection")
            data += chunk
        return data

    def next_reply(self):
        """The next reply, skipping events and errors."""
        while True:
            packet = self.read(32)
            if packet[0] == 1:
                return packet + self.read(struct.unpack("<I", packet[4:8])[0] * 4)

    def atom(self, name):
        raw = name.encode()
        pad = (4 - len(raw) % 4) % 4
        self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(raw) + pad) // 4, len(raw)) + raw + b"\0" * pad)
        return struct.unpack("<I", self.next_reply()[8:12])[0]

    def send_event(self, window, event):
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)

    def sync(self):
        self.sock.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus: its answer means all went out
        self.next_reply()

    def close(self):
        self.sock.close()


def close_window(display_name, window):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    x = XConnection(display_name)
    protocols, delete = x.atom("WM_PROTOCOLS"), x.atom("WM_DELETE_WINDOW")
    x.send_event(window, struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0))
    x.sync()
    x.close()


class Clipboard(threading.Thread):
    """Owns the display's CLIPBOARD with `text` and answers the requests for it, as a copy from
    another program would."""

    def __init__(self, display_name, text):
        super().__init__(daemon=True)
        self.data = text.encode("utf-8")
        self.x = XConnection(display_name)
        x = self.x
        self.clipboard, self.targets = x.atom("CLIPBOARD"), x.atom("TARGETS")
        self.texts = {x.atom("UTF8_STRING"), x.atom("text/plain;charset=utf-8"), x.atom("text/plain"), 31}
        self.window = x.id_base | 1
        x.sock.sendall(struct.pack("<BBHIIhhHHHHII", 1, 0, 8, self.window, x.root, 0, 0, 1, 1, 0, 2, 0, 0))
        x.sock.sendall(struct.pack("<BxHIII", 22, 4, self.window, self.clipboard, 0))
        x.sync()
        self.served = 0

    def change_property(self, window, prop, kind, fmt, data, units):
        pad = (4 - len(data) % 4) % 4
        self.x.sock.sendall(struct.pack("<BBHIIIBxxxI", 18, 0, 6 + (len(data) + pad) // 4, window, prop, kind, fmt,
                                        units) + data + b"\0" * pad)

    def run(self):
        try:
            while True:
                packet = self.x.read(32)
                if packet[0] == 1:
                    self.x.read(struct.unpack("<I", packet[4:8])[0] * 4)
                    continue
                if packet[0] & 0x7F != 30:  # SelectionRequest
                    continue
                when, _, requestor, selection, target, prop = struct.unpack("<IIIIII", packet[4:28])
                prop = prop or target
                if target == self.targets:
                    atoms = [self.targets] + sorted(self.texts)
                    self.change_property(requestor, prop, 4, 32, struct.pack("<%dI" % len(atoms), *atoms), len(atoms))
                elif target in self.texts:
                    self.change_property(requestor, prop, target, 8, self.data, len(self.data))
                    self.served += 1
                else:
                    prop = 0
                notify = struct.pack("<BxHIIIII", 31, 0, when, requestor, selection, target, prop) + b"\0" * 8
                self.x.send_event(requestor, notify)
        except (OSError, RuntimeError):
            return


class KeptApp(App):
    """Ann's app: in the keyring of this script, so that her session and keys outlive a restart."""
    prefix = "composer"

    def __init__(self, name, who, vantery, url, out, home):
        self.name, self.who, self.out = name, who, out
        self.vantery, self.url = vantery, url
        self.display = Display()
        self.home = os.path.join(home, name)
        os.makedirs(self.home + "/runtime", 0o700)
        self.trace = Trace(os.path.join(self.home, "trace.log"))
        self.log = open(os.path.join(out, "%s_%s.log" % (self.prefix, name)), "w")
        self.launch()

    def launch(self):
        env = dict(self.display.env(), HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_RUNTIME_DIR=self.home + "/runtime", VANTERY_BACKEND_URL=self.url, QT_QPA_PLATFORM="xcb",
                   VANTERY_BACKEND_ANON_KEY=ANON_KEY, VANTERY_TIMELINE_TRACE=self.trace.path)
        self.proc = subprocess.Popen([self.vantery], env=env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)

    def main_window(self):
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "vantery"], env=self.display.env(),
                              capture_output=True, text=True)
        best = None
        for wid in done.stdout.split():
            geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.display.env(),
                                 capture_output=True, text=True).stdout
            g = dict(line.split("=", 1) for line in geo.split())
            area = int(g.get("WIDTH", 0)) * int(g.get("HEIGHT", 0))
            if best is None or area > best[0]:
                best = (area, int(wid))
        return best[1] if best else None


def colourful(rrggbb):
    r, g, b = (int(rrggbb[i:i + 2], 16) for i in (0, 2, 4))
    return max(r, g, b) - min(r, g, b) > 40


def toast_said(words):
    """Whether the words read on one screen hold the pin's failure toast (one reading for both
    words: the GIF playing beside it makes each picture a new one to read)."""
    return any(w in words for w in ("wrong", "connection"))


def screen_words(app, step, box=None):
    path = app.shot(step)
    return app.display.text(path, box or (0, 0, SIZE[0], SIZE[1])).lower()


def start_gifs(gif_bin):
    """The stand-in GIF service; the apps started after this search it and fetch its pictures."""
    gifs = subprocess.Popen([gif_bin], stdout=subprocess.PIPE, text=True)
    info = json.loads(gifs.stdout.readline())
    os.environ.update(VANTERY_GIF_API_BASE=info["url"], VANTERY_GIF_SERVICE_KEY=info["key"],
                      VANTERY_GIF_MEDIA_HOSTS=info["media_hosts"], VANTERY_GIF_MEDIA_ORIGIN=info["url"])
    return gifs


def differ(box, one, other):
    """How many pixels of `box` (width, height, left, top) differ between two pictures."""
    said = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", "-extract", "%dx%d+%d+%d" % box, one,
                           other, "null:"], capture_output=True, text=True).stderr.strip()
    return float(said.split()[0])


def same_twice(app, step, box):
    """A picture of `step` whose `box` a second picture shows the same: a screen dump taken while
    the server writes it can come out striped."""
    names = [step + "_a", step]
    last = [app.shot(names[0])]

    def steady():
        names.reverse()
        now = app.shot(names[0])
        held = differ(box, last[0], now) < box[0] * box[1] * 0.02
        last[0] = now
        return held
    wait_for(steady, PATIENCE, "two pictures alike for " + step)
    return last[0]


def run():
    vantery, server_bin, gif_bin, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-composer-")
    gifs = start_gifs(gif_bin)
    backend = Backend(server_bin, home)
    apps = []
    try:
        # Ann's process is the script's own child, in this keyring.
        ann = KeptApp("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        backend.sign_in(ANN)
        for app in apps:
            app.sign_in()
        for app in apps:
            app.open_general()
            wait_for(readable(app.display.settled), PATIENCE, "the conversation to settle")

        # 1. Too long once the emoji are tokens: the toast, and everything stays.
        clipboard = Clipboard(ann.display.name, LONG + EMOJI)
        clipboard.start()
        ann.focus_composer()
        ann.xdo("key", "ctrl+v")
        wait_for(lambda: ann.composer()["text"] == LONG + EMOJI, 120, "Ann's composer to hold the pasted text")
        pressed = now_ms()
        ann.xdo("key", "Return")
        read_toast(ann, "long", "the too-long toast at Ann's", patience=30)
        ann.shot("1_too_long")
        time.sleep(1)  # what a send would have queued has had its time
        assert ann.composer()["text"] == LONG + EMOJI, "the composer kept the whole text"
        assert not backend.requests(pressed, "POST", "/rest/v1/rpc/send_message"), "nothing was sent"
        assert not ann.trace.first("main", lambda l: l["body"].startswith("aaaa")), "no message row appeared"

        # 2. A draft typed 150 ms before the window closes is there after a restart.
        ann.focus_composer()
        ann.xdo("key", "ctrl+a")
        ann.xdo("key", "BackSpace")
        wait_for(lambda: ann.composer()["text"] == "", 30, "Ann's composer to empty")
        ann.type(DRAFT)
        wait_for(lambda: ann.composer()["text"] == DRAFT, 20, "the draft in Ann's composer")
        time.sleep(0.15)
        close_window(ann.display.name, ann.main_window())
        ended(ann.proc, "the app to quit once its window closed")
        os.remove(ann.trace.path)
        ann.launch()
        wait_for(readable(lambda: shell_shown(ann.display)), PATIENCE, "Ann's shell after the restart")
        ann.open_general()
        wait_for(lambda: ann.composer()["text"] == DRAFT, 30, "the draft restored in Ann's composer")
        ann.shot("2_draft_restored")
        # 2b. The same draft, ended by a termination signal instead of a close.
        ann.focus_composer()
        ann.xdo("key", "ctrl+a")
        ann.xdo("key", "BackSpace")
        wait_for(lambda: ann.composer()["text"] == "", 30, "Ann's composer to empty")
        ann.type(SIGNALLED_DRAFT)
        wait_for(lambda: ann.composer()["text"] == SIGNALLED_DRAFT, 20, "the second draft in Ann's composer")
        time.sleep(0.15)
        ann.proc.send_signal(signal.SIGTERM)
        ended(ann.proc, "the app to end at the signal")
        os.remove(ann.trace.path)
        ann.launch()
        wait_for(readable(lambda: shell_shown(ann.display)), PATIENCE, "Ann's shell after the signal")
        ann.open_general()
        wait_for(lambda: ann.composer()["text"] == SIGNALLED_DRAFT, 30, "the signalled draft restored")
        ann.focus_composer()
        ann.xdo("key", "ctrl+a")
        ann.xdo("key", "BackSpace")
        wait_for(lambda: ann.composer()["text"] == "", 30, "Ann's composer to empty again")

        # 3. Ann mentions the channel's app and Ben: the app goes as a mention link, only Ben as a
        #    mentioned member.
        mentioned = now_ms()
        ann.write(["Ship it ", ("pick", "@rel"), "and ", ("pick", "@be")])
        ann.xdo("key", "Return")
        wait_for(lambda: ann.composer()["text"] == "", 20, "Ann's composer to clear after the mentions")
        wait_for(lambda: backend.requests(mentioned, "POST", "/rest/v1/rpc/send_message"), 30, "the send at the backend")
        wait_for(lambda: any(m["body"].startswith("Ship it") for m in backend.messages()), 30, "the message at the backend")
        sent = [m for m in backend.messages() if m["body"].startswith("Ship it")][0]
        assert sent["body"] == "Ship it [@Release bot](mention:%s) and @Ben Ortiz" % APP, sent["body"]
        assert sent["mention_ids"] == [BEN[2]], "only Ben is a mentioned member: %r" % sent["mention_ids"]

        # 3b. Ann clicks the app's mention in her timeline: the app's card opens and says it is an
        #     app, not a person; Escape closes it.
        wait_for(lambda: ann.trace.latest("main", lambda l: l["body"].startswith("Ship it")), 30,
                 "the mentions' message in Ann's timeline")
        line = ann.trace.latest("main", lambda l: l["body"].startswith("Ship it"))
        spot = [None]

        def app_mention():
            # The mentions are the lighter boxes inside Ann's own bubble: the first one from the
            # start of the line is the app's ("Ship it @Release bot and @Ben Ortiz"). Read by
            # colour, as white text on the bubble reads poorly (OCR).
            line = ann.trace.latest("main", lambda l: l["body"].startswith("Ship it"))
            dump = ann.shot_and_dump("3_app_mention")[1]
            hits = []
            # Each row of the line read from the dump itself (the part of it on the screen).
            x0, right = max(0, line["x"]), min(line["x"] + line["w"], SIZE[0])
            for y in range(line["y"] + 10, line["y"] + 40):
                if not (0 <= y < SIZE[1]) or right <= x0:
                    continue
                colours = xwd_pixels(dump, x0, y, right - x0)
                page = colours[0]
                edge = next((i for i, c in enumerate(colours) if c != page), None)
                if edge is None or edge + 4 >= len(colours):
                    continue
                bubble = colours[edge + 4]  # the bubble's own padding, before its text
                start, run = 0, 1
                for x in range(1, len(colours) + 1):
                    if x < len(colours) and colours[x] == colours[x - 1]:
                        run += 1
                        continue
                    if run >= 30 and colours[x - 1] not in (bubble, page):
                        hits.append((x0 + start + run // 2, y))
                        break
                    start, run = x, 1
            if not hits:
                return False
            # The box's middle: the rows above and below its text are where its colour runs unbroken.
            spot[0] = (hits[0][0], (hits[0][1] + hits[-1][1]) // 2)
            return True

        wait_for(readable(app_mention), 30, "the app's mention in Ann's timeline (row %r)" % line)
        shown = ann.windows()

        def click_mention():
            # Found again before each press: a press that lands while the row is laid out anew
            # is lost, and the row may have moved.
            if readable(app_mention)():
                ann.click(*spot[0])

        retrying(click_mention, lambda: ann.windows() - shown, "the app's card at Ann's", 40)
        card = sorted(ann.windows() - shown)[0]
        card_png = os.path.join(ann.out, "composer_3_app_card_ann.png")
        said = [""]

        def card_says_app():
            # A dialog is read on its own: a capture of the whole screen shows it black here.
            xwd = subprocess.run(["xwd", "-id", card, "-silent"], env=ann.display.env(), check=True,
                                 capture_output=True).stdout
            write_picture(xwd, card_png)
            said[0] = ann.display.text(card_png, (0, 0, 800, 600)).lower()
            return "release bot" in said[0] and "not a person" in said[0]

        try:
            wait_for(readable(card_says_app), 30, "the app card's name and 'An app, not a person'")
        except AssertionError:
            print("composer e2e: the app card read %r" % said[0])
            raise
        ann.xdo("key", "Escape")
        wait_for(lambda: card not in ann.windows(), 30, "the app's card to close")

        # 4. Ann's poll shows in the banner over Ben's timeline; he opens it and votes.
        asked = now_ms()
        ann.write(["/poll " + QUESTION])
        ann.xdo("key", "Return")
        wait_for(lambda: ann.window_named(SHEET_TITLE), PATIENCE, "the poll sheet at Ann's")
        ann.xdo("windowfocus", "--sync", ann.window_named(SHEET_TITLE))
        ann.type(OPTIONS[0])
        ann.xdo("key", "Return")
        ann.type(OPTIONS[1])
        # The sheet creates the poll once it holds both options: pressed again until it closes.
        retrying(lambda: ann.xdo("key", "ctrl+Return"), lambda: not ann.window_named(SHEET_TITLE),
                 "the poll sheet to close", 60, every=5)
        wait_for(lambda: backend.requests(asked, "POST", "/rest/v1/rpc/create_poll"), 30, "create_poll at the backend")
        fallback = "📊 Poll: " + QUESTION
        wait_for(lambda: ben.trace.first("main", lambda l: l["body"] == fallback), 60, "the poll at Ben's")
        mid = ben.trace.first("main", lambda l: l["body"] == fallback)["id"]
        wait_for(readable(lambda: "poll: lunch" in screen_words(ben, "3_banner", (0, 0, SIZE[0], 400))), 60,
                 "the banner over Ben's timeline")
        wait_for(readable(ben.display.settled), 20, "Ben's window to settle")
        spot = [None]

        def vote_button():
            spot[0] = ben.word_at("vote", (0, 0, SIZE[0], 400))
            return spot[0] is not None

        wait_for(readable(vote_button), 30, "the banner's button at Ben's")
        ben.click(*spot[0])
        wait_for(lambda: (ben.trace.card("main", mid) or {}).get("keys"), 30, "the poll's card at Ben's")
        option = [rect for key, rect in ben.trace.card("main", mid)["keys"].items()
                  if key.startswith("poll-option-") and key.endswith("-o1")]
        assert option, "Ben's card offers the first option"
        voted = now_ms()
        ben.click(option[0][0] + option[0][2] // 2, option[0][1] + option[0][3] // 2)
        wait_for(lambda: backend.requests(voted, "POST", "/rest/v1/rpc/card_respond"), 30, "Ben's vote at the backend")
        wait_for(readable(lambda: "poll: lunch" not in screen_words(ben, "3_voted", (0, 0, SIZE[0], 400))), 30,
                 "the banner to go once Ben voted")

        # 5. Ann picks a GIF with the GIF button: its picture plays in the chip, and Enter sends it.
        field = ann.composer()
        # The GIF button sits at the field's end; the picker opens above it, its first tile at a
        # fixed place in a window of SIZE.
        ann.click(field["x"] + field["w"] + 20, field["y"] + field["h"] // 2)
        wait_for(readable(lambda: "trending" in screen_words(ann, "5_gif_picker", (600, 80, 680, 150))), 30,
                 "the GIF picker at Ann's")
        tile = (field["x"] + field["w"] - 254, field["y"] - 426)
        # GIFs play, so the screen never settles: the first tile is there once it is coloured.
        wait_for(readable(lambda: colourful(ann.display.pixel(*tile))), 30, "the picker's first tile")
        ann.click(*tile)
        chip = [None]

        def chip_shown():
            chip[0] = ann.word_at("caption", (400, 500, 880, 300))
            return chip[0] is not None

        wait_for(readable(chip_shown), 30, "the GIF chip in Ann's composer")

        def picture_colours():
            # The picture left of the chip's texts is not one flat colour once it plays.
            path = ann.shot("5_gif_chip")
            listing = subprocess.run(["convert", path, "-crop", "56x64+%d+%d" % (chip[0][0] - 150, chip[0][1] - 30),
                                      "+repage", "-unique-colors", "txt:-"], check=True, capture_output=True,
                                     text=True).stdout
            return len(listing.splitlines()) - 1

        wait_for(readable(lambda: picture_colours() > 8), 30, "the GIF's picture in the chip")
        sent_at = now_ms()
        ann.focus_composer()
        ann.xdo("key", "Return")
        wait_for(lambda: backend.requests(sent_at, "POST", "/rest/v1/rpc/send_message"), 30, "the GIF at the backend")

        # 6. A work key: "ENG-" lists the project's items after a pause; Tab takes the first.
        ann.focus_composer()
        ann.type("see ENG-")
        wait_for(readable(lambda: "fix login" in screen_words(ann, "6_work_keys")), 60, "the work keys at Ann's")
        # The started item's row leads with the blue dot of its status category.
        title = ann.word_at("fix", (400, 200, SIZE[0] - 400, SIZE[1] - 200))
        assert title, "the item's title in Ann's work-key list"
        strip = subprocess.run(["convert", ann.shot("6_work_key_dot"), "-crop",
                                "170x16+%d+%d" % (max(0, title[0] - 180), title[1] - 8), "+repage", "txt:-"],
                               capture_output=True, text=True, check=True).stdout
        blue = 0
        for pixel in strip.splitlines()[1:]:
            hexes = [w for w in pixel.split() if w.startswith("#") and len(w) >= 7]
            if hexes:
                r, g, b = (int(hexes[0][i:i + 2], 16) for i in (1, 3, 5))
                blue += abs(r - 0x25) + abs(g - 0x63) + abs(b - 0xEB) <= 60
        assert blue >= 8, "no blue status dot before the item's key (%d pixels)" % blue
        ann.xdo("key", "Tab")
        wait_for(lambda: ann.composer()["text"] == "see ENG-1 ", 20, "the key in Ann's composer")
        keyed = now_ms()
        ann.xdo("key", "Return")
        wait_for(lambda: backend.requests(keyed, "POST", "/rest/v1/rpc/send_message"), 30, "the key's message at the backend")
        wait_for(lambda: any(m["body"].startswith("see ENG-1") for m in backend.messages()), 30, "the key in the message")

        # 7. The pin waits for a backend that does not answer: the time limit (30 s) ends it with
        #    words, and the closed toast leaves no empty box behind.
        wait_for(lambda: ann.trace.latest("main", lambda l: l["body"].startswith("see ENG-1")), 30,
                 "the key's message in Ann's timeline")
        row = ann.trace.latest("main", lambda l: l["body"].startswith("see ENG-1"))
        # The GIF above keeps playing, so the window never settles: the toast's place is compared.
        box = (490, 60, 395, 105)
        before = same_twice(ann, "7_before_pin", box)
        backend.proc.send_signal(signal.SIGSTOP)
        try:
            ann.row_menu(row, PIN_ENTRY)
            read_toast(ann, ("wrong", "connection"), "the pin's failure toast at Ann's", patience=90)
            ann.shot("7_pin_toast")
        finally:
            backend.proc.send_signal(signal.SIGCONT)
        ann.xdo("mousemove", 1000, 600)
        wait_for(readable(lambda: not toast_said(screen_words(ann, "7_toast_gone"))), PATIENCE, "the toast to close")
        after = same_twice(ann, "7_after_toast", box)
        # Where the toast was (over the conversation's title, left of the header's counters, which
        # may show the pin once the backend answers late), the window looks as it did before the pin.
        diff = differ(box, before, after)
        assert diff < box[0] * box[1] * 0.02, "something stayed painted where the toast was: %d pixels" % diff
        print("composer e2e: all steps passed")
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)
        gifs.terminate()
        gifs.wait()


if __name__ == "__main__":
    run()
