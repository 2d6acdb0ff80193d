#!/usr/bin/env python3
"""A channel becomes a project: two real `vantery` processes against one standalone stand-in.

Ada opens #design, picks "Turn on project…" in the channel menu, chooses Software and Kanban,
types the key DES and turns the project on; the project's tabs appear. Ben's app, left on
#design's Chat, shows them without a reconnect and he picks "Only mine" for the project's work
notifications; his menu then reads "Only mine". With Ada's
connection cut (a relay in front of the stand-in), her "Turn off project…" reads "Needs a
connection" and cannot be chosen. Online again she turns the project off (both strips lose the
tabs while Ben stays where he is), then back on. The time from "Turn on project" to the tabs painted is printed.

Where the controls are comes from the apps' projects trace (VANTERY_PROJECTS_TRACE): for each
keyed control its screen rectangle, whether it is enabled and its text.

    projects_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import re
import shutil
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from sign_in_e2e import SIZE, GrowingFile, click_until, retrying, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-project-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-project-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
ORG_ID = chat.ORG_ID
GENERAL = chat.GENERAL
DESIGN = "cccccccc-cccc-4ccc-8ccc-000000000002"
PATIENCE = 120
TRACE_NAME = "projects-trace.log"
PAGES_TRACE = "pages-trace.log"
# The route of an open conversation.
CONVERSATION = re.compile(r"^/conversations/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def use_demo_world(world, first):
    """The journey runs on the demo world at `world` with project traces on, `first` signing in
    first; the seed, which the journey may still change before its backend starts."""
    os.environ["VANTERY_PROJECTS_TRACE"] = TRACE_NAME
    seeded = chat.seed_from_world(world)
    chat.ANN = first
    return seeded


def keep_traces(apps, out, prefix, name=TRACE_NAME):
    """The apps' traces kept beside the screenshots of a failed run."""
    for app in apps:
        trace = os.path.join(app.home, name)
        if os.path.exists(trace):
            shutil.copy(trace, os.path.join(out, "%s_trace_%s.log" % (prefix, app.name)))

def seed():
    users = [ADA, BEN]
    first = time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(time.time() - 3600))
    channels = [(GENERAL, "general", True), (DESIGN, "design", False)]
    tables = {
        "orgs": [{"id": ORG_ID, "name": "Harbour", "offline_max_days": 30}],
        "org_features": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "projects/feature")), "org_id": ORG_ID,
                          "feature": "projects", "enabled_at": first}],
        "profiles": [{"id": u[2], "display_name": u[3]} for u in users],
        "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "projects/member/%d" % i)), "org_id": ORG_ID,
                         "user_id": u[2], "role": "owner" if i == 0 else "member", "status": "active"}
                        for i, u in enumerate(users)],
        "conversations": [{"id": c, "org_id": ORG_ID, "kind": "channel", "name": n, "visibility": "public",
                           "is_org_wide": wide} for c, n, wide in channels],
        "conversation_members": [{"conversation_id": c, "org_id": ORG_ID, "user_id": u[2],
                                  "role": "owner" if u is ADA else "member"} for c, _, _ in channels for u in users],
        "messages": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "projects/%s" % c)), "org_id": ORG_ID,
                      "conversation_id": c, "sender_id": ADA[2], "kind": "text", "body": "Welcome to #%s" % n,
                      "parent_id": None, "mention_ids": [], "reply_count": 0, "reply_user_ids": [],
                      "created_at": first} for c, n, _ in channels],
    }
    return {"anon_key": chat.ANON_KEY, "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
            "tables": tables}


chat.seed = seed


