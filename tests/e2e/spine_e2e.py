#!/usr/bin/env python3
"""The running app keeps its organisation's local copy: the real `vantery` process on a private X
display against the standalone stand-in backend, seeded with an organisation of several
channels, a few hundred messages, reactions and a thread. After sign-in, with nothing of the
test inside the app but its test hook for queued writes:

- the backend's request log shows the initial load and a sync_pull within 10 s of sign-in, and
  the organisation's database holds every seeded conversation and top-level message;
- a message another member sends, its edit and a delete reach the database by realtime within 2 s;
- a write queued in the app's outbox is sent while the app runs, and again after a storage
  choice reopens the organisation's database (in memory, then back on disk);
- after quitting, the database (opened with the key from the keyring) holds the copy; a restart
  keeps it; signing out wipes it and clears the video leftovers in the temporary folder.

Run inside scripts/with-test-keyring.sh: the app and the probe share its keyring.

    spine_e2e.py VANTERY STAND_IN_SERVER PROBE OUT_DIR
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
import urllib.request
import uuid

from sign_in_e2e import (SIZE, Display, assert_named_and_kept, click_sign_out, login_screen_shown, report_ms, shell_shown,
                         wait_for, click_into)

USER = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111")
OTHER = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222")
ORG_ID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
ANON_KEY = "anon.key.spine"
# Channel name and its number of top-level messages; "general" needs two backfill pages after
# its first window of 50.
CHANNELS = [("general", 120), ("design", 30), ("releases", 25), ("support", 35), ("random", 28), ("ops", 22)]
THREAD_REPLIES = 8
# Generous limits: CI runs this beside every other test on two cores.
PATIENCE = 90


def uid(kind, n):
    """A stable UUID for seeded row `n` of `kind`."""
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "spine/%s/%d" % (kind, n)))


def stamp(micros):
    seconds, fraction = divmod(micros, 1000000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".%06d+00:00" % fraction


def message_row(mid, conversation, sender, body, created, parent=None):
    row = {"id": mid, "org_id": ORG_ID, "conversation_id": conversation, "sender_id": sender, "kind": "text",
           "body": body, "parent_id": parent, "mention_ids": [], "reply_count": 0, "reply_user_ids": [],
           "created_at": created}
    for key in ("edited_at", "deleted_at", "deleted_by", "last_reply_at", "broadcast_of_id", "file_id",
                "reply_to_id", "code", "code_language", "card", "card_state", "gif", "link_previews"):
        row[key] = None
    return row


def make_seed():
    """The organisation, its channels, messages (top-level and one thread), reactions; and
    what the test expects of the copy: {conversation id: [top-level message ids]}."""
    users = [USER, OTHER]
    tables = {
        "orgs": [{"id": ORG_ID, "name": "Harbour", "offline_max_days": 30}],
        "profiles": [{"id": u[2], "display_name": u[0].split("@")[0].title()} for u in users],
        "org_members": [{"id": uid("member", i), "org_id": ORG_ID, "user_id": u[2],
                         "role": "owner" if i == 0 else "member", "status": "active"} for i, u in enumerate(users)],
        "conversations": [], "conversation_members": [], "messages": [], "reactions": [],
    }
    expected = {}
    # Everything was written in the last hours, oldest first, well inside the kept history.
    now = int(time.time() * 1e6)
    total = sum(n for _, n in CHANNELS) + THREAD_REPLIES
    at = now - total * 60 * 1000000
    n = 0
    for c, (name, count) in enumerate(CHANNELS):
        cid = uid("conversation", c)
        tables["conversations"].append({"id": cid, "org_id": ORG_ID, "kind": "channel", "name": name,
                                        "visibility": "public", "is_org_wide": c == 0})
        for u in users:
            tables["conversation_members"].append({"conversation_id": cid, "org_id": ORG_ID, "user_id": u[2],
                                                   "role": "owner" if u is USER else "member"})
        expected[cid] = []
        for i in range(count):
            n += 1
            at += 60 * 1000000
            mid = uid("message", n)
            tables["messages"].append(message_row(mid, cid, users[n % 2][2], "%s message %d" % (name, i), stamp(at)))
            expected[cid].append(mid)
            if n % 7 == 0:
                for r, emoji in enumerate(["+1", "tada"][: 1 + n % 2]):
                    tables["reactions"].append({"id": uid("reaction", n * 10 + r), "message_id": mid,
                                                "user_id": users[r][2], "emoji": emoji, "created_at": stamp(at)})
    # A thread under the design channel's first message.
    root = tables["messages"][CHANNELS[0][1]]
    for i in range(THREAD_REPLIES):
        at += 60 * 1000000
        tables["messages"].append(message_row(uid("reply", i), root["conversation_id"], users[i % 2][2],
                                              "reply %d" % i, stamp(at), parent=root["id"]))
    root.update({"reply_count": THREAD_REPLIES, "last_reply_at": stamp(at), "reply_user_ids": [USER[2], OTHER[2]]})
    seed = {"anon_key": ANON_KEY, "users": [{"id": u[2], "email": u[0], "password": u[1]} for u in users],
            "tables": tables}
    return seed, expected, root["id"], len(tables["reactions"])


class ProbeError(Exception):
    """The probe could not read the database (the app is making or replacing it)."""


def ready(check):
    """`check` for a wait: a database the app is still making reads as not ready."""
    def attempt():
        try:
            return check()
        except ProbeError:
            return False
    return attempt


class Backend:
    """The standalone stand-in with its request log, and another member's client of it."""

    def __init__(self, server_bin, home):
        seed, self.expected, self.thread_root, self.reactions = make_seed()
        self.seed_file = os.path.join(home, "seed.json")
        with open(self.seed_file, "w") as f:
            json.dump(seed, f)
        self.log = os.path.join(home, "requests.log")
        self.server_bin = server_bin
        self.state = os.path.join(home, "stand-in-state.json")
        self.url = self.start()
        self.token = None

    def start(self):
        self.proc = subprocess.Popen([self.server_bin, self.seed_file, "--state", self.state], stdout=subprocess.PIPE,
                                     text=True, env=dict(os.environ, VANTERY_STAND_IN_REQUEST_LOG=self.log))
        return json.loads(self.proc.stdout.readline())["url"]

    def restart(self):
        """Stops the stand-in (it writes its state) and starts it again from that state."""
        self.stop()
        return self.start()

    def requests(self, since_ms=0):
        """(ms, method, path with query) of every request logged at or after `since_ms`."""
        if not os.path.exists(self.log):
            return []
        out = []
        for line in open(self.log):
            parts = line.split(" ", 2)
            if len(parts) == 3 and int(parts[0]) >= since_ms:
                out.append((int(parts[0]), parts[1], parts[2].strip()))
        return out

    def call(self, path, body):
        headers = {"apikey": ANON_KEY, "Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), headers=headers)
        with urllib.request.urlopen(request, timeout=30) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def sign_in_other(self):
        self.token = self.call("/auth/v1/token?grant_type=password",
                               {"email": OTHER[0], "password": OTHER[1]})["access_token"]

    def message_count(self, mid):
        request = urllib.request.Request(self.url + "/rest/v1/messages?select=id&id=eq." + mid,
                                         headers={"apikey": ANON_KEY, "Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return len(json.loads(reply.read()))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class App:
    """The app's process, its folders and its test hook."""

    def __init__(self, vantery, probe, home, display, backend, out):
        self.vantery, self.probe, self.home, self.display, self.backend = vantery, probe, home, display, backend
        self.data_root = os.path.join(home, "data", "vantery", "localdata")
        self.user_dir = os.path.join(self.data_root, USER[2])
        self.org_db = os.path.join(self.user_dir, ORG_ID + ".db")
        self.tmp = os.path.join(home, "tmp")
        self.hooks = os.path.join(home, "hooks.sock")
        os.makedirs(self.tmp, exist_ok=True)
        os.makedirs(home + "/runtime", 0o700, exist_ok=True)
        self.log = open(os.path.join(out, "spine_app.log"), "a")
        self.proc = None

    def start(self):
        env = dict(self.display.env(), HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_RUNTIME_DIR=self.home + "/runtime", TMPDIR=self.tmp, VANTERY_BACKEND_URL=self.backend.url,
                   VANTERY_BACKEND_ANON_KEY=ANON_KEY, VANTERY_TEST_HOOKS_SOCKET=self.hooks, QT_QPA_PLATFORM="xcb",
                   VANTERY_TIMELINE_TRACE=self.home + "/trace.log")
        self.proc = subprocess.Popen([self.vantery], env=env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)

    def quit(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=PATIENCE)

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

    def probe_db(self, which, *sql):
        """{"file", "key", "results"} of the database `which` (the organisation id or "user")."""
        # A running app's database is read through its test hooks (the app has it to itself).
        done = subprocess.run([self.probe, self.data_root, USER[2], which] + list(sql), capture_output=True,
                              text=True, timeout=PATIENCE, env=dict(os.environ, VANTERY_TEST_HOOKS_SOCKET=self.hooks))
        if done.returncode != 0:
            raise ProbeError(done.stderr.strip())
        return json.loads(done.stdout)

    def rows(self, sql):
        probed = self.probe_db(ORG_ID, sql)
        return probed["results"][0] if probed["results"] else []

    def message(self, mid):
        """(body, local_state, fetched_at ms) of message `mid`, or None."""
        found = self.rows("SELECT body, local_state, fetched_at / 1000 FROM messages WHERE id = '%s'" % mid)
        return tuple(found[0]) if found else None

    def deleted(self, mid):
        """Whether message `mid` is in the copy as a deleted message (a tombstone)."""
        return bool(self.rows("SELECT 1 FROM messages WHERE id = '%s' AND deleted_at IS NOT NULL" % mid))

    def missing(self, expected):
        """The seeded conversations and top-level messages the copy lacks."""
        have_c = {r[0] for r in self.rows("SELECT id FROM conversations")}
        have_m = {r[0] for r in self.rows("SELECT id FROM messages WHERE parent_id IS NULL")}
        return [c for c in expected if c not in have_c] + [m for ms in expected.values() for m in ms
                                                           if m not in have_m]


def sign_in(display):
    # The sign-in form takes the focus once it is painted: typed before that, keys go nowhere.
    click_into(display, (SIZE[0] // 2, 401), "the sign-in form to take the click")
    display.run("xdotool", "type", "--delay", "15", USER[0])
    display.run("xdotool", "mousemove", str(SIZE[0] // 2), "467", "click", "1")
    display.run("xdotool", "type", "--delay", "15", USER[1])
    display.run("xdotool", "key", "Return")


def sign_out(display):
    # From the shell: Control+comma opens the settings, whose first page has the sign-out row.
    display.run("xdotool", "mousemove", "600", "300", "click", "1")
    display.run("xdotool", "key", "ctrl+comma")

    def clicked():
        if login_screen_shown(display):
            return True
        click_sign_out(display)
        return login_screen_shown(display)

    wait_for(clicked, timeout=PATIENCE, what="the sign-in screen after sign-out")


def ms():
    return int(time.time() * 1000)


def logged(backend, since, method, path_start):
    return [r for r in backend.requests(since) if r[1] == method and r[2].startswith(path_start)]


def run(vantery, server_bin, probe, out):
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-spine-")
    backend = Backend(server_bin, home)
    display = Display()
    app = App(vantery, probe, home, display, backend, out)
    try:
        general = uid("conversation", 0)
        app.start()
        wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen")
        sign_in(display)
        signed_in = ms()

        # The initial load and the first pull, from the backend's side.
        wait_for(lambda: logged(backend, signed_in, "POST", "/rest/v1/rpc/sync_pull"), timeout=PATIENCE,
                 what="a sync_pull")
        first_pull = logged(backend, signed_in, "POST", "/rest/v1/rpc/sync_pull")[0][0]
        assert first_pull - signed_in <= 10000, "the first sync_pull came %d ms after sign-in" % (first_pull - signed_in)
        # Only the organisation's snapshot asks for the unread counts.
        wait_for(lambda: logged(backend, signed_in, "POST", "/rest/v1/rpc/unread_counts"), timeout=PATIENCE,
                 what="the organisation's snapshot")
        snapshot = logged(backend, signed_in, "POST", "/rest/v1/rpc/unread_counts")[0][0]
        assert snapshot - signed_in <= 10000, "the initial load began %d ms after sign-in" % (snapshot - signed_in)
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the organisation's shell")
        wait_for(ready(lambda: os.path.exists(app.org_db) and not app.missing(backend.expected)), timeout=PATIENCE,
                 what="every seeded conversation and message in the copy")
        display.shot(os.path.join(out, "spine_1_signed_in.png"))

        # Another member writes; realtime brings each change.
        backend.sign_in_other()
        sent_id, edited_id, deleted_id = (str(uuid.uuid4()) for _ in range(3))
        for mid in (sent_id, edited_id, deleted_id):
            before = ms()
            backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": general, "p_body": "live " + mid,
                                                       "p_id": mid})
            wait_for(ready(lambda: app.message(mid)), timeout=PATIENCE, what="the realtime message")
            arrived = app.message(mid)[2]
            report_ms("a message sent by another member in the copy", arrived - before, 2000)
        before = ms()
        backend.call("/rest/v1/rpc/edit_message", {"p_message_id": edited_id, "p_body": "edited"})
        wait_for(ready(lambda: app.message(edited_id)[0] == "edited"), timeout=PATIENCE, what="the realtime edit")
        report_ms("an edit by another member in the copy", app.message(edited_id)[2] - before, 2000)
        before = ms()
        backend.call("/rest/v1/rpc/delete_message", {"p_message_id": deleted_id})
        seen_gone = []

        # A deleted message stays as a tombstone.
        def gone():
            started = ms()
            if app.deleted(deleted_id):
                seen_gone.append(started)
            return seen_gone

        wait_for(ready(gone), timeout=PATIENCE, what="the realtime delete")
        report_ms("a delete by another member in the copy", seen_gone[0] - before, 2000)

        # A write queued in the app's outbox is sent while the app runs.
        queued = str(uuid.uuid4())
        since = ms()
        app.hook({"op": "send", "conversation_id": general, "message_id": queued, "body": "queued in the app"})
        wait_for(ready(lambda: (app.message(queued) or ("", ""))[1] == "synced" and not app.rows("SELECT seq FROM outbox")),
                 timeout=PATIENCE, what="the queued write sent")
        assert logged(backend, since, "POST", "/rest/v1/rpc/send_message"), "the queue sent nothing"

        # Keeping nothing on the device reopens the organisation's database in memory; the queue
        # comes back with it and sends the next write.
        app.hook({"op": "keep_on_device", "value": False})
        wait_for(lambda: not os.path.exists(app.org_db), timeout=PATIENCE, what="the copy moved to memory")
        queued_in_memory = str(uuid.uuid4())
        since = ms()
        app.hook({"op": "send", "conversation_id": general, "message_id": queued_in_memory, "body": "queued in memory"})
        wait_for(lambda: backend.message_count(queued_in_memory) == 1, timeout=PATIENCE,
                 what="the write queued after the storage change sent")
        back = ms()
        app.hook({"op": "keep_on_device", "value": True})
        # The probe opens the file only once the app has made it anew (its snapshot read comes
        # after): opening a file the app is still making could take the app's first write.
        wait_for(lambda: logged(backend, back, "POST", "/rest/v1/rpc/unread_counts"), timeout=PATIENCE,
                 what="the initial load after the storage change")
        wait_for(ready(lambda: os.path.exists(app.org_db) and not app.missing(backend.expected) and
                       app.message(queued_in_memory)), timeout=PATIENCE, what="the copy back on disk")
        display.shot(os.path.join(out, "spine_2_live.png"))

        # Quit: the copy on disk, read with the app's own key.
        app.quit()
        assert not app.missing(backend.expected), "the copy lacks seeded rows after quitting"
        for mid, body in ((sent_id, "live " + sent_id), (edited_id, "edited"), (queued, "queued in the app"),
                          (queued_in_memory, "queued in memory")):
            assert app.message(mid)[:2] == (body, "synced"), "%s: %r" % (body, app.message(mid))
        assert app.deleted(deleted_id), "the deleted message is not a tombstone: %r" % (app.message(deleted_id),)
        reactions = app.rows("SELECT count(*) FROM reactions")[0][0]
        assert reactions == backend.reactions, "%d of %d reactions" % (reactions, backend.reactions)
        assert app.rows("SELECT reply_count FROM messages WHERE id = '%s'" % backend.thread_root)[0][0] == \
            THREAD_REPLIES
        assert app.rows("SELECT cursor FROM sync_state")[0][0], "no pull cursor stored"
        membership = app.probe_db("user", "SELECT fetched_at FROM memberships WHERE org_id = '%s'" % ORG_ID)
        assert membership["results"][0] and membership["results"][0][0][0], "the membership was never confirmed"

        # A restart keeps the copy and pulls from its cursor.
        restarted = ms()
        app.start()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after the restart")
        wait_for(lambda: logged(backend, restarted, "POST", "/rest/v1/rpc/sync_pull"), timeout=PATIENCE,
                 what="a pull after the restart")
        assert not app.missing(backend.expected), "the restart lost rows"
        display.shot(os.path.join(out, "spine_3_restarted.png"))

        # The stand-in stops and starts again while the app runs: it comes back on its port, and
        # the app reconnects on its own and gets what is written after.
        wait_for(lambda: app.rows("SELECT 1 FROM sync_state"), timeout=PATIENCE, what="the app settled")
        assert backend.restart() == backend.url, "the restarted stand-in took another port"
        after_restart = str(uuid.uuid4())
        backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": general, "p_body": "after the restart",
                                                   "p_id": after_restart})
        wait_for(ready(lambda: app.message(after_restart)), timeout=PATIENCE,
                 what="a message written after the stand-in's restart")

        # Sign-out wipes the copy and its keys, and clears an earlier run's video leftovers.
        # Where the outbox compresses videos: a private folder in the user's cache folder.
        private = os.path.join(app.home, "cache", "Vantery", "Vantery", "vantery-outbox")
        os.makedirs(private, 0o700, exist_ok=True)
        os.chmod(private, 0o700)
        leftover = os.path.join(private, "video_tools_spine.mp4")
        with open(leftover, "w") as f:
            f.write("left by an earlier run")
        hour_ago = time.time() - 3600
        os.utime(leftover, (hour_ago, hour_ago))
        sign_out(display)
        wait_for(lambda: not os.path.exists(app.user_dir), timeout=PATIENCE, what="the wipe of the local data")
        assert not app.probe_db(ORG_ID)["key"] and not app.probe_db("user")["key"], "keys left after sign-out"
        wait_for(lambda: not os.path.exists(leftover), timeout=PATIENCE, what="the video leftover cleared")
        display.shot(os.path.join(out, "spine_4_signed_out.png"))
        app.quit()
        assert_named_and_kept(app.home + "/trace.log")
        print("initial load and pull within 10 s, realtime within 2 s, outbox sent before and after the storage "
              "change, copy kept across a restart, reconnected to a restarted stand-in, wiped with its companions "
              "at sign-out")
        return 0
    except Exception:
        display.shot(os.path.join(out, "spine_failed.png"))
        shutil.copy(backend.log, os.path.join(out, "spine_requests.log")) if os.path.exists(backend.log) else None
        raise
    finally:
        app.kill()
        display.stop()
        backend.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:5]))
