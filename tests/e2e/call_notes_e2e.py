#!/usr/bin/env python3
"""Notes in a meeting, and the organisation's notes switch: two real `vantery` processes (Ada, an
owner, and Ben, a member) against the standalone stand-in with the demo world (Ada's personal
agent "Ada's helper"; project ENG on #general).

1. Ada connects a session of her agent from the terminal client (scripts/local/agent_cli.py), as
   the agents journey does, and sets up an authenticator outside the app (her sign-in stays at
   the first level).
2. In #general Ada starts a meeting and joins it; Ben joins from the channel's banner.
3. Ada opens the call's "more" menu and picks "Add notes": the session picker lists her running
   session, she presses "Start notes"; the service asks for the second factor, she types her
   authenticator's code and the notes start. Both calls show "Being transcribed by Ada's
   helper" and chime once; only Ada's banner offers "Stop", and Ben's call offers neither notes
   action.
4. Ada presses "Stop" on the banner: the notes end at the stand-in and the banners go at both.
5. Both hang up. In Settings Ada turns "Meeting notes" off for the organisation (it asks first)
   and on again; the stand-in holds each value. The same change by Ben is refused by the
   stand-in, and Ben's settings have no such switch.

Where the controls are comes from the call trace (VANTERY_CALL_TRACE) and the agents trace
(VANTERY_AGENTS_TRACE). Screenshots of each step go to OUT_DIR.

    call_notes_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agents_e2e as agents  # noqa: E402
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from apps_e2e import code_to_type  # noqa: E402
from calls_e2e import CALL_TRACE, call_window_shot, control, press, press_into_call, press_meeting_button, start_pair  # noqa: E402
from conversation_e2e import Backend, readable, shoot_failed, stop_all  # noqa: E402
from feedback_e2e import click_word_in  # noqa: E402
from meetings_e2e import banner_join, meeting_message  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from settings_e2e import SETTINGS_SEARCH  # noqa: E402
from settings_e2e import words as settings_words  # noqa: E402
from sign_in_e2e import SIZE, retrying, wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402

ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"


def captures(backend, call_id):
    return backend.call("/rest/v1/call_captures?select=id,status,inviter_user_id,agent_name&call_session_id=eq." + call_id) or []


def notes_setting(backend):
    rows = backend.call("/rest/v1/org_capture_settings?select=notes_enabled&org_id=eq." + ORG) or []
    return rows[0]["notes_enabled"] if rows else True


def notes_banners(app, since):
    """The capture banners the call last traced: key -> rect."""
    keys = app.calls.latest("call", since) or {}
    return {k: v for k, v in keys.items() if k.startswith("call-notes-banner-")}


def trace_lines(app, what):
    """(ms, keys) of every whole `what` line of the call trace, oldest first."""
    return [(ms, json.loads(keys)) for ms, kind, keys in app.calls.entries() if kind == what]


def chimes(app, since):
    return [keys for ms, keys in trace_lines(app, "chime") if ms >= since]


def open_menu(app):
    """The call's "more" menu, opened; its traced entries."""
    since = chat.now_ms()
    found = {}

    def shown():
        for ms, keys in trace_lines(app, "call-menu"):
            if ms >= since:
                found["keys"] = keys
        return "keys" in found
    retrying(lambda: press(app, "call", "call-more", since - 600000), shown, "the call's menu at " + app.name, PATIENCE,
             every=10)
    return found["keys"]


def open_meeting_notes_setting(app):
    """Settings, searched for "Meeting notes", the result opened: the switch's trace, or None when
    the search shows no such result within a while."""
    # The call's window has closed: the main window takes the keys again once clicked.
    since = chat.now_ms()
    app.click(126, 76)
    app.xdo("key", "Escape")
    wait_for(readable(app.display.settled), PATIENCE, "the window to settle")
    app.xdo("key", "ctrl+comma")
    wait_for(readable(app.display.settled), PATIENCE, "the settings to settle")
    app.click(*SETTINGS_SEARCH)
    app.xdo("key", "ctrl+a")
    app.type("Meeting notes")
    wait_for(readable(app.display.settled), PATIENCE, "the search results")
    retrying(lambda: click_word_in(app, "settings_meeting", "Meeting", (72, 100, 300, SIZE[1] - 148)),
             lambda: "org-notes-switch" in (app.calls.latest("org-notes", since) or {}), "the Meeting notes switch",
             PATIENCE, every=15)
    return since


