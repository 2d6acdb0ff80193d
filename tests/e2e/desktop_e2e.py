#!/usr/bin/env python3
"""Ada on the Linux desktop: the real `vantery` under Xvfb (with openbox as window manager) in a
private session bus where the desktop's services are a recording stand-in of their own
(test_programs/fake_desktop_services.cpp): a notification server, a tray watcher and a launcher
listener. Ben is a teammate who writes through the stand-in backend.

1. At start the updater reads the stand-in's feed: an older build and a newer one whose file
   has a flipped bit. Nothing is offered: the older is not newer, the newer fails its signature.
2. Ada signs in; the tray item registers (the first tooltip the panel reads is "Vantery: signed
   out"), its tooltip reads "Vantery".
   A double-click on the app's title bar does what the desktop's setting says (read from the
   desktop's settings portal): the window maximises and back; with "minimize" set, it goes
   to the taskbar (the app alone could only maximise); the tray brings it back.
   She copies an agent token (agent access she turned on from the web): the clipboard holds
   it with the password managers' hint and not in the X11 selection (xclip reads both as
   another program would); two minutes later, the last step before quitting, it is gone.
3. She closes her window: it goes to the tray. Ben sends her a direct message with markup in
   it: one notification, titled with Ben's name, the body escaped, with the "default" action
   labelled "Open", the app's icon and the desktop-entry hint; the tray says "Vantery: 1 unread"
   and the launcher shows 1.
4. The test clicks the notification (ActionInvoked): her window comes back on that
   conversation; reading it closes the notification; tooltip and launcher go back to none.
   Ben adds her to a channel: one notification; the work inbox entry it made counts in the
   tray ("Vantery: 1 unread").
   With her window in the tray, Ben writes again and she reads it on her phone: the
   notification closes and the tray goes back to the one entry, the window staying hidden.
   A notification's link opened from outside (a second start of `vantery` with it) brings the
   window back on the DM; a link of an organisation that is not hers lands on the conversations
   with "That conversation is not available.".
   Ben rings her: the call comes up in a window of its own, which the app counts among its
   windows with the focus in it; she declines and that window goes while the main one stays.
5. She closes the window; from the tray's status menu she turns on Do not disturb for an hour.
   The service refuses the first try (500): a notification in the app's voice says her status
   wasn't changed, and the tray does not show it on. The second try holds. Ben writes again: the
   message arrives (the tray counts it beside the inbox entry) and no notification shows.
6. The stand-in's feed now holds a newer, signed build: "Check for updates" in About downloads
   it, checks it and says so; the file is the one the feed signed. "Show in folder" shows that
   file selected in the file manager (FileManager1.ShowItems with its address).
7. She quits from the tray: the process ends within 3.5 s, with no failed quit step.
8. Started again, she leaves a draft in the DM and edits the team's page; Ben rings her and,
   while it rings and her edit is fresh, a termination signal ends the app: it exits cleanly
   with no failed quit step, and started again the draft and the page's edit are kept.
9. She adds to the draft and the page, and a termination signal comes while her machine stalls:
   the app is stopped from outside for 5 s as its quit begins. It exits cleanly, and started
   again the longer draft and the second edit are kept.

    desktop_e2e.py VANTERY STAND_IN_SERVER FAKE_DESKTOP_SERVICES UPDATE_KEY OUT_DIR
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calls_e2e as calls  # noqa: E402
import conversation_e2e as chat  # noqa: E402
from agent_access_e2e import clipboard, copy_token, in_view, on_screen, tick  # noqa: E402
import agents_e2e as agents  # noqa: E402
from conversation_e2e import App, Backend, read_toast, readable, shoot_failed, stop_all  # noqa: E402
from feedback_e2e import click_word_in  # noqa: E402
from settings_e2e import SETTINGS_SEARCH, words  # noqa: E402
from sign_in_e2e import SIZE, Budget, ended, retrying, wait_for  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
import pages_e2e as pages  # noqa: E402
from process_memory import app_pid  # noqa: E402

for program in ("openbox",):
    if shutil.which(program) is None:
        sys.exit("desktop_e2e.py: not installed: %s (openbox); scripts/install-deps.sh installs it" % program)

ADA = ("ada@example.test", "ada-desk-pass", "11111111-1111-4111-8111-111111111111", "Ada Byrne")
BEN = ("ben@example.test", "ben-desk-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
DM = "dddddddd-dddd-4ddd-8ddd-000000000001"
PATIENCE = 180
QUIT_LIMIT = 3.5
WINDOWS_TRACE = "windows-trace.log"
PAGES_TRACE = "pages-trace.log"
DRAFT = "Half a thought for Ben"
PAGE_EDIT = "Typed as the ring came"
DRAFT_MORE = ", and the rest"
PAGE_EDIT_STALLED = "Typed before the machine stalled"
# Longer than the quit's own limit (3.5 s) and the signal's (4 s): counted in wall time, both
# would end the quit as soon as the process ran again.
STALL = 5


def seed():
    now = time.time()
    stamp = lambda ago: time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(now - ago))  # noqa: E731
    users = [ADA, BEN]
    return {
        "anon_key": chat.ANON_KEY,
        "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
        "tables": {
            "orgs": [{"id": ORG_ID, "name": "Harbour", "offline_max_days": 30}],
            # Work is on: the work inbox (and its added-channel entries) reaches the device.
            "org_features": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "desk/projects")), "org_id": ORG_ID,
                              "feature": "projects", "enabled_at": stamp(86400)}],
            "profiles": [{"id": u[2], "display_name": u[3]} for u in users],
            "org_members": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "desk/member/%d" % i)), "org_id": ORG_ID,
                             "user_id": u[2], "role": "owner" if i == 0 else "member", "status": "active"}
                            for i, u in enumerate(users)],
            "conversations": [
                {"id": GENERAL, "org_id": ORG_ID, "kind": "channel", "name": "general", "visibility": "public",
                 "is_org_wide": True},
                {"id": DM, "org_id": ORG_ID, "kind": "dm", "name": None, "visibility": "private",
                 "is_org_wide": False}],
            "conversation_members": [{"conversation_id": c, "org_id": ORG_ID, "user_id": u[2], "role": "member"}
                                     for c in (GENERAL, DM) for u in users],
            "messages": [{"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "desk/hello")), "org_id": ORG_ID,
                          "conversation_id": GENERAL, "sender_id": BEN[2], "kind": "text",
                          "body": "Welcome aboard", "parent_id": None, "mention_ids": [], "reply_count": 0,
                          "reply_user_ids": [], "created_at": stamp(3600)}],
            "pages": [{"id": pages.HANDBOOK, "org_id": ORG_ID, "conversation_id": GENERAL, "parent_id": None,
                       "title": "Team handbook", "body": "# Team handbook\n\nHow we work at Harbour.", "position": 0,
                       "version": 1, "is_home": True, "created_by": ADA[2], "updated_by": ADA[2],
                       "updated_via_agent": None, "created_at": stamp(7200), "updated_at": stamp(7200)}],
            "conversation_user_state": [{"conversation_id": c, "org_id": ORG_ID, "user_id": ADA[2],
                                         "last_read_at": stamp(60), "notify_level": "all"} for c in (GENERAL, DM)],
        },
    }


class DesktopBackend(Backend):
    def __init__(self, server_bin, home):
        chat.seed = seed  # the backend writes the module's seed
        super().__init__(server_bin, home)

    def feed(self, key, items):
        request = urllib.request.Request(self.url + "/stand-in/updates", data=json.dumps(
            {"signing_key": key, "items": items}).encode(), headers={"apikey": self.service_key,
                                                                       "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            reply.read()

    def send_dm(self, body):
        self.sign_in(BEN)
        mid = str(uuid.uuid4())
        self.call("/rest/v1/rpc/send_message", {"p_conversation_id": DM, "p_id": mid, "p_body": body,
                                                "p_mentions": []})
        return mid


class Desktop:
    """The recording desktop services of Ada's bus: their log and their command file."""

    def __init__(self, home):
        self.log = os.path.join(home, "desktop.log")
        self.commands = os.path.join(home, "desktop.commands")
        open(self.commands, "w").close()

    def events(self, kind=None):
        if not os.path.exists(self.log):
            return []
        out = []
        with open(self.log) as f:
            for line in f:
                try:
                    e = json.loads(line)
                except ValueError:
                    continue
                if kind is None or e.get("event") == kind:
                    out.append(e)
        return out

    def command(self, line):
        with open(self.commands, "a") as f:
            f.write(line + "\n")

    def ask(self, line, kind):
        """Sends `line` and waits for the answer of `kind` it makes."""
        before = len(self.events(kind))
        self.command(line)
        wait_for(lambda: len(self.events(kind)) > before, PATIENCE, "the desktop to answer " + line)
        return self.events(kind)[-1]

    def tooltip(self):
        return self.ask("tooltip", "tooltip")["title"]

    def launcher(self):
        seen = self.events("launcher")
        return seen[-1] if seen else None


