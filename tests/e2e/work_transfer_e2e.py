#!/usr/bin/env python3
"""Work items in and out of CSV: the real `vantery` against the standalone stand-in with the
demo world (project ENG on #general).

Ada opens the List tab of #general and exports all fields through the transfer menu: the file
starts with the UTF-8 byte-order mark and its header reads back. Then she imports a file of 600
rows in the form another tracker exports (Summary, Issue key, Issue id, ...) through every step
of the wizard: the check and the import each go in three batches. She sees "597 items
imported." and "3 rows skipped.", and saves the skipped rows. The stand-in holds the items,
and the List tab shows them after the pull the import asked for.

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE).

    work_transfer_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import csv
import io
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
ENG = "f0000000-0000-4000-8000-000000000001"
PATIENCE = 120
ALL_FIELDS = ["Key", "Title", "Type", "Status", "Priority", "Assignee", "Assignee email", "Reporter", "Reporter email",
              "Labels", "Start date", "Due date", "Estimate", "Sprint", "Fix version", "Parent", "Created", "Updated",
              "Completed"]


def import_file(path):
    """600 rows as another tracker exports them; rows 102, 302 and 502 cannot be imported."""
    types, statuses, priorities = ["Task", "Bug", "Story"], ["To Do", "In Progress", "Done"], ["High", "Medium", "Low"]
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\r\n")
    w.writerow(["Summary", "Issue key", "Issue id", "Issue Type", "Status", "Priority", "Due Date", "Labels"])
    for i in range(600):
        title = "Imported item %d" % (i + 1)
        due = "05/Mar/26"
        if i == 100:
            title = ""
        elif i == 300:
            title = "x" * 256
        elif i == 500:
            due = "31/Feb/26"
        w.writerow([title, "OLD-%d" % (i + 1), str(10000 + i), types[i % 3], statuses[i % 3], priorities[i % 3], due,
                    "imported"])
    with open(path, "w", encoding="utf-8") as f:
        f.write(out.getvalue())


def menu_entry(app, key):
    """Opens the transfer menu of the List tab; the traced entry."""
    for _ in range(6):
        since = chat.now_ms()
        app.click(*centre(app.keys.latest("work-list")["work-transfer-menu"]))
        try:
            wait_for(lambda: key in (app.keys.latest("work-list-menu", since) or {}), 5, key)
            break
        except AssertionError:
            app.escape()
    entry = app.keys.latest("work-list-menu", since)[key]
    assert entry[4], "%s is enabled: %r" % (key, entry)
    return entry


def wizard(app, since=0):
    return app.keys.latest("work-import", since) or {}


def click_wizard(app, key, since=0):
    wait_for(lambda: key in wizard(app, since) and wizard(app, since)[key][4], 60, "%s enabled in the wizard" % key)
    stamp = chat.now_ms()
    app.click(*centre(wizard(app, since)[key]))
    return stamp


def wizard_shot(app, step):
    """The screen with the wizard over the window, as ImageMagick's import reads it: xwd's picture
    of the root (`App.shot`) shows such a dialog black on Xvfb, whatever it paints."""
    path = os.path.join(app.out, "%s_%s_%s.png" % (app.prefix, step, app.name))
    wait_for(readable(lambda: subprocess.run(["import", "-window", "root", path], env=app.display.env(),
                                             capture_output=True, check=True)), 20, "a screenshot of " + app.name)
    return path


def answer_file_dialog(app, path, done, before=None):
    """The toolkit's file dialog takes the typed path; Return accepts. A completion list may take
    the first Return: Return is pressed again only while the dialog is still open, since once it
    has gone a key reaches the window under it (the wizard's default button, a step on)."""
    app.wait_dialog_focused("the file dialog of " + app.name, before)
    dialog = app.windows() - (before if before is not None else {app.main_window()})
    app.xdo("key", "ctrl+a")
    app.type(path)
    pressed = [0.0]

    def taken():
        if done():
            return True
        if app.windows() & dialog and time.time() - pressed[0] > 10:
            app.xdo("key", "Return")
            pressed[0] = time.time()
        return False

    wait_for(taken, PATIENCE, "the file dialog to take " + path)


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-transfer-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "work_transfer"
    files = os.path.join(home, "files")
    os.makedirs(files)
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_channel(ada, "general")
        wait_for(lambda: "list" in tabs_of(ada), PATIENCE, "the List tab on #general")
        projects.select_tab(ada, "list")
        wait_for(lambda: "work-transfer-menu" in (ada.keys.latest("work-list") or {}), PATIENCE, "the transfer menu")
        ada.shot("1_list")

        # 1. Export all fields.
        exported = os.path.join(files, "eng-all.csv")
        ada.click(*centre(menu_entry(ada, "work-export-all")))
        answer_file_dialog(ada, exported, lambda: os.path.exists(exported))
        with open(exported, "rb") as f:
            data = f.read()
        assert data.startswith(b"\xef\xbb\xbf"), data[:20]
        rows = list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))
        assert rows[0][:len(ALL_FIELDS)] == ALL_FIELDS, rows[0]
        assert len(rows) == 13 and all(r[0].startswith("ENG-") for r in rows[1:]), rows
        assert data.endswith(b"\r\n")

        # 2. Import 600 rows through every step.
        source = os.path.join(files, "tracker-export.csv")
        import_file(source)
        since = chat.now_ms()
        ada.click(*centre(menu_entry(ada, "work-import-open")))
        wait_for(lambda: "work-import-choose" in wizard(ada, since), 60, "the import wizard")
        wizard_shot(ada, "2_wizard")
        before = ada.windows()  # the wizard's window among them
        click_wizard(ada, "work-import-choose", since)
        answer_file_dialog(ada, source, lambda: "work-import-file-summary" in wizard(ada, since), before)
        wizard_shot(ada, "3_file")
        stamp = click_wizard(ada, "work-import-next", since)
        wait_for(lambda: "work-import-columns" in wizard(ada, stamp), PATIENCE, "the columns step")
        wizard_shot(ada, "4_columns")
        stamp = click_wizard(ada, "work-import-next", stamp)
        wait_for(lambda: "work-import-values" in wizard(ada, stamp), PATIENCE, "the values step")
        wizard_shot(ada, "5_values")
        stamp = click_wizard(ada, "work-import-next", stamp)
        wait_for(lambda: "work-import-check" in wizard(ada, stamp) and "work-import-run" in wizard(ada, stamp),
                 PATIENCE, "the check step")
        # Online, the wrapped Import button keeps its own rule: nothing to import before the check.
        assert not wizard(ada, stamp)["work-import-run"][4], "Import waits for the check: %r" % (
            wizard(ada, stamp)["work-import-run"],)
        checks = chat.now_ms()
        stamp = click_wizard(ada, "work-import-check", stamp)
        wait_for(lambda: "work-import-check-ready" in wizard(ada, stamp), PATIENCE, "the check's summary")
        ready = wizard(ada, stamp)
        assert ready["work-import-check-ready"][5] == "597 rows are ready to import.", ready["work-import-check-ready"]
        assert ready["work-import-check-skipped"][5] == "3 rows will be skipped.", ready["work-import-check-skipped"]
        assert len(backend.requests(checks, "POST", "/rest/v1/rpc/import_work_items")) == 3
        wizard_shot(ada, "6_check")
        imports = chat.now_ms()
        stamp = click_wizard(ada, "work-import-run", stamp)
        wait_for(lambda: "work-import-result" in wizard(ada, stamp), PATIENCE, "the import's result")
        result = wizard(ada, stamp)
        assert result["work-import-imported"][5] == "597 items imported.", result["work-import-imported"]
        assert result["work-import-skipped"][5] == "3 rows skipped.", result["work-import-skipped"]
        assert len(backend.requests(imports, "POST", "/rest/v1/rpc/import_work_items")) == 3
        wizard_shot(ada, "7_result")

        # 3. The skipped rows, with why.
        skipped = os.path.join(files, "skipped.csv")
        before = ada.windows()
        click_wizard(ada, "work-import-download-skipped", stamp)
        answer_file_dialog(ada, skipped, lambda: os.path.exists(skipped), before)
        with open(skipped, "rb") as f:
            back = list(csv.reader(io.StringIO(f.read()[3:].decode("utf-8"), newline="")))
        assert back[0][-1] == "Why it was skipped" and len(back) == 4, back
        assert back[1][-1] == "No title.", back[1]

        # 4. The stand-in holds the items, numbered in the file's order.
        backend.sign_in(ADA)
        items = backend.call("/rest/v1/work_items?select=number,title&project_id=eq." + ENG + "&order=number")
        imported = [r for r in items if r["title"].startswith("Imported item")]
        assert len(imported) == 597, len(imported)
        assert imported[0]["number"] == 13 and imported[0]["title"] == "Imported item 1", imported[0]
        assert imported[-1]["title"] == "Imported item 600", imported[-1]
        click_wizard(ada, "work-import-done", stamp)

        # 5. The finished import asked for a pull: the List tab shows imported items.
        def shown():
            rows = ada.keys.latest("work-list-rows", imports) or {}
            return any("Imported item" in r[5] for k, r in rows.items() if k.startswith("work-list-row-"))
        wait_for(shown, PATIENCE, "imported items in the List tab")
        ada.shot("8_list_after")
        print("work transfer e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_transfer")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
