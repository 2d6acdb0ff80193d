#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in, each on its own private
X display: Ann changes her profile picture (Settings, Profile, "Change picture", a file picked in
the file dialog); its bytes go up through the signed upload link into the stand-in's object
storage, and Ben, a member of her organisation, gets the very picture through a signed download
link, and his open window paints it without a reload. Ben's own calls to remove or replace Ann's
picture are refused, and a window he opens afresh paints hers. Screenshots of each step are
written to OUT_DIR.

    avatar_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import ANN, BEN, PATIENCE, App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from sign_in_e2e import IMAGEMAGICK, SIZE, wait_for  # noqa: E402

# A colour no screen of the app paints, so that the picture can be told on screen.
PICTURE_COLOUR = "#c800ff"
# In a window of SIZE: the settings' Profile row, and its "Change picture" button (OCR reads
# the small button label unreliably, so it is looked for and else clicked where it is).
PROFILE_ROW = (122, 158)
CHANGE_PICTURE = (585, 189)


class AvatarApp(App):
    prefix = "avatar"


def share_of_colour(path, colour=PICTURE_COLOUR, box=(0, 0, SIZE[0], SIZE[1])):
    """The share of the pixels in `box` of the screenshot at `path` that have `colour` (roughly)."""
    x0, y0, w, h = box
    done = subprocess.run([IMAGEMAGICK, path, "-crop", "%dx%d+%d+%d" % (w, h, x0, y0), "+repage", "-fuzz", "12%",
                           "-fill", "#00ff00", "-opaque", colour, "-fuzz", "0", "-fill", "black", "+opaque", "#00ff00",
                           "-fill", "white", "-opaque", "#00ff00", "-colorspace", "gray", "-format", "%[fx:mean]",
                           "info:"],
                          check=True, capture_output=True, text=True)
    return float(done.stdout.strip() or 0)


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-avatar-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        picture = os.path.join(home, "ann-picture.png")
        subprocess.run([IMAGEMAGICK, "-size", "256x256", "xc:" + PICTURE_COLOUR, picture], check=True)

        ann = AvatarApp("ann", ANN, vantery, backend.url, out, home)
        ben = AvatarApp("ben", BEN, vantery, backend.url, out, home)
        apps = [ann, ben]
        ann.sign_in()
        ben.sign_in()
        ben.open_general()
        ben_before = ben.shot("1_general")
        assert share_of_colour(ben_before) == 0, "the picture's colour is on screen before the upload"

        # Ann: Settings, Profile, Change picture.
        ann.xdo("key", "ctrl+comma")
        spot = [None]

        def found(word, box):
            def look():
                spot[0] = ann.word_at(word, box)
                return spot[0] is not None
            return readable(look)

        wait_for(found("profile", (72, 130, 250, 50)), PATIENCE, "Profile in the settings of ann")
        ann.click(*PROFILE_ROW)
        wait_for(found("profile", (400, 70, 300, 50)), PATIENCE, "the profile page of ann")
        ann.shot("2_profile")
        try:
            wait_for(found("change", (500, 160, 180, 60)), 20, "the Change picture button")
            button = spot[0]
        except AssertionError:
            button = CHANGE_PICTURE
        started = int(time.time() * 1000)
        ann.click(*button)

        # The file dialog: its name field has the focus; the whole path picks the file.
        ann.wait_dialog_focused("the file dialog of ann")
        ann.shot("3_dialog")
        ann.type(picture)
        ann.xdo("key", "Return")

        # The bytes went up through the signed upload link of the avatars bucket, and the page
        # offers to remove the picture it now has.
        wait_for(lambda: backend.requests(started, "PUT", "/storage/v1/object/upload/sign/avatars/"), PATIENCE,
                 "the signed PUT of the picture")
        wait_for(found("remove", (660, 160, 120, 60)), PATIENCE, "Remove beside Ann's new picture")
        ann.shot("4_changed")

        # Ben, a member of Ann's organisation, gets her picture through a signed download link.
        backend.sign_in(BEN)
        items = backend.call("/functions/v1/files-avatar",
                             {"action": "download", "items": [{"target": "profile", "id": ANN[2]}]})["items"]
        link = items[0].get("url")
        assert link and "/storage/v1/object/sign/avatars/" in link, "no signed link to Ann's picture: %s" % items
        fetched = os.path.join(home, "fetched-picture")
        with urllib.request.urlopen(link, timeout=30) as reply, open(fetched, "wb") as f:
            f.write(reply.read())
        size = subprocess.run([IMAGEMAGICK, fetched, "-format", "%w", "info:"], check=True, capture_output=True,
                              text=True).stdout.strip()
        assert share_of_colour(fetched, box=(0, 0, int(size), int(size))) > 0.9, "the stored picture is not Ann's"
        # Ben's open window paints it where Ann's messages show her avatar (her initials
        # before): the change reaches the other members while they look.
        seen = [0.0]

        def painted_live():
            seen[0] = share_of_colour(ben.shot("5_after"), box=(392, 150, 100, SIZE[1] - 250))
            return seen[0] > 0.005

        wait_for(readable(painted_live), PATIENCE, "Ann's picture in Ben's open timeline")
        print("avatar e2e: Ann's picture reached Ben's open window %.0f ms after her click"
              % (time.time() * 1000 - started))
        # Ben's own call to remove or replace Ann's picture is refused: a picture is its profile's
        # owner's to change. The window opened afresh below still paints hers.
        for action in ({"action": "remove", "target": "profile", "id": ANN[2]},
                       {"action": "upload", "target": "profile", "id": ANN[2], "content_type": "image/png",
                        "size_bytes": 64}):
            status, answer = backend.attempt(BEN, "POST", "/functions/v1/files-avatar", action)
            assert status == 403, "Ben's %s of Ann's picture: %s %s" % (action["action"], status, answer)
        # And a window opened afresh paints it too.
        ben.stop()
        apps.remove(ben)
        ben = AvatarApp("ben-again", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        ben.sign_in()
        ben.open_general()

        def painted():
            seen[0] = share_of_colour(ben.shot("6_again"), box=(392, 150, 100, SIZE[1] - 250))
            return seen[0] > 0.005

        wait_for(readable(painted), PATIENCE, "Ann's picture in Ben's timeline")
        print("avatar e2e: passed (Ann's picture covers %.1f %% of Ben's avatar column)" % (seen[0] * 100))
    except Exception:
        traceback.print_exc()
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
