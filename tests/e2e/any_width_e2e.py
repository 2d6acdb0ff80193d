#!/usr/bin/env python3
"""A desktop window at any width is the desktop app: the real `vantery` against the standalone
stand-in with the demo world (project ENG on #general, Ada its owner).

At 1,150 px and then at 560 px of window Ada opens #general's Settings tab (at 560 through the
strip's "More"): no read-only notice, the danger zone is there, and a label she adds reaches the
backend. From the Workflows section she opens the designer, renames the workflow and saves it: the
backend holds the new name. From the List tab she imports a CSV file of three rows through every
step of the wizard: the backend holds the three items.

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE).

    any_width_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import csv
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, shoot_failed, stop_all  # noqa: E402
from project_settings_e2e import press, rename_and_save, settings, type_into  # noqa: E402
from projects_e2e import Keys, centre, dialog_key, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import SIZE, retrying, wait_for  # noqa: E402
from work_transfer_e2e import ADA, ENG, PATIENCE, answer_file_dialog, click_wizard, menu_entry, wizard, \
    wizard_shot  # noqa: E402

WIDTHS = (1150, 560)


def resize(app, width):
    """The window at `width`, once the app has laid the strip out for it: a trace from before the
    resize has the tabs where the wider window had them."""
    since = chat.now_ms()
    app.xdo("windowsize", "--sync", app.main_window(), width, SIZE[1])

    def laid_out():
        shell = app.keys.latest("shell", since) or {}
        box = shell.get("channel-tab-shell")
        return shell.get("channel-tabs") and box and box[0] + box[2] <= width + 1

    wait_for(laid_out, PATIENCE, "the tab strip at %d px" % width)


def open_tab(app, tab, shown=None):
    """Clicks the strip's tab, or picks it under "More" where the strip has no room for it, until
    `shown` (for Settings and List: their trace) holds."""
    since = chat.now_ms()

    def pick():
        shell = app.keys.latest("shell") or {}
        own = shell.get("channel-tab-" + tab)
        if own and own[2] > 0:
            app.click(*centre(own))
            return
        opened = chat.now_ms()
        app.click(*centre(shell["channel-tab-more"]))
        wait_for(lambda: "channel-tab-more-" + tab in (app.keys.latest("more", opened) or {}), 20,
                 "%s under More" % tab)
        app.click(*centre(app.keys.latest("more", opened)["channel-tab-more-" + tab]))

    def there():
        if shown:
            return shown()
        if tab == "settings":
            return "settings-general" in settings(app, since)
        return "work-transfer-menu" in (app.keys.latest("work-list", since) or {})

    retrying(pick, there, "the %s tab" % tab, PATIENCE, every=15)


def import_rows(path, tag):
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(["Summary", "Issue Type", "Status", "Priority"])
        for n in range(3):
            out.writerow(["%s row %d" % (tag, n), "Task", "To Do", "Medium"])


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-any-width-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "any_width"
    files = os.path.join(home, "files")
    os.makedirs(files)
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_channel(ada, "general")
        wait_for(lambda: "list" in tabs_of(ada) or "channel-tab-more" in (ada.keys.latest("shell") or {}), PATIENCE,
                 "ENG's tabs on #general")
        backend.sign_in(ADA)
        for width in WIDTHS:
            tag = "w%d" % width
            resize(ada, width)

            # Settings: editable, with the danger zone; a label reaches the backend.
            open_tab(ada, "settings")
            keys = settings(ada)
            assert "settings-read-only" not in keys, "an owner's settings are read-only at %d px" % width
            assert "settings-danger" in keys, "no danger zone at %d px: %r" % (width, sorted(keys))
            ada.shot("%s_1_settings" % tag)
            label = "Label %d" % width
            since = chat.now_ms()
            press(ada, "settings-labels-add")
            type_into(ada, "label-name-input", label, since)
            ada.click(*centre(dialog_key(ada, "label-save", since)))
            wait_for(lambda: label in [r["name"] for r in backend.call(
                "/rest/v1/labels?select=name&project_id=eq." + ENG)], PATIENCE, "%s at the backend" % label)

            # The designer: the workflow renamed and saved.
            opener = next(k for k in settings(ada) if k.startswith("workflows-section-open-"))
            workflow_id = opener[len("workflows-section-open-"):]
            since = chat.now_ms()
            retrying(lambda: press(ada, opener),
                     lambda: "designer-workflow-name" in (ada.keys.latest("designer", since) or {}),
                     "the designer at %d px" % width, PATIENCE, every=15)
            keys = ada.keys.latest("designer", since)
            assert "designer-read-only" not in keys or not keys["designer-read-only"][2], \
                "the designer is read-only at %d px: %r" % (width, keys.get("designer-read-only"))
            ada.shot("%s_2_designer" % tag)
            name = rename_and_save(ada, " %d" % width, backend, workflow_id)
            assert name.endswith(" %d" % width), name
            closed = chat.now_ms()
            ada.click(*centre(ada.keys.latest("designer")["designer-close"]))
            wait_for(lambda: ada.keys.latest("designer-closed", closed), PATIENCE, "the designer closed")

            # A CSV import from the List tab, through every step.
            open_tab(ada, "list")
            source = os.path.join(files, "%s.csv" % tag)
            import_rows(source, tag)
            since = chat.now_ms()
            ada.click(*centre(menu_entry(ada, "work-import-open")))
            wait_for(lambda: "work-import-choose" in wizard(ada, since), 60, "the import wizard at %d px" % width)
            assert "work-import-phone-note" not in (ada.keys.latest("dialog", since) or {}), "the phone note"
            wizard_shot(ada, "%s_3_wizard" % tag)
            before = ada.windows()
            click_wizard(ada, "work-import-choose", since)
            answer_file_dialog(ada, source, lambda: "work-import-file-summary" in wizard(ada, since), before)
            stamp = since
            for step in ("work-import-columns", "work-import-values", "work-import-check"):
                stamp = click_wizard(ada, "work-import-next", stamp)
                wait_for(lambda: step in wizard(ada, stamp), PATIENCE, "the %s step at %d px" % (step, width))
            stamp = click_wizard(ada, "work-import-check", stamp)
            wait_for(lambda: "work-import-check-ready" in wizard(ada, stamp), PATIENCE, "the check's summary")
            wizard_shot(ada, "%s_4_check" % tag)
            stamp = click_wizard(ada, "work-import-run", stamp)
            wait_for(lambda: "work-import-result" in wizard(ada, stamp), PATIENCE, "the import's result")
            assert wizard(ada, stamp)["work-import-imported"][5] == "3 items imported.", wizard(ada, stamp)
            wizard_shot(ada, "%s_5_result" % tag)
            click_wizard(ada, "work-import-done", stamp)
            titles = [r["title"] for r in backend.call("/rest/v1/work_items?select=title&project_id=eq." + ENG)]
            assert all("%s row %d" % (tag, n) in titles for n in range(3)), "the imported rows at the backend"
            print("any width: at %d px an owner edited the settings and the workflow and imported a CSV" % width)
        print("any width e2e: passed")
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "any_width")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
