#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in backend through a screen
share on a Wayland desktop, where the desktop's own picker (the screen-cast portal) chooses what is
shared: Ada's app runs on a headless Wayland session (as an X11 app does there, through its X
display) whose portal streams through PipeWire; Ben's on a plain X display. Ada calls Ben and he
answers. Ada presses Share: no picker of the app's own opens, the desktop's shares her screen, and
Ben's stage draws its changing frames. Ada stops sharing and Ben's stage goes. She presses Share
and dismisses the desktop's picker: nothing is shared and no error shows. She shares again and the
desktop ends the share: her app stops sharing and Ben's stage goes. Screenshots go to OUT_DIR.

    calls_wayland_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support", "wayland_session"))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import CALL_TRACE, call_and_answer, call_window_shot, control, keep_call_failure, press, start_pair  # noqa: E402
from calls_media_e2e import StepClock, video_frames  # noqa: E402
from conversation_e2e import KEYRING, App, Backend  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from wayland_session import missing_tools, wayland_session  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402



class WaylandApp(App):
    """An app on the Wayland session: its bus is the session's (the portal is there), with a
    throwaway keyring started on it; its windows are on its own X display, as an X11 app's are on
    a Wayland desktop."""
    session = None

    def launch(self):
        keyring = tempfile.mkdtemp(prefix="keyring-", dir=self.home)
        env = dict(self.env)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"):
            env[name] = self.session.env[name]
        # The keyring script starts its daemon on the bus it is given when it has a folder.
        env["VANTERY_TEST_KEYRING_DIR"] = keyring
        self.proc = subprocess.Popen([KEYRING, "sh", "-c", 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0" && exec "$1"',
                                      self.bus_file, self.vantery], env=env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)


def shown(app, key, since):
    """Whether the newest call trace since `since` has `key`; None before there is one."""
    keys = app.calls.latest("call", since)
    return None if keys is None else key in keys


def sharing(app, since):
    """Whether the app says its user is sharing (the banner above the stage)."""
    return shown(app, "call-sharing-banner", since)


def stage_shown(app, since):
    return shown(app, "call-stage", since)


def changing_frames(ben, since, what):
    """Waits until Ben's stage draws frames of Ada's share that change; (first, later)."""
    seen = {}

    def drawn():
        seen["first"] = video_frames(ben, "video:", since)
        return seen["first"] is not None and seen["first"][0] >= 1

    wait_for(ben.running(drawn), 30, "the first frame of %s on Ben's stage" % what)

    def changed():
        seen["later"] = video_frames(ben, "video:", since)
        return (seen["later"] is not None and seen["later"][0] >= seen["first"][0] + 10 and
                seen["later"][2] != seen["first"][2])

    wait_for(ben.running(changed), 30, "changing frames of %s on Ben's stage" % what)
    return seen["first"], seen["later"]


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    lacking = missing_tools()
    if lacking:
        print("calls_wayland: cannot start a Wayland session: %s" % "; ".join(lacking))
        return 1
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-calls-wayland-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "calls_wayland"
    steps = StepClock("calls_wayland")
    try:
        steps.step("wayland session")
        with wayland_session(logs=out) as session:
            try:
                WaylandApp.session = session
                steps.step("start")
                ada, ben = start_pair(apps, vantery, backend, out, home, classes={"ada": WaylandApp})

                # 1. Ada calls Ben from their DM; he answers.
                steps.step("1 call and answer")
                call_and_answer(apps, ada, ben)

                # 2. Ada presses Share: the desktop's picker shares her screen, no picker of the app's
                #    own opens, and Ben's stage draws the screen's changing frames. Share is pressed
                #    where the call screen's newest trace has it, however old: it traces only when
                #    it changes.
                steps.step("2 desktop shared")
                since = chat.now_ms()
                press(ada, "call", "call-share-screen")
                session.wait_for_streams(1)
                wait_for(ada.running(lambda: sharing(ada, since)), PATIENCE, "Ada's app to say she is sharing")
                first, later = changing_frames(ben, since, "Ada's desktop")
                print("calls_wayland: %s frames of Ada's desktop drawn, the picture changed (%s -> %s)" %
                      (later[0], first[2], later[2]))
                assert not ada.calls.first_with("call", "call-picker-tabs", since), "the app's own picker opened"
                call_window_shot(ben, "1_desktop_drawn")

                # 3. Ada stops sharing: the desktop's stream ends and Ben's stage goes.
                steps.step("3 share stopped")
                since = chat.now_ms()
                press(ada, "call", "call-share-screen")
                wait_for(lambda: session.state()["streams"] == 0, PATIENCE, "the end of the desktop's stream")
                wait_for(ben.running(lambda: stage_shown(ben, since) is False), 30, "Ben's stage to go")
                wait_for(ada.running(lambda: sharing(ada, since) is False), PATIENCE, "Ada's app to stop sharing")

                # 4. Ada dismisses the desktop's picker: nothing is shared and nothing is shown.
                steps.step("4 picker dismissed")
                session.choose("cancel")
                refused = session.state()["refused"]
                since = chat.now_ms()
                press(ada, "call", "call-share-screen")
                wait_for(lambda: session.state()["refused"] > refused, PATIENCE, "the dismissed picker")
                at = chat.now_ms()
                control(ada, "call", "call-share-screen", at)
                wait_for(ada.running(lambda: sharing(ada, at) is not None), PATIENCE, "a call trace of Ada's")
                assert not sharing(ada, at), "a dismissed picker left Ada sharing"
                assert not ada.calls.first_with("call", "call-error", since), "a dismissed picker showed an error"
                assert not ben.calls.first_with("call", "call-stage", since), "Ben's stage showed a share that was dismissed"
                ada.shot("2_dismissed")

                # 5. Ada shares again, and the desktop ends the share (as its own stop button does).
                steps.step("5 share the desktop ended")
                session.choose("share")
                since = chat.now_ms()
                press(ada, "call", "call-share-screen")
                session.wait_for_streams(1)
                changing_frames(ben, since, "Ada's second share")
                since = chat.now_ms()
                ended = session.end_shares()
                assert ended == 1, "the desktop ended %d shares" % ended
                wait_for(ada.running(lambda: sharing(ada, since) is False), PATIENCE, "Ada's app to stop sharing")
                wait_for(ben.running(lambda: stage_shown(ben, since) is False), 30, "Ben's stage to go after the desktop ended it")
                ada_off = ada.calls.first_where("call", since, lambda keys: "call-sharing-banner" not in keys) - since
                ben_off = ben.calls.first_where("call", since, lambda keys: "call-stage" not in keys) - since
                print("calls_wayland: the share the desktop ended was off in Ada's app %d ms later, on Ben's stage %d ms later" %
                      (ada_off, ben_off))
                call_window_shot(ada, "3_desktop_ended")
                steps.done()
                return 0
            except Exception:
                steps.done()
                keep_call_failure(apps, out, "calls_wayland")
                traceback.print_exc()
                return 1
            finally:
                steps.step("stop")
                # Before the session goes: the apps hold its bus.
                for app in apps:
                    app.stop()
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        backend.stop()
        shutil.rmtree(home, ignore_errors=True)
        steps.done()

if __name__ == "__main__":
    sys.exit(run())