class Keys:
    """The newest keyed controls an app traced, by kind ("shell", "menu", "dialog", ...)."""

    def __init__(self, app):
        self.path = os.path.join(app.home, TRACE_NAME)
        self.file = None
        # Per kind: the lines read so far (ms, keys), and how far into the file that is.
        self._kinds, self._generation = {}, 0

    def lines(self, what):
        # A journey may point the reader at another trace (`path`) after making it.
        if self.file is None or self.file.path != self.path:
            self.file, self._kinds, self._generation = GrowingFile(self.path), {}, 0
        raw = self.file.lines()
        if self._generation != self.file.generation:
            self._kinds, self._generation = {}, self.file.generation
        read, out = self._kinds.get(what, (0, []))
        for line in raw[read:]:
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] == what:
                out.append((int(parts[0]), json.loads(parts[2])))
        self._kinds[what] = (len(raw), out)
        return list(out)

    def latest(self, what, since_ms=0):
        found = [keys for ms, keys in self.lines(what) if ms >= since_ms]
        return found[-1] if found else None


def centre(rect):
    return rect[0] + rect[2] // 2, rect[1] + rect[3] // 2


def select_tab(app, tab, patience=PATIENCE, every=10, keys=None):
    """Clicks the channel's `tab` where the strip was last traced, until a trace of the strip
    written after the first click has it selected. The strip is traced again while it is laid
    out anew (a channel opened, a card closed, the window resized), so a click that landed on a
    place it has left, or came while a loaded machine was still building the screen, is made
    again at the new place; one that took is not repeated before `every` s. `keys`: the trace
    the strip is read from, the app's own by default."""
    keys = keys or app.keys
    key = "channel-tab-" + tab
    since = chat.now_ms()
    clicked = [0.0]

    def selected():
        now = keys.latest("shell", since) or {}
        if (now.get(key) or [0] * 5)[4] is True:
            return True
        if time.time() - clicked[0] > every:
            shell = keys.latest("shell") or {}
            if key in shell:
                app.click(*centre(shell[key]))
                clicked[0] = time.time()
        return False

    try:
        wait_for(selected, patience, "the %s tab selected at %s" % (tab, app.name))
    except AssertionError as e:
        # A strip the app stopped tracing is off screen: the window went elsewhere.
        traced = keys.lines("shell")
        age = (chat.now_ms() - traced[-1][0]) / 1000 if traced else None
        raise AssertionError("%s (the strip as last traced, %s s ago: %s)" % (
            e, age, keys.latest("shell"))) from None


def tabs_of(app):
    shell = app.keys.latest("shell")
    if not shell or "channel-tabs" not in shell:
        return []
    return sorted(k[len("channel-tab-"):] for k in shell if k.startswith("channel-tab-")
                  and k not in ("channel-tab-shell", "channel-tab-body", "channel-tab-loading", "channel-tab-more",
                                "channel-tab-not-available") and not k.startswith("channel-tab-screen-"))


def open_channel(app, name, rail=None):
    """Clicks #`name` where the channel list shows it, read again and clicked again while no
    conversation is open after the click: a row the list moves as the click lands (a draft's
    line going, a row coming) leaves another screen open. `rail`: the place on the rail clicked
    for the list first, again while the list does not show the channel."""
    spot, clicked = [None], [False]

    def found():
        # Left of an open channel's own screen: its header names the channel too.
        body = (app.keys.latest("shell") or {}).get("channel-tab-body")
        spot[0] = app.word_at(name, (0, 40, min(520, body[0]) if body else 520, SIZE[1] - 40))
        return spot[0] is not None

    def click():
        if found():
            app.click(*spot[0])
            clicked[0] = True

    def opened():
        location = ((app.keys.latest("work-item-address") or {}).get("location") or [""] * 6)[5]
        return clicked[0] and CONVERSATION.match(location) and app.keys.latest("shell")

    click_until(app, rail, found, "#%s in the channel list of %s" % (name, app.name), PATIENCE)
    retrying(click, opened, "#%s open at %s" % (name, app.name), PATIENCE)


def menu_entry(app, key):
    """Opens the channel menu; the traced entry `key` ([x, y, w, h, enabled, text]). The button is
    clicked again only once no menu came of the last click for a while: then a menu still open
    (or one that opened untraced) is closed first, since it would take the click to close."""
    wait_for(lambda: "channel-menu" in (app.keys.latest("shell") or {}), 30, "the channel menu button at " + app.name)
    since, clicked = [0], [0.0]

    def opened():
        if since[0] and app.keys.latest("menu", since[0]):
            return True
        if time.time() - clicked[0] > 10:
            if since[0] and app.windows() - {app.main_window()}:
                app.escape()
            since[0] = chat.now_ms()
            app.click(*centre(app.keys.latest("shell")["channel-menu"]))
            clicked[0] = time.time()
        return False

    wait_for(opened, PATIENCE, "the channel menu at " + app.name)
    entries = app.keys.latest("menu", since[0])
    assert key in entries, "%s has no %s in its menu: %r" % (app.name, key, sorted(entries))
    return entries[key]


