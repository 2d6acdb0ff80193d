#!/usr/bin/env python3
"""Files come in by paste: one real `vantery` (Ann) on its own X display against the standalone
stand-in, with #general open. Another program (xclip) owns the X clipboard each time.

1. Ann copies setup.exe as a file (`text/uri-list`) and presses Control+V in the composer: the
   app says "Programs and installers can't be shared. Zip it if you need to send it." and the
   composer holds nothing.
2. She copies notes.txt the same way and pastes: the composer holds notes.txt as its file, and
   no path or text was pasted into the field. She sends it with Enter and the composer is empty
   again.
3. She copies a PNG picture (`image/png`, no name) and pastes: the composer holds one photo,
   named IMG_ and the time.

What the composer holds is read from the app's timeline trace ("attach" lines); the toast from
the screen (OCR). Screenshots go to OUT_DIR.

    file_intake_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversation_e2e import ANN, PATIENCE, App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402


def held(app, pane="main"):
    """The newest "attach" state of the pane's composer: {"file", "type", "photos"}, or None."""
    found = None
    for raw in app.trace.of_kind("attach"):
        parts = raw.split(" ", 3)
        if len(parts) == 4 and parts[1] == "attach" and parts[2] == pane:
            found = json.loads(parts[3])
    return found


class Copied:
    """xclip owning the display's CLIPBOARD with `data` as `target` until it is stopped."""

    def __init__(self, app, target, data):
        self.proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=app.display.env())
        self.proc.stdin.write(data)
        self.proc.stdin.close()
        wait_for(lambda: target in subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                                                  capture_output=True, text=True, env=app.display.env()).stdout,
                 20, "xclip to own the clipboard")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def paste(app, target, data):
    copied = Copied(app, target, data)
    try:
        app.focus_composer_for_keys()
        app.xdo("key", "ctrl+v")
    except Exception:
        copied.stop()
        raise
    return copied


def screen_words(app, step):
    """The words of the window's upper half, where toasts show."""
    path = app.shot(step)
    return " ".join(app.display.text(path, (0, 0, SIZE[0], SIZE[1] // 2)).lower().split())


def png_bytes(path):
    subprocess.run(["convert", "-size", "64x48", "gradient:red-blue", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-intake-")
    backend = Backend(server_bin, home)
    apps = []
    copies = []
    try:
        ann = App("ann", ANN, vantery, backend.url, out, home)
        ann.prefix = "intake"
        apps.append(ann)
        ann.sign_in()
        ann.open_general()
        wait_for(readable(ann.display.settled), PATIENCE, "the conversation to settle")
        files = os.path.join(home, "files")
        os.makedirs(files)

        # 1. A program is refused before anything is read.
        exe = os.path.join(files, "setup.exe")
        with open(exe, "wb") as f:
            f.write(b"MZ" + b"\0" * 200)
        copies.append(paste(ann, "text/uri-list", ("file://%s\r\n" % exe).encode()))
        # The toast is read from the screen while it shows; a paste the loaded machine missed is
        # pressed again.
        for attempt in range(3):
            try:
                wait_for(readable(lambda: "programs and installers" in screen_words(ann, "1_blocked")), 12,
                         "the blocked-type toast at Ann's")
                break
            except AssertionError:
                if attempt == 2:
                    raise
                ann.focus_composer_for_keys()
                ann.xdo("key", "ctrl+v")
        state = held(ann)
        assert not state or (state["file"] is None and not state["photos"]), "nothing is attached: %s" % state
        assert ann.composer()["text"] == "", "no text was pasted"
        copies.pop().stop()

        # 2. A copied file becomes the composer's file.
        notes = os.path.join(files, "notes.txt")
        with open(notes, "w") as f:
            f.write("minutes of the meeting\n")
        copies.append(paste(ann, "text/uri-list", ("file://%s\r\n" % notes).encode()))
        wait_for(lambda: (held(ann) or {}).get("file") == "notes.txt", PATIENCE, "notes.txt in Ann's composer")
        assert held(ann)["type"] == "text/plain"
        assert ann.composer()["text"] == "", "no path was pasted as text"
        wait_for(readable(ann.display.settled), 120, "the composer to settle")
        ann.shot("2_file")
        copies.pop().stop()
        ann.focus_composer_for_keys()
        ann.xdo("key", "Return")
        wait_for(lambda: (held(ann) or {}).get("file") is None, PATIENCE, "Ann's composer to let go of notes.txt")

        # 3. A picture on the clipboard, without a name, becomes a photo named by the time.
        copies.append(paste(ann, "image/png", png_bytes(os.path.join(files, "picture.png"))))
        wait_for(lambda: len((held(ann) or {}).get("photos", [])) == 1, PATIENCE, "a photo in Ann's composer")
        name = held(ann)["photos"][0]
        assert name.startswith("IMG_") and name.endswith(".png"), name
        wait_for(readable(ann.display.settled), PATIENCE, "the composer to settle")
        ann.shot("3_picture")
        copies.pop().stop()
    except BaseException:
        shoot_failed(apps)
        raise
    finally:
        for c in copies:
            c.stop()
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
