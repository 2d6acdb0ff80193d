#!/usr/bin/env python3
"""What a full disk keeps in memory belongs to its account and outlives its session: the real
`vantery` against the standalone stand-in (sessions of 30 s), its data folder on a small
filesystem of its own (small_disk.py; root only), in one run:

1. Ann sends on the full disk until one message cannot be stored and edits two sent messages:
   the quit window counts 3. The service ends her session; space comes back; she signs in again:
   the message and both edits reach the stand-in once each, by themselves, and nothing is left
   unstored (the counts a kill would leave read 0).
2. Full again, a message and an edit kept: Sign out asks first, counting both in the disk's words
   and offering "Copy text"; after her next sign-in, with room, both arrive once.
3. Full again, a message kept, and the service ends her session: Ben signs in on the device. He is
   warned of Ann's copy first; then his #general shows no row of hers, nothing of hers is counted
   (Control+Q quits at once: no window, no "Copy text"), and nothing of hers reaches the stand-in
   as his.
5. (Between 2 and 3) on the full disk a thread reply and an edit are typed, not sent, and the
   service ends the session: the sign-in screen says they wait in memory only; with room again,
   her sign-in finds both back where she typed them, stored on the device, neither sent.
4. (In 1, on the full disk) a pin goes to the service at once: its toast says it was made and shows
   once there is room, never that it waits to be stored or sent.

    disk_full_accounts_e2e.py VANTERY STAND_IN_SERVER OUT_DIR

Exits 77 (skipped) where no filesystem can be mounted.
"""

import json
import os
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import (ANN, ANON_KEY, BEN, EDIT_ENTRY, GENERAL, PATIENCE, THREAD_ENTRY, App, Backend,  # noqa: E402
                              now_ms, readable, seed, shoot_failed)
from disk_full_e2e import MOST_SENDS, unsent_rows  # noqa: E402
from sign_in_e2e import SIZE, login_screen_shown, shell_shown, wait_for  # noqa: E402
from small_disk import SmallDiskApp, can_mount, end_run  # noqa: E402
from unsent_kept_e2e import answer_dialog, end_sessions_of, sign_in_as, windows_named  # noqa: E402

SESSION_SECS = 30


def at_stand_in(backend):
    """Every message of #general at the stand-in: id, body, sender."""
    # With the service's key: the journey's own session ends with Ann's.
    request = urllib.request.Request(
        backend.url + "/rest/v1/messages?select=id,body,sender_id&conversation_id=eq." + GENERAL,
        headers={"apikey": backend.service_key, "Authorization": "Bearer " + backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read() or b"[]")


def bodies(backend):
    return [m["body"] for m in at_stand_in(backend)]


def body_of(backend, mid):
    return next((m["body"] for m in at_stand_in(backend) if m["id"] == mid), None)


def left_unstored(app):
    """The counts a kill would leave for the next start (the ledger in the data folder): what the
    app holds in memory of every account."""
    path = os.path.join(app.home, "disk", "data", "vantery", "unstored.counts")
    with open(path) as f:
        words = f.read().split()
    return sum(int(w) for w in words[1:])


def send_until_kept(app, backend, prefix):
    """Sends on the full disk until the device cannot store one: its body."""
    for n in range(1, MOST_SENDS + 1):
        body = "%s %d" % (prefix, n)
        before = unsent_rows(app)
        app.send(body)
        try:
            wait_for(lambda: unsent_rows(app) - before or body in bodies(backend), 20,
                     "%r stored and sent, or not stored" % body)
        except AssertionError:
            pass
        if unsent_rows(app) - before:
            return body
    raise AssertionError("no send of %r failed on a full disk" % prefix)


def edit_kept(app, mid, text):
    """Edits row `mid` on the full disk: the row shows the edit that waits for room."""
    # Where the row is once an earlier edit has laid the list out again.
    wait_for(readable(app.display.settled), PATIENCE, "the conversation to settle")
    app.row_menu(app.trace.latest("main", lambda l: l["id"] == mid), EDIT_ENTRY)
    wait_for(lambda: app.composer()["mode"] == "edit", 30, "the composer in edit mode")
    app.xdo("key", "ctrl+a")
    app.type(text)
    wait_for(lambda: app.composer()["text"] == text, 30, "the edited text in the composer")
    app.xdo("key", "Return")
    wait_for(lambda: app.trace.latest("main", lambda l: l["id"] == mid and l["body"] == text), PATIENCE,
             "the kept edit on its row")
    wait_for(lambda: app.composer()["mode"] != "edit", 30, "the composer done with the kept edit")


def counted_window(app):
    """The title of the window that counts unsent changes, once shown, and its count."""
    found = [None]

    def shown():
        for n in range(1, 20):
            for title in ("%d change hasn't been sent" % n, "%d changes haven't been sent" % n):
                if app.window_named(title):
                    found[0] = (title, n)
                    return True
        return False

    wait_for(shown, PATIENCE, "the window counting unsent changes")
    return found[0]


def ended_and_back(app, backend, freed):
    """The service ends Ann's session; with room again (`freed`) she signs in once more."""
    end_sessions_of(backend, ANN, ANON_KEY)
    wait_for(app.running(readable(lambda: login_screen_shown(app.display))), PATIENCE,
             "the sign-in screen once the service ended the session")
    if freed:
        app.free()
    sign_in_as(app.display, ANN, ended=True)
    wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "Ann's shell after signing in again")


