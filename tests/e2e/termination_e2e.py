#!/usr/bin/env python3
"""Ended by a signal, the app ends as Control+Q ends it: the real `vantery` process on a private X
display against the standalone stand-in (behind a relay that can slow it), signed in, #general open
with a thread beside it.

Each round, while the thread's replies and the history load slowly (the stand-in answers them
late), a picture pasted into the thread uploads through a slow link, a reply waits behind it and
a draft sits in #general's composer, the process gets SIGTERM, SIGINT or SIGHUP (a logout, Ctrl+C in a terminal,
a closed terminal). It ends by itself with exit code 0 (no fault, no signal), and started again the
draft is in #general's composer and the waiting message reaches the server.

Run inside scripts/with-test-keyring.sh: the app's runs share its keyring.

    termination_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e  # noqa: E402
from composer_e2e import KeptApp  # noqa: E402
from conversation_e2e import (ANN, GENERAL, ORG_ID, PATIENCE, THREAD_ENTRY, Backend, Relay, readable,  # noqa: E402
                              shoot_failed, stop_all)
from file_intake_e2e import Copied, held  # noqa: E402
from sign_in_e2e import shell_shown, wait_for  # noqa: E402

PARENT = str(uuid.uuid5(uuid.NAMESPACE_URL, "chat/hello"))
REPLY = str(uuid.uuid5(uuid.NAMESPACE_URL, "termination/reply"))
ROUNDS = [("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP)]
# Slow enough that each is still under way when the signal comes, whatever the machine's load.
SLOW_MS = 60000
# The link while a picture uploads: its megabytes take a minute.
SLOW_LINK = 100000

_plain_seed = conversation_e2e.seed


def seed():
    """The chat world, its first message with one reply in a thread."""
    world = _plain_seed()
    parent = world["tables"]["messages"][0]
    parent.update(reply_count=1, reply_user_ids=[ANN[2]])
    world["tables"]["messages"].append(dict(parent, id=REPLY, parent_id=PARENT, body="a reply in the thread",
                                            reply_count=0, reply_user_ids=[]))
    return world


conversation_e2e.seed = seed


def step(text):
    """A line per step, at once: a run that hangs says where."""
    print("step: " + text, flush=True)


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
            step("%s: the signal" % name)
            ann.proc.send_signal(sig)
            try:
                ann.proc.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                raise AssertionError("the app did not end within %d s of %s" % (PATIENCE, name))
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
