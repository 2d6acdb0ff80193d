#!/usr/bin/env python3
"""Wiki pages between two people: two real `vantery` processes against one standalone stand-in.

Ada opens the rail's Pages, presses "New page in #general", names the page, types and sees
"Saved"; Ben's tree shows the page and he opens it, with a chip for a work item of a channel he
is not in. Ada's connection is cut and she edits ("Saved
on this device"); Ben edits the same line; Ada comes back: the conflict dialog names Ben, she picks
"Save mine" and Ben's reader shows her text. Ada inserts an image from a file; it shows in her
editor and in both readers. Ada renames the page, moves it under the handbook
and deletes it through the page dialogs. Then she opens #general's Docs tab: the channel's tree
beside its home page. Screenshots at each step; the time from the rail click to the tree painted
and from opening a page to its editor ready are printed.

Where the controls are comes from the apps' pages trace (VANTERY_PAGES_TRACE) and the channel
tab trace (VANTERY_PROJECTS_TRACE): for each keyed control or painted tree row its screen
rectangle, whether it is enabled and its text.

    pages_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from sign_in_e2e import SIZE, GrowingFile, click_until, retrying, wait_for  # noqa: E402
from process_memory import app_pid, descendants, mapped, memory  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402

ADA = ("ada@example.test", "ada-pages-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-pages-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
ORG_ID = chat.ORG_ID
GENERAL = chat.GENERAL
HANDBOOK = "dddddddd-0000-4000-8000-000000000001"
# #design is public and only Ada's; its project DES holds DES-4, which Ben's device never has.
DESIGN = "dddddddd-0000-4000-8000-000000000101"
DESIGN_PROJECT = "dddddddd-0000-4000-8000-000000000102"
PATIENCE = 120
TRACE_NAME = "pages-trace.log"
TABS_TRACE = "tabs-trace.log"
# The rail's Pages section in a window of SIZE (channels, messages, pages, schedule).
PAGES_RAIL = (36, 251)


def seed():
    users = [ADA, BEN]
    first = time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(time.time() - 3600))
    tables = {
        "orgs": [{"id": ORG_ID, "name": "Harbour", "offline_max_days": 30}],
        "profiles": [{"id": u[2], "display_name": u[3]} for u in users],
        "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "pages/member/%d" % i)), "org_id": ORG_ID,
                         "user_id": u[2], "role": "owner" if i == 0 else "member", "status": "active"}
                        for i, u in enumerate(users)],
        "conversations": [{"id": GENERAL, "org_id": ORG_ID, "kind": "channel", "name": "general",
                           "visibility": "public", "is_org_wide": True},
                          {"id": DESIGN, "org_id": ORG_ID, "kind": "channel", "name": "design",
                           "visibility": "public", "is_org_wide": False}],
        "conversation_members": [{"conversation_id": GENERAL, "org_id": ORG_ID, "user_id": u[2],
                                  "role": "owner" if u is ADA else "member"} for u in users]
        + [{"conversation_id": DESIGN, "org_id": ORG_ID, "user_id": ADA[2], "role": "owner"}],
        "messages": [],
        "reactions": [],
        "projects": [{"id": DESIGN_PROJECT, "org_id": ORG_ID, "channel_id": DESIGN, "key": "DES",
                      "created_by": ADA[2], "created_at": first, "updated_at": first}],
        "work_items": [{"id": "dddddddd-0000-4000-8000-000000000103", "org_id": ORG_ID, "project_id": DESIGN_PROJECT,
                        "number": 4,
                        # Its writer padded it and put a break, an override and markup in it.
                        "title": "\u3000 Harbour\u2028\u202elights <b>now</b>\t\t ", "status_category": "started", "created_at": first,
                        "updated_at": first}],
        "pages": [{"id": HANDBOOK, "org_id": ORG_ID, "conversation_id": GENERAL, "parent_id": None,
                   "title": "Team handbook", "body": "# Team handbook\n\nHow we work at Harbour.", "position": 0,
                   "version": 1, "is_home": True, "created_by": ADA[2], "updated_by": ADA[2],
                   "updated_via_agent": None, "created_at": first, "updated_at": first}],
    }
    return {"anon_key": chat.ANON_KEY, "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
            "tables": tables}


def speed_seed(pages=5000, channels=50):
    """Ada alone in `channels` channels holding `pages` pages between them, a few levels deep."""
    base = seed()
    tables = base["tables"]
    first = time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(time.time() - 3600))
    ids = [GENERAL] + [str(uuid.uuid5(uuid.NAMESPACE_URL, "pages/channel/%d" % i)) for i in range(1, channels)]
    for i, cid in enumerate(ids[1:], 1):
        tables["conversations"].append({"id": cid, "org_id": ORG_ID, "kind": "channel", "name": "team-%02d" % i,
                                        "visibility": "public", "is_org_wide": False})
        tables["conversation_members"].append({"conversation_id": cid, "org_id": ORG_ID, "user_id": ADA[2],
                                               "role": "owner"})
    per = pages // channels
    for c, cid in enumerate(ids):
        parents = []
        for n in range(per if c else per - 1):
            pid = str(uuid.uuid5(uuid.NAMESPACE_URL, "pages/page/%d/%d" % (c, n)))
            parent = parents[n // 4] if n >= 4 and n // 4 < len(parents) else None
            tables["pages"].append({"id": pid, "org_id": ORG_ID, "conversation_id": cid, "parent_id": parent,
                                    "title": "Page %d of team %d" % (n, c), "body": "Notes %d.\n\n%s" % (n, "text " * 40),
                                    "position": n, "version": 1, "is_home": False, "created_by": ADA[2],
                                    "updated_by": ADA[2], "updated_via_agent": None, "created_at": first,
                                    "updated_at": first})
            parents.append(pid)
    return base


chat.seed = seed
# The editor page runs in the web engine without a GPU (Xvfb). Its sandbox is the app's own
# choice: as root (CI) the app starts the engine without it, as it does for a user.
os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")


class Keys:
    """The newest keyed controls an app traced, by kind ("tree", "page", "dialog", "menu")."""

    def __init__(self, app, name):
        self.path = os.path.join(app.home, name)
        # Whole lines only: the app may be writing the last one, a character cut in two.
        self.file = GrowingFile(self.path)

    def lines(self, what):
        out = []
        for raw in self.file.lines():
            parts = raw.split(" ", 2)
            if len(parts) == 3 and parts[1] == what:
                try:
                    out.append((int(parts[0]), json.loads(parts[2])))
                except ValueError:
                    pass
        return out

    def latest(self, what, since_ms=0):
        found = [keys for ms, keys in self.lines(what) if ms >= since_ms]
        return found[-1] if found else None

    def key(self, what, key, since_ms=0):
        return (self.latest(what, since_ms) or {}).get(key)


def centre(rect):
    return rect[0] + rect[2] // 2, rect[1] + rect[3] // 2


def wait_key(app, what, key, since=0, check=lambda r: True, timeout=60):
    """The control `key` as the app traced it last, in a line written at or after `since`. A
    screen is traced when it changes, not again while it stays: `since` is a time taken before
    the step that made the app show what is waited for, never after it (`press_until`)."""
    wait_for(lambda: app.keys.key(what, key, since) is not None and check(app.keys.key(what, key, since)), timeout,
             "%s in the %s trace of %s" % (key, what, app.name))
    return app.keys.key(what, key, since)


def press_until(app, what, key, done, what_for, shown_since=0, patience=PATIENCE):
    """Presses the control `key` (as traced last since `shown_since`, when its screen was asked
    for) until `done(pressed)` holds, and again while it does not: `pressed` is taken before the
    first press, so what the press makes the app trace is newer than it, while the control
    itself, traced with its screen before the press, is found however long ago that was."""
    pressed = chat.now_ms()
    retrying(lambda: app.click(*centre(wait_key(app, what, key, shown_since))), lambda: done(pressed), what_for,
             patience)
    return pressed


def start_editing(app):
    """Edit on the page shown; the editor once its page answered with the text."""
    pressed = press_until(app, "page", "edit-page", lambda t: app.keys.key("page", "page-editor", t) is not None,
                          "the editor at %s's" % app.name)
    return editor_ready(app, pressed)


def open_pages(app):
    spot = app.word_at("pages", (0, 48, 90, 400))
    # Timed from the click, not from reading the rail.
    since = chat.now_ms()
    click_until(app, spot or PAGES_RAIL, lambda: app.keys.key("tree", "page-row-" + HANDBOOK, since) is not None,
                "page-row-%s in the tree trace of %s" % (HANDBOOK, app.name), PATIENCE)
    # The first paint of the tree's rows after the click; a screen the shell kept is shown again
    # without new rows, and its tree trace (written 50 ms after it shows) tells when.
    painted = [t for t, keys in app.keys.lines("painted") if t >= since]
    if painted:
        return painted[0] - since
    shown = [t for t, keys in app.keys.lines("tree") if t >= since]
    return shown[0] - 50 - since


def row_of(app, title, since=0):
    tree = app.keys.latest("tree", since) or {}
    for key, rect in tree.items():
        if key.startswith("page-row-") and rect[5] == title:
            return key[len("page-row-"):], rect
    return None, None


def page_text(app, key, since=0):
    r = app.keys.key("page", key, since)
    return r[5] if r else None


def status_of(app, since=0):
    return page_text(app, "save-status", since)


def editor_ready(app, since=0):
    """The editor page of the open edit once it has answered with its text."""
    return wait_key(app, "page", "page-editor", since, check=lambda r: r[4], timeout=PATIENCE)


def type_into_editor(app, text, since=0):
    editor = editor_ready(app, since)
    app.click(*centre(editor))
    app.xdo("key", "ctrl+End")
    app.type(text)


def untitled_edit(app, words):
    """Edit on the page shown, its title emptied (no save can take the edit) and `words` typed at
    the end of its text."""
    editor = start_editing(app)
    app.click(*centre(wait_key(app, "page", "page-title-input")))
    app.xdo("key", "ctrl+a")
    app.xdo("key", "BackSpace")
    wait_for(lambda: wait_key(app, "page", "page-title-input")[5] == "", 30, "the emptied title")
    app.click(*centre(editor))
    app.xdo("key", "ctrl+End")
    app.type(words)
    wait_for(lambda: words.strip() in (page_text(app, "page-editor") or ""), 60, "the words typed in the page")
    return editor


SEARCH_FIELD = "Search messages and pages"


def search_from_the_editor(app):
    """Ctrl+K with the page's editor (a web view) focused puts the focus in the top search, as from
    anywhere in the window: the word typed then is the search's, not the page's."""
    probe = AtspiProbe(app)
    assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
    app.xdo("key", "ctrl+k")
    focused = [None]

    def in_search():
        focused[0] = probe.run("focused")
        # Named with its shortcut after the hint.
        return (focused[0].get("name") or "").startswith(SEARCH_FIELD) and focused[0].get("role") == "text"

    try:
        wait_for(in_search, PATIENCE, "the search focused by Ctrl+K from the page editor")
    except AssertionError:
        raise AssertionError("Ctrl+K from the page editor left the focus on %r" % focused[0])
    app.type("zzk")
    wait_for(lambda: "zzk" in (probe.run("node", focused[0]["name"], "text").get("text") or ""), PATIENCE,
             "the typed word in the search")
    app.shot("3_search_from_the_editor")
    print("Ctrl+K from the page editor: the focus on %r, which took the typed word" % focused[0]["name"])
    app.xdo("key", "Escape")


def png(width, height, rgb):
    """A plain PNG of one colour."""
    row = b"\x00" + bytes(rgb) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def largest_window(app, ids):
    """The screen rectangle of the largest of these windows."""
    best = None
    for wid in ids:
        done = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=app.display.env(),
                              capture_output=True, text=True)
        g = dict(line.split("=", 1) for line in done.stdout.split() if "=" in line)
        rect = (int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"]))
        if best is None or rect[2] * rect[3] > best[2] * best[3]:
            best = rect
    return best


def page_images(app):
    """How many page images the app last sent an editor page, from its pages trace."""
    found = app.keys.lines("images")
    return max((int(keys["page-images"][5]) for _, keys in found), default=0)


def chip_of(app, key):
    """The chip an app last sent a page body for a work key, from its pages trace."""
    found = app.keys.lines("chips")
    if not found:
        return None
    refs = json.loads(found[-1][1]["page-chips"][5]).get("refs", {})
    return refs.get(key)


def dialog(app, key, since):
    return wait_key(app, "dialog", key, since, timeout=30)


def menu_entry(app, key):
    since = chat.now_ms()
    app.click(*centre(wait_key(app, "page", "page-menu")))
    wait_for(lambda: app.keys.latest("menu", since), 20, "the page menu at " + app.name)
    entry = app.keys.latest("menu", since).get(key)
    assert entry, "%s has no %s in the page menu: %r" % (app.name, key, sorted(app.keys.latest("menu", since)))
    app.click(*centre(entry))


def web_renderers(app):
    """The web engine's renderer processes under the app (descendants of the process the
    journey started): how many, and their resident memory in MB."""
    count, kb = 0, 0
    for pid in descendants(app.proc.pid):
        try:
            # The engine writes its arguments back as one line: a substring, not an element.
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open("/proc/%d/status" % pid) as f:
                rss = [line for line in f if line.startswith("VmRSS:")]
        except OSError:
            continue
        count += 1
        kb += int(rss[0].split()[1]) if rss else 0
    return count, kb / 1024


def body_ready(app, since):
    """When the page body shown after `since` first said it was ready (its text in place)."""
    wait_key(app, "page", "page-body", since, check=lambda r: r[4], timeout=PATIENCE)
    return next(t for t, keys in app.keys.lines("page") if t >= since and keys.get("page-body", [0] * 5)[4])


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def run_speed(vantery, server_bin, out):
    """With 5,000 pages in 50 channels: rail -> Pages until the tree's rows are painted, and a page
    opened into the editor until the editor is there, several times each."""
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = TRACE_NAME
    home = tempfile.mkdtemp(prefix="vantery-pages-speed-")
    chat.ANN = ADA
    chat.seed = speed_seed
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "pages_speed"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada, TRACE_NAME)
        ada.sign_in()
        # Nothing of the web engine is mapped until a page, an editor or an embed is shown.
        process = app_pid(ada)
        engine = mapped(process, "WebEngine")
        print("after sign-in: %d web engine mappings, %.0f MiB resident, %.0f MiB proportional" %
              ((engine,) + memory(process)))
        assert engine == 0, "the web engine is mapped at sign-in (%d lines of /proc/%d/maps)" % (engine, process)
        open_pages(ada)
        # Every page of the seed on the device first.
        def rows_painted():
            painted = ada.keys.lines("painted")
            return painted and int(painted[-1][1]["page-tree"][5]) >= 50 * 5
        wait_for(rows_painted, PATIENCE * 3, "the 50 channels' root pages in the tree")
        ada.shot("1_loaded")
        engine = mapped(process, "WebEngine")
        assert engine == 0, "the web engine is mapped with the page tree alone (%d lines)" % engine
        paints, readies, bodies = [], [], []
        for _ in range(7):
            left = chat.now_ms()
            retrying(lambda: ada.click(*chat_rail()), lambda: ada.keys.key("hidden", "page-tree", left),
                     "the Pages section left for the chat", PATIENCE)
            opened = chat.now_ms()
            paints.append(open_pages(ada))
            wait_for(lambda: row_of(ada, "Team handbook", opened)[1], 60, "Team handbook in the tree shown again")
            pid, rect = row_of(ada, "Team handbook", opened)
            # The section comes back at the page it showed last; the row opens it the first time.
            clicked = chat.now_ms()
            ada.click(*centre(rect))
            wait_for(lambda: ada.keys.key("page", "edit-page", opened) and
                     page_text(ada, "page-title", opened) == "Team handbook", 60, "Team handbook shown")
            if not bodies:
                bodies.append(body_ready(ada, clicked) - clicked)
                engine = mapped(process, "WebEngine")
                assert engine > 0, "a page is shown and the web engine is not mapped"
                print("first page shown: %d web engine mappings, %.0f MiB resident, %.0f MiB proportional" %
                      ((engine,) + memory(process)))
            since = chat.now_ms()
            ada.click(*centre(wait_key(ada, "page", "edit-page", opened)))
            editor_ready(ada, since)
            ready = [t for t, keys in ada.keys.lines("page")
                     if t >= since and "page-editor" in keys and keys["page-editor"][4]]
            readies.append(ready[0] - since)
            done = chat.now_ms()
            ada.click(*centre(wait_key(ada, "page", "done-editing", since)))
            wait_key(ada, "page", "edit-page", done, timeout=PATIENCE)
        ada.shot("2_done")

        # Page after page, then back in the chat: every page of ours shares one renderer process
        # (and the engine may hold one spare), however many were opened and closed.
        def tree_rows(since):
            tree = ada.keys.latest("tree", since) or {}
            return sorted(((k, r) for k, r in tree.items() if k.startswith("page-row-") and r[5].startswith("Page ")),
                          key=lambda kr: kr[1][1])
        most = 0
        opened_titles = set()
        for n in range(12):
            since = chat.now_ms()
            rows = [kr for kr in tree_rows(0) if kr[1][5] not in opened_titles]
            assert rows, "no page left to open"
            key, rect = rows[0]
            opened_titles.add(rect[5])
            ada.click(*centre(rect))
            wait_for(lambda: page_text(ada, "page-title", since) == rect[5] and
                     (ada.keys.key("page", "page-body", since) or [0, 0, 0, 0, False])[4], 60, "%s shown" % rect[5])
            if len(bodies) == 1:
                bodies.append(body_ready(ada, since) - since)
            most = max(most, web_renderers(ada)[0])
        shown = web_renderers(ada)
        left = chat.now_ms()
        retrying(lambda: ada.click(*chat_rail()), lambda: ada.keys.key("hidden", "page-tree", left),
                 "the Pages section left for the chat", PATIENCE)
        back = web_renderers(ada)
        ada.shot("3_renderers")
        print("web renderers after %d page opens: %d, %.0f MB (most while opening: %d); in the chat: %d, %.0f MB" %
              (7 + 12, shown[0], shown[1], most, back[0], back[1]))
        # In the chat no page's view is left: at most the renderer of the spare editor page.
        assert most <= 2 and back[0] <= 1, "the pages kept %d renderer processes (%d in the chat)" % (most, back[0])
        print("page -> its body ready: the first page %d ms (the engine loaded with it), a later one %d ms; "
              "the first costs %d ms more" % (bodies[0], bodies[1], bodies[0] - bodies[1]))
        print("5,000 pages, rail -> Pages shown again: p50 %d ms, p99 %d ms (%s)" %
              (percentile(paints, 50), percentile(paints, 99), ", ".join(str(m) for m in paints)))
        print("page -> editor ready: p50 %d ms, p99 %d ms (%s)" %
              (percentile(readies, 50), percentile(readies, 99), ", ".join(str(m) for m in readies)))
        print("pages speed e2e: passed")
    except Exception:
        shoot_failed(apps)
        for app in apps:
            trace = os.path.join(app.home, TRACE_NAME)
            if os.path.exists(trace):
                shutil.copy(trace, os.path.join(out, "pages_speed_%s_%s" % (app.name, TRACE_NAME)))
        raise
    finally:
        stop_all(apps, backend, home)


def run():
    vantery, server_bin, out = sys.argv[1:4]
    if len(sys.argv) > 4 and sys.argv[4] == "--speed":
        run_speed(vantery, server_bin, out)
        return
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = TRACE_NAME
    os.environ["VANTERY_PROJECTS_TRACE"] = TABS_TRACE
    home = tempfile.mkdtemp(prefix="vantery-pages-")
    chat.ANN = ADA
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "pages"
    try:
        relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ben)
        for app in apps:
            app.keys = Keys(app, TRACE_NAME)
            app.tabs = Keys(app, TABS_TRACE)
            app.sign_in()
        # 1. The rail's Pages: the tree with the handbook.
        paint_ms = []
        for app in apps:
            paint_ms.append(open_pages(app))
            app.shot("1_pages")
        print("rail -> Pages, tree painted: %s ms" % ", ".join("%d" % m for m in paint_ms))

        # 2. Ada makes a page in #general, names it, types, and sees "Saved".
        since = chat.now_ms()
        ada.click(*centre(wait_key(ada, "tree", "new-page-" + GENERAL, check=lambda r: r[4])))
        field = dialog(ada, "page-title-field", since)
        ada.shot("2_new_page")
        ada.click(*centre(field))
        ada.type("Launch plan")
        ada.xdo("key", "Return")
        wait_key(ada, "page", "page-title-input", since, check=lambda r: r[5] == "Launch plan")
        type_into_editor(ada, "Ship on Friday. See DES-4.", since)
        wait_for(lambda: status_of(ada) == "Saved", 60, "Saved at Ada's")
        ada.shot("3_saved")
        page_id, _ = row_of(ada, "Launch plan")
        assert page_id, "the new page is in Ada's tree"
        search_from_the_editor(ada)

        # 3. Ben's tree shows it; he opens it and reads Ada's text.
        wait_for(lambda: row_of(ben, "Launch plan")[1] is not None, PATIENCE, "the new page in Ben's tree")
        since = chat.now_ms()
        ben.click(*centre(row_of(ben, "Launch plan")[1]))
        wait_for(lambda: "Ship on Friday." in (page_text(ben, "page-body", since) or ""), 60, "Ada's text at Ben's")
        assert "zzk" not in page_text(ben, "page-body", since), "the word typed into the search reached the page"
        # DES-4 is in a channel Ben is not in: his device has no such item, and the chip comes
        # from the backend's answer for what he may join.
        wait_for(lambda: (chip_of(ben, "DES-4") or {}).get("state") == "joinable", PATIENCE, "the DES-4 chip at Ben's")
        chip = chip_of(ben, "DES-4")
        # The title reaches the page as one line the helper made: blanks one space, the break and
        # the override gone, its direction isolated, the markup plain text.
        assert chip["title"] == "\u2068Harbour lights <b>now</b>\u2069", chip
        assert chip["status"] == "in #\u2068design\u2069", chip
        ben.shot("4_read")

        # 4. Ada offline edits: "Saved on this device".
        relay.cut()
        since = chat.now_ms()
        type_into_editor(ada, " Ada's note.")
        wait_for(lambda: status_of(ada, since) == "Saved on this device", 60, "Saved on this device at Ada's")
        ada.shot("5_offline_saved")

        # 5. Ben edits the same line and is done.
        since = chat.now_ms()
        opened = time.time()
        ben.click(*centre(wait_key(ben, "page", "edit-page")))
        editor_ready(ben, since)
        ready_ms = [(time.time() - opened) * 1000]
        type_into_editor(ben, " Ben's note.")
        wait_for(lambda: status_of(ben, since) == "Saved", 60, "Saved at Ben's")
        ben.shot("6_ben_saved")
        ben.click(*centre(wait_key(ben, "page", "done-editing")))
        wait_key(ben, "page", "page-body", chat.now_ms() - 500)

        # 6. Ada comes back: the conflict names Ben; she keeps hers and Ben sees it.
        since = chat.now_ms()
        relay.restore()
        body = wait_key(ada, "dialog", "page-conflict-body", since, timeout=PATIENCE)
        assert "Ben Ortiz" in body[5], "the conflict names Ben: %r" % body[5]
        ada.shot("7_conflict")
        ada.click(*centre(dialog(ada, "conflict-save-mine", since)))
        wait_for(lambda: status_of(ada) == "Saved", 90, "Saved at Ada's after Save mine")
        wait_for(lambda: "Ada's note." in (page_text(ben, "page-body") or ""), PATIENCE, "Ada's version at Ben's")
        ada.shot("8_mine_kept")
        ben.shot("8_mine_kept")

        # 6b. Ada inserts an image from a file: uploaded as a page image, shown in her editor at
        # once from its own bytes; Ben's reader takes the new text and shows the picture from the
        # store, and so does Ada's reader once she is done (both through their own addresses).
        picture = os.path.join(home, "harbour-map.png")
        with open(picture, "wb") as f:
            f.write(png(160, 90, (40, 110, 200)))
        since = chat.now_ms()
        ben_shown = page_images(ben)
        before = ada.windows()
        ada.click(*centre(wait_key(ada, "page", "page-insert-image")))
        wait_for(lambda: len(ada.windows() - before) > 0, 30, "the file dialog at Ada's")
        # The file name field sits at the foot of the dialog.
        x, y, w, h = largest_window(ada, ada.windows() - before)
        image = "![harbour-map.png](file:"

        def pick():
            # Keys typed before the dialog takes them are lost: the name is typed again while the
            # dialog is still open.
            if not (ada.windows() - before):
                return
            ada.click(x + w // 2, y + h - 76)
            ada.xdo("key", "ctrl+a")
            ada.type(picture)
            ada.xdo("key", "Return")
        retrying(pick, lambda: image in (page_text(ada, "page-editor") or ""), "the image in Ada's text", 90, every=15)
        wait_for(lambda: page_images(ada) >= 1, 30, "the image shown in Ada's editor")
        wait_for(lambda: status_of(ada) == "Saved", 90, "Saved at Ada's after the image")
        ada.shot("8b_image_editor")
        wait_for(lambda: image in (page_text(ben, "page-body") or ""), PATIENCE, "the image in Ben's page")
        wait_for(lambda: page_images(ben) > ben_shown, 60, "the image shown in Ben's reader")
        wait_for(lambda: ben.word_at("friday", (380, 150, 900, 300)) is not None, 60, "the text painted in Ben's reader")
        ben.shot("8b_image_reader")

        # 7. Done (her reader shows the picture too); rename, move under the handbook, delete,
        # through the page dialogs.
        ada_shown = page_images(ada)
        ada.click(*centre(wait_key(ada, "page", "done-editing")))
        wait_key(ada, "page", "page-menu", chat.now_ms() - 500)
        wait_for(lambda: page_images(ada) > ada_shown, 60, "the image shown in Ada's reader")
        ada.shot("8c_image_reader")
        since = chat.now_ms()
        menu_entry(ada, "menu-rename")
        ada.click(*centre(dialog(ada, "page-title-field", since)))
        ada.xdo("key", "ctrl+a")
        ada.type("Launch plan v2")
        ada.xdo("key", "Return")
        wait_for(lambda: row_of(ada, "Launch plan v2")[1] is not None, 60, "the renamed page in Ada's tree")
        ada.shot("9_renamed")
        since = chat.now_ms()
        menu_entry(ada, "menu-move")
        ada.shot("10_move")
        ada.click(*centre(dialog(ada, "page-move-list", since)))
        # The first row is the top level (current); the handbook follows.
        move_list = dialog(ada, "page-move-list", since)
        ada.click(move_list[0] + 80, move_list[1] + 44 + 22)
        wait_for(lambda: page_text(ada, "page-breadcrumbs") == "# general / Team handbook / Launch plan v2", 60,
                 "the page under the handbook")
        ada.shot("11_moved")
        since = chat.now_ms()
        menu_entry(ada, "menu-delete")
        ada.click(*centre(dialog(ada, "confirm-delete-page", since)))
        wait_for(lambda: row_of(ada, "Launch plan v2")[1] is None and app_at(ada, "page-title", "Team handbook"), 60,
                 "the page gone and the handbook shown")
        ada.shot("12_deleted")

        # 8. The Docs tab of #general: the channel's tree and its home page.
        ada.click(*chat_rail())
        spot = [None]

        def general_listed():
            # The channel list, not the pages tree's "# general" before the section changed.
            if ada.word_at("browse", (72, 100, 300, SIZE[1] - 140)) is None:
                return False
            spot[0] = ada.word_at("general", (72, 100, 300, SIZE[1] - 140))
            return spot[0] is not None

        wait_for(general_listed, PATIENCE, "#general in Ada's channel list")
        ada.click(*spot[0])
        wait_for(lambda: (ada.tabs.latest("shell") or {}).get("channel-tab-docs"), PATIENCE, "the Docs tab")
        since = chat.now_ms()
        projects.select_tab(ada, "docs", 60, keys=ada.tabs)
        wait_key(ada, "tree", "docs-tree-" + GENERAL, since, timeout=60)
        wait_for(lambda: app_at(ada, "page-title", "Team handbook", since), 60, "the home page in the Docs tab")
        ada.shot("13_docs_tab")

        # As root (CI) the app started the engine without its sandbox and said so once; the
        # editor above is the engine's first page, which ends the process when that goes wrong.
        assert ada.proc.poll() is None, "Ada's app ended:\n" + ada.log_tail()
        warned = sum("running as root, pages and embeds run without" in line for line in ada.log_lines())
        assert warned == (1 if os.geteuid() == 0 else 0), "the sandbox warning, %d times:\n%s" % (warned, ada.log_tail())
        print("page -> editor ready: %s ms" % ", ".join("%.0f" % m for m in ready_ms))
        print("rail -> tree p50 %.0f ms" % statistics.median(paint_ms))
        print("pages e2e: passed")
    except Exception:
        shoot_failed(apps)
        for app in apps:
            for name in (TRACE_NAME, TABS_TRACE):
                trace = os.path.join(app.home, name)
                if os.path.exists(trace):
                    shutil.copy(trace, os.path.join(out, "pages_%s_%s" % (app.name, name)))
        raise
    finally:
        stop_all(apps, backend, home)


def app_at(app, key, text, since=0):
    return page_text(app, key, since) == text


def chat_rail():
    return (36, 147)


if __name__ == "__main__":
    run()
