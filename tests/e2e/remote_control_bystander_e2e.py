#!/usr/bin/env python3
"""Remote control with a third person in the call: three real `vantery` processes on private X
displays (openbox on Ada's) against the standalone stand-in. Ada starts a meeting in #general and
Ben and Carol join it from its banner, each with their own sign-in; Ada shares the window of a
small test program (it prints every event it receives) and allows Ben's control. While Ben holds
it, Carol, who has no grant:

1. clicks and types on the shared picture in her own app: nothing reaches Ada's program, and her
   app opens no channel of the input link;
2. tries to send input frames as a hostile client would, outside her app: a media session of her
   own in the call's room, and a subscription to Ada's host channel of the link (its key handed
   to her, as if it had leaked) with channels of her own under the link's names: the service
   opens the link's channels to the grant's two sides only and refuses her them, on her own
   session and on Ben's, and the state of Ada's and Ben's sessions; nothing reaches Ada's
   program;
3. asks for control herself: her request waits without a question on Ada's screen over Ben's
   control, and she takes it back.

All along she reads that Ben is controlling Ada's screen, and Ben's picture has nothing of the
stage's own over it.

After each, Ben's next key still reaches the program and his control goes on. The apps' machine
has a desktop's system bus with its login manager, as in remote_control_e2e.

    remote_control_bystander_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR INPUT_PROBE LOGIN_SESSION
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import (CALL_TRACE, CallKeys, call_window_shot, control, press, press_into_call,  # noqa: E402
                       press_meeting_button)
from conversation_e2e import ANON_KEY, App, Backend, readable, stop_all  # noqa: E402
from meetings_e2e import banner, banner_join, meeting_message  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from remote_control_e2e import (Probe, SystemBus, allowed, app_pid, ask_and_wait_for_consent, call_window_open,  # noqa: E402
                                clicks_through, grant_rows, keep_failure, key_presses, press_rc, rc_gone, rc_keys,
                                rc_shown, share_for_control, stop_desk)
from sign_in_e2e import wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402

CAROL = ("carol@example.test", "carol-demo-pass", "66666666-6666-4666-8666-666666666666", "Carol")
# Debian's aiortc is the system Python's.
SYSTEM_PYTHON = "/usr/bin/python3"
SENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile_input_sender.py")
# Keysyms of what Carol types (z, q) and of Ben's keys that close each step (m, k).
CAROLS_KEYS = {"7a", "71"}


def join_meeting(app):
    """From #general's banner: Join, then the pre-join view's Join; the call screen."""
    since = chat.now_ms()
    wait_for(app.running(lambda: banner_join(app)), PATIENCE, "the meeting's banner at " + app.name)
    app.click(*centre(banner_join(app)))
    press_into_call(app, "call-prejoin-join", since, "Join")
    wait_for(readable(app.display.settled), PATIENCE, "the call of %s to settle" % app.name)


def nothing_of_carols_then_bens(ben, probe, before, key, what):
    """Ben types `key` (one letter); once it reaches the program, nothing else has since line
    `before`: no click and none of Carol's keys."""
    ben.type(key)
    keysym = "%x" % ord(key)
    try:
        wait_for(ben.running(lambda: any(k == keysym for k, _ in key_presses(probe, before))), PATIENCE,
                 "Ben's %r on Ada's program after %s" % (key, what))
    except AssertionError as missing:
        raise AssertionError("%s; what reached Ada's program: %s" % (missing, probe.lines()[before:])) from None
    since = probe.lines()[before:]
    presses = [line for line in since if line.startswith("button ")]
    carols = [k for k, _ in key_presses(probe, before) if k in CAROLS_KEYS]
    assert not presses and not carols, "%s reached Ada's program: %s" % (what, since)
    print("%s: nothing reached Ada's program; Ben's next key did" % what)


def media_sessions(backend, call, user_id):
    return [m["sfu_session_id"] for m in backend.call(
        "/rest/v1/call_media_sessions?select=sfu_session_id,user_id,ended_at&call_session_id=eq." + call)
        if m["user_id"] == user_id and not m["ended_at"]]


def input_channels_of(backend, sessions):
    """The media service's lines for input-link channels that `sessions` published or joined."""
    with open(backend.log, errors="replace") as f:
        return [line.strip() for line in f if " SFU datachannels/new " in line and "remote-input" in line
                and line.split(" SFU datachannels/new ")[1].split(" ")[0] in sessions]


