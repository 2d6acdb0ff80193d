#!/usr/bin/env python3
"""Nothing the user wrote is lost: the real `vantery` process on a private X display against the
standalone stand-in backend, with faults switched on while it runs (POST /stand-in/faults):

1. a token refresh answered 520 and then 500, while the message queued meanwhile is answered
   503 twice: the user stays signed in, the refresh is tried again and the message reaches the
   server;
2. a second copy of the app in another session (its own runtime folder, so the single-instance
   socket is not shared) with the same data folder: it says the data is in use by another copy and
   ends when its window is dismissed, and the first copy goes on applying what others send;
3. signing out and in again in the same window: a message sent then shows in the conversation;
4. a storage move while a message is "Not sent": after "no copy on devices" the conversation
   still paints it with Retry and Discard and shows a message written after the move, and back
   on disk the failed message and its queued entry are still there;
5. one organisation list without the second organisation, then restarts (by Control+Q, which
   quits through the app's exit handling): that organisation's database with its unsent message
   stays, and its membership comes back with the next list.

Run inside scripts/with-test-keyring.sh: the app and the probe share its keyring.

    data_safety_e2e.py VANTERY STAND_IN_SERVER PROBE OUT_DIR
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.error
import urllib.request
import uuid

from sign_in_e2e import (SETTINGS_ACCOUNT, SIGN_OUT_ROW, SIZE, Display, assert_named_and_kept, changed_and_settled,
                         login_screen_shown, readable_check, shell_shown, wait_for, GrowingFile)
from spine_e2e import ProbeError, ready, sign_in

USER = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111")
OTHER = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222")
FIRST_ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
SECOND_ORG = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"
ANON_KEY = "anon.key.safety"
# Access tokens last two minutes: the app refreshes 30 s after signing in.
TOKEN_LIFETIME = 120
PATIENCE = 180
os.environ.setdefault("OMP_THREAD_LIMIT", "1")


def uid(kind, n):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "safety/%s/%d" % (kind, n)))


def stamp(micros):
    seconds, fraction = divmod(micros, 1000000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".%06d+00:00" % fraction


def general_of(org):
    return uid("general", 0 if org == FIRST_ORG else 1)


def make_seed():
    users = [USER, OTHER]
    orgs = [(FIRST_ORG, "Alder"), (SECOND_ORG, "Birch")]
    tables = {"orgs": [], "profiles": [{"id": u[2], "display_name": u[0].split("@")[0].title()} for u in users],
              "org_members": [], "conversations": [], "conversation_members": [], "messages": []}
    now = int(time.time() * 1e6)
    for o, (org, name) in enumerate(orgs):
        tables["orgs"].append({"id": org, "name": name, "offline_max_days": 30})
        cid = general_of(org)
        tables["conversations"].append({"id": cid, "org_id": org, "kind": "channel", "name": "general",
                                        "visibility": "public", "is_org_wide": True})
        for i, u in enumerate(users):
            tables["org_members"].append({"id": uid("member", o * 10 + i), "org_id": org, "user_id": u[2],
                                          "role": "owner" if i == 0 else "member", "status": "active"})
            tables["conversation_members"].append({"conversation_id": cid, "org_id": org, "user_id": u[2],
                                                   "role": "owner" if i == 0 else "member"})
        for i in range(5):
            row = {"id": uid("message", o * 100 + i), "org_id": org, "conversation_id": cid, "sender_id": OTHER[2],
                   "kind": "text", "body": "%s hello %d" % (name, i), "parent_id": None, "mention_ids": [],
                   "reply_count": 0, "reply_user_ids": [], "created_at": stamp(now - (10 - i) * 60 * 1000000)}
            tables["messages"].append(row)
    return {"anon_key": ANON_KEY, "token_lifetime_secs": TOKEN_LIFETIME,
            "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users], "tables": tables}


class Backend:
    def __init__(self, server_bin, home):
        self.seed_file = os.path.join(home, "seed.json")
        with open(self.seed_file, "w") as f:
            json.dump(make_seed(), f)
        self.log = os.path.join(home, "requests.log")
        self.requests_file = GrowingFile(self.log)
        self.proc = subprocess.Popen([server_bin, self.seed_file], stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, VANTERY_STAND_IN_REQUEST_LOG=self.log))
        started = json.loads(self.proc.stdout.readline())
        self.url, self.service_key = started["url"], started["service_key"]
        self.token = None

    def requests(self, since_ms=0, method=None, path_start=""):
        out = []
        for line in self.requests_file.lines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and int(parts[0]) >= since_ms and (method is None or parts[1] == method) \
                    and parts[2].startswith(path_start):
                out.append((int(parts[0]), parts[1], parts[2].strip()))
        return out

    def _send(self, path, body, headers):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode() if body is not None else None,
                                         headers=dict(headers, **{"Content-Type": "application/json"}))
        with urllib.request.urlopen(request, timeout=30) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def fault(self, **fault):
        """Plans a fault on the stand-in (see tests/support/stand_in_backend/fault_control.h)."""
        self._send("/stand-in/faults", fault, {"apikey": self.service_key})

    def sign_in_other(self):
        self.token = self._send("/auth/v1/token?grant_type=password", {"email": OTHER[0], "password": OTHER[1]},
                                {"apikey": ANON_KEY})["access_token"]

    def send_as_other(self, conversation, mid, body):
        self._send("/rest/v1/rpc/send_message", {"p_conversation_id": conversation, "p_id": mid, "p_body": body,
                                                 "p_mentions": []},
                   {"apikey": ANON_KEY, "Authorization": "Bearer " + self.token})

    def has_message(self, mid):
        for fresh in (False, True):
            if fresh:
                # The test's own token may have run out (a journey can make tokens short-lived).
                self.sign_in_other()
            request = urllib.request.Request(self.url + "/rest/v1/messages?select=id&id=eq." + mid,
                                             headers={"apikey": ANON_KEY, "Authorization": "Bearer " + self.token})
            try:
                with urllib.request.urlopen(request, timeout=30) as reply:
                    return len(json.loads(reply.read())) == 1
            except urllib.error.HTTPError as refused:
                if refused.code != 401 or fresh:
                    raise
        return False

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class App:
    def __init__(self, vantery, probe, home, display, backend, out):
        self.vantery, self.probe, self.home, self.display, self.backend = vantery, probe, home, display, backend
        self.data_root = os.path.join(home, "data", "vantery", "localdata")
        self.user_dir = os.path.join(self.data_root, USER[2])
        self.hooks = os.path.join(home, "hooks.sock")
        self.trace = os.path.join(home, "timeline.trace")
        self.trace_file = GrowingFile(self.trace)
        os.makedirs(os.path.join(home, "tmp"), exist_ok=True)
        os.makedirs(home + "/runtime", 0o700, exist_ok=True)
        self.log = open(os.path.join(out, "data_safety_app.log"), "a")
        self.proc = None

    def org_db(self, org):
        return os.path.join(self.user_dir, org + ".db")

    def start(self):
        env = dict(self.display.env(), HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_RUNTIME_DIR=self.home + "/runtime", TMPDIR=self.home + "/tmp",
                   VANTERY_BACKEND_URL=self.backend.url, VANTERY_BACKEND_ANON_KEY=ANON_KEY,
                   VANTERY_TEST_HOOKS_SOCKET=self.hooks, VANTERY_TIMELINE_TRACE=self.trace, QT_QPA_PLATFORM="xcb")
        self.proc = subprocess.Popen([self.vantery], env=env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)

    def start_copy(self, log):
        """A second `vantery` as another session of the same user would start it: the same data and
        settings, its own runtime folder (so the single-instance socket is another one)."""
        runtime = self.home + "/runtime-other"
        os.makedirs(runtime, 0o700, exist_ok=True)
        env = dict(self.display.env(), HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_RUNTIME_DIR=runtime, TMPDIR=self.home + "/tmp", VANTERY_BACKEND_URL=self.backend.url,
                   VANTERY_BACKEND_ANON_KEY=ANON_KEY, QT_QPA_PLATFORM="xcb")
        with open(log, "w") as f:
            return subprocess.Popen([self.vantery], env=env, stdout=f, stderr=f, start_new_session=True)

    def quit_by_keyboard(self):
        """Control+Q in the app's window; the process ends by itself, successfully."""
        self.display.run("xdotool", "mousemove", "600", "300", "click", "1")
        self.display.run("xdotool", "key", "ctrl+q")
        code = self.proc.wait(timeout=PATIENCE)
        assert code == 0, "the app ended with %r after Control+Q" % code

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def hook(self, request):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(PATIENCE)
            s.connect(self.hooks)
            s.sendall(json.dumps(request).encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        answer = json.loads(reply)
        assert "error" not in answer, "the test hook refused %r: %r" % (request, answer)
        return answer

    def rows(self, which, sql):
        # A running app's database is read through its test hooks (the app has it to itself).
        done = subprocess.run([self.probe, self.data_root, USER[2], which, sql], capture_output=True, text=True,
                              timeout=PATIENCE, env=dict(os.environ, VANTERY_TEST_HOOKS_SOCKET=self.hooks))
        if done.returncode != 0:
            raise ProbeError(done.stderr.strip())
        results = json.loads(done.stdout)["results"]
        return results[0] if results else []

    def message(self, org, mid):
        """(local_state, outbox state or None) of message `mid` in `org`'s database, or None."""
        found = self.rows(org, "SELECT m.local_state, (SELECT state FROM outbox WHERE entity_id = m.id) "
                               "FROM messages AS m WHERE m.id = '%s'" % mid)
        return tuple(found[0]) if found else None

    def traced(self, kind, mid, since_ms=0):
        """The trace lines of `kind` ("unsent", or None for painted rows) about `mid` since `since_ms`."""
        out = []
        for line in self.trace_file.lines():
            parts = line.split(" ")
            if len(parts) < 4 or int(parts[0]) < since_ms:
                continue
            if kind is None and parts[1] == "main" and parts[2] == mid:
                out.append(line)
            elif kind is not None and parts[1] == kind and parts[3] == mid:
                out.append(line)
        return out


def ms():
    return int(time.time() * 1000)


def keep_failure(display, backend, out, prefix):
    """What a failed journey leaves to read: the screen and the stand-in's request log."""
    display.shot(os.path.join(out, prefix + "_failed.png"))
    if os.path.exists(backend.log):
        shutil.copy(backend.log, os.path.join(out, prefix + "_requests.log"))


def tear_down(app, display, backend, home):
    """The app killed if it still runs, then its display, the stand-in and the run's folder."""
    app.kill()
    display.stop()
    backend.stop()
    shutil.rmtree(home, ignore_errors=True)


def org_lists(backend, since_ms):
    """The org-list requests (the user's memberships with their organisations) since `since_ms`."""
    return [r for r in backend.requests(since_ms, "GET", "/rest/v1/org_members?")
            if "orgs(" in urllib.parse.unquote(r[2])]


def word_spot(app, word, left_of=SIZE[0]):
    """The centre of the first word (OCR) containing `word`, left of `left_of`, or None."""
    path = os.path.join(app.home, "words.png")
    app.display.shot(path)
    words = subprocess.run(["tesseract", path, "-", "--psm", "11", "tsv"], capture_output=True, text=True).stdout
    for row in words.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) >= 12 and word in cols[11].lower():
            left, top, width, height = (int(c) for c in cols[6:10])
            if left < left_of:
                return left + width // 2, top + height // 2
    return None


