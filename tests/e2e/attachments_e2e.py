#!/usr/bin/env python3
"""Ben sees what Ann attached: two real `vantery` windows are not needed, only Ben's, against the
standalone stand-in. The stand-in is seeded with #general holding Ann's messages with a photo
(4000 x 3000), a grid of five photos, a PDF and a desktop entry; the files' bytes are put into
the stand-in's object storage by Ann through its storage API. The messages are seeded as the
app sends them: photos and videos as the message's photo list, its file the first of them.

Ben opens #general: the photo shows at 320 x 240 with its picture (its two coloured halves read
on screen), the grid's tiles; Up, Right and Return in the timeline open the photo's viewer as a
click does; a click on the grid opens the photo viewer, the right arrow pages to the next photo,
Escape closes it; Ann's video plays in its row from a signed link, F shows it
over the whole screen and Escape brings it back; played to its end it keeps its picture and its
controls on its row as the window narrows, widens and scrolls; the PDF's download button saves it to Ben's
Downloads with the same bytes; a click on the desktop entry does not open it but offers
Download in a toast. Ben opens the PDF (a copy handed to the desktop) and saves it again: the toast
says it is in Downloads and "Quarterly report (1).pdf" sits beside the first. Then the stand-in
stops: the grid's tiles still paint from the device's cache and the PDF opens again.
Screenshots of each step are written to OUT_DIR.

    attachments_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e  # noqa: E402
from conversation_e2e import ANN, BEN, GENERAL, ORG_ID, PATIENCE, App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from sign_in_e2e import IMAGEMAGICK, SIZE, wait_for  # noqa: E402

BLURHASH = "LKO2?U%2Tw=w]~RBVZRi};RPxuwH"
PHOTO = str(uuid.uuid5(uuid.NAMESPACE_URL, "files/photo"))
GRID = [str(uuid.uuid5(uuid.NAMESPACE_URL, "files/grid/%d" % i)) for i in range(5)]
GRID_COLOURS = ["#e03030", "#30b050", "#3050e0", "#e0b020", "#9030c0"]
PDF = str(uuid.uuid5(uuid.NAMESPACE_URL, "files/pdf"))
ENTRY = str(uuid.uuid5(uuid.NAMESPACE_URL, "files/entry"))
VIDEO = str(uuid.uuid5(uuid.NAMESPACE_URL, "files/video"))
M_GRID, M_PDF, M_ENTRY, M_VIDEO, M_PHOTO = (str(uuid.uuid5(uuid.NAMESPACE_URL, "files/message/%s" % n))
                                            for n in ("grid", "pdf", "entry", "video", "photo"))
PDF_BYTES = b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n" * 40
ENTRY_BYTES = b"[Desktop Entry]\nType=Application\nName=Tools\nExec=sh -c 'touch /tmp/ran'\n"


class AttachmentsApp(App):
    prefix = "attachments"


def stamp(seconds_ago):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000000+00:00", time.gmtime(time.time() - seconds_ago))


def file_row(fid, name, content_type, size, width=None, height=None, blurhash=None, duration=None):
    return {"id": fid, "org_id": ORG_ID, "conversation_id": GENERAL, "uploaded_by": ANN[2], "file_name": name,
            "content_type": content_type, "size_bytes": size, "width": width, "height": height,
            "blurhash": blurhash, "status": "ready", "purpose": "message", "has_thumbnail": False,
            "duration_ms": duration, "storage_key": "%s/%s" % (ORG_ID, fid), "created_at": stamp(600),
            "updated_at": stamp(600)}


def message(mid, body, seconds_ago, file_id=None):
    return {"id": mid, "org_id": ORG_ID, "conversation_id": GENERAL, "sender_id": ANN[2], "kind": "text",
            "body": body, "parent_id": None, "mention_ids": [], "reply_count": 0, "reply_user_ids": [],
            "file_id": file_id, "created_at": stamp(seconds_ago)}


def seed(pictures):
    world = conversation_e2e.seed()
    tables = world["tables"]
    tables["files"] = [file_row(PHOTO, "IMG_2041.png", "image/png", len(pictures[PHOTO]), 4000, 3000, BLURHASH)]
    tables["files"] += [file_row(g, "grid%d.png" % i, "image/png", len(pictures[g]), 1200, 900, BLURHASH)
                        for i, g in enumerate(GRID)]
    tables["files"] += [file_row(PDF, "Quarterly report.pdf", "application/pdf", len(PDF_BYTES)),
                        file_row(ENTRY, "tools.desktop", "application/x-desktop", len(ENTRY_BYTES)),
                        file_row(VIDEO, "clip.mp4", "video/mp4", len(pictures[VIDEO]), 1280, 720, None, 3000)]
    tables["messages"] += [message(M_GRID, "From the offsite", 500, GRID[0]), message(M_PDF, "", 400, PDF),
                           message(M_ENTRY, "", 300, ENTRY), message(M_VIDEO, "", 250, VIDEO),
                           message(M_PHOTO, "", 200, PHOTO)]
    # As the app sends them: photos and videos are the message's photo list, its file the first.
    tables["message_files"] = [{"message_id": M_GRID, "file_id": g, "alt_text": None, "position": i}
                               for i, g in enumerate(GRID)]
    tables["message_files"].append({"message_id": M_PHOTO, "file_id": PHOTO, "alt_text": None, "position": 0})
    tables["message_files"].append({"message_id": M_VIDEO, "file_id": VIDEO, "alt_text": None, "position": 0})
    return world


class SeededBackend(Backend):
    def __init__(self, server_bin, home, world):
        original = conversation_e2e.seed
        conversation_e2e.seed = lambda: world
        try:
            super().__init__(server_bin, home)
        finally:
            conversation_e2e.seed = original

    def put_object(self, key, data, content_type):
        request = urllib.request.Request(self.url + "/storage/v1/object/files/" + key, data=data, method="POST",
                                         headers={"apikey": conversation_e2e.ANON_KEY, "Content-Type": content_type,
                                                  "Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(request, timeout=30) as reply:
            assert reply.status == 200, reply.status


def media(app, mid):
    """The newest screen rectangles of message `mid`'s picture and file parts."""
    found = None
    for raw in app.trace.of_kind("media"):
        parts = raw.split(" ", 4)
        if len(parts) == 5 and parts[1] == "media" and parts[2] == "main" and parts[3] == mid:
            found = json.loads(parts[4])
    return found or {}


