#!/usr/bin/env python3
"""A page written on a full disk loses nothing: the real `vantery` against the standalone stand-in,
its data folder on a small disk of its own (root only: small_disk.py).

Ada opens the team handbook from the Pages rail and edits it; the disk fills up beside the app and
she types a sentence into the page. The device cannot store it: the page says it is not saved,
and a toast that the disk is full and that it goes on by itself once there is room. With the
keyboard still in the page, Control+Q asks first, counting the page; she stays. Space comes back and, without a key pressed or a restart, the page
reaches the stand-in once with every character she typed.

Where the controls are comes from the app's pages trace (VANTERY_PAGES_TRACE).

    page_disk_full_e2e.py VANTERY STAND_IN_SERVER OUT_DIR

Exits 77 (skipped) where no filesystem can be mounted.
"""

import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import pages_e2e as pages  # noqa: E402  (the web engine's test environment)
from conversation_e2e import App, Backend, now_ms, shoot_failed  # noqa: E402
from pages_e2e import (ADA, HANDBOOK, TRACE_NAME, Keys, centre, page_text, start_editing, status_of,  # noqa: E402
                       wait_key)
from sign_in_e2e import SIZE, retrying, wait_for  # noqa: E402
from small_disk import SmallDiskApp, can_mount, end_run  # noqa: E402
from work_disk_full_e2e import quit_question  # noqa: E402

PATIENCE = 120
TYPED = " Written while there was no room left, every word of it."


def page_body(backend):
    rows = backend.call("/rest/v1/pages?select=body&id=eq." + HANDBOOK)
    return rows[0]["body"] if rows else ""


def run():
    vantery, server_bin, out = sys.argv[1:4]
    if not can_mount():
        print("page disk full e2e: skipped (no filesystem can be mounted here)")
        return 77
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = TRACE_NAME
    home = tempfile.mkdtemp(prefix="vantery-page-full-")
    # The pages' world: the journeys imported after pages_e2e put their own seeds in its place.
    chat.seed = pages.seed
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "page_disk_full"
    ada = None
    try:
        backend.sign_in(ADA)
        ada = SmallDiskApp("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.keys = Keys(ada, TRACE_NAME)
        ada.sign_in()
        pages.open_pages(ada)
        since = now_ms()
        retrying(lambda: ada.click(*centre(wait_key(ada, "tree", "page-row-" + HANDBOOK))),
                 lambda: page_text(ada, "page-title", since) == "Team handbook", "the handbook shown", PATIENCE)
        editor = start_editing(ada)
        ada.click(*centre(editor))
        ada.xdo("key", "ctrl+End")

        # 1. The disk fills; what she types cannot be stored, and the page says so.
        ada.fill()
        since = now_ms()
        ada.type(TYPED)
        wait_for(lambda: TYPED.strip() in (page_text(ada, "page-editor") or ""), 60, "the typed text in the editor")
        wait_for(lambda: status_of(ada, since) == "Not saved", PATIENCE, "\"Not saved\" on the page")
        # Why, in words, and that it goes on by itself.
        spot = [None]
        wait_for(lambda: spot.__setitem__(0, ada.word_at("full", (0, 40, SIZE[0], SIZE[1] - 40))) or spot[0],
                 PATIENCE, "\"Your disk is full\" in words")
        # The keyboard stays in the page, where she typed.
        ada.click(*centre(editor))
        assert TYPED.strip() not in page_body(backend), "the page reached the stand-in unstored"
        ada.shot("1_page_kept")

        # 2. Control+Q from inside the page asks first, counting it.
        ada.xdo("key", "ctrl+q")
        asked = [None]
        wait_for(lambda: asked.__setitem__(0, quit_question(ada)) or asked[0], PATIENCE,
                 "the question before quitting, asked from the page's editor")
        window, name = asked[0]
        print("page disk full e2e: Control+Q in the page asks %r" % name)
        assert int(re.match(r"(\d+)", name).group(1)) >= 1, name
        ada.shot("2_quit_asks")
        ada.xdo("windowfocus", "--sync", window)
        ada.xdo("key", "Escape")
        wait_for(lambda: not quit_question(ada), 60, "the question answered")
        assert ada.proc.poll() is None, "the app quit although Ada stayed"

        # 3. Room again: the page is stored by itself and reaches the stand-in, once, whole.
        ada.free()
        wait_for(lambda: TYPED.strip() in page_body(backend), PATIENCE, "the page's text at the stand-in")
        wait_for(lambda: status_of(ada) == "Saved", PATIENCE, "\"Saved\" on the page")
        body = page_body(backend)
        assert body.count(TYPED.strip()) == 1, "not once at the stand-in: %r" % body
        ada.shot("3_page_stored")
        print("page disk full e2e: a page typed into on a full disk reached the stand-in whole once space came back")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        end_run(apps, backend, ada, home)


if __name__ == "__main__":
    sys.exit(run())
