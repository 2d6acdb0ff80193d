#!/usr/bin/env python3
"""Ada sends feedback from the settings while offline, and it goes once she is back: the real
`vantery` against the standalone stand-in with the demo world (Harbour has its feedback app,
its #vantery-feedback and the feedback host's MOB project).

1. Settings (Ctrl+,) -> About -> "Send feedback" -> "Report a bug": the sheet. She types a
   title, a description and steps, picks "Annoying" and attaches a picture through the file
   dialog; it uploads into the feedback channel while she is online.
2. Her connection goes and her window narrows to 560 px; Send: "Your report will be sent when
   you're back online." The stand-in
   holds no report. In #vantery-feedback the strip says "1 report waiting to send".
3. The connection comes back: the outbox sends the report once. The stand-in holds one report
   with her file, its card in #vantery-feedback (painted in her window) and an item in MOB with
   its feedback record, from a "desktop" form on "linux"; the strip's waiting line goes.

Where the controls are comes from the app's feedback trace (VANTERY_FEEDBACK_TRACE) and its
projects trace (the connection state). Screenshots of each step go to OUT_DIR.

    feedback_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import centre, cut_off  # noqa: E402
from settings_e2e import SETTINGS_SEARCH, window_shot, words  # noqa: E402
from sign_in_e2e import IMAGEMAGICK, SIZE, GrowingFile, click_until, retrying, wait_for  # noqa: E402
from work_item_e2e import ADA, CHANNELS_RAIL, PATIENCE  # noqa: E402

FEEDBACK_TRACE = "feedback-trace.log"
CHANNEL = "cccccccc-cccc-4ccc-8ccc-000000000006"
MOB = "f0000000-0000-4000-8001-000000000001"
TITLE = "Export drops the last row"
DESCRIPTION = "Exporting a list of ten items gives a file with nine."
STEPS = "Open MOB\nExport all\nCount the rows"


class FeedbackKeys:
    """The newest keyed feedback controls the app traced, by kind ("tile", "sheet", "strip", ...)."""

    def __init__(self, app):
        self.path = os.path.join(app.home, FEEDBACK_TRACE)

    def entries(self):
        """(ms, kind, keys text) of every whole line traced so far, oldest first."""
        # A journey may point the reader at another trace (`path`) after making it.
        if getattr(self, "_file", None) is None or self._file.path != self.path:
            self._file = GrowingFile(self.path)
        for raw in self._file.lines():
            ms, kind, keys = raw.split(" ", 2)
            yield int(ms), kind, keys

    def latest(self, what, since_ms=0):
        found = None
        for ms, kind, keys in self.entries():
            if kind == what and ms >= since_ms:
                # A line the app could not write whole (a full disk cuts a write short) is not read,
                # as the pages' trace reader does.
                try:
                    found = json.loads(keys)
                except ValueError:
                    pass
        return found

def control(app, what, key, since=0):
    """The newest traced rectangle of `key` among the `what` controls, waited for."""
    found = {}

    def shown():
        keys = app.fb.latest(what, since) or {}
        if key in keys:
            found["rect"] = keys[key]
            return True
        return False

    wait_for(shown, PATIENCE, "%s in the %s of %s" % (key, what, app.name))
    return found["rect"]


def press(app, what, key, since=0):
    app.click(*centre(control(app, what, key, since)))


def click_word_in(app, step, word, box, patience=PATIENCE, rail=None):
    """Clicks the first word OCR reads starting with `word` inside `box` (screen coordinates);
    `rail`: the place on the rail clicked first, again while the word does not show."""
    found = {}

    def seen():
        path = app.shot(step)
        for text, x, y in words(app.display, path, box):
            if text.lower().startswith(word.lower()):
                found["at"] = (x, y)
                return True
        return False

    click_until(app, rail, readable(seen), "the word %r in the window of %s" % (word, app.name), patience)
    app.click(*found["at"])


def sheet_shot(app, step):
    """The sheet's dialog on its own: a capture of the whole screen shows a dialog black here."""
    try:
        window_shot(app.display, "Report a bug", os.path.join(app.out, "feedback_%s_%s.png" % (step, app.name)))
    except Exception:  # noqa: BLE001 - a picture for people, not a check
        pass


def rest(backend, path):
    return backend.call("/rest/v1/" + path)