class DesktopApp(App):
    prefix = "desktop"

    def __init__(self, *args, desktop, services, feed_url, **kwargs):
        self.desktop, self.services, self.feed_url = desktop, services, feed_url
        super().__init__(*args, **kwargs)
        self.window_keys = Keys(self)
        self.window_keys.path = os.path.join(self.home, WINDOWS_TRACE)

    def launch(self):
        # The desktop's services and a window manager come first, as on a desktop; the feed
        # address is configured as the backend address is.
        self.env = dict(self.env, VANTERY_UPDATE_FEED_URL=self.feed_url)
        if getattr(self, "wm", None) is None or self.wm.poll() is not None:  # a start again keeps the one running
            self.wm = chat.start_window_manager(self.display)
        # The services end with the app, as the session would end them.
        script = ('printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0"; "$1" "$2" "$3" & services=$!; '
                  'while ! grep -q ready "$2" 2>/dev/null; do sleep 0.1; done; "$4"; rc=$?; kill $services; exit $rc')
        self.proc = subprocess.Popen([chat.KEYRING, "sh", "-c", script, self.bus_file, self.services,
                                      self.desktop.log, self.desktop.commands, self.vantery],
                                     env=self.env, stdout=self.log, stderr=self.log, start_new_session=True)

    def close_window(self):
        window = self.main_window()
        self.xdo("windowactivate", "--sync", window)
        self.xdo("key", "alt+F4")
        wait_for(lambda: not self.windows(), PATIENCE, "Ada's window to go to the tray")

    def stop(self):
        super().stop()
        if getattr(self, "wm", None):
            self.wm.kill()


