#!/usr/bin/env python3
"""The toolkit's own dialogs the app opens, walked by the keys as a keyboard user does and then
cancelled: the profile picture's file dialog (Settings, Profile, the picture's button) and the
composer's Attach file dialog. Each is walked round by Tab and back by Shift+Tab and cancelled by
Escape, then again and cancelled by its Cancel button; the app lives on and opens it again. Last,
Control+Q ends the app by its ending from the composer's menu, from the Attach file dialog and from
the emoji picker's search, the app started again between.

    toolkit_dialogs_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from avatar_e2e import CHANGE_PICTURE, PROFILE_ROW  # noqa: E402
from conversation_e2e import (ANN, MORE_REACTIONS_ENTRY, PATIENCE, App, Backend, readable, shoot_failed,  # noqa: E402
                              stop_all)
from file_intake_e2e import held  # noqa: E402
from sign_in_e2e import login_screen_shown, shell_shown, wait_for  # noqa: E402

# The file dialog's Tab stops: Files of type, Cancel, Look in, Parent Directory, New Folder, List
# View, Detail View, Sidebar, Files, File name (where it starts).
ROUND = 10
# The rail's channels button, in a window of SIZE.
CHANNELS_RAIL = (36, 147)


class DialogApp(App):
    prefix = "toolkit_dialogs"


def walk_and_cancel(app, open_dialog, what, step):
    """Opens the dialog, walks its Tab stops round, and cancels it by Escape; then opens it again,
    walks round and back by Shift+Tab, and cancels it by its Cancel button, two Tabs on from the
    name field."""
    for way in ("escape", "cancel"):
        before = app.windows()
        open_dialog()
        app.wait_dialog_focused("%s of %s" % (what, app.name), before)
        dialog = app.windows() - before
        # Each key once the last one's move is drawn, as a person reads where the focus went.
        drawn = app.running(readable(app.display.settled))
        wait_for(drawn, PATIENCE, "%s of %s drawn" % (what, app.name))
        # Round by Tab (back at the name field); the second time back again by Shift+Tab.
        for key in ("Tab",) if way == "escape" else ("Tab", "shift+Tab"):
            for _ in range(ROUND):
                app.xdo("key", key)
                wait_for(drawn, PATIENCE, "%s of %s after %s" % (what, app.name, key))
        if way == "escape":
            app.xdo("key", "Escape")
        else:
            app.xdo("key", "Tab", "Tab", "space")
        wait_for(app.running(lambda: not (app.windows() & dialog)), PATIENCE,
                 "%s of %s to close by %s" % (what, app.name, way))
        # Deleted after it closed: the app lives on and draws its window again.
        wait_for(drawn, PATIENCE, "the window of %s after %s closed by %s" % (app.name, what, way))
        app.shot("%s_%s" % (step, way))


def quit_by_key(app, what):
    """Control+Q with `what` open: the app ends by its own ending, with 0."""
    mark = app.log_mark()
    app.xdo("key", "ctrl+q")
    try:
        app.proc.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        raise AssertionError("Control+Q with %s open did not end the app:\n%s" % (what, app.log_tail()))
    assert app.proc.returncode == 0, "the app ended with %r from %s" % (app.proc.returncode, what)
    assert app.said("desktop: quitting", since=mark), "the app did not end by its ending from " + what


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-toolkit-dialogs-")
    backend = Backend(server_bin, home)
    apps = []
    try:
        ann = DialogApp("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ann.sign_in()

        # Settings, Profile, the picture's button.
        ann.xdo("key", "ctrl+comma")
        spot = [None]

        def found(word, box):
            def look():
                spot[0] = ann.word_at(word, box)
                return spot[0] is not None
            return ann.running(readable(look))

        wait_for(found("profile", (72, 130, 250, 50)), PATIENCE, "Profile in the settings")
        ann.click(*PROFILE_ROW)
        wait_for(found("profile", (400, 70, 300, 50)), PATIENCE, "the profile page")
        try:
            wait_for(found("change", (500, 160, 180, 60)), 20, "the picture's button")
            button = spot[0]
        except AssertionError:
            button = CHANGE_PICTURE
        walk_and_cancel(ann, lambda: ann.click(*button), "the picture's file dialog", "1_picture")
        # The page is still there to use.
        wait_for(found("profile", (400, 70, 300, 50)), PATIENCE, "the profile page after the dialogs")

        # The composer's Attach file, from its menu: the channels' rail button leaves the settings.
        ann.open_general(rail=CHANNELS_RAIL)

        def attach():
            wait_for(ann.running(lambda: (held(ann) or {}).get("more")), PATIENCE, "the composer's menu button")
            x, y, w, h = held(ann)["more"]
            menus = ann.open_popup(x + w // 2, y + h // 2, "the composer's menu")
            ann.xdo("key", "Down", "Down", "Return")
            wait_for(lambda: not (ann.windows() & menus), PATIENCE, "the composer's menu to close")

        walk_and_cancel(ann, attach, "the attach dialog", "2_attach")
        assert ann.proc.poll() is None, "the app ended:\n" + ann.log_tail()

        # Control+Q ends the app from the composer's menu (a popup), from the Attach file dialog and
        # from the emoji picker's search, each time by its own ending; started again between.
        def composer_menu():
            wait_for(ann.running(lambda: (held(ann) or {}).get("more")), PATIENCE, "the composer's menu button")
            x, y, w, h = held(ann)["more"]
            return ann.open_popup(x + w // 2, y + h // 2, "the composer's menu")

        def attach_dialog():
            before = ann.windows()
            attach()
            ann.wait_dialog_focused("the attach dialog of ann", before)

        def emoji_picker():
            welcome = [None]

            def row():
                welcome[0] = ann.trace.latest("main", lambda line: True)
                return welcome[0] is not None
            wait_for(ann.running(row), PATIENCE, "a message in #general")
            before = ann.windows()
            ann.row_menu(welcome[0], MORE_REACTIONS_ENTRY)
            wait_for(ann.running(lambda: ann.windows() - before), PATIENCE, "the emoji picker")
            wait_for(ann.running(readable(ann.display.settled)), PATIENCE, "the emoji picker to settle")
            ann.type("smi")

        for number, (what, open_it) in enumerate((("the composer's menu", composer_menu),
                                                   ("the attach dialog", attach_dialog),
                                                   ("the emoji picker", emoji_picker))):
            if number:
                ann.launch()
                ann.main = None
                wait_for(ann.running(readable(lambda: shell_shown(ann.display) or login_screen_shown(ann.display))),
                         PATIENCE, "the app started again")
                if not shell_shown(ann.display):
                    ann.sign_in()
                ann.open_general(rail=CHANNELS_RAIL)
            open_it()
            ann.shot("3_quit_from_%d" % number)
            quit_by_key(ann, what)
        print("toolkit dialogs e2e: passed (two file dialogs walked by the keys, cancelled by Escape and Cancel; "
              "Control+Q ended the app from a menu, the file dialog and the emoji picker)")
    except Exception:
        traceback.print_exc()
        shoot_failed(apps)
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