def reports(backend):
    """The feedback channel's cards of Ada's report, as the stand-in holds them."""
    rows = rest(backend, "messages?select=id,body,app_id,card&conversation_id=eq." + CHANNEL)
    return [r for r in rows if r.get("body") == "Bug: " + TITLE]


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_FEEDBACK_TRACE"] = FEEDBACK_TRACE
    home = tempfile.mkdtemp(prefix="vantery-feedback-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "feedback"
    picture = os.path.join(home, "export.png")
    subprocess.run([IMAGEMAGICK, "-size", "320x200", "gradient:#3060c0-#f0f0f0", picture], check=True)
    try:
        relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ada.display.dark = False  # for the OCR of settings_e2e.words
        ada.fb = FeedbackKeys(ada)
        ada.sign_in()
        wait_for(readable(ada.display.settled), PATIENCE, "the shell to settle")

        # 1. Settings -> About -> Send feedback -> Report a bug.
        ada.xdo("key", "ctrl+comma")
        wait_for(readable(ada.display.settled), PATIENCE, "the settings to settle")
        # About is below the list's fold: found through the settings' search.
        ada.click(*SETTINGS_SEARCH)
        ada.type("About")
        wait_for(readable(ada.display.settled), PATIENCE, "the search results")
        click_word_in(ada, "1_settings", "About", (72, 100, 300, SIZE[1] - 148))
        tile = control(ada, "tile", "settings-about-send-feedback")
        assert tile[5] == "Send feedback" and tile[4], tile
        ada.shot("2_about")
        since = chat.now_ms()
        retrying(lambda: ada.click(*centre(tile)), lambda: ada.fb.latest("chooser", since), "the kind chooser",
                 PATIENCE, every=10)
        ada.shot("3_chooser")
        since = chat.now_ms()
        press(ada, "chooser", "feedback-choose-bug")
        title = control(ada, "sheet", "feedback-title", since)
        ada.click(*centre(title))
        ada.type(TITLE)
        ada.click(*centre(control(ada, "sheet", "feedback-description")))
        ada.type(DESCRIPTION)
        ada.click(*centre(control(ada, "sheet", "feedback-steps")))
        for i, line in enumerate(STEPS.split("\n")):
            if i:
                ada.xdo("key", "Return")
            ada.type(line)
        press(ada, "sheet", "feedback-severity-annoying")

        # The picture through the file dialog; it uploads while she is online.
        before = ada.windows()
        press(ada, "sheet", "feedback-attach-file")
        ada.wait_dialog_focused("the file dialog", before)
        ada.type(picture)
        ada.xdo("key", "Return")

        def uploaded():
            keys = ada.fb.latest("sheet") or {}
            status = keys.get("feedback-attachment-status-0")
            return status and status[5] not in ("Uploading…", "Couldn't upload")
        wait_for(uploaded, PATIENCE, "the picture uploaded")
        sheet_shot(ada, "4_sheet")

        # 2. Offline: Send queues the report, from a window narrowed to 560 px (still the
        #    desktop app: the report says so).
        cut_off(ada, relay)
        ada.xdo("windowsize", "--sync", ada.main_window(), 560, SIZE[1])
        since = chat.now_ms()
        press(ada, "sheet", "feedback-send")
        toast = control(ada, "toast", "feedback-result", since)
        assert toast[5] == "Your report will be sent when you're back online.", toast
        ada.shot("5_queued")
        assert not reports(backend), "a report reached the stand-in while Ada was offline"
        ada.xdo("windowsize", "--sync", ada.main_window(), *[str(n) for n in SIZE])

        # In #vantery-feedback the strip counts it as waiting.
        ada.xdo("key", "Escape")
        click_word_in(ada, "6_list", "vantery-feedback", (72, 48, 420, SIZE[1] - 48), rail=CHANNELS_RAIL)
        waiting = control(ada, "strip", "feedback-strip-waiting")
        assert "1 report waiting to send" in waiting[5], waiting
        ada.shot("6_waiting")

        # "How this works" leaves the app only through the masked-link check.
        before = ada.windows()
        # Clicked until its dialog opens: a click on a strip still being built can be lost.
        ada.open_popup(*centre(control(ada, "strip", "feedback-strip-help")), "the leave dialog of the help link")
        ada.wait_dialog_focused("the leave dialog of the help link", before)
        ada.shot("6_help")
        ada.xdo("key", "Escape")

        # 3. Back online: sent once, carded in the channel, filed in MOB.
        since = chat.now_ms()
        relay.restore()
        wait_for(lambda: len(reports(backend)) == 1, PATIENCE, "the report at the stand-in")
        card = reports(backend)[0]
        params = card["card"]["template"]["params"]
        assert params["reporter_name"] == "Ada" and params["severity"] == "annoying", params
        wait_for(lambda: "feedback-strip-waiting" not in (ada.fb.latest("strip", since) or {"x": 0}), PATIENCE,
                 "the waiting line to go")
        wait_for(lambda: ada.trace.first("main", lambda line: line["id"] == card["id"].lower()), PATIENCE,
                 "the report's card in Ada's window")
        ada.shot("7_sent")
        items = rest(backend, "work_items?select=id,title,project_id&project_id=eq." + MOB +
                     "&title=eq." + urllib.parse.quote(TITLE))
        assert len(items) == 1, items
        records = rest(backend, "feedback_items?select=reporter_name,org_name,kind,severity,device&work_item_id=eq." +
                       items[0]["id"])
        assert records and records[0]["reporter_name"] == "Ada" and records[0]["org_name"] == "Harbour", records
        # Sent from a 560 px desktop window: the desktop app at every width, on the platform it runs on.
        assert records[0]["device"]["form"] == "desktop", records[0]["device"]
        assert records[0]["device"]["platform"] == "linux", records[0]["device"]
        assert len(reports(backend)) == 1, "the report was sent more than once"
        print("sent offline, queued, counted in the strip; back online it was filed once: a card in "
              "#vantery-feedback and MOB's item " + items[0]["id"])
        return 0
    except Exception:
        for app in apps:
            print("%s's app: %s" % (app.name, "running" if app.proc.poll() is None else "ended with %s" % app.proc.poll()))
            sheet_shot(app, "failed_sheet")
        shoot_failed(apps)
        raise
    finally:
        projects.keep_traces(apps, out, "feedback", FEEDBACK_TRACE)
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