def corner_of(app):
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", app.main_window()],
                              env=app.display.env(), capture_output=True, text=True).stdout
    return {k: int(v) for k, v in (line.split("=", 1) for line in geometry.split() if "=" in line) if v.isdigit()}


def window_state(app):
    """The window manager's view of the main window: its _NET_WM_STATE and WM_STATE."""
    return subprocess.run(["xprop", "-id", app.main_window(), "_NET_WM_STATE", "WM_STATE"], env=app.display.env(),
                          capture_output=True, text=True).stdout


def double_click_title_bar(app):
    """A double-click on the app's own title bar, right of its middle, where nothing else is."""
    corner = corner_of(app)
    app.xdo("mousemove", corner["X"] + corner["WIDTH"] - 60, corner["Y"] + 24, "click", "--repeat", "2", "--delay",
            "120", "1")


def settings_page(app, query, word, step):
    """Settings searched for `query`, the first result starting with `word` clicked."""
    app.xdo("key", "Escape")
    wait_for(readable(app.display.settled), PATIENCE, "the window to settle")
    app.xdo("key", "ctrl+comma")
    wait_for(readable(lambda: any(t.lower().startswith("preferences") for t, _, _ in
                                  words(app.display, app.shot(step + "_settings")))), PATIENCE, "the settings")
    corner = corner_of(app)
    app.click(corner["X"] + SETTINGS_SEARCH[0], corner["Y"] + SETTINGS_SEARCH[1])
    app.xdo("key", "ctrl+a")
    app.type(query)
    wait_for(readable(app.display.settled), PATIENCE, "the search results")
    click_word_in(app, step, word, (72, 110, 300, SIZE[1] - 160), PATIENCE)


def windows_state(app, since, holds):
    """Whether the newest record of the app's extra windows since `since` satisfies `holds`."""
    latest = app.window_keys.latest("windows", since)
    return latest is not None and holds(latest)


def moves_pointer(app):
    """Ada, back at her desk, moves the pointer over her window: the app reads only while
    someone is there, and a window raised by the desktop is not someone."""
    app.xdo("mousemove", "--window", app.main_window(), 300, 200)
    app.xdo("mousemove_relative", "1", "1")


def notifications_for(desktop, since):
    return [e for e in desktop.events("notify")[since:] if e.get("app") == "Vantery"]


def kept_by_app(app, note):
    """Whether the app has written down `note` (a notify event) as its own: only then does a run
    after a kill know its click. The id comes with the service's answer, which a loaded machine
    may give the app to read well after the service recorded the notification."""
    try:
        with open(os.path.join(app.home, "data", "Vantery", "Vantery", "notifications-shown.json")) as f:
            kept = json.load(f)
    except (OSError, ValueError):
        return False
    return any(one.get("id") == note["id"] for one in kept.get("shown", []))


def edit_handbook(app):
    """Opens the team's handbook from the rail and starts editing it; the editor's place."""
    # The pages' place on the rail (work is on, so below it), from the window's corner.
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", app.main_window()],
                              env=app.display.env(), capture_output=True, text=True).stdout
    corner = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    since = chat.now_ms()
    retrying(lambda: app.click(int(corner["X"]) + 36, int(corner["Y"]) + 303),
             lambda: app.keys.key("tree", "page-row-" + pages.HANDBOOK, since) is not None, "the pages tree",
             PATIENCE, every=10)
    retrying(lambda: app.click(*centre(app.keys.key("tree", "page-row-" + pages.HANDBOOK))),
             lambda: pages.page_text(app, "page-title", since) == "Team handbook", "the handbook shown", PATIENCE)
    return pages.start_editing(app)