def peek_entry(app, key):
    """The entry as the menu shows it now; the menu is closed again."""
    entry = menu_entry(app, key)
    app.escape()
    return entry


def dialog_key(app, key, since, check=lambda r: True):
    wait_for(lambda: (app.keys.latest("dialog", since) or {}).get(key) and check(app.keys.latest("dialog", since)[key]),
             PATIENCE, "%s in the dialog at %s" % (key, app.name))
    return app.keys.latest("dialog", since)[key]


def connectivity(app, since=0):
    """The app's newest connection state ("online", "connecting", "offline") and what its strip
    shows ("hidden", "offline", "connecting", ...), from its projects trace; None before any."""
    keys = Keys(app).latest("connectivity", since)
    return (keys["connectivity-state"][5], keys["connectivity-bar"][5]) if keys else None


def strip_shown(app, since=0):
    """When the app's connectivity strip first showed since `since` (ms), or None."""
    return next((ms for ms, keys in Keys(app).lines("connectivity")
                 if ms >= since and keys["connectivity-bar"][4]), None)


def strip_gone(app, since=0):
    """When the app, online again, first hid its connectivity strip since `since` (ms), or None."""
    return next((ms for ms, keys in Keys(app).lines("connectivity")
                 if ms >= since and keys["connectivity-state"][5] == "online"
                 and not keys["connectivity-bar"][4]), None)


def cut_off(app, relay):
    """Cuts the app's connection and waits until the app has seen it go."""
    since = chat.now_ms()
    relay.cut()
    wait_for(lambda: (connectivity(app, since) or ("online",))[0] != "online", PATIENCE,
             "%s to see its connection go" % app.name)


# How long another member's open screen may take to follow a project change: it is told at
# once and pulls; generous, as a loaded machine runs several apps.
LIVE = 15


def timed(check, patience, what, since):
    """Waits for `check`; the milliseconds from `since` (a time.time()) to when it held."""
    wait_for(check, patience, what)
    return (time.time() - since) * 1000


