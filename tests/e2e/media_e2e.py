#!/usr/bin/env python3
"""Photos and videos as people send and watch them: two real `vantery` processes (Ann and Ben),
each on its own X display, against the standalone stand-in, both in #general. Ann reaches the
stand-in through a relay that can cut her off or slow her down.

1. Ann attaches a video alone through composer ＋ → "Photos and videos": the dialog opens on
   one filter of every photo and video type. Sent with Enter, Ben's window shows it as the
   video of its row (no photo tile); a click plays it there, no viewer opens.
2. In one pick of that dialog Ann takes a photo and a video together and sends them: the
   stand-in holds both as the message's photo list; Ben's grid shows two tiles.
3. Ben opens the photo (2560 x 1920): in his 1280 x 900 window the viewer fits it to the page.
4. Ann is cut off and sends a photo: her own row paints the queued picture itself (not only its
   blurhash). Then, slowed down, she sends a video alone: while it uploads her row shows its
   poster and "Uploading video… N%".
5. The demo world: Ben opens #general and "Photos from the offsite" shows its two photos.

Screenshots of both windows go to OUT_DIR.

    media_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e  # noqa: E402
from attachment_e2e import new_message, open_composer_menu, sent_messages  # noqa: E402
from attachments_e2e import UP, media  # noqa: E402
from conversation_e2e import (ANN, BEN, PATIENCE, App, Backend, Relay, readable, shoot_failed,  # noqa: E402
                              stop_all)
from file_intake_e2e import held  # noqa: E402
from sign_in_e2e import IMAGEMAGICK, SIZE, wait_for, write_picture  # noqa: E402

DEMO_BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben")
OFFSITE = "eeeeeeee-eeee-4eee-8eee-000000000102"
OFFSITE_FILES = ["ffffffff-ffff-4fff-8fff-000000000002", "ffffffff-ffff-4fff-8fff-000000000003"]


class MediaApp(App):
    prefix = "media"


def make_video(path, seconds, size="1280x720"):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=%s:rate=25" % size,
                    "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-movflags", "+faststart", path], check=True)


def make_photo(path, size="2560x1920"):
    subprocess.run([IMAGEMAGICK, "-size", size, "plasma:fractal", "-quality", "90", path], check=True)


def varied(path, box, at_least=0.1):
    x0, y0, w0, h0 = box
    done = subprocess.run([IMAGEMAGICK, path, "-crop", "%dx%d+%d+%d" % (w0, h0, x0, y0), "+repage",
                           "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"],
                          check=True, capture_output=True, text=True)
    return float(done.stdout.strip() or 0) > at_least


def picture_box(path, top):
    """The bounding box (w, h) of what is not black below `top` in a screenshot."""
    done = subprocess.run([IMAGEMAGICK, path, "-crop", "%dx%d+0+%d" % (SIZE[0], SIZE[1] - top, top), "+repage",
                           "-fuzz", "6%", "-trim", "-format", "%w %h", "info:"],
                          check=True, capture_output=True, text=True)
    w, h = done.stdout.split()
    return int(w), int(h)


def open_media_dialog(app, step):
    """Composer ＋ → "Photos and videos": the file dialog, focused."""
    before = open_composer_menu(app)
    app.xdo("key", "Down")
    app.xdo("key", "Return")
    app.wait_dialog_focused("the file dialog of " + app.name, before)
    return app.windows() - before


def dialog_words(app, step, windows):
    """The words of the file dialog (its own window's dump: the screen's shows it black while
    the main window is dimmed), once it has painted its filter."""
    words = [""]
    path = os.path.join(app.out, "%s_%s_dialog_%s.png" % (app.prefix, step, app.name))

    def painted():
        for window in windows:
            done = subprocess.run(["xwd", "-id", window, "-silent"], env=app.display.env(), capture_output=True)
            if done.returncode != 0 or not done.stdout:
                continue
            write_picture(done.stdout, path)
            size = subprocess.run([IMAGEMAGICK, path, "-format", "%w %h", "info:"], check=True, capture_output=True,
                                  text=True).stdout.split()
            words[0] = " ".join(app.display.text(path, (0, 0, int(size[0]), int(size[1]))).lower().split())
            if "videos" in words[0] or "type" in words[0]:
                return True
        return False

    wait_for(readable(painted), 60, "the file dialog of %s to paint" % app.name)
    return words[0]


def pick(app, folder, names, step):
    """Picks `names` in `folder` through "Photos and videos" in one go, and waits for them in
    the composer; the words the dialog showed."""
    dialog = open_media_dialog(app, step)
    shot = dialog_words(app, step, dialog)
    # Whole paths in one go: after a Return that opened their folder, a loaded run's dialog took
    # the names typed while it was still listing it as nothing, and stayed open.
    app.type(" ".join('"%s"' % os.path.join(folder, n) for n in names))
    app.xdo("key", "Return")
    # The composer can show what was picked while the dialog is still closing.
    wait_for(lambda: not (app.windows() & dialog), PATIENCE, "the file dialog of %s to close" % app.name)
    wait_for(lambda: len((held(app) or {}).get("photos", [])) == len(names), PATIENCE,
             "%d items in the composer of %s" % (len(names), app.name))
    return shot


def send_held(app, what):
    app.focus_composer_for_keys()
    app.xdo("key", "Return")
    wait_for(lambda: not (held(app) or {}).get("photos"), 30, "%s's composer to let go of %s" % (app.name, what))


def files_of(backend, message):
    rows = sorted(message["message_files"], key=lambda r: r["position"])
    out = []
    for r in rows:
        found = backend.call("/rest/v1/files?select=*&id=eq." + r["file_id"])
        out.append(found[0] if found else None)
    return out


def own_rows(app):
    """(message id, media line) of every media line Ann's window traced, oldest first."""
    out = []
    for raw in app.trace.of_kind("media"):
        parts = raw.split(" ", 4)
        if len(parts) == 5 and parts[1] == "media" and parts[2] == "main":
            out.append((parts[3], json.loads(parts[4])))
    return out


