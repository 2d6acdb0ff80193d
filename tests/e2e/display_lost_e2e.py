#!/usr/bin/env python3
"""The display goes away under the app (a logout that ends the X server first, a remote display
lost, a killed server): the real `vantery` process on a private X display against the standalone
stand-in, Ann signed in, a member of two organisations.

First a termination signal in the first moments of a start (from the process's first
instruction to 150 ms after it, while its static objects, the toolkit and the App still load):
the app ends with exit code 0, by its own ending, never by the signal's default action.

Then each round a draft is typed into a composer and 50 ms after the composer holds it the X
server is killed: alone, just before SIGTERM, just after SIGTERM, after a switch to the other
organisation, and just after SIGTERM after a switch back. The toolkit ends the process from inside
its event loop; it ends with no fault (no signal, no sanitizer report), having said that the
display went away, and started again on a new display the draft is in its composer.

Run inside scripts/with-test-keyring.sh: the app's runs share its keyring.

    display_lost_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e  # noqa: E402
from composer_e2e import KeptApp  # noqa: E402
from conversation_e2e import ANN, ELSEWHERE, PATIENCE, Backend, readable, shoot_failed, step, stop_all  # noqa: E402
from sign_in_e2e import Display, shell_shown, wait_for  # noqa: E402

LOBBY = str(uuid.uuid5(uuid.NAMESPACE_URL, "display-lost/lobby"))
# What the app logs as it ends for a lost display (vantery/main/app_main.cpp).
ENDED_FOR_DISPLAY = "the display went away"
# The account pill at the top of the rail: it opens the account menu with the organisations.
PILL = (30, 80)
SANITIZER_REPORTS = ("runtime error:", "ERROR: AddressSanitizer")
# Signals this long after the process's own code begins (its loader is done): in its static
# objects, the toolkit's start, the App's loading and the first steps of start-up.
EARLY = [(0.0, signal.SIGTERM), (0.02, signal.SIGINT), (0.05, signal.SIGHUP), (0.15, signal.SIGTERM)]

_plain_seed = conversation_e2e.seed


def seed():
    """The chat world, with Ann a member of the other organisation too and its #lobby."""
    world = _plain_seed()
    tables = world["tables"]
    tables["org_members"].append({"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "display-lost/member")),
                                  "org_id": ELSEWHERE, "user_id": ANN[2], "role": "member", "status": "active"})
    tables["conversations"].append({"id": LOBBY, "org_id": ELSEWHERE, "kind": "channel", "name": "lobby",
                                    "visibility": "public", "is_org_wide": True})
    tables["conversation_members"].append({"conversation_id": LOBBY, "org_id": ELSEWHERE, "user_id": ANN[2],
                                           "role": "member"})
    first = tables["messages"][0]
    tables["messages"].append(dict(first, id=str(uuid.uuid5(uuid.NAMESPACE_URL, "display-lost/hello")),
                                   org_id=ELSEWHERE, conversation_id=LOBBY, body="Welcome to #lobby"))
    return world


conversation_e2e.seed = seed


class Ann(KeptApp):
    prefix = "display_lost"

    def new_display(self):
        """A new X server for the next start: the last one is gone."""
        self.display.stop()
        self.display = Display()


def code_begun(proc):
    """Whether the process's own code runs: its first instruction holds the termination signals
    back (the loader before it cannot), which its status shows."""
    try:
        with open("/proc/%d/status" % proc.pid) as f:
            held = next(line.split()[1] for line in f if line.startswith("SigBlk"))
    except (OSError, StopIteration):
        return False
    return bool(int(held, 16) & (1 << (signal.SIGTERM - 1)))


def kill_display(app):
    app.display.proc.kill()


def signal_app(app, sig):
    app.proc.send_signal(sig)


def display_alone(app):
    kill_display(app)


def display_then_sigterm(app):
    kill_display(app)
    time.sleep(0.005)
    signal_app(app, signal.SIGTERM)


def sigterm_then_display(app):
    signal_app(app, signal.SIGTERM)
    time.sleep(random.uniform(0.004, 0.022))
    kill_display(app)