def reconnect(relay, app):
    """Another member's app learns of a project change at its next pull; a connection that
    comes back brings one, once the app has seen it go."""
    cut_off(app, relay)
    relay.restore()


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PROJECTS_TRACE"] = TRACE_NAME
    os.environ["VANTERY_PAGES_TRACE"] = PAGES_TRACE
    home = tempfile.mkdtemp(prefix="vantery-projects-")
    chat.ANN = ADA
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "projects"
    try:
        relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ben_relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % ben_relay.port, out, home)
        apps.append(ben)
        for app in apps:
            app.keys = Keys(app)
            app.sign_in()
        for app in apps:
            open_channel(app, "design")
            wait_for(readable(app.display.settled), PATIENCE, "the channel to settle")
            app.shot("1_design")
        assert tabs_of(ada) == ["chat", "docs"], "#design starts with chat and docs: %r" % tabs_of(ada)

        # 1. Ada turns the project on: Software, Kanban, DES.
        turn_on = menu_entry(ada, "project-menu-turn-on")
        assert turn_on[4], "Turn on is enabled online"
        since = chat.now_ms()
        ada.click(*centre(turn_on))
        ada.click(*centre(dialog_key(ada, "enable-method-software_kanban", since)))
        wait_for(lambda: "template-preview-software_kanban" in (ada.keys.latest("dialog", since) or {}), 20,
                 "the Kanban preview")
        ada.shot("2_template")
        ada.click(*centre(dialog_key(ada, "enable-next", since)))
        field = dialog_key(ada, "project-key-field", since)
        typed = chat.now_ms()
        ada.click(*centre(field))
        ada.xdo("key", "ctrl+a")
        ada.type("des")
        wait_for(lambda: (ada.keys.latest("dialog", typed) or {}).get("project-key-field", [0] * 6)[5] == "DES", 30,
                 "the key DES in the field")
        nxt = dialog_key(ada, "enable-next", typed, lambda r: r[4] and
                         ada.keys.latest("dialog", typed)["project-key-field"][5] == "DES")
        ada.shot("3_key")
        ada.click(*centre(nxt))
        submit = dialog_key(ada, "enable-submit", since, lambda r: r[4])
        ada.shot("4_confirm")
        pressed = time.time()
        ada.click(*centre(submit))
        wait_for(lambda: "board" in tabs_of(ada), 30, "the project's tabs at Ada's")
        painted = [ms for ms, keys in ada.keys.lines("shell") if "channel-tab-board" in keys]
        print("from \"Turn on project\" to the tabs painted: %.0f ms" % (painted[0] - pressed * 1000))
        print("tabs at Ada's: %s" % ", ".join(tabs_of(ada)))
        ada.shot("5_on")

        # A channel's chat and its tabs are one page: Board and back to Chat keep it.
        def address(since):
            keys = ada.keys.latest("work-item-address", since) or {}
            return keys.get("location", [""] * 6)[5], keys.get("page", [""] * 6)[5]

        chat_page = address(0)[1]
        assert chat_page not in ("", "0"), "the chat's page is traced: %r" % (address(0),)
        for tab, arrived in (("board", lambda loc: loc.endswith("/board")),
                             ("chat", lambda loc: loc.startswith("/conversations/") and loc.count("/") == 2)):
            since = chat.now_ms()
            retrying(lambda t=tab: ada.click(*centre(ada.keys.latest("shell")["channel-tab-" + t])),
                     lambda a=arrived, s=since: a(address(s)[0]), "the %s tab at Ada's" % tab, 30)
            assert address(since)[1] == chat_page, "the %s tab kept the page: %r, %r" % (tab, address(since), chat_page)

        # 2. Ben's app shows them while he stays on #design's Chat: the organisation hears of the
        #    new project and his app pulls at once. He picks "Only mine", and his menu says so.
        seen = timed(lambda: "board" in tabs_of(ben), LIVE, "the project's tabs at Ben's", pressed)
        print("from \"Turn on project\" to the tabs at Ben's: %.0f ms" % seen)
        ben.shot("5_on")
        notify = menu_entry(ben, "project-notify-menu")
        assert "All activity" in notify[5], "a member without a setting reads All activity: %r" % notify[5]
        since = chat.now_ms()
        ben.click(*centre(notify))
        wait_for(lambda: ben.keys.latest("notify", since), 20, "the notification dialog at Ben's")
        ben.shot("6_notify")
        ben.click(*centre(ben.keys.latest("notify", since)["project-notify-mine"]))
        backend.sign_in(BEN)
        wait_for(lambda: any(r.get("notify") == "mine" for r in
                             backend.call("/rest/v1/project_user_settings?select=notify&user_id=eq." + BEN[2])),
                 20, "Ben's level at the backend")
        wait_for(lambda: "Only mine" in peek_entry(ben, "project-notify-menu")[5], 30, "Only mine in Ben's menu")

        # 3. Offline, Ada's "Turn off project…" needs a connection.
        ada.xdo("key", "Escape")
        relay.cut()
        wait_for(lambda: not peek_entry(ada, "project-menu-turn-off")[4], 60, "Turn off disabled while offline")
        entry = menu_entry(ada, "project-menu-turn-off")
        assert "Needs a connection" in entry[5], "the offline entry says so: %r" % entry[5]
        ada.shot("7_offline_menu")
        ada.xdo("key", "Escape")
        relay.restore()

        # 4. Online she turns it off; both strips lose the tabs; then back on.
        wait_for(lambda: peek_entry(ada, "project-menu-turn-off")[4], 90, "Turn off enabled once online")
        since = chat.now_ms()
        ada.click(*centre(menu_entry(ada, "project-menu-turn-off")))
        wait_for(lambda: (ada.keys.latest("turn-off", since) or {}).get("turn-off-confirm"), 20, "the turn-off dialog")
        ada.shot("8_turn_off")
        confirmed = time.time()
        ada.click(*centre(ada.keys.latest("turn-off", since)["turn-off-confirm"]))
        wait_for(lambda: tabs_of(ada) == ["chat", "docs"], 60, "the tabs gone at Ada's")
        # Ben is still on #design's Chat; his strip follows without a reconnect.
        timed(lambda: tabs_of(ben) == ["chat", "docs"], LIVE, "the tabs gone at Ben's", confirmed)
        for app in apps:
            app.shot("9_off")
        restore = menu_entry(ada, "project-menu-restore")
        restored = time.time()
        ada.click(*centre(restore))
        wait_for(lambda: "board" in tabs_of(ada), 60, "the tabs back at Ada's")
        timed(lambda: "board" in tabs_of(ben), LIVE, "the tabs back at Ben's", restored)
        for app in apps:
            app.shot("10_back_on")

        # 4b. The template's starter docs are the Docs tab's pages, and one opens with its
        #     template text: the reader holds the checklist the template wrote.
        pages = Keys(ada)
        pages.path = os.path.join(ada.home, PAGES_TRACE)
        select_tab(ada, "docs")

        def starter_row():
            tree = pages.latest("tree") or {}
            return next((r for k, r in tree.items() if k.startswith("page-row-") and r[5] == "Definition of done"), None)

        wait_for(starter_row, 60, "Definition of done in the Docs tab's tree")

        def body_shown():
            # The reader may have opened the page on its own when the tab came; any ready body of it counts.
            bodies = [keys["page-body"][5] for _, keys in pages.lines("page")
                      if keys.get("page-body", [0] * 5)[4] and "## Checklist" in keys["page-body"][5]]
            return bodies[-1] if bodies else None

        def open_row():
            row = starter_row()
            if row:
                ada.click(*centre(row))

        retrying(open_row, body_shown, "the starter doc's body in Ada's reader", 60)
        text = body_shown()
        assert "\n## Checklist\n" in text and "- [ ] The code is reviewed and merged" in text, \
            "the starter doc holds its template text: %r" % text
        print("starter doc in the reader: %d characters, %d checklist lines" % (len(text), text.count("- [ ]")))
        ada.shot("10b_starter_doc")
        select_tab(ada, "chat")

        # 5. In a window narrower than 760 the strip keeps its first tabs and puts the others
        #    under "More": its sheet lists them with their icons, and a row opens its tab.
        main = sorted(ada.windows())[0]  # no menu or dialog is open here
        ada.xdo("windowsize", main, 700, SIZE[1])
        wait_for(lambda: "channel-tab-more" in (ada.keys.latest("shell") or {}), 30, "More in Ada's narrow strip")
        # Clicked again where the strip is now while no sheet came: the connection bar above it
        # going after the relay came back moves the strip up as the click lands.
        since = chat.now_ms()
        retrying(lambda: ada.click(*centre(ada.keys.latest("shell")["channel-tab-more"])),
                 lambda: ada.keys.latest("more", since), "the More sheet at Ada's", 40)
        rows = {k: r for k, r in ada.keys.latest("more", since).items() if k.startswith("channel-tab-more-")}
        assert rows, "the sheet has rows: %r" % ada.keys.latest("more", since)
        ada.shot("11_more")
        key = sorted(rows)[0]
        tab = key[len("channel-tab-more-"):]
        picked = chat.now_ms()
        ada.click(*centre(rows[key]))

        def shows_tab():
            shell = ada.keys.latest("shell", picked) or {}
            own = shell.get("channel-tab-" + tab)
            more = shell.get("channel-tab-more")
            return bool((own and own[4]) or (more and more[4]))

        wait_for(shows_tab, 30, "the %s tab from More at Ada's" % tab)
        ada.shot("12_from_more")
        print("projects e2e: passed")
    except Exception:
        shoot_failed(apps)
        keep_traces(apps, out, "projects")
        keep_traces(apps, out, "projects_pages", PAGES_TRACE)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