def channel_key(backend, grant_id):
    """The input link's key of the grant, which only the service reads: handed to Carol as if it
    had leaked."""
    request = urllib.request.Request(backend.url + "/rest/v1/remote_control_channel_keys?select=channel_key&id=eq." +
                                     grant_id, headers={"apikey": backend.service_key,
                                                        "Authorization": "Bearer " + backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())[0]["channel_key"]


def grant_status(backend, grant_id):
    return next(g["status"] for g in grant_rows(backend) if g["id"] == grant_id)


def run():
    vantery, server_bin, world, out, probe_bin, login_session = sys.argv[1:7]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-rc-bystander-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps, probe, wm, sender = [], None, None, None
    App.prefix = "remote_control_bystander"
    try:
        system_bus = SystemBus(login_session)
    except BaseException:
        stop_all([], backend, home)
        raise
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.address
    try:
        check = subprocess.run([SYSTEM_PYTHON, "-c", "import aiortc"], capture_output=True)
        assert check.returncode == 0, "%s has no aiortc (python3-aiortc; scripts/install-deps.sh installs it)" % \
            SYSTEM_PYTHON
        ada = App("ada", ADA, vantery, backend.url, out, home, window_manager=True)
        wm = ada.wm
        apps.append(ada)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        carol = App("carol", CAROL, vantery, backend.url, out, home)
        apps.append(carol)
        probe = Probe(probe_bin, ada.display, out, "remote_control_bystander")
        for app in apps:
            app.calls = CallKeys(app)
            app.keys = Keys(app)
            app.sign_in()
            wait_for(readable(app.display.settled), PATIENCE, "the shell of %s to settle" % app.name)
            projects.open_channel(app, "general")

        # Ada starts a meeting in #general; Ben and Carol join it from its banner.
        since = chat.now_ms()
        press_meeting_button(ada)
        press_into_call(ada, "call-prejoin-join", since, "Join")
        wait_for(lambda: meeting_message(backend), PATIENCE, "the meeting at the stand-in")
        call = meeting_message(backend)["call_session_id"]
        for app in (ben, carol):
            join_meeting(app)
        share_for_control(ada, [ben, carol], probe, since)

        # Ben asks and Ada allows; his click reaches the program.
        allowed(ben, ada, probe)
        clicks_through(ben, probe)
        # Each point of Ben's picture is Ada's screen: the stage's "is sharing" label is off it
        # while he controls. Carol is told who controls whose screen.
        controlling = chat.now_ms()
        wait_for(ben.running(lambda: "call-stage-pill" not in (ben.calls.latest("call", controlling) or
                                                               {"call-stage-pill": None})),
                 PATIENCE, "the stage's label off Ben's controlled picture")
        rc_shown(carol, "rc-other-controlling", controlling)
        told = rc_keys(carol, controlling)["rc-other-controlling"][5]
        print("Carol reads %r" % told)
        assert told == "\u2068Ben\u2069 is controlling \u2068Ada\u2069's screen", told
        call_window_shot(ben, "1_ben_controls")
        call_window_shot(carol, "1_carol_told")

        # 1. Carol, in her own app, clicks the shared picture and types on it.
        before = len(probe.lines())
        stage = control(carol, "call", "call-stage")
        for dx in (-40, 0, 40):
            carol.click(centre(stage)[0] + dx, centre(stage)[1])
        carol.type("zq")
        # Her app has run on past her input (it traces its controls every second) before Ben types.
        typed = chat.now_ms()
        wait_for(carol.running(lambda: rc_keys(carol, typed)), PATIENCE, "Carol's app after her input")
        call_window_shot(carol, "2_carol_clicks")
        nothing_of_carols_then_bens(ben, probe, before, "m", "Carol's clicks and keys in her app")
        carols = media_sessions(backend, call, CAROL[2])
        assert carols, "Carol's media session at the stand-in"
        opened = input_channels_of(backend, carols)
        assert not opened, "Carol's app opened channels of the input link: %s" % opened

        # 2. Carol as a hostile client, with the link's key.
        grant = grant_rows(backend)[-1]
        assert grant["status"] == "active", grant
        before = len(probe.lines())
        config = {"url": backend.url, "anon_key": ANON_KEY, "email": CAROL[0], "password": CAROL[1],
                  "room": call.lower(), "device": "carol-outside", "key": channel_key(backend, grant["id"]),
                  "host_sessions": media_sessions(backend, call, ADA[2]),
                  "viewer_sessions": media_sessions(backend, call, BEN[2])}
        sender = subprocess.Popen([SYSTEM_PYTHON, SENDER, json.dumps(config)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=open(os.path.join(out, "hostile_input_sender.log"), "w"),
                                  text=True)
        line = sender.stdout.readline()
        assert line, "the hostile sender ended without sending (see hostile_input_sender.log)"
        report = json.loads(line)
        print("Carol's own client was answered %d for the link's channels on her session; the broker answered her "
              "asks on Ada's and Ben's media sessions with %s" % (report["own"], report["foreign"]))
        assert report["own"] == 403 and not report["sent"], "the service opened the link to Carol: %s" % report
        assert report["foreign"] and all(status in (401, 403, 404) for status in report["foreign"].values()), \
            "the broker let Carol use Ada's or Ben's media session: %s" % report["foreign"]
        nothing_of_carols_then_bens(ben, probe, before, "k", "Carol's frames from outside her app")
        sender.stdin.close()
        sender.wait(timeout=PATIENCE)
        assert grant_status(backend, grant["id"]) == "active", "Carol's frames ended Ben's control"
        rc_shown(ben, "rc-stop-control")
        call_window_shot(ben, "3_ben_still_controls")

        # 3. Carol asks for control herself while Ben holds it: her request waits (Ada is asked only
        # once no one controls), Ada's screen shows no question over Ben's control, his key still
        # reaches the program; Carol takes her request back.
        since = chat.now_ms()
        before = len(probe.lines())
        press_rc(carol, "rc-request", since)
        wait_for(carol.running(lambda: "Waiting for \u2068Ada\u2069" in (rc_keys(carol, since).get("rc-status") or [""] * 6)[5]),
                 PATIENCE, "Carol's request waiting")
        call_window_shot(carol, "4_carol_waits")
        assert "rc-other-controlling" in rc_keys(carol, since), "Carol's waiting request without a word of why"
        nothing_of_carols_then_bens(ben, probe, before, "j", "Carol's request")
        assert ada.calls.first_with("rc", "rc-consent-deny", since) is None, "Ada was asked over Ben's control"
        assert grant_status(backend, grant["id"]) == "active", "Carol's request ended Ben's control"
        carols = [g for g in grant_rows(backend) if g["id"] != grant["id"] and g["created_at"] > grant["created_at"]]
        assert [g["status"] for g in carols] == ["pending"], carols
        since = chat.now_ms()
        press_rc(carol, "rc-cancel-request", since)
        wait_for(lambda: grant_status(backend, carols[0]["id"]) == "ended", PATIENCE, "Carol's request taken back")
        rc_shown(carol, "rc-request", since)
        rc_shown(ben, "rc-stop-control", since)
        assert grant_status(backend, grant["id"]) == "active", "Carol's cancel ended Ben's control"

        # 4. Ben's app dies while he controls: Ada's control ends, and her meeting banner counts him
        # out with her call, where the service, which counts a silent app out after 90 s, still
        # lists him.
        assert (banner(ada) or [""] * 6)[5] == "Meeting in progress · 3 people", banner(ada)
        gone = chat.now_ms()
        os.kill(app_pid(ben), signal.SIGKILL)
        rc_gone(ada, "rc-presenter-stop", gone)
        wait_for(ada.running(lambda: (banner(ada) or [""] * 6)[5] == "Meeting in progress · 2 people"), 45,
                 "Ada's banner to count Ben out")
        print("Ben's app killed: Ada's banner counts him out %d ms after" % (chat.now_ms() - gone))
        ada.shot("5_ben_gone")

        # 5. Carol asks; with Ada's question open she hangs up: Hang up is at hand beside it, her
        # call window closes, and Carol, who stays in the meeting, is not offered control of the
        # screen of someone no longer in it.
        since = chat.now_ms()
        ask_and_wait_for_consent(carol, ada, since)
        rc_shown(ada, "rc-consent-allow", since, enabled=True)  # the question is placed
        ada.shot("6_asked")
        press(ada, "call", "call-hang-up")
        wait_for(lambda: not call_window_open(ada), PATIENCE, "Ada's call window to close with her question open")
        wait_for(lambda: grant_rows(backend)[-1]["status"] == "ended", PATIENCE, "Carol's request ended")
        left = chat.now_ms()
        rc_gone(carol, "rc-request", left)
        assert "rc-request" not in rc_keys(carol, left), "Carol is offered control after Ada left: %s" % (
            rc_keys(carol, left),)
        call_window_shot(carol, "5_ada_left")
        print("remote control with a bystander: neither Carol's app, her own client nor her request put "
              "anything on Ada's computer, Ben's control went on; his app's death was counted at once, and Ada hung up over a question")
        return 0
    except Exception:
        keep_failure(apps, backend, out, "remote_control_bystander")
        return 1
    finally:
        if sender and sender.poll() is None:
            sender.kill()
            sender.wait()
        stop_desk(probe, wm, apps, backend, home, system_bus)


if __name__ == "__main__":
    sys.exit(run())
