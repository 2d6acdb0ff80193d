#!/usr/bin/env python3
"""A page edit the user made is never lost or cut: the real `vantery` process on a private X display
against the standalone stand-in, inside one test keyring for the whole run (the app is started
again on the same device).

1. Ada opens a page titled with 150 "🎉" (the server counts 150 characters) and types in its body:
   "Saved", and the server's title is still the 150 emoji;
2. she selects a word, presses the toolbar's link button, types an address and Enter: the word
   becomes a link and nothing else changes;
3. she edits "Child B", empties its title, types a sentence, clicks another page in the tree and
   quits with Control+Q; started again, the tree lists the page among the drafts that need
   attention and the device keeps the sentence.

Where the controls are comes from the app's pages trace (VANTERY_PAGES_TRACE).

    page_edits_kept_e2e.py VANTERY STAND_IN_SERVER PROBE OUT_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data_safety_e2e as safety  # noqa: E402
import pages_e2e as pages  # noqa: E402  (also sets the web engine's test environment)
from pages_e2e import Keys, centre, page_text, row_of, status_of, wait_key  # noqa: E402
from sign_in_e2e import Display, login_screen_shown, retrying, shell_shown, wait_for  # noqa: E402
from unsent_kept_e2e import drawn, sign_in_as, windows_named  # noqa: E402

ADA = pages.ADA
ORG_ID = pages.ORG_ID
GENERAL = pages.GENERAL
HANDBOOK = pages.HANDBOOK
CHILD_B = "dddddddd-0000-4000-8000-000000000002"
PARTY = "dddddddd-0000-4000-8000-000000000003"
PARTY_TITLE = "\U0001F389" * 150
PATIENCE = 120
TRACE_NAME = "pages-trace.log"
DISCARD_TITLE = "Discard your changes"


def seed():
    base = pages.seed()
    first = base["tables"]["pages"][0]["created_at"]
    for pid, title, body, position in ((CHILD_B, "Child B", "Notes of B.", 1), (PARTY, PARTY_TITLE, "Party notes.", 2)):
        base["tables"]["pages"].append({"id": pid, "org_id": ORG_ID, "conversation_id": GENERAL,
                                        "parent_id": None, "title": title,
                                        "body": body, "position": position, "version": 1, "is_home": False,
                                        "created_by": ADA[2], "updated_by": ADA[2], "updated_via_agent": None,
                                        "created_at": first, "updated_at": first})
    base["anon_key"] = safety.ANON_KEY
    return base


class Server:
    def __init__(self, server_bin, home):
        path = os.path.join(home, "seed.json")
        with open(path, "w") as f:
            json.dump(seed(), f)
        self.proc = subprocess.Popen([server_bin, path], stdout=subprocess.PIPE, text=True)
        self.url = json.loads(self.proc.stdout.readline())["url"]
        request = urllib.request.Request(self.url + "/auth/v1/token?grant_type=password",
                                         data=json.dumps({"email": ADA[0], "password": ADA[1]}).encode(),
                                         headers={"apikey": safety.ANON_KEY, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            self.token = json.loads(reply.read())["access_token"]

    def page_title(self, pid):
        request = urllib.request.Request(self.url + "/rest/v1/pages?select=title&id=eq." + pid,
                                         headers={"apikey": safety.ANON_KEY, "Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(request, timeout=30) as reply:
            rows = json.loads(reply.read())
        return rows[0]["title"] if rows else None

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Desk(safety.App):
    """The data-safety journeys' app with the pages journey's ways of reaching controls."""
    name = "ada"

    def __init__(self, vantery, probe, home, display, backend, out):
        super().__init__(vantery, probe, home, display, backend, out)
        self.log = open(os.path.join(out, "page_edits_app.log"), "w")
        self.keys = Keys(self, TRACE_NAME)

    def xdo(self, *args):
        self.display.run("xdotool", *[str(a) for a in args])

    def click(self, x, y):
        self.xdo("mousemove", x, y, "click", 1)

    def type(self, text, delay=8):
        self.xdo("type", "--delay", str(delay), text)

    def shot(self, out, step):
        self.display.shot(os.path.join(out, "page_edits_%s.png" % step))


def open_page(app, title, since, page_id=None):
    """Clicks the page's row in the tree until the page shows. A title past a row's length is
    shown cut there: such a row is found by its page's id."""
    def row():
        if page_id:
            return (app.keys.latest("tree", 0) or {}).get("page-row-" + page_id)
        return row_of(app, title)[1]

    def shown():
        return page_text(app, "page-title", since) == title
    retrying(lambda: row() and app.click(*centre(row())), shown, "the page %r shown" % title[:20], PATIENCE)


