#!/usr/bin/env python3
"""Nothing the user wrote is lost, part 3: the service ends the session while the app is closed.
The real `vantery` on a private X display against the standalone stand-in:

1. Ada queues a message while the server answers sends with 503, quits (Control+Q) and is signed
   out everywhere beside the app (a password grant and POST /auth/v1/logout): at the next start
   the stored session is refused ("refresh_token_not_found"); the sign-in screen says "Your
   session ended" with her address filled in, her copy with the message is still on the device,
   and typing only her password sends the message, once;
2. the refresh token the app holds is spent on the server while its answer is lost (the stand-in
   commits the refresh and drops the answer), and Ada quits: the next start offers a token already
   used; nothing is lost and signing in again sends the queued message, once;
3. once more ended while closed, and Ben signs in on that device: he is told "1 change hasn't been
   sent" first (counted at start, with nobody signed in); Cancel keeps Ada's copy, going on
   deletes it.

Run inside scripts/with-test-keyring.sh: the app and the probe share its keyring.

    session_refused_e2e.py VANTERY STAND_IN_SERVER PROBE OUT_DIR
"""

import json
import os
import sys
import tempfile
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data_safety_e2e as safety  # noqa: E402
from data_safety_e2e import ANON_KEY, FIRST_ORG, PATIENCE, SECOND_ORG, USER, App, Backend, ms, word_spot  # noqa: E402
from sign_in_e2e import SIZE, Display, login_screen_shown, shell_shown, wait_for  # noqa: E402
from spine_e2e import ready  # noqa: E402
from unsent_kept_e2e import another_user_warned, drawn, end_sessions_of, queued, send_unanswered, sign_in_as  # noqa: E402

# Tokens that live less than the app's refresh margin (90 s): the app refreshes them halfway, and
# every start finds the stored one due, so it is refreshed (and refused) at start.
TOKEN_LIFETIME = 60
_seed = safety.make_seed
safety.make_seed = lambda: dict(_seed(), token_lifetime_secs=TOKEN_LIFETIME)


def copies_on_server(backend, body):
    """How many messages with `body` the server holds."""
    # A fresh token: the journey's tokens live 60 s, and a loaded machine outlasts them.
    backend.sign_in_other()
    query = "select=id&body=" + urllib.parse.quote("eq." + body)
    request = urllib.request.Request(backend.url + "/rest/v1/messages?" + query,
                                     headers={"apikey": ANON_KEY, "Authorization": "Bearer " + backend.token})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return len(json.loads(reply.read()))


def ended_screen(app, display, what):
    """The sign-in screen of an ended session: it says so (read off the screen)."""
    wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen " + what)
    wait_for(lambda: word_spot(app, "ended", SIZE[0]), timeout=60, what="\"Your session ended\" " + what)


def password_only(display):
    """The ended session's screen has the address filled in and the password field focused: the
    password alone signs in."""
    display.run("xdotool", "type", "--delay", "15", USER[1])
    display.run("xdotool", "key", "Return")


def sent_once(app, backend, org, mid, body):
    wait_for(lambda: backend.has_message(mid), timeout=PATIENCE, what="the message %r sent" % body)
    wait_for(ready(lambda: not queued(app, org, mid)), timeout=PATIENCE, what="the message %r settled" % body)
    assert copies_on_server(backend, body) == 1, "the server holds %d copies of %r" % (
        copies_on_server(backend, body), body)


def run(vantery, server_bin, probe, out):
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-refused-")
    backend = Backend(server_bin, home)
    display = Display()
    app = App(vantery, probe, home, display, backend, out)
    try:
        backend.sign_in_other()
        app.start()
        wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen")
        sign_in_as(display, USER)
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell")
        current = app.hook({"op": "current_org"})["org_id"]
        assert current in (FIRST_ORG, SECOND_ORG)
        wait_for(ready(lambda: os.path.exists(app.org_db(current)) and app.rows(current, "SELECT id FROM conversations")),
                 timeout=PATIENCE, what="the organisation's copy")

        # 1. Ended beside the app while it is closed.
        body = "ended while closed"
        mid = send_unanswered(app, backend, current, body)
        app.quit_by_keyboard()
        end_sessions_of(backend, USER)
        backend.fault(clear=True)
        app.start()
        ended_screen(app, display, "after a start with a refused session")
        drawn(display)
        display.shot(os.path.join(out, "refused_1_session_ended.png"))
        assert os.path.isdir(app.user_dir), "the start deleted Ada's copy"
        assert queued(app, current, mid), "the start lost the waiting message"
        password_only(display)
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after typing the password")
        sent_once(app, backend, current, mid, body)

        # 2. A refresh token already used: the refresh commits on the server and its answer is lost.
        body = "token used twice"
        mid = send_unanswered(app, backend, current, body)
        since = ms()
        backend.fault(method="POST", path="/auth/v1/token", query_has="grant_type=refresh_token",
                      commit_then_drop=True, times=1)
        wait_for(lambda: backend.requests(since, "POST", "/auth/v1/token?grant_type=refresh_token"),
                 timeout=PATIENCE, what="a refresh whose answer is lost")
        app.quit_by_keyboard()
        backend.fault(clear=True)
        app.start()
        ended_screen(app, display, "after a start with a spent refresh token")
        assert queued(app, current, mid), "the spent token lost the waiting message"
        display.shot(os.path.join(out, "refused_2_token_used_twice.png"))
        password_only(display)
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after the spent token")
        sent_once(app, backend, current, mid, body)

        # 3. Ended while closed, and Ben signs in here: warned with the count first.
        last = send_unanswered(app, backend, current, "for Ada only")
        app.quit_by_keyboard()
        end_sessions_of(backend, USER)
        app.start()
        ended_screen(app, display, "before Ben signs in")
        another_user_warned(app, backend, display, current, last, os.path.join(out, "refused_3_other_user_warned.png"))
        app.quit_by_keyboard()
        safety.assert_named_and_kept(app.trace)
        print("a session ended while the app was closed kept its copy and sent its message once after the "
              "password; a spent refresh token lost nothing; another user was warned with the count first")
        return 0
    except Exception:
        safety.keep_failure(display, backend, out, "refused")
        raise
    finally:
        safety.tear_down(app, display, backend, home)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:5]))