class DemoBen(MediaApp):
    """Ben in the demo world, which has its own anonymous key."""

    def launch(self):
        self.env["VANTERY_BACKEND_ANON_KEY"] = self.anon_key
        super().launch()


class DemoBackend(Backend):
    def __init__(self, server_bin, home, seed_path):
        original = conversation_e2e.seed
        conversation_e2e.seed = lambda: json.load(open(seed_path))
        try:
            super().__init__(server_bin, home)
        finally:
            conversation_e2e.seed = original


def run():
    vantery, server_bin, demo_world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-media-")
    backend = Backend(server_bin, home)
    backend.sign_in(BEN)
    relay = Relay(backend.port)
    apps = []
    try:
        ann = MediaApp("ann", ANN, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ann)
        ben = MediaApp("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        for app in (ann, ben):
            app.sign_in()
            app.open_general()
        wait_for(readable(ann.display.settled), PATIENCE, "Ann's conversation to settle")
        files = os.path.join(home, "files")
        os.makedirs(files)
        known = {m["id"] for m in sent_messages(backend)}

        # 1. One video through "Photos and videos": the dialog offers every type at once; Ben
        #    sees the video of its row and plays it there.
        make_video(os.path.join(files, "clip.mp4"), 4)
        words = pick(ann, files, ["clip.mp4"], "1")
        assert "photos and videos" in words, "the dialog does not open on every photo and video type: " + words
        send_held(ann, "the video")
        video, video_file, _ = new_message(backend, known, "the video message at the stand-in")
        known.add(video["id"])
        assert [f["content_type"] for f in files_of(backend, video)] == ["video/mp4"], video
        fid = video_file["id"]
        wait_for(lambda: "video-" + fid in media(ben, video["id"]), PATIENCE, "the video in Ben's row")
        assert not any(k.startswith("photo-tile-") for k in media(ben, video["id"])), media(ben, video["id"])
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        vx, vy, vw, vh = media(ben, video["id"])["video-" + fid]
        ben.shot("1_video")
        ben.click(vx + vw // 2, vy + vh // 2)
        wait_for(lambda: "video-player-" + fid in media(ben, video["id"]), PATIENCE, "the player in Ben's row")
        # No viewer over the window: the shell's bar is not the viewer's black.
        assert varied(ben.shot("1_playing"), (0, 0, SIZE[0], 48), 0.01), "a viewer covers Ben's window"
        ben.xdo("key", "k")

        # 2. A photo and a video in one pick, sent together.
        make_photo(os.path.join(files, "harbour.jpg"))
        make_video(os.path.join(files, "waves.mp4"), 3)
        pick(ann, files, ["harbour.jpg", "waves.mp4"], "2")
        send_held(ann, "the photo and the video")
        pair, first, _ = new_message(backend, known, "the photo and video at the stand-in")
        known.add(pair["id"])
        types = [f["content_type"] for f in files_of(backend, pair)]
        assert types == ["image/jpeg", "video/mp4"], types
        tiles = ["photo-tile-%s-%d" % (pair["id"], i) for i in (0, 1)]
        wait_for(lambda: all(t in media(ben, pair["id"]) for t in tiles), PATIENCE, "the two tiles in Ben's grid")
        ben.shot("2_pair")

        # 3. The photo in the viewer fills the page (2560 x 1920 in a 1280 x 800 window: 992 x 744
        #    under the viewer's bar).
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        tx, ty, tw, th = media(ben, pair["id"])[tiles[0]]
        ben.click(tx + tw // 2, ty + th // 2)
        seen = [None]

        def fitted():
            path = ben.shot("3_viewer")
            seen[0] = picture_box(path, 64)
            return seen[0][0] >= 960 and seen[0][1] >= 720

        wait_for(readable(fitted), PATIENCE, "the photo fitted to the viewer's page")
        print("viewer shows the photo at %dx%d" % seen[0])
        ben.xdo("key", "Escape")

        # 4a. Cut off, Ann's own photo shows its queued picture.
        make_photo(os.path.join(files, "quay.jpg"), "1600x1200")
        relay.cut()
        pick(ann, files, ["quay.jpg"], "4a")
        send_held(ann, "the photo sent offline")

        def queued_shown():
            return any("queued" in (line.get("shown") or {}).values() for _, line in own_rows(ann))

        wait_for(queued_shown, PATIENCE, "Ann's own pending photo painted from its queued bytes")
        ann.shot("4a_pending_photo")
        relay.restore()
        offline, _, _ = new_message(backend, known, "the photo sent offline, at the stand-in")
        known.add(offline["id"])

        # 4b. Slowed down, her own video shows its poster and how far its upload is.
        big = os.path.join(files, "long.mp4")
        make_video(big, 40, "1920x1080")
        relay.rate = max(1, os.path.getsize(big) // 10)  # about ten seconds
        pick(ann, files, ["long.mp4"], "4b")
        send_held(ann, "the long video")
        status = [None]

        def uploading():
            for mid, line in reversed(own_rows(ann)):
                text = line.get("status") or ""
                if text.startswith("Uploading video") and "%" in text:
                    status[0] = (mid, line)
                    return True
            return False

        wait_for(uploading, PATIENCE, "\"Uploading video… N%\" under Ann's own video")
        mid, line = status[0]
        others = ("video-status-", "video-player-", "video-compressing-", "video-compress-cancel-")
        box = next(v for k, v in line.items() if k.startswith("video-") and not k.startswith(others))

        def poster():
            return varied(ann.shot("4b_uploading"), (box[0] + 8, box[1] + 8, box[2] - 16, box[3] - 16))

        wait_for(readable(poster), PATIENCE, "the poster of Ann's own video while it uploads")
        print("Ann's own video while it uploads: %s" % status[0][1].get("status"))
        relay.rate = None
        new_message(backend, known, "the long video at the stand-in")

        for app in apps:
            app.stop()
        apps.clear()

        # 5. The demo world's "Photos from the offsite" shows its two photos.
        demo_home = os.path.join(home, "demo")
        os.makedirs(demo_home)
        demo = DemoBackend(server_bin, demo_home, demo_world)
        try:
            DemoBen.anon_key = json.load(open(demo_world))["anon_key"]
            demo_ben = DemoBen("demo-ben", DEMO_BEN, vantery, demo.url, out, demo_home)
            apps.append(demo_ben)
            demo_ben.sign_in()
            demo_ben.open_general()
            keys = ["photo-tile-%s-%d" % (OFFSITE, i) for i in (0, 1)]
            wait_for(readable(demo_ben.display.settled), PATIENCE, "Ben's demo timeline to settle")
            since = conversation_e2e.now_ms()

            def offsite_line():
                """The newest media line of the offsite message painted since the scrolling began."""
                found = {}
                for raw in demo_ben.trace.of_kind("media"):
                    parts = raw.split(" ", 4)
                    if len(parts) == 5 and parts[1] == "media" and parts[3] == OFFSITE and int(parts[0]) >= since:
                        found = json.loads(parts[4])
                return found

            # Up the channel's history (a link card and pictures stand between) until both tiles
            # paint on screen.
            for _ in range(40):
                if all(k in offsite_line() for k in keys):
                    break
                demo_ben.xdo("mousemove", 560, 260, "click", UP)
                time.sleep(0.3)

            def offsite_painted():
                demo_ben.xdo("mousemove", 560 + int(time.time()) % 2 * 10, 260)  # a hover repaints the rows
                line = offsite_line()
                shown = line.get("shown") or {}
                return all(k in line for k in keys) and all(shown.get(f) == "picture" for f in OFFSITE_FILES)

            wait_for(offsite_painted, PATIENCE, "the offsite photos in the demo world")
            demo_ben.shot("5_offsite")
        except BaseException:
            shoot_failed(apps)
            raise
        finally:
            for app in apps:
                app.stop()
            apps.clear()
            demo.stop()
        print("media: video plays in its row, photo and video in one pick, viewer fits the photo, "
              "own pending photo and video shown, demo offsite photos painted")
    except BaseException:
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
