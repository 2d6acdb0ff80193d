#!/usr/bin/env python3
"""Nothing the user wrote is lost, part 2: the real `vantery` process on a private X display against
the standalone stand-in, with faults switched on while it runs:

1. a message queued in the organisation not on screen, then Control+Q and a start again: it goes out
   while the user stays where they are, without switching to it;
2. "Don't keep data on this device" and a message the server answers 503: Control+Q asks first,
   naming "1 change hasn't been sent"; the user stays, and the message goes out once the server
   answers;
3. the service ends Ada's session (her refresh tokens are revoked) while a message waits: the
   sign-in screen says so, her copy with the message stays on the device (also across a restart on
   the sign-in screen), and signing in again sends it;
4. once more, and Ben signs in on the same device: he is told "1 change hasn't been sent" first;
   Cancel keeps Ada's copy, going on deletes it.

Run inside scripts/with-test-keyring.sh: the app and the probe share its keyring.

    unsent_kept_e2e.py VANTERY STAND_IN_SERVER PROBE OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data_safety_e2e as safety  # noqa: E402
from data_safety_e2e import (ANON_KEY, FIRST_ORG, OTHER, PATIENCE, SECOND_ORG, USER, App, Backend,  # noqa: E402
                             general_of, ms)
from sign_in_e2e import (SIZE, Display, click_into, login_screen_shown, readable_check, shell_shown,  # noqa: E402
                         wait_for)
from spine_e2e import ready  # noqa: E402

# Short-lived tokens: the app refreshes every few seconds, so a revoked session ends soon.
TOKEN_LIFETIME = 100
_seed = safety.make_seed
safety.make_seed = lambda: dict(_seed(), token_lifetime_secs=TOKEN_LIFETIME)


def post(backend, path, body, headers):
    request = urllib.request.Request(backend.url + path, data=json.dumps(body).encode(), method="POST",
                                     headers=dict(headers, **{"Content-Type": "application/json"}))
    with urllib.request.urlopen(request, timeout=30) as reply:
        text = reply.read()
        return json.loads(text) if text else None


def end_sessions_of(backend, who, key=ANON_KEY):
    """Signs `who` in beside the app and signs out everywhere: every refresh token of theirs goes.
    `key`: the anonymous key of the stand-in's seed."""
    token = post(backend, "/auth/v1/token?grant_type=password", {"email": who[0], "password": who[1]},
                 {"apikey": key})["access_token"]
    post(backend, "/auth/v1/logout", {}, {"apikey": key, "Authorization": "Bearer " + token})


def sign_in_as(display, who, ended=False):
    """The sign-in form, whatever it holds already; after an ended session its banner ("Your
    session ended") moves the fields down."""
    shift = 32 if ended else 0
    click_into(display, (SIZE[0] // 2, 401 + shift), "the sign-in form to take the click")
    display.run("xdotool", "key", "ctrl+a")
    display.run("xdotool", "type", "--delay", "15", who[0])
    # Return moves to the password, as in the app's own sign-in step (conversation_e2e): keys keep
    # their order where a click on a form still laid out may not land.
    display.run("xdotool", "key", "Return")
    display.run("xdotool", "key", "ctrl+a")
    display.run("xdotool", "type", "--delay", "15", who[1])
    display.run("xdotool", "key", "Return")


def drawn(display):
    """Gives a window just shown a moment to be drawn before a screenshot; a caret that blinks
    keeps the screen from settling, and the picture is taken then anyway."""
    try:
        wait_for(lambda: readable_check(display.settled), timeout=10, what="the screen settled")
    except AssertionError:
        pass


def windows_named(display, name):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=display.env(),
                          capture_output=True, text=True)
    return done.stdout.split()


def answer_dialog(display, name, keys):
    """Gives the dialog called `name` the keys (its first button, Cancel, has the focus) and waits
    for it to go."""
    found = []
    wait_for(lambda: found.extend(windows_named(display, name)) or found, 60, "the dialog '%s'" % name)
    display.run("xdotool", "windowfocus", "--sync", found[0])
    for key in keys:
        display.run("xdotool", "key", key)
    wait_for(lambda: not windows_named(display, name), 60, "the dialog '%s' answered" % name)


def queued(app, org, mid):
    found = app.message(org, mid)
    return found is not None and found[0] == "pending"


def send_unanswered(app, backend, org, body):
    """A message sent while the server answers every send with 503: its id, once it waits on the
    device."""
    backend.fault(method="POST", path="/rest/v1/rpc/send_message", status=503, times=100000)
    # A started app opens its hooks' socket once its shell runs.
    wait_for(lambda: os.path.exists(app.hooks), timeout=PATIENCE, what="the app's test hooks")
    mid = str(uuid.uuid4())
    app.hook({"op": "send", "conversation_id": general_of(org), "message_id": mid, "body": body, "org_id": org})
    if os.path.exists(app.org_db(org)):
        wait_for(ready(lambda: queued(app, org, mid)), timeout=PATIENCE, what="the message %r waiting" % body)
    return mid


def end_and_wait(app, backend, display):
    """The service ends Ada's session; the sign-in screen comes."""
    end_sessions_of(backend, USER)
    wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen after the session ended")


def another_user_warned(app, backend, display, org, waiting, picture):
    """Ben signs in where Ada's ended session left `waiting` queued: he is warned with the count
    first; Cancel keeps her copy, going on deletes it, and the message never reaches the server."""
    title = "n't been sent"  # "1 change hasn't been sent": the window's title
    sign_in_as(display, OTHER, ended=True)
    wait_for(lambda: windows_named(display, title), timeout=PATIENCE, what="the warning before Ben signs in")
    assert windows_named(display, "^1 change hasn't been sent$"), "the warning does not count one change"
    drawn(display)
    display.shot(picture)
    answer_dialog(display, title, ["Escape"])
    assert login_screen_shown(display) and queued(app, org, waiting), "Cancel did not keep Ada's copy"
    sign_in_as(display, OTHER, ended=True)
    wait_for(lambda: windows_named(display, title), timeout=PATIENCE, what="the warning again")
    answer_dialog(display, title, ["Tab", "space"])
    wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="Ben's shell")
    wait_for(lambda: not os.path.exists(app.user_dir), timeout=PATIENCE, what="Ada's copy deleted")
    backend.fault(clear=True)
    assert not backend.has_message(waiting)