def run(vantery, server_bin, probe, out):
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = TRACE_NAME
    home = tempfile.mkdtemp(prefix="vantery-page-edits-")
    server = Server(server_bin, home)
    display = Display()
    safety.USER = ADA  # the probe reads Ada's folder
    app = Desk(vantery, probe, home, display, server, out)
    app.user_dir = os.path.join(app.data_root, ADA[2])
    try:
        app.start()
        wait_for(lambda: login_screen_shown(display), timeout=PATIENCE, what="the sign-in screen")
        sign_in_as(display, ADA)
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell")
        since = pages.chat.now_ms()
        retrying(lambda: app.click(*pages.PAGES_RAIL), lambda: app.keys.key("tree", "page-row-" + HANDBOOK, since),
                 "the pages tree", PATIENCE)

        # 1. A title of 150 emoji outlives an edit of the body.
        since = pages.chat.now_ms()
        open_page(app, PARTY_TITLE, since, PARTY)
        editor = pages.start_editing(app)
        title = wait_key(app, "page", "page-title-input")
        assert title[5] == PARTY_TITLE, "the title field cut the title to %d characters" % len(title[5])
        app.click(*centre(editor))
        app.xdo("key", "ctrl+End")
        app.type(" Read the guide")
        wait_for(lambda: "Read the guide" in (page_text(app, "page-editor") or ""), 60, "the typed text")
        wait_for(lambda: status_of(app) == "Saved", 60, "Saved after typing in the body")
        assert server.page_title(PARTY) == PARTY_TITLE, "the server's title: %r" % server.page_title(PARTY)
        app.shot(out, "1_emoji_title_kept")

        # 2. The link bar: select "guide", the toolbar's link button (four back from the text: image,
        # rule, table, link), an address, Enter.
        app.xdo("key", "ctrl+End")
        app.xdo("key", "ctrl+shift+Left")
        for _ in range(4):
            app.xdo("key", "shift+Tab")
        app.xdo("key", "Return")
        app.type("https://example.org/guide")
        app.xdo("key", "Return")
        linked = "Party notes. Read the [guide](https://example.org/guide)"
        wait_for(lambda: (page_text(app, "page-editor") or "").rstrip("\n") == linked, 60,
                 "the word made a link (the editor holds %r)" % page_text(app, "page-editor"))
        wait_for(lambda: status_of(app) == "Saved", 60, "Saved after the link")
        app.shot(out, "2_link_applied")

        # 3. An emptied title cannot be saved: leaving the page keeps a draft, and a quit keeps it.
        since = pages.press_until(app, "page", "done-editing", lambda t: app.keys.key("page", "edit-page", t),
                                  "the page read again")
        open_page(app, "Child B", since)
        editor = pages.untitled_edit(app, " Not saved")
        # The tree's handbook: the edit cannot be saved, so the app asks whether to discard it;
        # "Keep editing", then Control+Q with the edit still unsaved.
        left = pages.chat.now_ms()
        app.click(*centre(app.keys.key("tree", "page-row-" + HANDBOOK)))
        keep = wait_key(app, "dialog", "keep-editing", left, timeout=60)
        drawn(display)
        app.shot(out, "3_asked_on_leaving")
        app.click(*centre(keep))
        wait_for(lambda: not windows_named(display, DISCARD_TITLE), 30, "the question answered")
        app.click(*centre(editor))
        app.xdo("key", "ctrl+q")
        code = app.proc.wait(timeout=PATIENCE)
        assert code == 0, "the app ended with %r after Control+Q" % code
        app.start()
        wait_for(lambda: shell_shown(display), timeout=PATIENCE, what="the shell after the restart")
        since = pages.chat.now_ms()
        retrying(lambda: app.click(*pages.PAGES_RAIL), lambda: app.keys.key("tree", "page-row-" + HANDBOOK, since),
                 "the pages tree after the restart", PATIENCE)
        drafts = lambda: app.rows(ORG_ID, "SELECT body, title FROM page_drafts WHERE page_id = '%s'" % CHILD_B)  # noqa: E731
        wait_for(safety.ready(lambda: drafts() is not None), 60, "the device's copy readable")
        assert drafts() and "Not saved" in drafts()[0][0] and drafts()[0][1] == "", \
            "the draft after the restart: %r" % drafts()
        drawn(display)
        app.shot(out, "4_draft_after_restart")  # Child B carries the mark of a draft to look at
        app.quit_by_keyboard()
        safety.assert_named_and_kept(app.trace)
        print("a 150-emoji title outlived a body edit; Enter in the link bar made a link; a page left with an "
              "emptied title kept its draft across Control+Q")
        return 0
    except Exception:
        display.shot(os.path.join(out, "page_edits_failed.png"))
        trace = os.path.join(home, TRACE_NAME)
        if os.path.exists(trace):
            shutil.copy(trace, os.path.join(out, "page_edits_" + TRACE_NAME))
        raise
    finally:
        safety.tear_down(app, display, server, home)


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:5]))
