#!/usr/bin/env python3
"""Ada's desktop at sign-in, and coming back to her app: the real `vantery` under Xvfb (openbox)
in a private session bus whose desktop services are the recording stand-in
(test_programs/fake_desktop_services.cpp), started here once for the whole session, so that the
app can end and start again while the notification server keeps what it shows. The panel (the
tray watcher) comes only after the app, as at a login. Ada chose "Sender only" for previews on
another device (`push_preview` = sender on the server). Ben writes through the stand-in backend.

1. `vantery --background` before any tray host: with nowhere to come back from, the window
   shows, with the app's icon. The panel comes: the tray item registers then, and the window
   closes to it from then on.
2. Signed in, the tray's availability entries are radio items.
3. She has the DM on screen and looks at another program; Ben writes: the notification names
   him and says "Sent you a message" only (her preview setting), with the app's icon and a
   labelled click action; the tray counts it. She clicks her window: the message is read, the
   notification goes, the tray counts nothing.
   The same from the tray: her window in the tray, Ben writes, "Open Vantery" brings the DM
   back and reads it. And starting `vantery` again does the same.
4. The window is moved, goes to the tray and comes back where it was.
5. The notification server goes away: Ben's message in the DM she has on screen shows no
   banner, even while she looks at another program; his next one shows as a banner in her
   window (she is in #general), which goes by itself; the server comes back.
6. She maximises her window, Ben writes 150 messages while it is in the tray, the notification
   server stops answering at all and her logout tells the app to end: the quit ends within
   seconds, its closes sent to the server all the same. Started again as soon as that quit
   begins, the app comes back once the quitting one has ended, its window maximised.
7. Ben writes while her window is in the tray and the app is killed: the notification stays.
   Started again (hidden, the tray is there now), a click on another program's notification
   does nothing; a click on that old notification brings her window back on the DM.
8. Killed with a notification open, and a new desktop session starts (a new bus; the keyring kept
   on disk), whose notification server takes the last one's connection name and numbers from 1, another program's notes taking the ids up
   to the one the app kept: a read on her phone closes none of them.

    desktop_return_e2e.py VANTERY STAND_IN_SERVER FAKE_DESKTOP_SERVICES OUT_DIR
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
from conversation_e2e import read_toast, readable, stop_group  # noqa: E402
from desktop_e2e import (ADA, BEN, DM, GENERAL, ORG_ID, PATIENCE, Desktop, DesktopBackend, corner_of,  # noqa: E402
                         double_click_title_bar, kept_by_app, moves_pointer, notifications_for, report_failure,
                         window_state)
import desktop_e2e  # noqa: E402
from settings_e2e import words  # noqa: E402
from sign_in_e2e import ended, retrying, wait_for  # noqa: E402

for program in ("openbox", "xmessage", "xprop"):
    if shutil.which(program) is None:
        sys.exit("desktop_return_e2e.py: not installed: %s; scripts/install-deps.sh installs it" % program)


BASE_SEED = desktop_e2e.seed
# The notifications open at the quit, and how long it may take with a server that never answers:
# a close waited for each, however briefly, would hold it far longer.
CROWD = 150
QUIT_LIMIT = 10


def seed():
    data = BASE_SEED()
    # "Sender only", chosen on another device.
    data["tables"]["user_settings"] = [{"user_id": ADA[2], "push_preview": "sender"}]
    return data


class Session:
    """Ada's session bus with the desktop's services, outliving every start of the app. The
    services connect first, as a desktop's own do at a login, so each new session's server takes
    the same connection name; the keyring (kept on disk, as a desktop keeps it: the next session
    opens the same keys) comes after them, and the bus is handed out once it is there."""

    SCRIPT = r'''
"$1" "$2" "$3" --late-tray &
services=$!
until grep -q "\"pid\":$services}" "$2" 2>/dev/null; do
  kill -0 "$services" 2>/dev/null || exit 1
  sleep 0.05
done
VANTERY_TEST_KEYRING_DIR="$4" "$5" true || exit 1
printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0"
wait "$services"
'''

    def __init__(self, home, services, desktop, log):
        self.bus_file = os.path.join(home, "session-bus")
        keyring = os.path.join(home, "keyring")
        os.makedirs(keyring, mode=0o700, exist_ok=True)
        # No display for the keyring: a locked one fails at once rather than prompting.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["VANTERY_KEEP_KEYRING"] = keyring
        config = chat.test_bus(os.path.join(home, "session-bus-config"))
        self.proc = subprocess.Popen(["dbus-run-session", "--config-file=" + config, "--", "sh", "-c", self.SCRIPT,
                                      self.bus_file, services,
                                      desktop.log, desktop.commands, keyring, chat.KEYRING],
                                     env=env, stdout=log, stderr=log, start_new_session=True)
        wait_for(lambda: os.path.exists(self.bus_file) and os.path.getsize(self.bus_file) > 0, PATIENCE,
                 "the session bus")
        wait_for(lambda: desktop.events("ready"), PATIENCE, "the desktop's services")
        with open(self.bus_file) as f:
            self.address = f.read().strip()
        self.services = desktop.events("ready")[-1]

    def stop(self):
        stop_group(self.proc)


class ReturningApp(chat.App):
    prefix = "return"

    def __init__(self, *args, session, args_for_start=(), **kwargs):
        self.session, self.args_for_start = session, list(args_for_start)
        self.wm = None
        super().__init__(*args, **kwargs)

    def launch(self):
        if self.wm is None:
            self.wm = chat.start_window_manager(self.display)
        self.env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=self.session.address)
        with open(self.bus_file, "w") as f:
            f.write(self.session.address)
        self.proc = subprocess.Popen([self.vantery] + self.args_for_start, env=self.env, stdout=self.log,
                                     stderr=self.log, start_new_session=True)

    def start_again(self, *args):
        """The app, ended, started again with `args`: a new process on the same desktop."""
        self.main = None
        self.args_for_start = list(args)
        self.launch()

    def second_start(self, *args):
        """`vantery` started while the app runs: it hands over to the running one and ends."""
        subprocess.run([self.vantery] + list(args), env=self.env, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close_window(self):
        window = self.main_window()
        self.xdo("windowactivate", "--sync", window)
        self.xdo("key", "alt+F4")
        wait_for(self.running(lambda: not self.windows()), PATIENCE, "Ada's window to go to the tray")

    def geometry(self):
        corner = corner_of(self)
        return corner["X"], corner["Y"], corner["WIDTH"], corner["HEIGHT"]

    def stop(self):
        stop_group(self.proc)
        if self.wm:
            self.wm.kill()
        self.display.stop()
        self.check_named_and_kept()


def window_icon(app):
    return subprocess.run(["xprop", "-id", app.main_window(), "_NET_WM_ICON"], env=app.display.env(),
                          capture_output=True, text=True).stdout


def read_on_return(ada, desktop, backend, body, come_back, what):
    """Ben writes `body` while Ada is away from her DM; `come_back` brings her back: the message
    is read (the tray counts nothing) and its notification goes. The notification."""
    seen = len(desktop.events("notify"))
    closed = len(desktop.events("close"))
    backend.send_dm(body)
    wait_for(ada.running(lambda: notifications_for(desktop, seen)), PATIENCE, "Ben's notification (%s)" % what)
    note = notifications_for(desktop, seen)[-1]
    wait_for(lambda: desktop.tooltip() == "Vantery: 1 unread", PATIENCE, "the tray to count it (%s)" % what)
    come_back()
    wait_for(lambda: ada.windows(), PATIENCE, "Ada's window (%s)" % what)
    wait_for(lambda: ada.trace.latest("main", lambda line: body in line["body"]), PATIENCE,
             "Ben's message on Ada's screen (%s)" % what)
    moves_pointer(ada)
    wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the message to be read (%s)" % what)
    wait_for(lambda: any(e["id"] == note["id"] for e in desktop.events("close")[closed:]), PATIENCE,
             "its notification to close (%s)" % what)
    return note


def another_program(ada):
    """Another program's window in front of Ada's, which stays shown; its process."""
    other = subprocess.Popen(["xmessage", "-geometry", "+40+40", "Another program"], env=ada.display.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: ada.window_named("xmessage"), PATIENCE, "the other program's window")
    ada.xdo("windowactivate", "--sync", ada.window_named("xmessage"))
    return other


def banner_read(ada, step):
    """Whether the window's banner (a dark card over the light page) says Ben sent a message."""
    ada.display.dark = True
    try:
        seen = " ".join(t.lower() for t, _, _ in words(ada.display, ada.shot(step)))
        return "sent" in seen and "message" in seen
    finally:
        ada.display.dark = False