def sign_out(probe):
    """The account menu's Sign out, as a screen reader presses it."""
    wait_for(lambda: probe.run("press", "Account and organizations").get("pressed"), PATIENCE, "the account pill")
    wait_for(lambda: probe.run("press", "Sign out", "menu item").get("pressed"), PATIENCE, "Sign out in its menu")


def showing(probe, role, part):
    """Whether a node of `role` whose name holds `part` is on screen, as a screen reader finds it."""
    return any(n["role"] == role and part in n["name"].replace("\u2068", "").replace("\u2069", "")
               for n in probe.run("showing"))


def run():
    vantery, server_bin, out = sys.argv[1:4]
    if not can_mount():
        print("disk full accounts e2e: skipped (no filesystem can be mounted here)")
        return 77
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-disk-accounts-")
    backend = Backend(server_bin, home, dict(seed(), token_lifetime_secs=SESSION_SECS))
    apps = []
    App.prefix = "disk_full_accounts"
    app = None
    try:
        app = SmallDiskApp("device", ANN, vantery, backend.url, out, home)
        apps.append(app)
        app.sign_in()
        app.open_general()
        wait_for(readable(app.display.settled), PATIENCE, "the conversation to settle")
        probe = AtspiProbe(app)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        welcome = next(m for m in at_stand_in(backend) if m["body"].startswith("Welcome"))

        app.send("Mine before the disk fills")
        wait_for(lambda: "Mine before the disk fills" in bodies(backend), PATIENCE, "Ann's message at the stand-in")
        mine = next(m for m in at_stand_in(backend) if m["body"] == "Mine before the disk fills")

        # 1. A message and two edits kept; the service ends the session; back with room.
        app.fill()
        kept = send_until_kept(app, backend, "full")
        edit_kept(app, welcome["id"], "Welcome, edited on a full disk")
        edit_kept(app, mine["id"], "Mine, edited on a full disk")
        # 4. A pin on the full disk goes to the service at once: its words say it was made, never
        # that it waits to be stored or sent.
        row = [None]
        wait_for(lambda: row.__setitem__(0, probe.run("find", "Welcome, edited on a full disk")) or row[0], PATIENCE,
                 "the welcome's row over AT-SPI")
        assert "Pin message" in row[0]["actions"], row[0]
        assert probe.run("act", row[0]["name"], "Pin message", row[0]["role"]).get("done"), "Pin message not run"
        wait_for(lambda: showing(probe, "label", "doesn't show it yet"), PATIENCE, "the pin's words on the full disk")
        app.shot("4_pin_words")
        app.click(SIZE[0] // 2, 300)
        app.xdo("key", "ctrl+q")
        title, n = counted_window(app)
        assert n == 3, "the quit window counts %d, not the message and the two edits" % n
        app.shot("1_quit_counts_3")
        answer_dialog(app.display, title, ["Escape"])
        ended_and_back(app, backend, freed=True)
        wait_for(lambda: kept in bodies(backend), PATIENCE, "the kept message at the stand-in after the sign-in")
        wait_for(lambda: body_of(backend, welcome["id"]) == "Welcome, edited on a full disk", PATIENCE,
                 "the first kept edit at the stand-in")
        wait_for(lambda: body_of(backend, mine["id"]) == "Mine, edited on a full disk", PATIENCE,
                 "the second kept edit at the stand-in")
        wait_for(lambda: left_unstored(app) == 0, PATIENCE, "nothing left unstored")
        assert bodies(backend).count(kept) == 1, "the kept message reached the stand-in %d times" % \
            bodies(backend).count(kept)
        app.shot("1_all_arrived")
        print("disk full accounts e2e: a message and two edits kept over a session the service ended arrived once")

        # 2. Kept again, and Ann signs out: the window counts both in the disk's words first.
        app.open_general()
        app.fill()
        kept_out = send_until_kept(app, backend, "before sign-out")
        edit_kept(app, mine["id"], "Mine, edited before signing out")
        sign_out(probe)
        title, n = counted_window(app)
        assert n == 2, "the sign-out window counts %d, not the message and the edit" % n
        wait_for(lambda: showing(probe, "label", "Your disk is full"), PATIENCE, "the disk's words in the window")
        assert showing(probe, "push button", "Copy text"), "the sign-out window offers no Copy text"
        app.shot("2_sign_out_counts_2")
        wait_for(lambda: probe.run("press", "Sign out anyway", "push button").get("pressed"), PATIENCE,
                 "Sign out anyway")
        wait_for(app.running(readable(lambda: login_screen_shown(app.display))), PATIENCE,
                 "the sign-in screen after signing out")
        app.free()
        sign_in_as(app.display, ANN)
        wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "Ann's shell after signing out and in")
        wait_for(lambda: kept_out in bodies(backend), PATIENCE, "the message kept over the sign-out at the stand-in")
        wait_for(lambda: body_of(backend, mine["id"]) == "Mine, edited before signing out", PATIENCE,
                 "the edit kept over the sign-out at the stand-in")
        wait_for(lambda: left_unstored(app) == 0, PATIENCE, "nothing left unstored after the sign-out")
        assert bodies(backend).count(kept_out) == 1, "the message kept over the sign-out arrived more than once"
        print("disk full accounts e2e: a message and an edit kept over a sign-out arrived once")

        # 5. On the full disk, a thread reply and an edit typed and not confirmed, and the service
        # ends the session: the sign-in screen says they wait in memory only; with room, Ann signs
        # in again and finds both where she typed them, neither sent.
        app.open_general()
        wait_for(readable(app.display.settled), PATIENCE, "the conversation to settle")
        app.fill()
        reply = "a reply typed on a full disk"
        since = now_ms()
        app.row_menu(app.trace.latest("main", lambda l: l["id"] == mine["id"]), THREAD_ENTRY)
        wait_for(lambda: (app.trace.field("thread") or {}).get("ms", -1) >= since, PATIENCE, "the thread's composer")
        app.focus_composer("thread")
        app.type(reply)
        wait_for(lambda: reply in app.composer("thread")["text"], 60, "the reply in the thread's composer")
        typed_edit = "an edit typed on a full disk"
        app.row_menu(app.trace.latest("main", lambda l: l["id"] == welcome["id"]), EDIT_ENTRY)
        wait_for(lambda: app.composer()["mode"] == "edit", 30, "the composer in edit mode")
        app.xdo("key", "ctrl+a")
        app.type(typed_edit)
        wait_for(lambda: app.composer()["text"] == typed_edit, 30, "the edit's words in the composer")
        end_sessions_of(backend, ANN, ANON_KEY)
        wait_for(app.running(readable(lambda: login_screen_shown(app.display))), PATIENCE,
                 "the sign-in screen once the service ended the session on the full disk")
        probe = AtspiProbe(app)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        wait_for(lambda: showing(probe, "label", "in memory only"), PATIENCE,
                 "the sign-in screen naming what waits in memory")
        app.shot("5_ended_names_what_waits")
        app.free()
        sign_in_as(app.display, ANN, ended=True)
        wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "Ann's shell after the ended session")
        app.open_general()
        wait_for(lambda: (app.trace.field("main") or {}).get("mode") == "edit" and
                 (app.trace.field("main") or {}).get("text") == typed_edit, PATIENCE, "the edit back in the composer")
        since = now_ms()
        app.row_menu(app.trace.latest("main", lambda l: l["id"] == mine["id"]), THREAD_ENTRY)
        wait_for(lambda: (app.trace.field("thread") or {}).get("ms", -1) >= since and
                 reply in ((app.trace.field("thread") or {}).get("text") or ""), PATIENCE, "the reply back in the thread")
        # Stored with room: nothing of them is left in memory only.
        wait_for(lambda: left_unstored(app) == 0, PATIENCE, "the reply and the edit stored once there is room")
        assert reply not in bodies(backend) and typed_edit not in bodies(backend), "what was typed was sent"
        app.shot("5_back_where_typed")
        app.focus_composer("thread")
        app.xdo("key", "ctrl+a")
        app.xdo("key", "BackSpace")
        wait_for(lambda: app.composer("thread")["text"] == "", 60, "the thread's composer emptied")
        app.xdo("key", "Escape")
        app.focus_composer()
        app.xdo("key", "Escape")
        wait_for(lambda: app.composer()["mode"] != "edit", 30, "the composer done with the edit")
        print("disk full accounts e2e: a reply and an edit typed on a full disk at the session's end were named "
              "and came back where they were typed")

        # 3. Kept again, the session ends, and Ben signs in on the device.
        app.open_general()
        app.fill()
        anns = send_until_kept(app, backend, "ann only")
        end_sessions_of(backend, ANN, ANON_KEY)
        wait_for(app.running(readable(lambda: login_screen_shown(app.display))), PATIENCE,
                 "the sign-in screen once the service ended Ann's session again")
        app.free()
        ben_from = now_ms()
        sign_in_as(app.display, BEN, ended=True)
        # Ann's copy on the device, and what the disk kept of hers, are told of before they go.
        wait_for(lambda: windows_named(app.display, "been sent"), PATIENCE, "the warning before Ben signs in")
        app.shot("3_ben_warned")
        answer_dialog(app.display, "been sent", ["Tab", "space"])
        wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "Ben's shell")
        wait_for(lambda: left_unstored(app) == 0, PATIENCE, "nothing of Ann's held once Ben is signed in")
        app.open_general(fresh=True)
        wait_for(readable(app.display.settled), PATIENCE, "Ben's #general to settle")
        ben = "Ben writes after Ann"
        app.send(ben)
        wait_for(lambda: ben in bodies(backend), PATIENCE, "Ben's message at the stand-in")
        shown = [line for line in app.trace.lines() if line["ms"] >= ben_from and line["body"] == anns]
        assert not shown, "Ann's kept message shown to Ben: %r" % shown[:1]
        assert not unsent_rows(app, since_ms=ben_from), "a row \"Not sent\" in Ben's #general"
        assert anns not in bodies(backend), "Ann's kept message reached the stand-in while Ben was signed in"
        app.shot("3_ben_sees_nothing_of_anns")
        app.xdo("key", "ctrl+q")
        wait_for(lambda: app.proc.poll() is not None or windows_named(app.display, "n't been sent"), PATIENCE,
                 "the app to quit")
        assert app.proc.poll() is not None, "Ben's quit asks about changes: %r" % windows_named(app.display,
                                                                                                "n't been sent")
        print("disk full accounts e2e: nothing of Ann's kept writes shown, counted or sent as Ben")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        end_run(apps, backend, app, home)


if __name__ == "__main__":
    sys.exit(run())