def switch_to(app, backend, wanted, secret):
    """Ada operates the switch until the stand-in holds `wanted`: turning off confirms, and a
    step-up is answered when the service asks for one."""
    asked = chat.now_ms()

    def flip():
        # The page may still scroll to the searched setting: a click at where the switch was
        # lands on what moved there (once, the Leave organization link below it). Read where it
        # is once the screen is still.
        wait_for(readable(app.display.settled), PATIENCE, "the settings to settle")
        switch = app.calls.latest("org-notes", asked - 600000)["org-notes-switch"]
        app.click(switch[0] + switch[2] // 2, switch[1] + switch[3] // 2)

    retrying(flip, lambda: notes_setting(backend) == wanted
             or (not wanted and "confirm-org-notes-off" in (app.calls.latest("org-notes", asked) or {})),
             "the switch to take the click", PATIENCE, every=15)
    confirmed = {"done": wanted}

    def settled():
        keys = app.calls.latest("org-notes", asked) or {}
        if not confirmed["done"] and "confirm-org-notes-off" in keys:
            confirmed["done"] = True
            app.shot("6_off_dialog")
            app.click(*centre(keys["confirm-org-notes-off"]))
        field = (app.agents.latest("step-up", asked) or {}).get("mfa-code")
        if field and not settled.typed:
            settled.typed = True
            app.click(*centre(field))
            app.type(code_to_type(secret))
        return notes_setting(backend) == wanted
    settled.typed = False
    wait_for(settled, PATIENCE, "notes %s at the stand-in" % ("on" if wanted else "off"))


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    os.environ["VANTERY_AGENTS_TRACE"] = agents.AGENTS_TRACE
    home = tempfile.mkdtemp(prefix="vantery-call-notes-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps, terminals = [], []
    chat.App.prefix = "call_notes"
    try:
        ada, ben = start_pair(apps, vantery, backend, out, home)
        for app in apps:
            app.display.dark = False  # for the OCR of settings_e2e.words
            app.keys = Keys(app)
            app.agents = Keys(app)
            app.agents.path = os.path.join(app.home, agents.AGENTS_TRACE)

        # 1. A running session of Ada's agent; an authenticator she has not signed in with.
        agents.connect_session(ada, backend, terminals)
        secret = agents.set_up_authenticator(backend)
        ada.xdo("key", "Escape")
        wait_for(readable(ada.display.settled), PATIENCE, "the settings to close")

        # 2. Ada starts a meeting in #general; Ben joins from the banner.
        for app in apps:
            projects.open_channel(app, "general")
            wait_for(readable(app.display.settled), PATIENCE, "#general of %s to settle" % app.name)
        since = chat.now_ms()
        press_meeting_button(ada)
        press_into_call(ada, "call-prejoin-join", since, "Join")
        wait_for(lambda: meeting_message(backend), PATIENCE, "the meeting's message at the stand-in")
        call_id = meeting_message(backend)["call_session_id"]
        wait_for(lambda: banner_join(ben), PATIENCE, "the meeting's banner at Ben")
        since = chat.now_ms()
        ben.click(*centre(banner_join(ben)))
        press_into_call(ben, "call-prejoin-join", since, "Join")

        # 3. "Add notes" from Ada's menu: the picker, "Start notes", the second factor.
        started = chat.now_ms()
        menu = open_menu(ada)
        assert "call-notes-add" in menu and menu["call-notes-add"][5] == "Add notes", menu
        ada.click(*centre(menu["call-notes-add"]))
        send = agents.control(ada, "notes-picker", "agent-request-picker-send", started, enabled=True)
        assert send[5] == "Start notes", send
        picker = ada.agents.latest("notes-picker", started)
        sessions = [k for k in picker if k.startswith("agent-request-session-")]
        assert len(sessions) == 1 and picker[sessions[0]][6] is True, picker
        call_window_shot(ada, "1_picker")
        ada.click(*centre(send))
        field = agents.control(ada, "step-up", "mfa-code", started)
        call_window_shot(ada, "2_step_up")
        ada.click(*centre(field))
        ada.type(code_to_type(secret))
        wait_for(lambda: [c for c in captures(backend, call_id) if c["status"] == "live"], PATIENCE,
                 "the notes live at the stand-in")
        capture = [c for c in captures(backend, call_id) if c["status"] == "live"][0]
        assert capture["inviter_user_id"] == ADA[2] and capture["agent_name"] == "Ada's helper", capture
        key = "call-notes-banner-" + capture["id"]
        for app in apps:
            wait_for(lambda app=app: key in notes_banners(app, started), PATIENCE, "the notes banner at " + app.name)
            text = agents.plain(notes_banners(app, started)[key][5])
            assert text == "Being transcribed by Ada's helper", text
            wait_for(lambda app=app: len(chimes(app, started)) >= 1, PATIENCE, "the chime at " + app.name)
        shown = {app.name: app.calls.latest("call", started) for app in apps}
        assert "call-notes-stop" in shown["ada"], sorted(shown["ada"])
        assert "call-notes-stop" not in shown["ben"], "Ben neither turned the notes on nor runs the organisation"
        call_window_shot(ada, "3_notes_on")
        call_window_shot(ben, "3_notes_on")
        # Ben has no agent and did not turn the notes on: his call offers neither notes action.
        assert "call-more" not in shown["ben"], sorted(shown["ben"])

        # 4. Ada stops the notes from her banner.
        stopped = chat.now_ms()
        press(ada, "call", "call-notes-stop", started)
        wait_for(lambda: not [c for c in captures(backend, call_id) if c["status"] in ("requested", "live", "stopping")],
                 PATIENCE, "the notes ended at the stand-in")
        for app in apps:
            wait_for(lambda app=app: app.calls.latest("call", stopped) is not None and not notes_banners(app, stopped),
                     PATIENCE, "the notes banner gone at " + app.name)
        assert len(chimes(ada, started)) == 1 and len(chimes(ben, started)) == 1, "one chime each"
        call_window_shot(ben, "4_notes_off")

        # 5. Both leave; Ada turns the organisation's notes off and on in Settings.
        for app in apps:
            press(app, "call", "call-hang-up", started - 600000)
        wait_for(lambda: json.loads(meeting_message(backend)["body"]).get("state") == "ended", PATIENCE,
                 "the meeting ended at the stand-in")
        open_meeting_notes_setting(ada)
        # The switch shows before the organisation's setting has loaded into it: read once it has.
        wait_for(lambda: (ada.calls.latest("org-notes") or {}).get("org-notes-switch", [0] * 7)[6] is True, PATIENCE,
                 "the switch shown on")
        ada.shot("5_setting_on")
        switch_to(ada, backend, False, secret)
        wait_for(lambda: (ada.calls.latest("org-notes") or {}).get("org-notes-switch", [0] * 7)[6] is False, PATIENCE,
                 "the switch shown off")
        ada.shot("7_setting_off")
        switch_to(ada, backend, True, secret)
        wait_for(lambda: (ada.calls.latest("org-notes") or {}).get("org-notes-switch", [0] * 7)[6] is True, PATIENCE,
                 "the switch shown on")

        # Ben may not change it: refused by the stand-in, and absent from his settings.
        status, answer = backend.attempt(BEN, "POST", "/rest/v1/rpc/set_org_notetaker", {"p_org": ORG, "p_enabled": False})
        assert status >= 400 and "not_allowed" in json.dumps(answer), (status, answer)
        assert notes_setting(backend) is True
        ben.click(126, 76)
        ben.xdo("key", "Escape")
        ben.xdo("key", "ctrl+comma")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's settings to settle")
        results = (72, 100, 300, SIZE[1] - 148)

        def search(text, step):
            ben.click(*SETTINGS_SEARCH)
            ben.xdo("key", "ctrl+a")
            ben.type(text)
            wait_for(readable(ben.display.settled), PATIENCE, "Ben's search results")
            return [w for w, _, _ in settings_words(ben.display, ben.shot(step), results)]
        # His search finds the organisation's overview, but no meeting notes in it.
        retrying(lambda: None, lambda: any(w.lower().startswith("overview") for w in search("Overview", "8_member_overview")),
                 "the overview in Ben's settings search", PATIENCE, every=5)
        found = search("Meeting notes", "8_member_search")
        assert not any(w.lower().startswith("meeting") for w in found), found
        assert "org-notes-switch" not in json.dumps(trace_lines(ben, "org-notes")), "a switch in Ben's settings"
        print("call notes: started through the session picker and the second factor, banner and one chime at both, "
              "stopped by Ada; the organisation's switch turned off and on by its owner, refused to a member")
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "call_notes", CALL_TRACE)
        projects.keep_traces(apps, out, "call_notes_agents", agents.AGENTS_TRACE)
        traceback.print_exc()
        return 1
    finally:
        for t in terminals:
            t.stop()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