def open_session(server_bin, services, out, prefix, seed_of):
    """A home, the stand-in backend seeded by `seed_of`, and the desktop's services on a session
    bus of their own (the panel late): (home, backend, desktop, session)."""
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-%s-" % prefix)
    desktop_e2e.seed = seed_of
    backend = DesktopBackend(server_bin, home)
    desktop = Desktop(home)
    session_log = open(os.path.join(out, prefix + "_session.log"), "w")
    return home, backend, desktop, Session(home, services, desktop, session_log)


def new_session(home, services, desktop, out):
    """A new desktop session after the last one ended: a new bus, the desktop's services anew."""
    ready = len(desktop.events("ready"))
    os.remove(os.path.join(home, "session-bus"))
    open(desktop.commands, "w").close()  # the new services read their commands from the start
    log = open(os.path.join(out, "return_session_%d.log" % ready), "w")
    session = Session(home, services, desktop, log)
    wait_for(lambda: len(desktop.events("ready")) > ready, PATIENCE, "the new session's services")
    return session


def shut_down(apps, session, backend, home):
    for app in apps:
        app.stop()
    session.stop()
    backend.stop()
    shutil.rmtree(home, ignore_errors=True)


def run():
    vantery, server_bin, services, out = sys.argv[1:5]
    home, backend, desktop, session = open_session(server_bin, services, out, "return", seed)
    apps = []
    try:
        # 1. Started for the background before the panel: the window shows all the same.
        ada = ReturningApp("ada", ADA, vantery, backend.url, out, home, session=session,
                           args_for_start=["--background"])
        apps.append(ada)
        ada.display.dark = False
        wait_for(ada.running(lambda: ada.windows()), PATIENCE, "the window, with no tray to start hidden in")
        wait_for(lambda: ada.said("no tray to start hidden in"), PATIENCE, "the start to say so")
        assert not desktop.events("item"), desktop.events("item")
        wait_for(lambda: "_NET_WM_ICON(CARDINAL)" in window_icon(ada), PATIENCE, "the window's icon")
        ada.shot("1_background_without_tray")
        desktop.command("tray-host")
        wait_for(ada.running(lambda: desktop.events("item")), PATIENCE, "the tray item once the panel is there")
        wait_for(lambda: desktop.events("first-tooltip"), PATIENCE, "the item's first tooltip")
        assert desktop.events("first-tooltip")[0]["title"] == "Vantery: signed out", desktop.events("first-tooltip")

        # 2. Signed in: availability is one choice among radio items.
        ada.sign_in()
        wait_for(lambda: desktop.tooltip() == "Vantery", PATIENCE, "the tray's tooltip")
        wait_for(lambda: "Busy" in desktop.ask("menu", "menu")["labels"], PATIENCE, "the status menu")
        toggles = desktop.ask("menu", "menu")["toggles"]
        print("menu toggles:", json.dumps(toggles))
        for label in ("Automatic", "Active", "Busy", "Away"):
            assert toggles.get(label, {}).get("type") == "radio", (label, toggles)

        # 3. The DM on screen, Ada in another program; Ben writes; she clicks her window.
        ada.second_start("vantery://%s/dm/%s" % (ORG_ID, DM))
        wait_for(lambda: ada.windows(), PATIENCE, "the window for the DM's link")
        wait_for(readable(ada.display.settled), PATIENCE, "the DM to settle")
        other = another_program(ada)
        try:

            def click_back():
                ada.xdo("windowactivate", "--sync", ada.main_window())

            note = read_on_return(ada, desktop, backend, "Pier at six", click_back, "her window clicked")
        finally:
            other.kill()
        print("notification:", json.dumps(note))
        assert note["summary"] == BEN[3] + " (member)", note
        assert note["body"] == "Sent you a message", note
        assert note["actions"] == ["default", "Open"], note
        icon = note["icon"]
        assert icon == "vantery" or (os.path.isabs(icon) and os.path.exists(icon)), note

        ada.close_window()
        assert ada.proc.poll() is None, "closing the window quit the app"
        read_on_return(ada, desktop, backend, "Ropes are ready",
                       lambda: desktop.ask("click Open Vantery", "clicked"), "Open Vantery")
        ada.close_window()
        read_on_return(ada, desktop, backend, "Boat is in", lambda: ada.second_start(), "vantery started again")

        # 4. Moved, to the tray and back: where it was.
        ada.xdo("windowmove", "--sync", ada.main_window(), 150, 90)
        wait_for(lambda: ada.geometry()[:2] != (0, 0) and abs(ada.geometry()[0] - 150) <= 40, PATIENCE,
                 "the window to move")
        placed = ada.geometry()
        ada.close_window()
        desktop.ask("click Open Vantery", "clicked")
        wait_for(lambda: ada.windows(), PATIENCE, "the window back from the tray")
        wait_for(lambda: ada.geometry() == placed, PATIENCE, "the window where it was (%s, now %s)" %
                 (placed, ada.geometry()))

        # 5. No notification server: what her window has in front gets no banner, even while she
        #    looks at another program; the banner in her window says the rest, and goes by itself.
        assert desktop.ask("notifications off", "notifications")["done"]
        ada.second_start("vantery://%s/dm/%s" % (ORG_ID, DM))
        wait_for(lambda: ada.windows(), PATIENCE, "the window for the DM's link")
        wait_for(readable(ada.display.settled), PATIENCE, "the DM to settle")
        other = another_program(ada)
        try:
            asked = chat.now_ms()
            mid = backend.send_dm("Still on the pier")
            wait_for(lambda: ada.trace.latest("main", lambda line: "Still on the pier" in line["body"]), PATIENCE,
                     "Ben's message in the DM on Ada's screen")
            # The notifier reads the message before it decides; once it has, the screen settles.
            wait_for(lambda: any(mid in path for _, _, path in backend.requests(asked, "GET")), PATIENCE,
                     "the notifier's read of Ben's message")
            wait_for(readable(ada.display.settled), PATIENCE, "the DM to settle after Ben's message")
            assert not banner_read(ada, "2_no_banner_in_front"), "a banner for the conversation on screen"
        finally:
            other.kill()
        assert desktop.ask("notifications on", "notifications")["done"]
        # #general as it is painted now: the trace holds its lines from the sign-in too.
        asked = chat.now_ms()
        ada.second_start("vantery://%s/channel/%s" % (ORG_ID, GENERAL))
        wait_for(lambda: ada.trace.latest("main", lambda line: line["ms"] >= asked and "Welcome aboard" in line["body"]),
                 PATIENCE, "#general on Ada's screen")
        assert desktop.ask("notifications off", "notifications")["done"]
        x, y, _, _ = ada.geometry()
        seen = len(desktop.events("notify"))
        backend.send_dm("Anyone on the pier?")
        # Each look moves the pointer onto the banner, which holds it open while a slow machine
        # reads; one that comes under a resting pointer is not held.
        read_toast(ada, "sent", "the banner for Ben's message", origin=(x, y))
        ada.shot("2_banner")
        assert not notifications_for(desktop, seen), notifications_for(desktop, seen)
        ada.xdo("mousemove", x + 40, y + 40)
        wait_for(readable(lambda: not banner_read(ada, "2_banner_gone")), PATIENCE, "the banner to go by itself")
        assert desktop.ask("notifications on", "notifications")["done"]

        # 6. Maximised, a crowd of notifications left in the tray, a server that stops answering
        #    at all, and a logout's termination signal: the quit waits on none of the closes.
        retrying(lambda: double_click_title_bar(ada), lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in window_state(ada),
                 "a double-click to maximise the window", PATIENCE, every=15)
        ada.close_window()
        seen = len(desktop.events("notify"))
        backend.sign_in(BEN)
        for i in range(CROWD):
            backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": DM, "p_id": str(uuid.uuid4()),
                                                    "p_body": "Left for later %d" % i, "p_mentions": []})
        wait_for(ada.running(lambda: len(notifications_for(desktop, seen)) >= CROWD), PATIENCE,
                 "the notifications left in the tray")
        left = notifications_for(desktop, seen)
        wait_for(ada.running(lambda: all(kept_by_app(ada, note) for note in left)), PATIENCE,
                 "the app to have each notification's id")
        closed = len(desktop.events("close"))
        mark = ada.log_mark()
        ending = ada.proc
        os.kill(session.services["pid"], signal.SIGSTOP)
        try:
            asked = time.monotonic()
            ending.send_signal(signal.SIGTERM)
            # Started again as the quit's steps begin: the start is not handed to the ending app,
            # it waits for it and runs.
            wait_for(lambda: ada.said("desktop: quitting", since=mark), PATIENCE, "the quit's steps to begin")
            # This run's timeline from here: the trace keeps the lines of the run before the quit.
            restarted = chat.now_ms()
            ada.start_again()
            # A figure: whether this run saw the start meet the quit, as it means to.
            met = ending.poll() is None
            try:
                ending.wait(timeout=QUIT_LIMIT)
            except subprocess.TimeoutExpired:
                stop_group(ending)
                raise AssertionError("the quit waited on the notification server that does not answer (%d open)"
                                     % len(left))
            print("quit with %d notifications open and the server not answering: %.1f s; started again %s it ended"
                  % (len(left), time.monotonic() - asked, "before" if met else "after"))
        finally:
            os.kill(session.services["pid"], signal.SIGCONT)
        # The closes were sent, and reach the server once it answers again.
        wait_for(lambda: {e["id"] for e in left} <= {e["id"] for e in desktop.events("close")[closed:]}, PATIENCE,
                 "the quit's closes of its notifications")
        wait_for(ada.running(lambda: ada.windows()), PATIENCE, "the window of the start made during the quit")
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in window_state(ada), PATIENCE,
                 "the window maximised as it was")
        ada.shot("3_maximised_again")

        # 7. A notification of a run that was killed still opens its conversation.
        ada.second_start("vantery://%s/channel/%s" % (ORG_ID, GENERAL))
        wait_for(lambda: ada.trace.latest("main", lambda line: line["ms"] >= restarted and "Welcome aboard" in line["body"]),
                 PATIENCE, "#general on Ada's screen again")
        # Notifications come from the realtime feed: Ben writes once this run has connected to it.
        wait_for(lambda: backend.requests(restarted, "GET", "/realtime/v1/websocket"), PATIENCE,
                 "the restarted run's realtime connection")
        ada.close_window()
        seen = len(desktop.events("notify"))
        backend.send_dm("Before the crash")
        wait_for(ada.running(lambda: notifications_for(desktop, seen)), PATIENCE, "the notification before the kill")
        stale = notifications_for(desktop, seen)[-1]
        assert stale["body"] == "Sent you a message", stale  # the preview setting after a restart too
        # The kill comes once the app has the id, as it would for a user: killed before the
        # service's answer reached it, a run cannot know the notification was its own.
        wait_for(ada.running(lambda: kept_by_app(ada, stale)), PATIENCE, "the app to keep the notification's id")
        os.killpg(ada.proc.pid, signal.SIGKILL)
        ada.proc.wait(timeout=30)
        since = chat.now_ms()
        items = len(desktop.events("item"))
        ada.start_again("--background")
        wait_for(ada.running(lambda: len(desktop.events("item")) > items), PATIENCE, "the tray item of the new run")
        wait_for(lambda: desktop.tooltip().startswith("Vantery"), PATIENCE, "the new run's tray")
        assert not ada.windows(), "the tray is there: the start stays hidden"
        desktop.command("invoke 99999")  # another program's notification
        desktop.tooltip()  # a round through the app's event loop
        assert not ada.windows(), "another program's notification opened the window"
        desktop.command("invoke %d" % stale["id"])
        wait_for(ada.running(lambda: ada.windows()), PATIENCE, "the window from the old notification")
        wait_for(lambda: ada.trace.latest("main", lambda line: line["ms"] >= since and "Before the crash" in line["body"]),
                 PATIENCE, "the DM from the old notification")
        ada.shot("4_opened_from_an_old_notification")

        # 8. Killed with a notification open, then a new desktop session: its notification server
        #    numbers from 1 again, and another program's notes take the ids.
        ada.close_window()
        seen = len(desktop.events("notify"))
        last = backend.send_dm("Before the new session")
        wait_for(ada.running(lambda: notifications_for(desktop, seen)), PATIENCE, "the notification before the crash")
        crashed = notifications_for(desktop, seen)[-1]
        wait_for(ada.running(lambda: kept_by_app(ada, crashed)), PATIENCE, "the app to keep the notification's id")
        os.killpg(ada.proc.pid, signal.SIGKILL)
        ada.proc.wait(timeout=30)
        before = session.services["name"]
        session.stop()
        session = new_session(home, services, desktop, out)
        ada.session = session
        # The case itself: the new session's server under the very connection name the app kept.
        assert session.services["name"] == before, (before, session.services)
        others = []
        while not others or others[-1] < crashed["id"]:
            others.append(desktop.ask("notify-other", "other")["id"])
        closed = len(desktop.events("close"))
        items = len(desktop.events("item"))
        # The panel is there: the start stays in the tray, so her DM stays unread until the phone.
        assert desktop.ask("tray-host", "tray-host")["done"]
        ada.start_again("--background")
        wait_for(ada.running(lambda: len(desktop.events("item")) > items), PATIENCE, "the tray item in the new session")
        wait_for(ada.running(lambda: desktop.tooltip().endswith(" unread")), PATIENCE, "the DM counted")
        backend.sign_in(ADA)
        backend.call("/rest/v1/rpc/mark_read", {"p_conversation_id": DM, "p_message_id": last})
        wait_for(ada.running(lambda: desktop.tooltip() == "Vantery"), PATIENCE, "the DM read on the phone")
        desktop.tooltip()  # a round through the app's event loop
        assert not desktop.events("close")[closed:], \
            "the app closed another program's notification: %r" % desktop.events("close")[closed:]
        print("a new session (the server again %s): the app kept id %d; another program's notes %d-%d stayed"
              % (before, crashed["id"], others[0], others[-1]))

        desktop.command("click Quit Vantery")
        ended(ada.proc, "the app to quit from the tray")
        print("desktop_return_e2e: all steps passed")
    except BaseException:
        report_failure(apps, desktop, 8000)
        raise
    finally:
        shut_down(apps, session, backend, home)


if __name__ == "__main__":
    run()
