#!/usr/bin/env python3
"""A page save a full disk keeps belongs to the account that typed it: the real `vantery` against
the standalone stand-in (sessions of 30 s), its data folder on a small disk of its own (root only:
small_disk.py).

Ada edits the team handbook on a full disk: the page says it is not saved. The service ends her
session. Over the sign-in screen no question of hers stands ("This page was deleted": nobody
deleted it). Space comes back and Ben signs in on the device: he is warned of Ada's copy first
and signs in anyway. Then Ben reads the handbook as it was: the stand-in's page holds none of
Ada's unsaved words, was edited by no one since, no dialog of Ada's session is open, and nothing
of hers is held any more.

Where the controls are comes from the app's pages trace (VANTERY_PAGES_TRACE).

    page_disk_full_accounts_e2e.py VANTERY STAND_IN_SERVER OUT_DIR

Exits 77 (skipped) where no filesystem can be mounted.
"""

import json
import os
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import pages_e2e as pages  # noqa: E402  (the web engine's test environment)
from conversation_e2e import App, Backend, now_ms, readable, shoot_failed  # noqa: E402
from disk_full_accounts_e2e import left_unstored  # noqa: E402
from pages_e2e import ADA, BEN, HANDBOOK, TRACE_NAME, Keys, centre, page_text, status_of, wait_key  # noqa: E402
from sign_in_e2e import login_screen_shown, retrying, shell_shown, wait_for  # noqa: E402
from small_disk import SmallDiskApp, can_mount, end_run  # noqa: E402
from unsent_kept_e2e import answer_dialog, end_sessions_of, sign_in_as, windows_named  # noqa: E402

PATIENCE = 120
SESSION_SECS = 30
TYPED = " Ada's words, typed while there was no room left."
DELETED = "This page was deleted"


def the_page(backend):
    """The handbook at the stand-in, read with the service's key: Ada's session ends in the run."""
    request = urllib.request.Request(
        backend.url + "/rest/v1/pages?select=body,updated_by,version&id=eq." + HANDBOOK,
        headers={"apikey": backend.service_key, "Authorization": "Bearer " + backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        rows = json.loads(reply.read() or b"[]")
    return rows[0] if rows else {}


def edit_on_full_disk(app):
    """Opens the handbook, edits it and types into it once the disk is full: "Not saved"."""
    pages.open_pages(app)
    since = now_ms()
    retrying(lambda: app.click(*centre(wait_key(app, "tree", "page-row-" + HANDBOOK))),
             lambda: page_text(app, "page-title", since) == "Team handbook", "the handbook shown", PATIENCE)
    editor = pages.start_editing(app)
    app.click(*centre(editor))
    app.xdo("key", "ctrl+End")
    app.fill()
    since = now_ms()
    app.type(TYPED)
    wait_for(lambda: TYPED.strip() in (page_text(app, "page-editor") or ""), 60, "the typed text in the editor")
    wait_for(lambda: status_of(app, since) == "Not saved", PATIENCE, "\"Not saved\" on the page")


def run():
    vantery, server_bin, out = sys.argv[1:4]
    if not can_mount():
        print("page disk full accounts e2e: skipped (no filesystem can be mounted here)")
        return 77
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = TRACE_NAME
    home = tempfile.mkdtemp(prefix="vantery-page-accounts-")
    # The pages' world: the journeys imported after pages_e2e put their own seeds in its place.
    chat.seed = pages.seed
    backend = Backend(server_bin, home, dict(pages.seed(), token_lifetime_secs=SESSION_SECS))
    apps = []
    App.prefix = "page_disk_full_accounts"
    app = None
    try:
        backend.sign_in(ADA)
        before = the_page(backend)
        assert before, "no handbook at the stand-in"
        app = SmallDiskApp("device", ADA, vantery, backend.url, out, home)
        apps.append(app)
        app.keys = Keys(app, TRACE_NAME)
        app.sign_in()

        # 1. Ada's edit is kept by the full disk; the service ends her session.
        edit_on_full_disk(app)
        app.shot("1_page_kept")
        end_sessions_of(backend, ADA, chat.ANON_KEY)
        wait_for(app.running(readable(lambda: login_screen_shown(app.display))), PATIENCE,
                 "the sign-in screen once the service ended Ada's session")
        app.shot("1_signed_out")

        # 2. With room again, Ben signs in over the sign-in screen: no question of Ada's stands
        # in his way, and he is warned of her copy first.
        app.free()
        ben_from = now_ms()
        sign_in_as(app.display, BEN, ended=True)
        wait_for(lambda: windows_named(app.display, "been sent"), PATIENCE, "the warning before Ben signs in")
        assert not windows_named(app.display, DELETED), "Ada's \"%s\" stands over the sign-in screen" % DELETED
        app.shot("2_ben_warned")
        answer_dialog(app.display, "been sent", ["Tab", "space"])
        wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "Ben's shell")
        wait_for(lambda: left_unstored(app) == 0, PATIENCE, "nothing of Ada's held once Ben is signed in")

        # 3. Ben reads the handbook: as it was, edited by no one since, with no dialog of Ada's.
        pages.open_pages(app)
        retrying(lambda: app.click(*centre(wait_key(app, "tree", "page-row-" + HANDBOOK, ben_from))),
                 lambda: page_text(app, "page-title", ben_from) == "Team handbook", "the handbook shown to Ben",
                 PATIENCE)
        wait_for(lambda: "How we work at Harbour." in (page_text(app, "page-body", ben_from) or ""), PATIENCE,
                 "the handbook's text on Ben's screen")
        page = the_page(backend)
        assert TYPED.strip() not in page.get("body", ""), "Ada's unsaved words reached the stand-in: %r" % page
        assert page.get("updated_by") == before.get("updated_by") and page.get("version") == before.get("version"), \
            "the handbook was saved after Ada's session ended: %r, before %r" % (page, before)
        assert not windows_named(app.display, DELETED), "Ada's \"%s\" is open in Ben's session" % DELETED
        app.shot("3_ben_reads_the_handbook")
        print("page disk full accounts e2e: a page save kept for Ada was neither saved as Ben nor called deleted")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        end_run(apps, backend, app, home)


if __name__ == "__main__":
    sys.exit(run())
