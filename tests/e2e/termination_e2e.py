#!/usr/bin/env python3
"""Ended by a signal, the app ends as Control+Q ends it: the real `vantery` process on a private X
display against the standalone stand-in (behind a relay that can slow it), signed in, #general open
with a thread beside it.

Each round the thread opens while the stand-in answers its loads late, a picture pasted into the
thread uploads through a slow link, a reply waits behind it, a draft sits in #general's composer,
and Ben replies in threads of old messages the device does not hold, so that the app fetches their
first messages (answered a moment late: fetches end all through the quit). Then the process gets
SIGTERM, SIGINT or SIGHUP (a logout, Ctrl+C in a terminal, a closed terminal). It ends by itself
with exit code 0 (no fault, no signal), and started again the draft is in #general's composer and
the waiting reply reaches the server.

Run inside scripts/with-test-keyring.sh: the app's runs share its keyring.

    termination_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import calendar
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e  # noqa: E402
from composer_e2e import KeptApp  # noqa: E402
from conversation_e2e import (ANN, ANON_KEY, BEN, GENERAL, PATIENCE, THREAD_ENTRY, Backend, Relay,  # noqa: E402
                              readable, shoot_failed, step, stop_all)
from file_intake_e2e import Copied, held  # noqa: E402
from sign_in_e2e import shell_shown, wait_for  # noqa: E402

PARENT = str(uuid.uuid5(uuid.NAMESPACE_URL, "chat/hello"))
REPLY = str(uuid.uuid5(uuid.NAMESPACE_URL, "termination/reply"))
ROUNDS = [("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP)]
# Slow enough that each is still under way when the signal comes, whatever the machine's load.
SLOW_MS = 60000
# The link while a picture uploads: its megabytes take a minute.
SLOW_LINK = 100000
# Old messages before the thread, over twice the first window's 50.
OLD = 120
# Ben's replies in their threads, and how long the stand-in holds back the fetch of a message:
# several fetches are under way at any moment, and their answers come all through the quit.
REPLY_EVERY = 0.15
FETCH_MS = 700

_plain_seed = conversation_e2e.seed


def old_id(n):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "termination/old/%d" % n))


def seed():
    """The chat world, its first message with one reply in a thread, and before it OLD messages of
    Ben's: more than the first window holds, so that the oldest are not on Ann's device."""
    world = _plain_seed()
    parent = world["tables"]["messages"][0]
    parent.update(reply_count=1, reply_user_ids=[ANN[2]])
    world["tables"]["messages"].append(dict(parent, id=REPLY, parent_id=PARENT, body="a reply in the thread",
                                            reply_count=0, reply_user_ids=[]))
    first = calendar.timegm(time.strptime(parent["created_at"][:19], "%Y-%m-%dT%H:%M:%S"))
    for n in range(OLD):
        at = time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(first - (OLD - n)))
        world["tables"]["messages"].append(dict(parent, id=old_id(n), sender_id=BEN[2], body="old %d" % n,
                                                reply_count=0, reply_user_ids=[], created_at=at))
    return world


class Replies:
    """Ben replies, a few times a second, in the threads of old messages Ann's device does not hold:
    each reply reaches her app by realtime and has it fetch the thread's first message, whose
    answer the stand-in holds back a moment. While it runs, such fetches end all through a quit."""

    def __init__(self, backend):
        self.url, self.stop_at, self.sent = backend.url, threading.Event(), 0
        token = backend.call("/auth/v1/token?grant_type=password", {"email": BEN[0], "password": BEN[1]})
        self.token = token["access_token"]
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop_at.is_set():
            body = {"p_conversation_id": GENERAL, "p_id": str(uuid.uuid4()), "p_body": "a late reply",
                    "p_mentions": [], "p_parent_id": old_id(self.sent % (OLD // 2))}
            request = urllib.request.Request(self.url + "/rest/v1/rpc/send_message", data=json.dumps(body).encode(),
                                             headers={"apikey": ANON_KEY, "Authorization": "Bearer " + self.token,
                                                      "Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(request, timeout=30) as reply:
                    reply.read()
                self.sent += 1
            except OSError:
                pass
            self.stop_at.wait(REPLY_EVERY)

    def stop(self):
        self.stop_at.set()
        self.thread.join(timeout=60)


conversation_e2e.seed = seed


class Ann(KeptApp):
    prefix = "termination"


def noise_png(path):
    subprocess.run(["convert", "-size", "1600x1200", "xc:", "+noise", "Random", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def open_thread(ann):
    row = [None]

    def listed():
        row[0] = ann.trace.latest("main", lambda l: l["id"] == PARENT)
        return row[0] is not None
    wait_for(listed, PATIENCE, "the thread's first message in the timeline")
    ann.row_menu(row[0], THREAD_ENTRY)
    wait_for(lambda: ann.trace.field("thread"), PATIENCE, "the thread's composer")


def run(vantery, server_bin, out):
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-termination-")
    backend = Backend(server_bin, home)
    relay = Relay(backend.port)
    picture = noise_png(os.path.join(home, "noise.png"))
    apps = []
    try:
        ann = Ann("ann", ANN, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ann)
        backend.sign_in(ANN)
        step("signing in")
        ann.sign_in()
        for number, (name, sig) in enumerate(ROUNDS):
            step("%s: #general open" % name)
            ann.open_general(fresh=True)
            wait_for(readable(ann.display.settled), PATIENCE, "the conversation to settle")
            step("%s: the thread opened while the server answers late" % name)
            backend.fault(method="GET", path="/rest/v1/messages", delay_ms=SLOW_MS, times=1000)
            open_thread(ann)
            step("%s: a picture uploading through a slow link" % name)
            relay.rate = SLOW_LINK
            copied = Copied(ann, "image/png", picture)
            try:
                ann.focus_composer("thread")
                ann.xdo("key", "ctrl+v")
                wait_for(lambda: (held(ann, "thread") or {}).get("photos"), PATIENCE, "the picture in the composer")
            finally:
                copied.stop()
            upload_at = conversation_e2e.now_ms()
            ann.xdo("key", "Return")
            wait_for(lambda: ann.composer("thread")["text"] == "" and not (held(ann, "thread") or {}).get("photos"),
                     PATIENCE,
                     "the picture sent from the composer")
            wait_for(lambda: backend.requests(upload_at, "PUT", "/storage/v1/object/upload/sign/")
                     or backend.requests(upload_at, "POST", "/storage/v1/object/upload/sign/"), PATIENCE,
                     "the picture's upload begun")
            step("%s: a message waiting behind the upload" % name)
            waiting = "waiting through %s" % name
            ann.send(waiting, pane="thread")
            step("%s: a draft in the composer" % name)
            draft = "kept through %s %d" % (name, number)
            ann.write([draft], expect=draft)
            step("%s: replies in threads the device does not hold, their first messages fetched" % name)
            backend.fault(clear=True)
            backend.fault(method="GET", path="/rest/v1/messages", delay_ms=FETCH_MS, times=100000)
            fetched_from = conversation_e2e.now_ms()
            replies = Replies(backend)
            try:
                wait_for(lambda: len(backend.requests(fetched_from, "GET", "/rest/v1/messages")) >= 5, PATIENCE,
                         "the app fetching the threads' first messages")
                step("%s: the signal" % name)
                ann.proc.send_signal(sig)
                try:
                    ann.proc.wait(timeout=PATIENCE)
                except subprocess.TimeoutExpired:
                    raise AssertionError("the app did not end within %d s of %s" % (PATIENCE, name))
            finally:
                replies.stop()
            code = ann.proc.returncode
            assert code == 0, "the app ended with %r at %s (a negative code is a signal):\n%s" % (
                code, name, ann.log_tail())
            step("%s: ended with 0; started again" % name)
            relay.rate = None
            backend.fault(clear=True)
            os.remove(ann.trace.path)
            ann.launch()
            wait_for(ann.running(readable(lambda: shell_shown(ann.display))), PATIENCE, "the shell after " + name)
            ann.open_general(fresh=True)
            wait_for(lambda: ann.composer()["text"] == draft, PATIENCE, "the draft kept through " + name)
            wait_for(lambda: any(m["body"] == waiting for m in backend.messages()), PATIENCE,
                     "the message waiting at %s sent after the restart" % name)
            ann.shot("%d_%s_kept" % (number, name.lower()))
            # The draft goes, so that the next round's is told apart.
            ann.focus_composer()
            ann.xdo("key", "ctrl+a")
            ann.xdo("key", "BackSpace")
            wait_for(lambda: ann.composer()["text"] == "", PATIENCE, "the composer emptied")
            print("%s: ended with 0 while a thread, a send and an upload were under way; the draft and the "
                  "message kept" % name, flush=True)
        step("done")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:4]))