UP, DOWN = 4, 5  # mouse wheel buttons


def scroll_to(app, mid, key, wheel):
    """Turns the wheel over the timeline until message `mid` has traced part `key` (at most 12 steps)."""
    for _ in range(12):
        if key in media(app, mid):
            return
        app.xdo("mousemove", 640, 450, "click", wheel)
        time.sleep(0.3)


def show_whole(app, mid, key, wheel):
    """Turns the wheel until part `key` of message `mid` is not cut by the timeline's edge; returns its rectangle.

    The trace gives the visible part only, so a row that came in at the edge shows short.
    """
    best = media(app, mid)[key]
    for _ in range(8):
        app.xdo("mousemove", 640, 450, "click", wheel)
        time.sleep(0.3)
        wait_for(readable(app.display.settled), PATIENCE, "the timeline to settle")
        now = media(app, mid).get(key)
        if now is None or now[3] < best[3]:
            wheel = UP if wheel == DOWN else DOWN  # went the wrong way: it is cut at the other edge
            continue
        if now[2:] == best[2:]:
            return now  # no longer growing
        best = now
    return best


def colour_at(path, x, y):
    out = subprocess.run([IMAGEMAGICK, path, "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:"], check=True,
                         capture_output=True, text=True).stdout.strip()
    # "srgb(224,48,48)" or "srgba(...)"
    values = out[out.index("(") + 1:out.index(")")].split(",")
    return tuple(int(float(v.strip().rstrip("%"))) for v in values[:3])


def near(colour, hex_colour, slack=40):
    want = tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))
    return all(abs(a - b) <= slack for a, b in zip(colour, want))


NARROW = 1024