def ended_cleanly(app, what, codes):
    try:
        app.proc.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        raise AssertionError("the app did not end within %d s of %s" % (PATIENCE, what))
    code = app.proc.returncode
    log = app.log_tail(200000)
    reports = [r for r in SANITIZER_REPORTS if r in log]
    assert code in codes and not reports, "the app ended with %r at %s (a negative code is a signal)%s:\n%s" % (
        code, what, " with %s" % reports if reports else "", app.log_tail())
    return code


def forget_trace(app):
    """The next start's trace alone (a start ended early may have written none)."""
    if os.path.exists(app.trace.path):
        os.remove(app.trace.path)


def start_again(app, what):
    forget_trace(app)
    app.launch()
    wait_for(app.running(readable(lambda: shell_shown(app.display))), PATIENCE, "the shell after " + what)


def switch_org(app, name, channel):
    """The account menu (the pill at the top of the rail), then the row of the organisation
    `name` in it, until the channel list shows its `channel`."""
    def switched():
        if app.word_at(channel, (0, 40, 520, 400)):
            return True
        app.click(*PILL)
        time.sleep(0.5)
        row = app.word_at(name.lower(), (0, 40, 700, 600))
        if row:
            app.click(*row)
            time.sleep(0.5)
        else:
            app.xdo("key", "Escape")
        return False
    wait_for(app.running(switched), PATIENCE, "the switch to " + name)


def run(vantery, server_bin, out):
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-display-lost-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ann = Ann("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        backend.sign_in(ANN)
        step("signing in")
        ann.sign_in()

        for delay, sig in EARLY:
            name = signal.Signals(sig).name
            what = "%s %d ms into the start" % (name, delay * 1000)
            step(what)
            ann.proc.send_signal(signal.SIGTERM)
            ann.proc.wait(timeout=PATIENCE)
            forget_trace(ann)
            launched = time.monotonic()
            ann.launch()
            while not code_begun(ann.proc) and ann.proc.poll() is None:
                assert time.monotonic() - launched < PATIENCE, "the app never held the termination signals back"
                time.sleep(0.0005)
            begun = time.monotonic()
            time.sleep(delay)
            ann.proc.send_signal(sig)
            ended_cleanly(ann, what, (0,))
            print("%s: ended with 0 (its code began %.0f ms after the launch)" % (what, (begun - launched) * 1000),
                  flush=True)
            start_again(ann, name)

        # Ann's start is in the first organisation, Elsewhere.
        rounds = [("the display alone", display_alone, "lobby", None),
                  ("the display just before SIGTERM", display_then_sigterm, "lobby", None),
                  ("SIGTERM just before the display", sigterm_then_display, "lobby", None),
                  ("the display after an organisation switch", display_alone, "general", "Harbour"),
                  ("SIGTERM just before the display, after a switch", sigterm_then_display, "lobby", "Elsewhere")]
        for number, (what, end, channel, org) in enumerate(rounds):
            if org:
                step("%s: switching to %s" % (what, org))
                switch_org(ann, org, channel)
            step("%s: #%s open" % (what, channel))
            ann.open_general(channel, fresh=True)
            draft = "kept through display loss %d" % number
            ann.write([draft], expect=draft)
            # A moment after the composer holds it: its timed save has not run yet.
            time.sleep(0.05)
            mark = ann.log_mark()
            end(ann)
            code = ended_cleanly(ann, what, (0, 1))
            # SIGTERM's own ending may run to its end before the app hears that the display went:
            # it exits 0 then, with the draft stored; an exit of 1 is the display's ending.
            ended_by_signal = end is sigterm_then_display and code == 0 and ann.said("desktop: quitting", since=mark)
            assert ended_by_signal or ann.said(ENDED_FOR_DISPLAY, since=mark), \
                "the app did not end through its ending at " + what
            step("%s: ended with %d; started again on a new display" % (what, code))
            ann.new_display()
            start_again(ann, what)
            ann.open_general(channel, fresh=True)
            wait_for(lambda: ann.composer()["text"] == draft, PATIENCE, "the draft kept through " + what)
            ann.shot("%d_kept" % number)
            ann.focus_composer()
            ann.xdo("key", "ctrl+a")
            ann.xdo("key", "BackSpace")
            wait_for(lambda: ann.composer()["text"] == "", PATIENCE, "the composer emptied")
            print("%s: no fault, the draft typed 50 ms before kept" % what, flush=True)
        step("done")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:4]))
