#!/usr/bin/env python3
"""Drives four real `vantery` processes against the standalone stand-in backend, each on its own X
display with the test pattern in place of the camera this machine lacks: Ada starts a meeting in
#general with her camera on and Ben, Carol and Dan join it from the channel's banner with theirs;
every screen draws the other three cameras moving; then each app's processor time, the frames a
second it draws of each other camera and the stand-in's own processor time are read over 5 s, with
the machine's load. Screenshots go to OUT_DIR.

    meetings_four_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from meetings_media_e2e import CAROL, DAN, four_meet, journey  # noqa: E402
from work_item_e2e import ADA, BEN  # noqa: E402

if __name__ == "__main__":
    sys.exit(journey("meetings_four", (("ada", ADA), ("ben", BEN), ("carol", CAROL), ("dan", DAN)), four_meet))