def resize(app, width):
    app.xdo("windowsize", app.main_window(), width, SIZE[1])
    wait_for(readable(app.display.settled), PATIENCE, "%s's window to settle at %d px" % (app.name, width))


def viewer_keys(app, name="photo-viewer"):
    """The newest traced rectangles of the viewer's controls: key -> [x, y, w, h, enabled, text]."""
    found = None
    for raw in app.trace.of_kind(name):
        parts = raw.split(" ", 2)
        if len(parts) == 3 and parts[1] == name:
            found = json.loads(parts[2])
    return found or {}


def viewer_in_corners(app, width, step):
    """The viewer `width` wide with Close 8 px into its start corner and Download 8 px into its end
    corner (their glyphs painted white there), not on a strip in its middle."""
    seen = [None]

    def placed():
        keys = viewer_keys(app)
        viewer, close, download = keys.get("photo-viewer"), keys.get("viewer-close"), keys.get("photo-viewer-download")
        seen[0] = (viewer, close, download)
        if not (viewer and close and download) or viewer[2] != width:
            return False
        path = app.shot(step)
        return (close[0] - viewer[0] == 8 and close[1] - viewer[1] == 8 and download[1] - viewer[1] == 8
                and viewer[0] + viewer[2] - (download[0] + download[2]) == 8
                and near(colour_at(path, close[0] + close[2] // 2, close[1] + close[3] // 2), "#ffffff", 60)
                and near(colour_at(path, download[0] + download[2] // 2, download[1] + download[3] // 2), "#ffffff", 60))

    wait_for(readable(placed), PATIENCE, "Close and Download in the viewer's corners at %d px" % width)
    print("viewer at %d px: close at %r, download at %r" % (width, seen[0][1][:4], seen[0][2][:4]))


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-attachments-")
    apps = []
    backend = None
    try:
        # The pictures: the photo's left half red and right half blue; each grid photo one colour.
        pictures = {}
        photo_path = os.path.join(home, "photo.png")
        subprocess.run([IMAGEMAGICK, "-size", "2000x3000", "xc:#e02020", "-size", "2000x3000", "xc:#2040e0",
                        "+append", photo_path], check=True)
        pictures[PHOTO] = open(photo_path, "rb").read()
        for g, colour in zip(GRID, GRID_COLOURS):
            path = os.path.join(home, g + ".png")
            subprocess.run([IMAGEMAGICK, "-size", "1200x900", "xc:" + colour, path], check=True)
            pictures[g] = open(path, "rb").read()

        clip = os.path.join(home, "clip.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25",
                        "-t", "3", "-pix_fmt", "yuv420p", "-movflags", "+faststart", clip], check=True)
        pictures[VIDEO] = open(clip, "rb").read()
        backend = SeededBackend(server_bin, home, seed(pictures))
        backend.sign_in(ANN)
        for fid, data in pictures.items():
            backend.put_object("%s/%s" % (ORG_ID, fid), data, "video/mp4" if fid == VIDEO else "image/png")
        backend.put_object("%s/%s" % (ORG_ID, PDF), PDF_BYTES, "application/pdf")
        backend.put_object("%s/%s" % (ORG_ID, ENTRY), ENTRY_BYTES, "application/x-desktop")

        # The desktop's opener, as the app finds it on PATH: it writes down what it was handed.
        opener_bin = os.path.join(home, "bin")
        opened_log = os.path.join(home, "opened.log")
        os.makedirs(opener_bin)
        with open(os.path.join(opener_bin, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % opened_log)
        os.chmod(os.path.join(opener_bin, "xdg-open"), 0o755)
        os.environ["PATH"] = opener_bin + os.pathsep + os.environ.get("PATH", "")

        ben = AttachmentsApp("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        ben.sign_in()
        ben.open_general()

        # 1. The photo at 320 x 240 with its picture: red on the left, blue on the right.
        wait_for(lambda: "image-" + PHOTO in media(ben, M_PHOTO), PATIENCE, "the photo's place in Ben's timeline")
        x, y, w, h = media(ben, M_PHOTO)["image-" + PHOTO]
        assert (w, h) == (320, 240), "the photo shows at %dx%d" % (w, h)
        shot = [None]

        def painted():
            shot[0] = ben.shot("1_photo")
            return near(colour_at(shot[0], x + w // 4, y + h // 2), "#e02020") and \
                near(colour_at(shot[0], x + 3 * w // 4, y + h // 2), "#2040e0")

        wait_for(readable(painted), PATIENCE, "the photo's picture in Ben's timeline")

        # 1b. The photo alone in the viewer (no title): Close in the viewer's start corner and
        #     Download in its end corner, 8 px from its edges, at 1280 and at 1024 px; Escape closes.
        ben.click(x + w // 2, y + h // 2)
        for width in (SIZE[0], NARROW):
            if width != SIZE[0]:
                resize(ben, width)
            viewer_in_corners(ben, width, "1b_viewer_one_%d" % width)
        ben.xdo("key", "Escape")
        wait_for(lambda: not near(colour_at(ben.shot("1b_viewer_closed"), min(NARROW, SIZE[0]) - 30, 24), "#000000", 10),
                 PATIENCE, "the one-photo viewer to close")
        resize(ben, SIZE[0])

        # 1c. By keys: a click beside the photo puts the focus on the timeline, Up makes the
        #     newest message (the photo's) current, Right rings its photo and Return opens the
        #     viewer as the click did; Escape closes it.
        x, y, w, h = media(ben, M_PHOTO)["image-" + PHOTO]
        ben.click(x + w + 60, y + h // 2)
        wait_for(lambda: (ben.trace.focus() or {}).get("class", "").endswith("TimelineView"), PATIENCE,
                 "the timeline to take Ben's keys")
        ben.xdo("key", "Up")
        ben.xdo("key", "Right")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        ring = ben.shot("1c_photo_ringed")
        ben.xdo("key", "Return")
        wait_for(lambda: near(colour_at(ben.shot("1c_viewer_by_key"), SIZE[0] - 30, 24), "#000000", 10), PATIENCE,
                 "the photo viewer opened by Return on the ringed photo")
        print("photo opened by key; the ring before Return in %s" % ring)
        ben.xdo("key", "Escape")
        wait_for(lambda: not near(colour_at(ben.shot("1c_viewer_closed"), SIZE[0] - 30, 24), "#000000", 10),
                 PATIENCE, "the viewer opened by key to close")

        # 2. The grid: four tiles, the fourth with "+1"; a click opens the viewer, the right
        #    arrow pages, Escape closes.
        scroll_to(ben, M_GRID, "photo-tile-%s-0" % M_GRID, UP)
        wait_for(lambda: "photo-tile-%s-0" % M_GRID in media(ben, M_GRID), PATIENCE, "the grid in Ben's timeline")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        tiles = media(ben, M_GRID)
        assert "photo-tile-%s-3" % M_GRID in tiles and len([k for k in tiles if k.startswith("photo-tile")]) == 4, tiles
        tx, ty, tw, th = tiles["photo-tile-%s-0" % M_GRID]
        ben.shot("2_grid")
        ben.click(tx + tw // 2, ty + th // 2)

        def showing(colour):
            def check():
                path = ben.shot("3_viewer")
                return near(colour_at(path, 640, 450), colour) and near(colour_at(path, 1000, 24), "#000000", 10)
            return readable(check)

        wait_for(showing(GRID_COLOURS[0]), PATIENCE, "the photo viewer on the first photo")
        ben.xdo("key", "Right")
        wait_for(showing(GRID_COLOURS[1]), PATIENCE, "the photo viewer on the second photo")
        ben.shot("3_viewer_second")
        ben.xdo("key", "Escape")
        wait_for(readable(lambda: not near(colour_at(ben.shot("4_closed"), 1000, 24), "#000000", 10)), PATIENCE,
                 "the viewer to close")

        # 3. The video plays in its row; F shows it over the whole screen, Escape brings it back.
        scroll_to(ben, M_VIDEO, "video-" + VIDEO, DOWN)
        wait_for(lambda: "video-" + VIDEO in media(ben, M_VIDEO), PATIENCE, "the video's poster in Ben's timeline")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        vx, vy, vw, vh = show_whole(ben, M_VIDEO, "video-" + VIDEO, DOWN)
        assert (vw, vh) == (320, 180), "the video shows at %dx%d" % (vw, vh)
        ben.click(vx + vw // 2, vy + vh // 2)
        wait_for(lambda: "video-player-" + VIDEO in media(ben, M_VIDEO), PATIENCE, "the live player in the row")

        def varied(path, box):
            x0, y0, w0, h0 = box
            done = subprocess.run([IMAGEMAGICK, path, "-crop", "%dx%d+%d+%d" % (w0, h0, x0, y0), "+repage",
                                   "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"],
                                  check=True, capture_output=True, text=True)
            return float(done.stdout.strip() or 0) > 0.1

        wait_for(readable(lambda: varied(ben.shot("5_video"), (vx + 10, vy + 10, vw - 20, vh - 60))), PATIENCE,
                 "the video's frames in its row")
        ben.xdo("key", "f")
        wait_for(readable(lambda: near(colour_at(ben.shot("5_video_full"), 640, 30), "#000000", 10)
                          and varied(ben.shot("5_video_full"), (200, 300, 880, 300))), PATIENCE,
                 "the video over the whole screen")
        ben.xdo("key", "Escape")
        wait_for(readable(lambda: not near(colour_at(ben.shot("5_video_back"), 640, 30), "#000000", 10)), PATIENCE,
                 "the video back in its row")

        # 3b. Played to its end, the video keeps its last picture and its controls in its row as the
        #     window narrows to 1024 px, widens again and the list scrolls: the play mark on its bar
        #     (where a playing video shows the gap between its pause bars), the player on its row,
        #     and nothing of it left above or below it in the bubble.
        def ended_whole(step):
            def check():
                rect = media(ben, M_VIDEO).get("video-player-" + VIDEO)
                rows = [r for r in ben.trace.lines() if r["pane"] == "main" and r["id"] == M_VIDEO]
                if not rect or not rows or rect[2:] != [320, 180]:
                    return False
                px, py, pw, ph = rect
                row = rows[-1]
                if not (row["x"] <= px and px + pw <= row["x"] + row["w"] and row["y"] <= py
                        and py + ph <= row["y"] + row["h"]):
                    return False
                path = ben.shot(step)
                bubble = colour_at(path, px - 6, py + ph // 2)
                hex_bubble = "#%02x%02x%02x" % bubble
                return (near(colour_at(path, px + 20, py + ph - 18), "#ffffff", 40)
                        and all(near(colour_at(path, px + x, y), hex_bubble, 12)
                                for x in (pw // 8, pw // 4, pw // 2) for y in (py - 5, py + ph + 4)))
            return readable(check)

        wait_for(ended_whole("5b_video_ended"), PATIENCE, "the ended video with its controls in its row")
        for width, step in ((NARROW, "5b_video_ended_1024"), (SIZE[0], "5b_video_ended_1280")):
            resize(ben, width)
            wait_for(ended_whole(step), PATIENCE, "the ended video whole with its controls at %d px" % width)
        before = media(ben, M_VIDEO)["video-player-" + VIDEO]
        ben.xdo("mousemove", 640, 450, "click", UP)
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        wait_for(lambda: media(ben, M_VIDEO).get("video-player-" + VIDEO, before)[1] != before[1], PATIENCE,
                 "the ended video to move with its row")
        wait_for(ended_whole("5b_video_ended_scrolled"), PATIENCE, "the ended video whole after a scroll")

        # 4. The PDF's download button saves it to Ben's Downloads, byte for byte.
        scroll_to(ben, M_PDF, "download-" + PDF, DOWN)
        wait_for(lambda: "download-" + PDF in media(ben, M_PDF), PATIENCE, "the PDF's tile in Ben's timeline")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        dx, dy, dw, dh = media(ben, M_PDF)["download-" + PDF]
        ben.click(dx + dw // 2, dy + dh // 2)
        saved = os.path.join(ben.home, "Downloads", "Quarterly report.pdf")
        wait_for(lambda: os.path.exists(saved) and open(saved, "rb").read() == PDF_BYTES, PATIENCE,
                 "the PDF in Ben's Downloads")
        ben.shot("5_downloaded")

        # 5. A desktop entry is not opened: a toast offers Download instead.
        wait_for(lambda: "file-" + ENTRY in media(ben, M_ENTRY), PATIENCE, "the desktop entry's tile")
        fx, fy, fw, fh = media(ben, M_ENTRY)["file-" + ENTRY]
        ben.click(fx + 60, fy + fh // 2)
        wait_for(lambda: ben.word_at("program", (0, 0, 1280, 900)) is not None, PATIENCE,
                 "the toast that the file could run as a program")
        ben.shot("6_refused")
        assert not os.path.exists("/tmp/ran"), "the desktop entry ran"

        # 6. The PDF opens: the desktop gets a copy with its bytes. Saved again, it gets a number.
        def opened():
            if not os.path.exists(opened_log):
                return []
            paths = []
            for line in open(opened_log).read().split("\n"):
                if line.strip():
                    path = urllib.parse.unquote(urllib.parse.urlparse(line.strip()).path or line.strip())
                    paths.append(path)
            return paths

        def pdf_opened(times):
            paths = opened()
            return len(paths) >= times and os.path.exists(paths[-1]) and open(paths[-1], "rb").read() == PDF_BYTES

        def open_pdf(times):
            wait_for(lambda: "file-" + PDF in media(ben, M_PDF), PATIENCE, "the PDF's tile")
            px, py, pw, ph = media(ben, M_PDF)["file-" + PDF]
            ben.click(px + 60, py + ph // 2)
            wait_for(lambda: pdf_opened(times), PATIENCE, "the PDF handed to the desktop (%d)" % times)

        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        open_pdf(1)
        dx, dy, dw, dh = media(ben, M_PDF)["download-" + PDF]
        ben.click(dx + dw // 2, dy + dh // 2)
        again = os.path.join(ben.home, "Downloads", "Quarterly report (1).pdf")
        wait_for(lambda: os.path.exists(again) and open(again, "rb").read() == PDF_BYTES, PATIENCE,
                 "the second copy in Ben's Downloads")
        wait_for(lambda: ben.word_at("downloads", (0, 0, 1280, 900)) is not None, PATIENCE,
                 "the toast that the PDF is in Downloads")
        ben.shot("7_saved_again")
        assert os.path.exists(saved), "the first download went"
        # The plain copy handed to the desktop goes once its program has had time to read it.
        wait_for(lambda: not os.path.exists(opened()[0]), PATIENCE, "the opened copy of the PDF to go")

        # 7. Offline: the stand-in stops; the grid still paints and the PDF opens again.
        backend.stop()
        backend = None
        wait_for(lambda: ben.word_at("offline", (0, 40, 1280, 60)) is not None, PATIENCE, "the offline banner")
        ben.xdo("mousemove", 640, 450, "click", 4)
        ben.xdo("click", 4)
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")

        def grid_painted():
            tiles = media(ben, M_GRID)
            path = ben.shot("8_offline_grid")
            for i in (0, 2):
                gx, gy, gw, gh = tiles["photo-tile-%s-%d" % (M_GRID, i)]
                if not near(colour_at(path, gx + gw // 2, gy + gh // 2), GRID_COLOURS[i]):
                    return False
            return True

        wait_for(readable(grid_painted), PATIENCE, "the grid's tiles painted offline")
        scroll_to(ben, M_PDF, "file-" + PDF, DOWN)
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's timeline to settle")
        open_pdf(2)
        ben.shot("9_offline_opened")
        print("attachments: photo at 320x240 painted, viewer paged, video played inline and full screen, "
              "PDF saved twice and opened, desktop entry refused, grid and PDF from the device offline")
    except BaseException:
        traceback.print_exc()
        shoot_failed(apps)
        raise
    finally:
        if backend:
            stop_all(apps, backend, home)
        else:
            for app in apps:
                app.stop()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    run()