def run(vantery, server_bin, probe, out):
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-unsent-")
    backend = Backend(server_bin, home)
    display = Display()
    app = App(vantery, probe, home, display, backend, out)
    unsent_title = "n't been sent"  # "1 change hasn't been sent": the window's title
    try:
        backend.sign_in_other()
        app.start()
        wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen")
        sign_in_as(display, USER)
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell")
        current = app.hook({"op": "current_org"})["org_id"]
        other = SECOND_ORG if current == FIRST_ORG else FIRST_ORG
        wait_for(ready(lambda: os.path.exists(app.org_db(current)) and app.rows(current, "SELECT id FROM conversations")),
                 timeout=PATIENCE, what="the organisation's copy")

        # 1. A message queued in the other organisation survives Control+Q and goes out after the
        # start, while the user stays in this one.
        elsewhere = send_unanswered(app, backend, other, "elsewhere")
        app.quit_by_keyboard()
        backend.fault(clear=True)
        restarted = ms()
        app.start()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after the restart")
        wait_for(lambda: backend.has_message(elsewhere), timeout=90,
                 what="the other organisation's message sent without switching to it")
        assert app.hook({"op": "current_org"})["org_id"] == current, "the app switched organisations"
        print("other organisation's queue sent %.1f s after the start" % ((ms() - restarted) / 1000))
        display.shot(os.path.join(out, "unsent_1_other_org_sent.png"))

        # 2. Nothing kept on the device: Control+Q with a message waiting asks first.
        app.hook({"op": "keep_on_device", "value": False})
        wait_for(lambda: not os.path.exists(app.org_db(current)), timeout=PATIENCE, what="the copy moved to memory")
        in_memory = send_unanswered(app, backend, current, "in memory")
        display.run("xdotool", "mousemove", "600", "300", "click", "1")
        display.run("xdotool", "key", "ctrl+q")
        wait_for(lambda: windows_named(display, unsent_title), timeout=PATIENCE, what="the question before quitting")
        assert windows_named(display, "^1 change hasn't been sent$"), "the question does not count one change"
        drawn(display)
        display.shot(os.path.join(out, "unsent_2_quit_asks.png"))
        answer_dialog(display, unsent_title, ["Escape"])
        assert app.proc.poll() is None, "the app quit although the user stayed"
        backend.fault(clear=True)
        wait_for(lambda: backend.has_message(in_memory), timeout=PATIENCE, what="the message kept in memory sent")
        app.hook({"op": "keep_on_device", "value": True})
        wait_for(ready(lambda: os.path.exists(app.org_db(current)) and app.rows(current, "SELECT id FROM conversations")),
                 timeout=PATIENCE, what="the copy back on disk")
        # Nothing waits now: Control+Q quits at once.
        app.quit_by_keyboard()
        app.start()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after the second restart")

        # 3. The service ends the session with a message waiting: the copy and the message stay.
        waiting = send_unanswered(app, backend, current, "waiting")
        end_and_wait(app, backend, display)
        display.shot(os.path.join(out, "unsent_3_session_ended.png"))
        wait_for(ready(lambda: queued(app, current, waiting)), timeout=30, what="the waiting message still on the device")
        app.quit_by_keyboard()
        app.start()
        wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen after a restart")
        # The launch checks of a start with nobody signed in keep the ended session's copy: the
        # message is still there, and signing in sends it.
        assert queued(app, current, waiting), "the restart on the sign-in screen lost the waiting message"
        backend.fault(clear=True)
        sign_in_as(display, USER, ended=True)
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after signing in again")
        wait_for(lambda: backend.has_message(waiting), timeout=PATIENCE, what="the waiting message sent")

        # 4. Ended once more, and Ben signs in: he is warned, and only going on deletes Ada's copy.
        last = send_unanswered(app, backend, current, "last")
        end_and_wait(app, backend, display)
        another_user_warned(app, backend, display, current, last, os.path.join(out, "unsent_4_other_user_warned.png"))
        app.quit_by_keyboard()
        print("a queue of another organisation went out after a restart; quitting with a change kept in memory "
              "asked first; an ended session kept its copy and sent its message after signing in again; another "
              "user was warned before the copy went")
        return 0
    except Exception:
        safety.keep_failure(display, backend, out, "unsent")
        raise
    finally:
        safety.tear_down(app, display, backend, home)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:5]))
