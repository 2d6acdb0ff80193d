#!/usr/bin/env python3
"""What was typed a moment ago survives every exit: the real `vantery` against the standalone
stand-in (sessions of 30 s), one device, Ada signed in.

A table: each editor that takes text (rows of EDITORS) meets each exit (rows of EXITS), the exit
pressed as soon as the typed text is on screen (before any autosave could have run). Afterwards
the text has reached the stand-in once as Ada's, or is back in its editor, or the exit asked
first (the sign-out's question, answered "stay" and asked again until none is left). An exit
that ends the app starts it again; the others sign Ada back in on the same app.

    typed_exits_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import signal
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import pages_e2e as pages  # noqa: E402  (the web engine's test environment)
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import App, Backend, now_ms, readable, shoot_failed  # noqa: E402
from disk_full_accounts_e2e import bodies  # noqa: E402
from page_disk_full_accounts_e2e import the_page  # noqa: E402
from process_memory import app_pid  # noqa: E402
from pages_e2e import ADA, BEN, HANDBOOK, TRACE_NAME, Keys, centre, page_text, wait_key  # noqa: E402
from sign_in_e2e import login_screen_shown, retrying, shell_shown, wait_for  # noqa: E402
from unsent_kept_e2e import answer_dialog, end_sessions_of, sign_in_as, windows_named  # noqa: E402

PATIENCE = 120
SESSION_SECS = 30
ASKED = ("change hasn't been sent", "changes haven't been sent", "hasn't been saved", "haven't been saved")


# ---- the editors ------------------------------------------------------------------------------

class PageEditor:
    """The team handbook's body, typed into at its end."""
    name = "page"

    def type(self, app, text):
        pages.open_pages(app)
        since = now_ms()
        retrying(lambda: app.click(*centre(wait_key(app, "tree", "page-row-" + HANDBOOK))),
                 lambda: page_text(app, "page-title", since) == "Team handbook", "the handbook shown", PATIENCE)
        editor = pages.start_editing(app)
        app.click(*centre(editor))
        app.xdo("key", "ctrl+End")
        app.type(" " + text)
        wait_for(lambda: text in (page_text(app, "page-editor") or ""), 60, "the typed words in the page editor")

    def kept(self, app, backend, text):
        """At the stand-in once, saved by Ada; then on her screen."""
        def stored():
            page = the_page(backend)
            return page.get("body", "").count(text) == 1 and page.get("updated_by") == ADA[2]
        wait_for(stored, PATIENCE, "the page's typed words at the stand-in, saved by Ada")
        pages.open_pages(app)
        since = now_ms()
        retrying(lambda: app.click(*centre(wait_key(app, "tree", "page-row-" + HANDBOOK))),
                 lambda: page_text(app, "page-title", since) == "Team handbook", "the handbook shown again", PATIENCE)
        wait_for(lambda: text in (page_text(app, "page-body", since) or page_text(app, "page-editor", since) or ""),
                 PATIENCE, "the page's typed words on Ada's screen")


def open_general(app):
    """#general from the chat rail (the pages' tree lists a "general" of its own), once its
    composer shows; the pages' channel holds no message, so no row is waited for."""
    retrying(lambda: app.click(*pages.chat_rail()), lambda: app.word_at("threads", (0, 40, 520, 400)) is not None,
             "the channel list", PATIENCE)
    clicked = now_ms()
    retrying(lambda: app.click(*app.word_at("general", (0, 40, 392, 400))),
             lambda: (app.trace.field("main") or {}).get("ms", -1) >= clicked, "the composer of #general", PATIENCE)


class ComposerEditor:
    """The composer of #general, typed into and not sent."""
    name = "composer"

    def type(self, app, text):
        open_general(app)
        app.focus_composer()
        # What an earlier row kept stays the draft: the words go after it.
        app.xdo("key", "ctrl+End")
        app.type(" " + text)
        wait_for(lambda: text in app.composer()["text"], 60, "the typed words in the composer")

    def kept(self, app, backend, text):
        """Back in the composer of #general (its draft is the account's, at the stand-in)."""
        open_general(app)
        wait_for(lambda: text in ((app.trace.field("main") or {}).get("text") or ""), PATIENCE,
                 "the composer's typed words back in #general")
        assert not any(text in body for body in bodies(backend)), "a draft was sent as a message"


EDITORS = [PageEditor(), ComposerEditor()]


# ---- the exits --------------------------------------------------------------------------------

def answer_questions(app):
    """The sign-out's question, when one stands: "stay" (Escape) and true to it, asked again later."""
    for title in ASKED:
        if [w for w in windows_named(app.display, title)]:
            answer_dialog(app.display, title, ["Escape"])
            return True
    return False