def dismiss_copy(display, proc):
    """Focuses the window of `proc` and presses Space on its focused Dismiss button, again while a
    press is lost, until the process ends."""
    def ended():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=display.env(),
                               capture_output=True, text=True).stdout.split()
        for window in found:
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=display.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            display.run("xdotool", "key", "space")
        try:
            proc.wait(timeout=10)
            return True
        except subprocess.TimeoutExpired:
            return False

    wait_for(ended, timeout=PATIENCE, what="the second copy ended after Dismiss")


def readable_check_of(check):
    return lambda: readable_check(check)


def sign_out_by_settings(app):
    """Control+comma, the "Account & security" page and its sign-out row: where the sign-in test
    finds them, moved down by whatever notice shows above the settings."""
    display = app.display

    def signed_out():
        if login_screen_shown(display):
            return True
        display.run("xdotool", "mousemove", "600", "300", "click", "1")
        display.run("xdotool", "key", "ctrl+comma")
        page = [None]

        def page_listed():
            page[0] = word_spot(app, "security", 400)
            return page[0] is not None

        try:
            wait_for(readable_check_of(page_listed), 30, "the settings' Account & security page")
        except AssertionError:
            return login_screen_shown(display)  # the shortcut was lost: pressed again
        shift = page[0][1] - SETTINGS_ACCOUNT[1]
        before = display.xwd()
        display.run("xdotool", "mousemove", str(page[0][0]), str(page[0][1]), "click", "1")
        changed_and_settled(display, before)
        display.run("xdotool", "mousemove", str(SIGN_OUT_ROW[0]), str(SIGN_OUT_ROW[1] + shift), "click", "1")
        try:
            wait_for(readable_check_of(lambda: login_screen_shown(display)), 20, "the sign-in screen")
        except AssertionError:
            pass
        return login_screen_shown(display)

    wait_for(signed_out, timeout=PATIENCE, what="the sign-in screen after signing out")


