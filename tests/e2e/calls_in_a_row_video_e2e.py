#!/usr/bin/env python3
"""The calls in a row of `calls_in_a_row_e2e` with cameras on: forty calls, in each of which Ada
and Ben turn their test-pattern cameras on and each screen draws the other's camera before Ada
hangs up. After each call the resident memory of each app and the stand-in's heap in use are read;
the journey fails when either holds more than GROWTH_BUDGET more at calls 38-40 than at calls 1-3
(the lowest of each three), a bound for calls that keep what they took, not a goal: the figures
are printed. Screenshots go to OUT_DIR.

    calls_in_a_row_video_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calls_in_a_row_e2e as in_a_row  # noqa: E402
from calls_e2e import press, press_until  # noqa: E402
from calls_media_e2e import video_frames  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from work_item_e2e import PATIENCE  # noqa: E402

CALLS = 40
# MiB: a correctness bound, not a goal. While an ended call's encoder stayed at the heap's top
# (glibc gave the top back only past 32 MiB free), each app read about its first size or some
# 20-28 MiB more after a call, from one call to the next and for stretches of calls.
GROWTH_BUDGET = 12.0
CAMERA_OFF = "Turn camera on"


def camera_label(app, since):
    control = (app.calls.latest("call", since) or {}).get("call-camera")
    return control[5] if control and len(control) > 5 else None


def press_camera_on(app, since, number):
    """Presses "Turn camera on", and again while the button still offers it: a press while a loaded
    window manager still places the call window is lost. (A second press while the first is still
    starting the camera asks for the same thing. The window is not waited still: the other's
    camera may already move in it.)"""
    press_until(app, lambda: press(app, "call", "call-camera", since),
                lambda: not camera_label(app, since).startswith(CAMERA_OFF),
                "%s's camera to turn on in call %d" % (app.name, number),
                "%s presses the camera again in call %d: the first press did not take" % (app.name, number))


def cameras_on(ada, ben, since, number):
    """Each turns the camera on (it may already be on from the last call); each screen draws the other's."""
    for app in (ada, ben):
        wait_for(app.running(lambda app=app: camera_label(app, since) is not None), PATIENCE,
                 "the camera button of %s in call %d" % (app.name, number))
        if camera_label(app, since).startswith(CAMERA_OFF):
            press_camera_on(app, since, number)
    for sender, watcher in ((ada, ben), (ben, ada)):
        wait_for(watcher.running(lambda s=sender, w=watcher: (video_frames(w, "video:%s:" % s.who[2], since) or
                                                               (0,))[0] >= 1), PATIENCE,
                 "%s's camera on %s's screen in call %d" % (sender.name, watcher.name, number))

if __name__ == "__main__":
    # No camera on this machine: the apps get the test pattern in its place, nothing else.
    os.environ["VANTERY_TEST_CAMERA"] = "pattern"
    sys.exit(in_a_row.run(CALLS, GROWTH_BUDGET, "calls_in_a_row_video", cameras_on))
