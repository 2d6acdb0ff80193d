#!/usr/bin/env python3
"""A first sign-in on a nearly full disk: the real `vantery` against the standalone stand-in, its
data folder on a small filesystem of its own (root only), with only a few hundred KB left as Ann
signs in. The organisation's first copy cannot be stored: the channel list says the disk is full
instead of a ring that never ends, and once space comes back the copy starts again by itself.

    first_sync_full_e2e.py VANTERY STAND_IN_SERVER OUT_DIR

Exits 77 (skipped) where no filesystem can be mounted.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import ANN, PATIENCE, App, Backend, shoot_failed  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from small_disk import SmallDiskApp, can_mount, end_run  # noqa: E402


class NearlyFullApp(SmallDiskApp):
    """Filled before the first start, leaving a few hundred KB."""

    left_kb = 300


def run():
    vantery, server_bin, out = sys.argv[1:4]
    if not can_mount():
        print("first sync full e2e: skipped (no filesystem can be mounted here)")
        return 77
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-first-full-")
    backend = Backend(server_bin, home)
    backend.sign_in(ANN)
    apps = []
    App.prefix = "first_sync_full"
    ann = None
    try:
        ann = NearlyFullApp("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ann.sign_in()
        log = os.path.join(out, "%s_%s.log" % (App.prefix, ann.name))

        # 1. The first copy fills the disk: the window says so.
        spot = [None]
        wait_for(lambda: spot.__setitem__(0, ann.word_at("full", (0, 40, SIZE[0], SIZE[1] - 40))) or spot[0],
                 PATIENCE, "\"Your disk is full\" in words")
        ann.shot("1_first_copy_disk_full")
        print("the log says: %r" % [line for line in open(log, errors="replace") if "full" in line][-3:])

        # 2. Space comes back: the copy starts again by itself, without a restart, and she
        # writes in #general.
        ann.free()
        ann.open_general(fresh=True)
        body = "after the first copy filled the disk"
        ann.send(body)
        wait_for(lambda: body in [m["body"] for m in backend.messages()], PATIENCE, "her message at the stand-in")
        ann.shot("2_copy_after_space_came_back")
        print("first sync full e2e: the first copy that filled the disk said so, and went on once there was room")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        end_run(apps, backend, ann, home)


if __name__ == "__main__":
    sys.exit(run())
