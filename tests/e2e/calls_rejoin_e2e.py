#!/usr/bin/env python3
"""A live call outlives a crash of one side: Ada calls Ben from their DM and he answers; both
DMs show the call in progress with "Return". Ben's app is killed (SIGKILL, no leave), started again
and signed in: his DM with Ada shows "Call in progress" with "Join" while Ada is still in the call.
He presses Join: the stand-in keeps the one call with him joined, both screens are in the call
again (hang-up on both, each with the other's tile), and each hears the other. Ada hangs up: the
call ends on both and the bar leaves Ben's DM without his doing anything. Screenshots of each step
are written to OUT_DIR.

    calls_rejoin_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import signal
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calls_e2e as calls  # noqa: E402
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, stop_all  # noqa: E402
from projects_e2e import centre  # noqa: E402
from remote_control_e2e import app_pid  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from work_item_e2e import ADA, BEN, PATIENCE  # noqa: E402

BAR = "meeting-" + calls.DM


def bar(app, since=0):
    """The keys of the DM's bar as last traced since `since` ({} once it has gone), or None."""
    return app.calls.latest(BAR, since)


def bar_join(app, since, text):
    """The rectangle of the bar's button once it reads `text`, waited for."""
    found = {}

    def shows():
        keys = bar(app, since) or {}
        join = keys.get("live-call-banner-join")
        if join and join[5] == text and join[4]:
            found["rect"] = join
            return True
        return False

    wait_for(app.running(shows), PATIENCE, "%r in the DM bar of %s" % (text, app.name))
    return found["rect"]


def live_calls(backend):
    return [s for s in calls.sessions(backend) if s["status"] != "ended"]


def hears(listener, talker, tile):
    since = chat.now_ms()
    talker.sound.talking.set()
    try:
        wait_for(listener.running(lambda: calls.speaking(listener, tile, since) is not None), 30,
                 "%s hearing %s after the rejoin" % (listener.name, talker.name))
    finally:
        talker.sound.talking.clear()
    print("%s heard %s %d ms after %s began to talk" % (listener.name, talker.name,
                                                       calls.speaking(listener, tile, since) - since, talker.name))


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = calls.CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-rejoin-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    sounds = []
    App.prefix = "rejoin"
    try:
        ada, ben = calls.start_pair(apps, vantery, backend, out, home)
        for app in apps:
            app.sound = calls.Sound(app)
            sounds.append(app.sound)

        # 1. Ada calls Ben from their DM and he answers; her DM shows the call she is in.
        calls.call_and_answer(apps, ada, ben)
        wait_for(lambda: any(r["state"] == "joined" for r in calls.participant_state(backend, BEN[2])), 30,
                 "Ben joined on the stand-in")
        (call_id,) = [s["id"] for s in live_calls(backend)]
        bar_join(ada, 0, "Return")
        ada.shot("1_dm_in_call")
        for app in apps:
            calls.call_window_shot(app, "1_in_call")

        # 2. Ben's app is killed mid-call: nothing leaves the call for him.
        pid = app_pid(ben)
        killed_at = chat.now_ms()
        os.kill(pid, signal.SIGKILL)
        ben.proc.wait(timeout=PATIENCE)
        assert [s["id"] for s in live_calls(backend)] == [call_id], "the call ended with Ben's crash"
        wait_for(ada.running(lambda: BEN[2] not in "".join(ada.calls.latest("call", killed_at) or {})), 30,
                 "Ben's tile to leave Ada's screen")
        calls.call_window_shot(ada, "2_waiting")

        # 3. Started again and signed in, Ben's DM with Ada shows the live call with Join.
        since = chat.now_ms()
        ben.launch()
        ben.sign_in()
        calls.open_dm_with(ben, "Ada")
        join = bar_join(ben, since, "Join")
        title = (bar(ben, since) or {}).get("live-call-banner-title")
        assert title and title[5] == "Call in progress", title
        print("Ben's restarted app showed the live call in the DM %d ms after the kill" % (chat.now_ms() - killed_at))
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's DM to settle")
        ben.shot("3_join_in_dm")

        # 4. He joins: the same call, with him joined at the stand-in; both screens are in it with
        #    the other's tile, and each hears the other.
        pressed = chat.now_ms()
        ben.click(*centre(join))
        calls.control(ben, "call", "call-hang-up", pressed)
        assert [s["id"] for s in live_calls(backend)] == [call_id], live_calls(backend)
        states = [r["state"] for r in calls.participant_state(backend, BEN[2]) if r["call_session_id"] == call_id]
        assert states == ["joined"], states
        tiles = {}

        def both_tiles():
            for app, other in ((ada, BEN[2]), (ben, ADA[2])):
                keys = app.calls.latest("call", pressed) or {}
                found = [k for k in keys if k.startswith("call-tile:%s:" % other)]
                if not found or "call-hang-up" not in keys:
                    return False
                tiles[app.name] = found[0]
            return True

        wait_for(ben.running(ada.running(both_tiles)), PATIENCE, "both in the call again, each with the other's tile")
        print("both were in the call again %d ms after Ben pressed Join" % (chat.now_ms() - pressed))
        hears(ada, ben, tiles["ada"])
        hears(ben, ada, tiles["ben"])
        bar_join(ben, pressed, "Return")
        for app in apps:
            calls.call_window_shot(app, "4_back_in_call")

        # 5. Ada hangs up: the call ends on both, and the bar leaves Ben's DM.
        ended_at = chat.now_ms()
        calls.press(ada, "call", "call-hang-up", pressed)
        for app in apps:
            wait_for(app.running(lambda app=app: not calls.call_windows(app)), PATIENCE,
                     "the call window of %s to close" % app.name)
        wait_for(lambda: not live_calls(backend), 30, "the call ended on the stand-in")
        for app in apps:
            wait_for(app.running(lambda app=app: bar(app, ended_at) == {}), PATIENCE,
                     "the bar to leave the DM of %s" % app.name)
        ben.shot("5_ended")

        # 6. Once more, and this time Ben presses the DM's Call button instead of Join: it takes him
        #    back into the live call (one call at the stand-in, him joined), not a ring of it.
        calls.call_and_answer(apps, ada, ben)
        wait_for(lambda: len(live_calls(backend)) == 1, 30, "the second call live on the stand-in")
        (second,) = [s["id"] for s in live_calls(backend)]
        os.kill(app_pid(ben), signal.SIGKILL)
        ben.proc.wait(timeout=PATIENCE)
        since = chat.now_ms()
        ben.launch()
        ben.sign_in()
        call_button = calls.open_dm_with(ben, "Ada")
        bar_join(ben, since, "Join")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's DM to settle")
        pressed = chat.now_ms()
        ben.click(*centre(call_button))
        calls.control(ben, "call", "call-hang-up", pressed)
        assert [s["id"] for s in live_calls(backend)] == [second], live_calls(backend)
        states = [r["state"] for r in calls.participant_state(backend, BEN[2]) if r["call_session_id"] == second]
        assert states == ["joined"], states
        assert "call-cancel" not in (ben.calls.latest("call", pressed) or {}), "Ben's Call rang out again"
        bar_join(ben, pressed, "Return")
        calls.press(ada, "call", "call-hang-up", pressed)
        wait_for(lambda: not live_calls(backend), 30, "the second call ended on the stand-in")
        print("calls: a call joined again after a crash, by Join and by the DM's Call, heard both ways, and its bar "
              "gone when it ended")
        return 0
    except Exception:
        calls.keep_call_failure(apps, out, "rejoin")
        traceback.print_exc()
        return 1
    finally:
        for sound in sounds:
            sound.stop()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
