#!/usr/bin/env python3
"""A photo and files leave the device: two real `vantery` processes (Ann and Ben), each on its
own X display, against the standalone stand-in, both in #general.

1. Ann copies a picture (xclip owns the X clipboard with an image/png) and pastes it into the
   composer, then sends it with Enter. The stand-in holds one message with one uploaded, ready
   photo; Ben's window paints that message within 10 s of the upload's end.
2. Ann attaches plan.pdf through the composer's menu (Attach file, then the file dialog) and
   sends it: the same, with the message naming the file. Then a 30 s 1080p video through
   "Photos and videos": it leaves with its duration, size and poster read on the device.
3. Ann sends a large PDF with a line of text and her app is killed (SIGKILL) as its upload
   begins; restarted, it finishes the send: the stand-in holds exactly one such message, with
   its file ready, and Ben's window paints it.

"Sending is taking longer than usual." never shows in Ann's window (read from the screen at
every step). Screenshots of both windows go to OUT_DIR.

Run inside scripts/with-test-keyring.sh: Ann's two runs share its keyring, so the restarted app
opens the same encrypted store.

    attachment_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import (ANN, ANON_KEY, BEN, GENERAL, PATIENCE, App, Backend, Trace, now_ms,  # noqa: E402
                              readable, shoot_failed, stop_all)
from file_intake_e2e import Copied, held  # noqa: E402
from sign_in_e2e import SIZE, Display, retrying, wait_for  # noqa: E402

SLOW = "taking longer"


class OwnKeyringApp(App):
    """Ann: started without a keyring of its own (the script's is used), so that a restart after
    a kill opens the same store."""

    def __init__(self, name, who, vantery, url, out, home):  # noqa: super().__init__ would start it
        self.name, self.who, self.out, self.vantery = name, who, out, vantery
        self.display = Display()
        self.home = os.path.join(home, name)
        os.makedirs(self.home + "/runtime", 0o700)
        self.trace = Trace(os.path.join(self.home, "trace.log"))
        self.env = dict(self.display.env(), HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                        XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                        XDG_RUNTIME_DIR=self.home + "/runtime", VANTERY_BACKEND_URL=url, QT_QPA_PLATFORM="xcb",
                        VANTERY_BACKEND_ANON_KEY=ANON_KEY, VANTERY_TIMELINE_TRACE=self.trace.path)
        self.log = open(os.path.join(out, "%s_%s.log" % (self.prefix, name)), "a")
        self.start()

    def start(self):
        self.proc = subprocess.Popen([self.vantery], env=self.env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)

    def kill(self):
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


def words(app, step):
    path = app.shot(step)
    return " ".join(app.display.text(path, (0, 0, SIZE[0], SIZE[1])).lower().split())


def assert_not_slow(app, step):
    assert SLOW not in words(app, step), "Ann's window says sending is slow at " + step


def sent_messages(backend):
    """#general's messages as the stand-in holds them, with their files."""
    return backend.call("/rest/v1/messages?select=id,body,file_id,created_at,message_files(file_id,position)"
                        "&conversation_id=eq." + GENERAL)


def file_row(backend, file_id):
    rows = backend.call("/rest/v1/files?select=*&id=eq." + file_id)
    return rows[0] if rows else None


def new_message(backend, known, what):
    """Waits for one message not among `known` whose file is ready; its row and the time."""
    found = [None]

    def arrived():
        for m in sent_messages(backend):
            if m["id"] in known or not m.get("file_id"):
                continue
            f = file_row(backend, m["file_id"])
            if f and f["status"] == "ready":
                found[0] = (m, f)
                return True
        return False

    wait_for(arrived, PATIENCE, what)
    return found[0][0], found[0][1], time.time()


def painted_within(app, message_id, limit, what):
    wait_for(lambda: app.trace.first("main", lambda l: l["id"] == message_id), limit, what)


def open_composer_menu(app, patience=PATIENCE):
    """Clicks the composer's ＋ where its trace has it, and again where it is then while no menu
    window has come: a click on a composer still being laid out on a loaded machine is lost. Gives
    the windows there were before."""
    wait_for(lambda: (held(app) or {}).get("more"), patience, "the composer's menu button at " + app.name)
    before = app.windows()

    def click():
        x, y, w, h = held(app)["more"]
        app.click(x + w // 2, y + h // 2)

    click()
    retrying(click, lambda: app.windows() - before, "the composer's menu at " + app.name, patience,
             clicked_at=time.time())
    return before


def attach_through_dialog(app, path, step, entry=2):
    """The composer's menu, Attach file (`entry` 2; 1 is "Photos and videos"), and the file
    dialog with the whole path typed."""
    before = open_composer_menu(app)
    app.shot(step + "_menu")
    for _ in range(entry):
        app.xdo("key", "Down")
    app.xdo("key", "Return")
    app.wait_dialog_focused("the file dialog of " + app.name, before)
    app.shot(step + "_dialog")
    app.type(path)
    app.xdo("key", "Return")
    # The composer can show the file while the dialog is still closing.
    wait_for(lambda: not (app.windows() - before), PATIENCE, "the file dialog of %s to close" % app.name)
    if entry == 2:
        name = os.path.basename(path)
        wait_for(lambda: (held(app) or {}).get("file") == name, PATIENCE, "%s in the composer of %s" % (name, app.name))
    else:
        wait_for(lambda: len((held(app) or {}).get("photos", [])) == 1, PATIENCE, "the video in the composer of " + app.name)


def send_from_strip(app, backend, known, path, step, what):
    """Attaches `path` through "Photos and videos" and sends it with Enter; its message and file
    at the stand-in once ready, and the time."""
    attach_through_dialog(app, path, step, entry=1)
    app.focus_composer_for_keys()
    app.xdo("key", "Return")
    wait_for(lambda: not (held(app) or {}).get("photos"), PATIENCE, "Ann's composer to let go of " + what)
    return new_message(backend, known, what + " at the stand-in")


def location_tags(path):
    """The tags exiftool reads from `path` that tell where it was made."""
    done = subprocess.run(["exiftool", "-j", "-a", "-G1", "-n", path], check=True, capture_output=True, text=True)
    tags = json.loads(done.stdout)[0]
    return {k: v for k, v in tags.items()
            if any(word in k.lower() for word in ("gps", "location", "latitude", "longitude"))}


def has_location(path):
    return bool(location_tags(path))


def fetch(url, path):
    with urllib.request.urlopen(url, timeout=60) as reply, open(path, "wb") as f:
        shutil.copyfileobj(reply, f)
    return path


def fetch_file(backend, file_id, path):
    """The file's bytes as the stand-in's storage holds them, through a signed link."""
    answer = backend.call("/functions/v1/files-download", {"file_id": file_id, "disposition": "inline"})
    return fetch(answer["url"], path)


def fetch_thumbnail(backend, file_id):
    answer = backend.call("/functions/v1/files-download", {"file_ids": [file_id], "variant": "thumbnail"})
    link = answer["links"][file_id]["url"]
    with urllib.request.urlopen(link, timeout=60) as reply:
        return reply.read()


def pdf_bytes(size):
    head = b"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"
    tail = b"\ntrailer << /Root 1 0 R >>\n%%EOF\n"
    body = os.urandom(max(0, size - len(head) - len(tail)))
    return head + body + tail


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-attach-")
    backend = Backend(server_bin, home)
    backend.sign_in(BEN)
    apps = []
    copies = []
    try:
        ann = OwnKeyringApp("ann", ANN, vantery, backend.url, out, home)
        ann.prefix = "attach"
        apps.append(ann)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        ben.prefix = "attach"
        apps.append(ben)
        for app in (ann, ben):
            app.sign_in()
            app.open_general()
        wait_for(readable(ann.display.settled), PATIENCE, "Ann's conversation to settle")
        files = os.path.join(home, "files")
        os.makedirs(files)
        known = {m["id"] for m in sent_messages(backend)}

        # 1. A pasted picture, sent with Enter.
        picture = os.path.join(files, "picture.png")
        subprocess.run(["convert", "-size", "640x480", "gradient:orange-purple", picture], check=True)
        with open(picture, "rb") as f:
            copies.append(Copied(ann, "image/png", f.read()))
        ann.focus_composer_for_keys()
        ann.xdo("key", "ctrl+v")
        wait_for(lambda: len((held(ann) or {}).get("photos", [])) == 1, PATIENCE, "the pasted photo in Ann's composer")
        copies.pop().stop()
        ann.shot("1_pasted")
        ann.focus_composer_for_keys()
        ann.xdo("key", "Return")
        wait_for(lambda: not (held(ann) or {}).get("photos"), PATIENCE, "Ann's composer to let go of the photo")
        photo, photo_file, uploaded = new_message(backend, known, "the photo message at the stand-in")
        assert len(photo["message_files"]) == 1, photo
        assert photo_file["content_type"].startswith("image/"), photo_file
        painted_within(ben, photo["id"], 10, "the photo message in Ben's window")
        print("photo painted at Ben's %.1f s after its upload ended" % (time.time() - uploaded))
        known.add(photo["id"])
        assert_not_slow(ann, "1_sent")
        ben.shot("1_received")

        # 1b. A 4000 x 3000 camera photo with its location in Exif and XMP, through "Photos and
        #     videos": the stand-in stores it at 2560 x 1920 without the location, with a
        #     thumbnail of at most 64 KiB and a 28-character blurhash, and Ben's window paints
        #     the blurhash before the picture.
        camera = os.path.join(files, "IMG_4000.jpg")
        subprocess.run(["convert", "-size", "4000x3000", "plasma:fractal", "-quality", "92", camera], check=True)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                        "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-XMP:GPSLatitude=48.8584",
                        "-XMP:GPSLongitude=2.2945", camera], check=True)
        assert has_location(camera), "the fixture carries no location"
        shot, shot_file, uploaded = send_from_strip(ann, backend, known, camera, "1b", "the camera photo")
        assert (shot_file["width"], shot_file["height"]) == (2560, 1920), shot_file
        assert shot_file["content_type"] == "image/jpeg" and shot_file["has_thumbnail"], shot_file
        assert len(shot_file["blurhash"] or "") == 28, shot_file
        stored = fetch_file(backend, shot_file["id"], os.path.join(files, "stored.jpg"))
        size = subprocess.run(["identify", "-format", "%wx%h", stored], check=True, capture_output=True,
                              text=True).stdout.strip()
        assert size == "2560x1920", "the stored photo is " + size
        assert not has_location(stored), "the stored photo keeps a location: %s" % location_tags(stored)
        assert len(fetch_thumbnail(backend, shot_file["id"])) <= 65536, "the thumbnail is over 64 KiB"
        painted_within(ben, shot["id"], 10, "the camera photo in Ben's window")

        def shown_as():
            return [(json.loads(line.split(" ", 4)[4]).get("shown") or {}).get(shot_file["id"])
                    for line in ben.trace.raw()
                    if line.split(" ", 4)[1:4] == ["media", "main", shot["id"]]]

        def picture_after_blurhash():
            ben.xdo("mousemove", 600 + len(shown_as()) % 2 * 10, 400)  # a hover repaints the rows
            seen = shown_as()
            return "blurhash" in seen and "picture" in seen[seen.index("blurhash"):]

        wait_for(picture_after_blurhash, PATIENCE, "Ben's window to paint the blurhash, then the picture")
        print("camera photo stored at %s without location; Ben's window painted %s" % (size, shown_as()))
        known.add(shot["id"])
        ben.shot("1b_received")

        # 2. A PDF through the file dialog.
        plan = os.path.join(files, "plan.pdf")
        with open(plan, "wb") as f:
            f.write(pdf_bytes(200000))
        attach_through_dialog(ann, plan, "2")
        ann.focus_composer_for_keys()
        ann.xdo("key", "Return")
        wait_for(lambda: (held(ann) or {}).get("file") is None, PATIENCE, "Ann's composer to let go of plan.pdf")
        doc, doc_file, uploaded = new_message(backend, known, "the PDF message at the stand-in")
        assert doc_file["file_name"] == "plan.pdf" and doc_file["content_type"] == "application/pdf", doc_file
        painted_within(ben, doc["id"], 10, "the PDF message in Ben's window")
        known.add(doc["id"])
        assert_not_slow(ann, "2_sent")
        ben.shot("2_received")

        # 2b. A 30 s 1080p video through "Photos and videos": it goes as it is (the composer
        # never asks for compression), with its facts and poster read on the device by the video
        # tools (the fixture is made here by the ffmpeg program).
        clip = os.path.join(files, "clip.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30",
                        "-t", "30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-metadata", "location=+48.8584+002.2945/", clip], check=True)
        assert has_location(clip), "the clip carries no location"
        video, video_file, uploaded = send_from_strip(ann, backend, known, clip, "2b", "the video")
        assert video_file["content_type"] == "video/mp4", video_file
        assert video_file["file_name"].endswith(".mp4"), video_file
        assert video_file["size_bytes"] == os.path.getsize(clip), video_file
        assert abs(video_file["duration_ms"] - 30000) <= 100, video_file
        assert (video_file["width"], video_file["height"]) == (1920, 1080), video_file
        assert video_file["has_thumbnail"] and video_file["blurhash"], "no poster: %r" % video_file
        stored_clip = fetch_file(backend, video_file["id"], os.path.join(files, "stored.mp4"))
        assert os.path.getsize(stored_clip) == os.path.getsize(clip), "the stored video changed its length"
        assert not has_location(stored_clip), "the stored video keeps a location: %s" % location_tags(stored_clip)
        painted_within(ben, video["id"], 10, "the video message in Ben's window")
        print("video painted at Ben's %.1f s after its upload ended" % (time.time() - uploaded))
        known.add(video["id"])
        assert_not_slow(ann, "2b_sent")
        ben.shot("2b_received")

        # 3. Killed as the upload begins; the restarted app sends the message once.
        big = os.path.join(files, "report.pdf")
        with open(big, "wb") as f:
            f.write(pdf_bytes(60 * 1024 * 1024))
        attach_through_dialog(ann, big, "3")
        ann.focus_composer_for_keys()
        ann.write(["the report"])
        since = now_ms()
        ann.xdo("key", "Return")
        wait_for(lambda: backend.requests(since, "POST", "/functions/v1/files-upload"), PATIENCE,
                 "the upload ticket of the report")
        ann.kill()
        ann.start()
        report, report_file, uploaded = new_message(backend, known, "the report after the restart")
        assert report["body"] == "the report", report
        same = [m for m in sent_messages(backend) if m["body"] == "the report"]
        assert len(same) == 1, "the report was sent %d times" % len(same)
        assert report_file["file_name"] == "report.pdf", report_file
        painted_within(ben, report["id"], 10, "the report in Ben's window")
        wait_for(readable(ann.display.settled), PATIENCE, "Ann's window to settle after the restart")
        assert_not_slow(ann, "3_restarted")
        ben.shot("3_received")
    except BaseException:
        shoot_failed(apps)
        raise
    finally:
        for c in copies:
            c.stop()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