def report_failure(apps, desktop, log_chars):
    """What a failed desktop journey leaves to read: screens, logs, the desktop's record."""
    shoot_failed(apps)
    for app in apps:
        print("---- %s log ----\n%s" % (app.name, app.log_tail(log_chars)))
        # The traces the journey waits on: what the app said its windows and call controls were.
        for trace in (WINDOWS_TRACE, calls.CALL_TRACE):
            try:
                with open(os.path.join(app.home, trace), errors="replace") as f:
                    print("---- %s %s ----\n%s" % (app.name, trace, "".join(f.readlines()[-40:])))
            except OSError:
                pass
    print("---- desktop services ----")
    for e in desktop.events():
        print(json.dumps(e))


def run():
    vantery, server_bin, services, key, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-desktop-")
    # Where the agent token dialog's controls are: the app's agents trace.
    os.environ["VANTERY_AGENTS_TRACE"] = agents.AGENTS_TRACE
    # Observing hooks: the app's extra windows and its call controls.
    os.environ["VANTERY_WINDOWS_TRACE"] = WINDOWS_TRACE
    os.environ["VANTERY_CALL_TRACE"] = calls.CALL_TRACE
    os.environ["VANTERY_PAGES_TRACE"] = PAGES_TRACE
    backend = DesktopBackend(server_bin, home)
    desktop = Desktop(home)
    apps = []
    try:
        # 1. The feed at start: nothing in it may be offered.
        backend.feed(key, [{"version": "0.0.5", "file": "vantery-0.0.5.tar", "bytes": "an older build"},
                           {"version": "0.3.0", "file": "vantery-0.3.0.tar", "bytes": "a tampered build",
                            "corrupt": True}])
        feed_url = backend.url + "/updates/linux/appcast.xml"
        ada = DesktopApp("ada", ADA, vantery, backend.url, out, home, desktop=desktop, services=services,
                         feed_url=feed_url)
        apps.append(ada)
        ada.calls = calls.CallKeys(ada)
        ada.display.dark = False  # the light look, for the OCR of the settings
        updates = os.path.join(ada.home, "cache", "Vantery", "Vantery", "updates")
        wait_for(ada.running(lambda: ada.said("The update's signature is not valid.")), PATIENCE,
                 "the tampered build to be refused")
        assert not os.path.exists(updates) or not os.listdir(updates), os.listdir(updates)
        assert backend.requests(0, "GET", "/updates/files/vantery-0.3.0.tar")
        assert not backend.requests(0, "GET", "/updates/files/vantery-0.0.5.tar"), "the older build was fetched"

        # 2. Signed in, the tray is there.
        ada.sign_in()
        wait_for(lambda: desktop.events("item"), PATIENCE, "the tray item to register")
        # What the panel read first, as the item registered: the signed-out state, never empty.
        wait_for(lambda: desktop.events("first-tooltip"), PATIENCE, "the item's first tooltip")
        assert desktop.events("first-tooltip")[0]["title"] == "Vantery: signed out", desktop.events("first-tooltip")
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the tray's tooltip")
        ada.shot("1_signed_in")
        ada.agents = Keys(ada)
        ada.agents.path = os.path.join(ada.home, agents.AGENTS_TRACE)

        # 2b. The title bar's double-click, as the desktop's setting says.
        retrying(lambda: double_click_title_bar(ada), lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in window_state(ada),
                 "a double-click to maximise the window", PATIENCE, every=15)
        ada.shot("1b_maximised")
        retrying(lambda: double_click_title_bar(ada), lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in window_state(ada),
                 "a second double-click to restore the window", PATIENCE, every=15)
        desktop.command("double-click minimize")
        retrying(lambda: double_click_title_bar(ada), lambda: "Iconic" in window_state(ada),
                 "a double-click to minimise the window, as the desktop now says", PATIENCE, every=15)
        assert "_NET_WM_STATE_MAXIMIZED_VERT" not in window_state(ada), window_state(ada)
        desktop.ask("click Open Vantery", "clicked")
        wait_for(lambda: "Iconic" not in window_state(ada), PATIENCE, "the tray to bring the window back")

        # 2c. A secret copied: an agent token (agent access turned on from the web).
        backend.sign_in(ADA)
        backend.call("/rest/v1/rpc/set_agent_access", {"p_org": ORG_ID, "p_enabled": True})
        since = chat.now_ms()
        settings_page(ada, "Agent tokens", "tokens", "1c_tokens")
        agents.press(ada, "access", "agent-token-create", since)
        ada.click(*centre(in_view(ada, "agent-token-name", since)))
        ada.type("Desk agent")
        tick(ada, "agent-scope-chat:read", since)
        ada.click(*centre(on_screen(ada, "agent-token-submit", since, enabled=True)))
        token, copied_at = copy_token(ada, since)
        ada.shot("1c_token_copied")
        ada.click(*centre(on_screen(ada, "agent-token-done", since, enabled=True)))
        wait_for(lambda: len(ada.windows()) == 1, PATIENCE, "the token dialog to close")
        ada.xdo("key", "Escape")

        # 3. To the tray, then Ben writes.
        ada.close_window()
        seen = len(desktop.events("notify"))
        mid = backend.send_dm("<b>Ben</b> & <a href=\"https://x.test\">you</a>, the pier at 5?")
        wait_for(ada.running(lambda: notifications_for(desktop, seen)), PATIENCE, "Ben's notification")
        note = notifications_for(desktop, seen)
        assert len(note) == 1, note
        note = note[0]
        print("notification:", json.dumps(note))
        assert note["summary"] == BEN[3] + " (member)", note
        assert note["body"] == "&lt;b&gt;Ben&lt;/b&gt; &amp; &lt;a href=\"https://x.test\"&gt;you&lt;/a&gt;, the pier at 5?", note
        assert note["actions"] == ["default", "Open"], note
        assert note["icon"] == "vantery" or os.path.exists(note["icon"]), note
        assert note["hints"].get("desktop-entry") == "vantery", note
        wait_for(lambda: desktop.tooltip() == "Vantery: 1 unread", PATIENCE, "the tray to count the message")
        wait_for(lambda: (desktop.launcher() or {}).get("count") == 1 and desktop.launcher().get("visible"),
                 PATIENCE, "the launcher count")

        # 4. The click opens the conversation; reading it takes the notification away.
        closed = len(desktop.events("close"))
        desktop.command("invoke %d" % note["id"])
        wait_for(lambda: ada.windows(), PATIENCE, "Ada's window to come back")
        wait_for(lambda: ada.trace.first("main", lambda line: "pier at 5" in line["body"]), PATIENCE,
                 "Ben's message on Ada's screen")
        moves_pointer(ada)
        ada.shot("2_opened_from_notification")
        wait_for(lambda: any(e["id"] == note["id"] for e in desktop.events("close")[closed:]), PATIENCE,
                 "the read message's notification to close")
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the tray to count nothing")
        wait_for(lambda: (desktop.launcher() or {}).get("count") == 0, PATIENCE, "the launcher count to go")

        # 4b. Ben adds Ada to a new channel while her window is in the tray: her work inbox's
        #     entry becomes one notification naming the channel and Ben.
        ada.close_window()
        seen = len(desktop.events("notify"))
        backend.sign_in(BEN)
        channel = backend.call("/rest/v1/rpc/create_channel", {"p_org_id": ORG_ID, "p_name": "pier",
                                                               "p_visibility": "private", "p_description": None,
                                                               "p_is_org_wide": False})
        backend.call("/rest/v1/rpc/add_channel_members", {"p_conversation_id": channel["id"],
                                                          "p_user_ids": [ADA[2]]})
        wait_for(ada.running(lambda: notifications_for(desktop, seen)), PATIENCE, "the added channel's notification")
        added = notifications_for(desktop, seen)
        print("channel notification:", json.dumps(added))
        assert len(added) == 1 and added[0]["summary"] == "# pier", added
        assert added[0]["body"] == BEN[3] + " (member) added you", added
        desktop.command("invoke %d" % added[0]["id"])
        wait_for(lambda: ada.windows(), PATIENCE, "Ada's window to come back for the channel")
        # The inbox entry of the added channel is unread: it counts.
        wait_for(lambda: desktop.tooltip() == "Vantery: 1 unread", PATIENCE, "the tray to count the inbox entry")

        # 4c. Read on another device: Ben writes while her window is in the tray, she reads it on
        #     her phone; the notification goes without the window coming back.
        ada.close_window()
        seen = len(desktop.events("notify"))
        later = backend.send_dm("Bring the ropes")
        wait_for(ada.running(lambda: notifications_for(desktop, seen)), PATIENCE, "the second DM's notification")
        second = notifications_for(desktop, seen)
        assert len(second) == 1 and second[0]["body"] == "Bring the ropes", second
        wait_for(lambda: desktop.tooltip() == "Vantery: 2 unread", PATIENCE, "the tray to count the DM")
        closed = len(desktop.events("close"))
        backend.sign_in(ADA)
        backend.call("/rest/v1/rpc/mark_read", {"p_conversation_id": DM, "p_message_id": later})
        wait_for(ada.running(lambda: any(e["id"] == second[0]["id"] for e in desktop.events("close")[closed:])),
                 PATIENCE, "the notification read on the phone to close")
        wait_for(lambda: desktop.tooltip() == "Vantery: 1 unread", PATIENCE, "the tray to drop the read DM")
        assert not ada.windows(), "the window came back"
        tray_open = desktop.ask("click Open Vantery", "clicked")
        wait_for(lambda: ada.windows(), PATIENCE, "the window from the tray")

        # 4d. Links from outside: the desktop's opener starts `vantery` with the link, and the
        #     running app takes it.
        ada.close_window()
        since = chat.now_ms()

        def open_link(link):
            subprocess.run([vantery, link], env=ada.env, timeout=60, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        open_link("vantery://%s/dm/%s" % (ORG_ID, DM))
        wait_for(lambda: ada.windows(), PATIENCE, "the window for the DM's link")
        wait_for(lambda: ada.trace.latest("main", lambda line: line["ms"] >= since and "Bring the ropes" in line["body"]),
                 PATIENCE, "the DM on Ada's screen from its link")
        ada.shot("2b_opened_from_link")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ada.main_window()],
                                  env=ada.display.env(), capture_output=True, text=True).stdout
        corner = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        open_link("vantery://%s/channel/%s" % ("99999999-9999-4999-8999-999999999999", GENERAL))
        read_toast(ada, "available", "the foreign link's word on Ada's screen",
                   origin=(int(corner["X"]), int(corner["Y"])))
        ada.shot("2c_foreign_link")
        ada.xdo("mousemove", int(corner["X"]) + 40, int(corner["Y"]) + int(corner["HEIGHT"]) - 40)

        # 4e. An extra window: Ben rings Ada and the call comes up in a window of its own beside
        #     the main one; the app counts it among its windows, with the keyboard focus in it.
        #     She declines: the window goes, the main window stays.
        since = chat.now_ms()
        backend.sign_in(BEN)
        ring = backend.call("/rest/v1/rpc/start_call", {"p_conversation_id": DM, "p_with_video": False})
        backend.sign_in(ADA)
        assert ring, "the stand-in did not start the ring"
        extra = {}

        def call_window_focused(state):
            if len(state["open"]) == 1 and state["focused"] == state["open"][0]["viewId"]:
                extra.update(state["open"][0])
                return True
            return False

        wait_for(ada.running(lambda: windows_state(ada, since, call_window_focused)), PATIENCE,
                 "the call's own window, focused, among Ada's windows")
        print("extra window:", json.dumps(extra))
        assert extra["title"].endswith("Call") and not extra["minimized"], extra
        wait_for(ada.running(lambda: calls.call_windows(ada)), PATIENCE, "the call window on Ada's screen")
        calls.control(ada, "call", "call-decline", since)
        wait_for(readable(ada.display.settled), PATIENCE, "the ring window to settle")
        ada.shot("2d_extra_window")
        calls.decline(ada, since)
        wait_for(ada.running(lambda: windows_state(ada, since, lambda state: not state["open"]) and
                             not calls.call_windows(ada)), PATIENCE, "the call window to close")
        assert ada.windows(), "the main window went with the call window"

        # 5. Do not disturb from the tray's status menu, her window in the tray. The service refuses
        # the first: she is told on the desktop, in the app's voice, and the tray keeps it off.
        ada.close_window()
        wait_for(lambda: "For 1 hour" in desktop.ask("menu", "menu")["labels"], PATIENCE, "the status menu")
        backend.fault(method="POST", path="/rest/v1/rpc/set_my_dnd", status=500, times=1000)
        seen = len(desktop.events("notify"))
        assert desktop.ask("click For 1 hour", "clicked")["label"] == "For 1 hour"
        wait_for(lambda: notifications_for(desktop, seen), PATIENCE, "the failed status to be told")
        told = notifications_for(desktop, seen)
        assert [(e["summary"], e["body"]) for e in told] == [
            ("Vantery notification", "Do not disturb wasn't changed. Check your connection and try again.")], told
        assert told[0]["hints"].get("desktop-entry") == "vantery", told
        labels = desktop.ask("menu", "menu")["labels"]
        assert not any(label.startswith("Do not disturb (on") for label in labels), labels
        assert not ada.windows(), "the failure brought the window back"
        backend.fault(clear=True)
        assert desktop.ask("click For 1 hour", "clicked")["label"] == "For 1 hour"
        wait_for(lambda: any(label.startswith("Do not disturb (on until") for label in desktop.ask("menu", "menu")["labels"]),
                 PATIENCE, "Do not disturb to be on")
        seen = len(desktop.events("notify"))
        since = chat.now_ms()
        quiet = backend.send_dm("Are you there?")
        wait_for(lambda: desktop.tooltip() == "Vantery: 2 unread", PATIENCE, "the silent message to arrive")
        # The app read the message for its notification (and decided): nothing was shown.
        wait_for(lambda: backend.requests(since, "GET", "/rest/v1/org_member_profiles"), PATIENCE,
                 "the message's context to be read")
        desktop.tooltip()  # one more round through the app's event loop
        assert not notifications_for(desktop, seen), notifications_for(desktop, seen)
        assert quiet

        # 6. A newer signed build, checked for from About.
        backend.feed(key, [{"version": "0.2.0", "file": "vantery-0.2.0.tar", "bytes": "the newer build"}])
        tray_open = desktop.ask("click Open Vantery", "clicked")
        assert tray_open["label"] == "Open Vantery"
        wait_for(lambda: ada.windows(), PATIENCE, "the window from the tray's open item")
        ada.xdo("windowactivate", "--sync", ada.main_window())

        ada.xdo("key", "ctrl+comma")
        wait_for(readable(lambda: any(t.lower().startswith("preferences") for t, _, _ in
                                      words(ada.display, ada.shot("3_settings")))), PATIENCE, "the settings")
        # The settings' search field, where settings_e2e finds it, from the window's corner.
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ada.main_window()],
                                  env=ada.display.env(), capture_output=True, text=True).stdout
        corner = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        ada.click(int(corner["X"]) + SETTINGS_SEARCH[0], int(corner["Y"]) + SETTINGS_SEARCH[1])
        ada.type("About")
        wait_for(readable(ada.display.settled), PATIENCE, "the search results")
        click_word_in(ada, "4_search", "about", (72, 110, 300, SIZE[1] - 160), PATIENCE)
        wait_for(readable(ada.display.settled), PATIENCE, "the About page")
        target = os.path.join(updates, "vantery-0.2.0.tar")
        page = (380, 60, SIZE[0] - 400, SIZE[1] - 80)
        retrying(lambda: click_word_in(ada, "5_about", "check", page, PATIENCE),
                 lambda: os.path.exists(target), "the newer build to download", PATIENCE, every=20)
        with open(target, "rb") as f:
            assert f.read() == b"the newer build"
        wait_for(readable(lambda: any(t.lower().startswith("downloaded") for t, _, _ in
                                      words(ada.display, ada.shot("6_downloaded")))), PATIENCE,
                 "the About page to say the build is downloaded")
        # The file manager shows the verified file, selected.
        address = "file://" + urllib.parse.quote(os.path.realpath(target))
        retrying(lambda: click_word_in(ada, "6b_show_in_folder", "show", page, PATIENCE),
                 lambda: any(e["uris"] == [address] for e in desktop.events("show-items")),
                 "the file manager to show the download", PATIENCE, every=20)

        # The copied token left the clipboard two minutes after the copy, not before.
        wait_for(lambda: token not in clipboard(ada, "clipboard"), 240, "the token to leave the clipboard")
        kept = time.monotonic() - copied_at
        print("the copied token left the clipboard %.0f s after the copy" % kept)
        assert kept > 110, kept

        # 7. Quit from the tray.
        quit_at, mark = time.time(), ada.log_mark()
        desktop.command("click Quit Vantery")
        ended(ada.proc, "the app to quit from the tray")
        took = time.time() - quit_at
        # A figure (the app's own budget is QUIT_LIMIT), not a check: the wait is the hang guard.
        print("quit from the tray took %.2f s (the app's budget %.1f s)" % (took, QUIT_LIMIT))
        failed = [line for line in ada.log_lines()[mark:] if "desktop: quit:" in line or "preparing to quit failed" in line]
        assert not failed, failed

        # 8. Started again, Ada leaves a draft in her DM with Ben and opens the handbook to edit;
        #    Ben rings her, she types into the page, and a termination signal ends the app while
        #    it rings: it ends cleanly, and started again the draft and the edit are there.
        # Her desktop keeps its keyring from here on, as a session does between two starts of
        # the app (the run so far had one of its own); the desktop's services start afresh.
        ada.env = dict(ada.env, VANTERY_KEEP_KEYRING=os.path.join(home, "ada-keyring"))
        open(desktop.commands, "w").close()
        ada.launch()
        ada.sign_in()
        calls.open_dm_with(ada, "Ben")
        ada.focus_composer()
        ada.type(DRAFT)
        wait_for(lambda: ada.composer()["text"] == DRAFT, PATIENCE, "the draft in Ada's composer")
        ada.keys = pages.Keys(ada, PAGES_TRACE)
        editor = edit_handbook(ada)
        since = chat.now_ms()
        backend.sign_in(BEN)
        ring = backend.call("/rest/v1/rpc/start_call", {"p_conversation_id": DM, "p_with_video": False})
        backend.sign_in(ADA)
        assert ring, "the stand-in did not start the ring"
        calls.control(ada, "call", "call-decline", since)
        ada.xdo("windowactivate", "--sync", ada.main_window())
        ada.click(*centre(editor))
        ada.xdo("key", "ctrl+End")
        ada.type(" " + PAGE_EDIT)
        wait_for(lambda: PAGE_EDIT in (pages.page_text(ada, "page-editor") or ""), PATIENCE, "the edit in the editor")
        assert calls.call_windows(ada), "the ring ended before the signal"
        ada.shot("7_rung_editing")
        mark = ada.log_mark()
        os.kill(app_pid(ada), signal.SIGTERM)
        code = ended(ada.proc, "the app to end at the signal while rung")
        failed = [line for line in ada.log_lines()[mark:] if "desktop: quit:" in line or "preparing to quit failed" in line]
        assert code == 0 and not failed, "the app ended with %r after the signal while rung: %s" % (code, failed)
        # The composer read after the start is this run's, not the last words of the one before.
        os.remove(ada.trace.path)
        open(desktop.commands, "w").close()
        ada.launch()
        wait_for(ada.running(readable(lambda: chat.shell_shown(ada.display))), PATIENCE, "the shell after the signal")

        def page_body():
            rows = backend.call("/rest/v1/pages?select=body&id=eq." + pages.HANDBOOK) or []
            return rows[0]["body"] if rows else ""

        wait_for(ada.running(lambda: PAGE_EDIT in page_body()), PATIENCE, "the page's edit kept (%r)" % page_body())
        calls.open_dm_with(ada, "Ben")
        # The DM's composer writes its line a moment after the DM opens, on a slow machine well after.
        wait_for(ada.running(lambda: (ada.trace.field("main") or {}).get("text") == DRAFT), PATIENCE,
                 "the draft kept in the DM")
        ada.shot("8_kept_after_signal")

        # 9. Her machine stalls as she quits: she adds to the draft and to the page, a termination
        #    signal comes, and the app is stopped from outside for STALL s right as its quit
        #    begins (as a swapping machine stops it). The quit's limits count the time it ran:
        #    it ends cleanly, and started again the draft and the edit are there.
        ada.focus_composer()
        ada.xdo("key", "ctrl+End")
        ada.type(DRAFT_MORE)
        wait_for(lambda: ada.composer()["text"] == DRAFT + DRAFT_MORE, PATIENCE, "the longer draft in the composer")
        ada.keys = pages.Keys(ada, PAGES_TRACE)
        editor = edit_handbook(ada)
        ada.click(*centre(editor))
        ada.xdo("key", "ctrl+End")
        ada.type(" " + PAGE_EDIT_STALLED)
        wait_for(lambda: PAGE_EDIT_STALLED in (pages.page_text(ada, "page-editor") or ""), PATIENCE,
                 "the second edit in the editor")
        mark, pid = ada.log_mark(), app_pid(ada)
        os.kill(pid, signal.SIGTERM)
        # Watched closely: the quit takes well under a second when nothing holds it.
        budget = Budget(PATIENCE)
        while not ada.said("desktop: quitting", since=mark):
            assert not budget.over() and ada.proc.poll() is None, "the quit did not begin"
        os.kill(pid, signal.SIGSTOP)
        time.sleep(STALL)  # the stall itself: the process is stopped, there is nothing to wait on
        os.kill(pid, signal.SIGCONT)
        code = ended(ada.proc, "the app to end after the stall in its quit")
        cut = [line for line in ada.log_lines()[mark:] if "desktop: quit:" in line or "took too long" in line
               or "preparing to quit failed" in line]
        print("after a %.0f s stall in the quit: exit %r, cut: %s" % (STALL, code, cut or "nothing"))
        assert code == 0, "the app ended with %r after a stall in its quit: %s" % (code, cut)
        os.remove(ada.trace.path)
        open(desktop.commands, "w").close()
        ada.launch()
        wait_for(ada.running(readable(lambda: chat.shell_shown(ada.display))), PATIENCE, "the shell after the stall")
        wait_for(ada.running(lambda: PAGE_EDIT_STALLED in page_body()), PATIENCE,
                 "the edit made before the stalled quit kept (%r)" % page_body())
        calls.open_dm_with(ada, "Ben")
        wait_for(ada.running(lambda: (ada.trace.field("main") or {}).get("text") == DRAFT + DRAFT_MORE), PATIENCE,
                 "the draft made before the stalled quit kept")
        ada.shot("9_kept_after_stall")
        print("desktop_e2e: all steps passed")
    except BaseException:
        report_failure(apps, desktop, 6000)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