def sign_out(app, probe):
    """The account menu's Sign out, as a screen reader presses it, until the sign-in screen shows;
    a question on the way is answered "stay" and the sign-out pressed again. A sign-out under way
    is not pressed again."""
    pressed = [False]

    def out():
        if login_screen_shown(app.display):
            return True
        if answer_questions(app):
            pressed[0] = False
            return False
        if not pressed[0] and probe.run("press", "Account and organizations").get("pressed"):
            pressed[0] = bool(probe.run("press", "Sign out", "menu item").get("pressed"))
        return False
    wait_for(app.running(readable(out)), PATIENCE, "the sign-in screen after Sign out")


def back_by_signing_in(app, ended=False):
    sign_in_as(app.display, ADA, ended=ended)
    wait_for(readable(lambda: shell_shown(app.display)), PATIENCE, "Ada's shell again")


def by_sign_out(app, backend, probe):
    sign_out(app, probe)
    back_by_signing_in(app)


def by_session_end(app, backend, probe):
    end_sessions_of(backend, ADA, chat.ANON_KEY)
    wait_for(app.running(readable(lambda: login_screen_shown(app.display))), PATIENCE,
             "the sign-in screen once the service ended Ada's session")
    back_by_signing_in(app, ended=True)


def by_another_account(app, backend, probe):
    """The service ends Ada's session and Ben signs in on the device: he is asked first about
    what her copy keeps, and staying out (Cancel) keeps it for her; Ada signs in again."""
    end_sessions_of(backend, ADA, chat.ANON_KEY)
    wait_for(app.running(readable(lambda: login_screen_shown(app.display))), PATIENCE,
             "the sign-in screen once the service ended Ada's session")
    sign_in_as(app.display, BEN, ended=True)
    answer_dialog(app.display, "n't been sent", ["Escape"])
    assert login_screen_shown(app.display), "Ben went on past the question"
    back_by_signing_in(app, ended=True)


def by_quit(end):
    """Ends the app by `end(app)` and starts it again."""
    def run(app, backend, probe):
        end(app)
        try:
            app.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the app did not end")
        assert app.proc.returncode == 0, "the app ended with %s" % app.proc.returncode
        app.launch()
        wait_for(app.running(readable(lambda: shell_shown(app.display))), PATIENCE, "the shell after the restart")
    return run


# One row per exit; a termination signal (a logout, a shutdown) keeps what Control+Q keeps.
EXITS = [
    ("sign out", by_sign_out),
    ("the service ends the session", by_session_end),
    ("another account signs in", by_another_account),
    ("Control+Q", by_quit(lambda app: app.xdo("key", "ctrl+q"))),
    # To the app itself, not the session bus wrapper it runs under.
    ("SIGTERM", by_quit(lambda app: os.kill(app_pid(app), signal.SIGTERM))),
]


def seed():
    """The pages' world, with each member's state row of #general: where the service keeps the
    composer's draft of a member (a draft's save updates it)."""
    world = pages.seed()
    for who in (ADA, BEN):
        world["tables"].setdefault("conversation_user_state", []).append(
            {"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "typed-exits/state/" + who[2])), "org_id": pages.ORG_ID,
             "conversation_id": pages.GENERAL, "user_id": who[2], "draft": None})
    return world


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PAGES_TRACE"] = TRACE_NAME
    home = tempfile.mkdtemp(prefix="vantery-typed-exits-")
    chat.seed = seed
    backend = Backend(server_bin, home, dict(seed(), token_lifetime_secs=SESSION_SECS))
    # One keyring for the device's runs: an app started again finds its session and its keys.
    os.environ["VANTERY_KEEP_KEYRING"] = os.path.join(home, "keyring")
    App.prefix = "typed_exits"
    apps = []
    try:
        app = App("device", ADA, vantery, backend.url, out, home)
        apps.append(app)
        app.keys = Keys(app, TRACE_NAME)
        app.sign_in()
        for exit_name, leave in EXITS:
            for editor in EDITORS:
                text = "typed-%s-%s" % (editor.name, exit_name.replace(" ", "-").replace("+", ""))
                editor.type(app, text)
                # On the app's bus of this run (a restart makes a new one).
                probe = AtspiProbe(app)
                assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
                leave(app, backend, probe)
                editor.kept(app, backend, text)
                app.shot("%s_%s" % (editor.name, exit_name.replace(" ", "_").replace("+", "")))
                print("typed exits e2e: %s typed just before %s: kept" % (editor.name, exit_name))
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        for a in apps:
            a.stop()
        backend.stop()


if __name__ == "__main__":
    sys.exit(run())