def open_general(app, since_ms=0):
    """Picks #general in the channel list (read by OCR) until the timeline paints a row."""
    path = os.path.join(app.home, "list.png")

    def painted():
        return any(int(line.split(" ", 2)[0]) >= since_ms and line.split(" ", 2)[1] == "main"
                   for line in app.trace_file.lines())

    def opened():
        app.display.shot(path)
        words = subprocess.run(["tesseract", path, "-", "--psm", "11", "tsv"], capture_output=True,
                               text=True).stdout
        for row in words.splitlines()[1:]:
            cols = row.split("\t")
            if len(cols) >= 12 and "general" in cols[11].lower():
                left, top, width, height = (int(c) for c in cols[6:10])
                if left < 520:
                    app.display.run("xdotool", "mousemove", str(left + width // 2), str(top + height // 2),
                                    "click", "1")
                    try:
                        wait_for(painted, 20, "the timeline's first row")
                        return True
                    except AssertionError:
                        return False  # the click was lost: the list is read and clicked again
        return False

    wait_for(opened, timeout=PATIENCE, what="#general opened")


def run(vantery, server_bin, probe, out):
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-safety-")
    backend = Backend(server_bin, home)
    display = Display()
    app = App(vantery, probe, home, display, backend, out)
    signed_out_seen = []

    def still_signed_in():
        if login_screen_shown(display):
            signed_out_seen.append(ms())
        return not signed_out_seen

    try:
        backend.sign_in_other()
        app.start()
        wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen")
        sign_in(display)
        signed_in = ms()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell")
        current = app.hook({"op": "current_org"})["org_id"]
        other = SECOND_ORG if current == FIRST_ORG else FIRST_ORG
        wait_for(ready(lambda: os.path.exists(app.org_db(current)) and app.rows(current, "SELECT id FROM conversations")),
                 timeout=PATIENCE, what="the organisation's copy")
        open_general(app)
        display.shot(os.path.join(out, "safety_1_signed_in.png"))

        # 1. The refresh meets a 520 and then a 500; a message queued meanwhile meets 503 twice.
        backend.fault(method="POST", path="/auth/v1/token", query_has="grant_type=refresh_token", status=520)
        backend.fault(method="POST", path="/auth/v1/token", query_has="grant_type=refresh_token", status=500)
        backend.fault(method="POST", path="/rest/v1/rpc/send_message", status=503, times=2)
        queued = str(uuid.uuid4())
        app.hook({"op": "send", "conversation_id": general_of(current), "message_id": queued, "body": "while refreshing"})

        def refreshed():
            assert still_signed_in(), "the sign-in screen came back during the refresh"
            return len(backend.requests(signed_in, "POST", "/auth/v1/token?grant_type=refresh_token")) >= 3

        wait_for(refreshed, timeout=PATIENCE, what="the refresh tried again after a 520 and a 500")
        wait_for(lambda: still_signed_in() and backend.has_message(queued), timeout=PATIENCE,
                 what="the message queued during the refresh on the server")
        assert shell_shown(display) and still_signed_in(), "the session did not survive the refresh failures"
        display.shot(os.path.join(out, "safety_2_refreshed.png"))

        # 2. A second copy in another session with the same data folder.
        second_log = os.path.join(out, "data_safety_second_copy.log")
        second = app.start_copy(second_log)
        try:
            wait_for(lambda: "in use by another copy" in open(second_log, encoding="utf-8").read(),
                     timeout=PATIENCE, what="the second copy saying the data is in use")
            wait_for(readable_check_of(lambda: word_spot(app, "another") is not None), timeout=PATIENCE,
                     what="the second copy's window saying so")
            display.shot(os.path.join(out, "safety_2_data_in_use.png"))
            assert second.poll() is None, "the second copy ended before its window was dismissed"
            dismiss_copy(display, second)
            assert second.returncode == 1, "the second copy ended with %r" % second.returncode
        finally:
            if second.poll() is None:
                os.killpg(second.pid, signal.SIGKILL)
                second.wait()
        with open(second_log, encoding="utf-8") as f:
            said = f.read()
        assert "database is locked" not in said and "uncaught" not in said, said
        backend.sign_in_other()
        live = str(uuid.uuid4())
        backend.send_as_other(general_of(current), live, "after the second copy")
        wait_for(ready(lambda: app.rows(current, "SELECT id FROM messages WHERE id = '%s'" % live)),
                 timeout=PATIENCE, what="the first copy storing a message sent after the second copy ended")
        wait_for(lambda: app.traced(None, live), timeout=PATIENCE,
                 what="the first copy painting a message sent after the second copy ended")

        # 3. Signing out and in again in the same window: the conversation shows what is sent then.
        sign_out_by_settings(app)
        sign_in(display)
        again_in = ms()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after signing in again")
        current = app.hook({"op": "current_org"})["org_id"]
        other = SECOND_ORG if current == FIRST_ORG else FIRST_ORG
        wait_for(ready(lambda: os.path.exists(app.org_db(current)) and app.rows(current, "SELECT id FROM conversations")),
                 timeout=PATIENCE, what="the organisation's copy after signing in again")
        open_general(app, again_in)
        later = str(uuid.uuid4())
        app.hook({"op": "send", "conversation_id": general_of(current), "message_id": later,
                  "body": "after signing in again"})
        wait_for(lambda: backend.has_message(later), timeout=PATIENCE, what="the message after signing in again sent")
        wait_for(lambda: [l for l in app.traced(None, later, again_in) if " deleted=0 " in l], timeout=PATIENCE,
                 what="the message after signing in again painted")

        # 4. A message refused for good ("Not sent") and a storage move with the conversation open.
        backend.fault(method="POST", path="/rest/v1/rpc/send_message", status=400)
        failed = str(uuid.uuid4())
        app.hook({"op": "send", "conversation_id": general_of(current), "message_id": failed, "body": "refused"})
        wait_for(ready(lambda: app.message(current, failed) == ("failed", "failed")), timeout=PATIENCE,
                 what="the refused message marked failed")
        wait_for(lambda: any(l.endswith("retry=1 discard=1") for l in app.traced("unsent", failed)),
                 timeout=PATIENCE, what="Retry and Discard painted on the refused message")
        moved = ms()
        app.hook({"op": "keep_on_device", "value": False})
        wait_for(lambda: not os.path.exists(app.org_db(current)), timeout=PATIENCE, what="the copy moved to memory")
        after_move = str(uuid.uuid4())
        app.hook({"op": "send", "conversation_id": general_of(current), "message_id": after_move,
                  "body": "after the move"})
        # The open conversation stays open and shows the moved database: the refused message with
        # its buttons, and what is written after the move.
        wait_for(lambda: app.traced(None, after_move, moved), timeout=PATIENCE,
                 what="the message written after the move painted in the conversation")
        # Painted again since the move, and its buttons have not gone (the trace notes a change only).
        wait_for(lambda: [l for l in app.traced(None, failed, moved) if " deleted=0 " in l] and
                 app.traced("unsent", failed)[-1].endswith("retry=1 discard=1"),
                 timeout=PATIENCE, what="Retry and Discard painted on the refused message after the move")
        wait_for(lambda: backend.has_message(after_move), timeout=PATIENCE, what="the message after the move sent")
        display.shot(os.path.join(out, "safety_3_in_memory.png"))
        back = ms()
        app.hook({"op": "keep_on_device", "value": True})
        wait_for(lambda: backend.requests(back, "POST", "/rest/v1/rpc/unread_counts"), timeout=PATIENCE,
                 what="the initial load after the storage change")
        wait_for(ready(lambda: os.path.exists(app.org_db(current)) and app.message(current, failed)),
                 timeout=PATIENCE, what="the copy back on disk")
        assert app.message(current, failed) == ("failed", "failed"), \
            "the 'Not sent' message after the moves: %r" % (app.message(current, failed),)
        assert not backend.has_message(failed)

        # 5. A message queued in the other organisation, whose sends keep failing; one org list
        # without that organisation; restarts.
        backend.fault(method="POST", path="/rest/v1/rpc/send_message", status=503, times=100000)
        unsent = str(uuid.uuid4())
        app.hook({"op": "send", "conversation_id": general_of(other), "message_id": unsent, "body": "elsewhere",
                  "org_id": other})
        wait_for(ready(lambda: app.message(other, unsent)), timeout=PATIENCE, what="the other organisation's message")
        backend.fault(method="GET", path="/rest/v1/org_members", query_has="orgs(",
                      without={"column": "org_id", "value": other})
        app.quit_by_keyboard()
        restarted = ms()
        app.start()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after the restart")
        wait_for(lambda: org_lists(backend, restarted), timeout=PATIENCE, what="the org list after the restart")
        listed = org_lists(backend, restarted)[0][0]
        # A pull of the organisation on screen after it confirms that membership again, which
        # moves the newest membership time on.
        wait_for(lambda: backend.requests(listed, "POST", "/rest/v1/rpc/sync_pull"), timeout=PATIENCE,
                 what="a pull after the wrong org list")
        pulled = backend.requests(listed, "POST", "/rest/v1/rpc/sync_pull")[0][0]
        # The app runs on until its next token refresh: long enough for the pull's membership to be
        # stored and the memberships to be applied.
        wait_for(lambda: backend.requests(pulled + 1, "POST", "/auth/v1/token?grant_type=refresh_token"),
                 timeout=PATIENCE, what="the app running on after the pull")
        assert os.path.exists(app.org_db(other)), "one wrong org list wiped the other organisation"
        assert app.message(other, unsent) in (("pending", "queued"), ("pending", "inflight")), \
            "the other organisation's message: %r" % (app.message(other, unsent),)
        app.quit_by_keyboard()
        again = ms()
        app.start()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after the second restart")
        wait_for(ready(lambda: app.rows("user", "SELECT org_id FROM memberships WHERE org_id = '%s'" % other)),
                 timeout=PATIENCE, what="the other organisation listed again")
        assert org_lists(backend, again)
        assert app.message(other, unsent) in (("pending", "queued"), ("pending", "inflight")), \
            "the message did not survive the restarts: %r" % (app.message(other, unsent),)
        assert not signed_out_seen, "the sign-in screen showed at %r" % signed_out_seen
        display.shot(os.path.join(out, "safety_4_restarted.png"))
        app.quit_by_keyboard()
        assert_named_and_kept(app.trace)
        print("refresh failures kept the session and the queued message was sent; a second copy with the same "
              "data said it is in use and ended while the first went on; a storage move kept the "
              "'Not sent' message with Retry and Discard and the open conversation followed; one wrong org list "
              "wiped nothing; Control+Q quit cleanly")
        return 0
    except Exception:
        keep_failure(display, backend, out, "safety")
        if os.path.exists(app.trace):
            shutil.copy(app.trace, os.path.join(out, "safety_timeline.trace"))
        raise
    finally:
        tear_down(app, display, backend, home)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:5]))
