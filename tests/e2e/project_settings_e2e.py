#!/usr/bin/env python3
"""A project's settings tab: two real `vantery` processes against one standalone stand-in.

Ada turns #design into a Kanban project and opens its Settings tab. She switches Releases, adds
the label "Blocked", a board column "QA" with a WIP limit of 3, a single-select field "Customer"
with two options, and makes Ben a project admin; after each step the backend holds the row. From
the Workflows section she opens the designer, adds the status "In QA", restricts transitions,
allows every move, makes In QA to Done need the assignee and saves the workflow;
while she has an unsaved edit, Ben renames the same workflow and saves, her open designer shows
the stale banner with Save disabled, and Reload shows his version; a save of hers based on an older
version (her app unable to pull) is refused by the backend and shown, and goes stale once she pulls.
Before that, Ben (a plain member) has no Settings tab and the backend refuses a label he writes
himself. Once he is an admin his app shows the tab with every change and the danger zone, and a label Ada
adds then reaches his open tab; removed as an admin later, his open Settings tab goes. Ben never
reconnects for any of it. With
Ada's connection cut, her edit controls are disabled and her row menus say "Needs a connection".

    project_settings_e2e.py VANTERY STAND_IN_SERVER OUT_DIR
"""

import os
import sys
import tempfile
import time
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as pe  # noqa: E402  (sets the seed: #general and #design, Ada owner, Ben member)
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import ADA, BEN, DESIGN, LIVE, TRACE_NAME, centre, dialog_key, menu_entry, open_channel, tabs_of  # noqa: E402
from sign_in_e2e import retrying, wait_for  # noqa: E402

PATIENCE = 120


def settings(app, since=0):
    """The newest keys of the settings tab: its own trace, or the window's, which is written every
    second. The tab traces itself 50 ms after it is built, scrolled or moved; under load its rows
    may not be laid out by then (height 0), and nothing makes it trace again once they are."""
    found = [(ms, keys) for what in ("settings", "shell") for ms, keys in app.keys.lines(what)
             if ms >= since and (what == "settings" or "project-settings" in keys)]
    return max(found, key=lambda f: f[0])[1] if found else {}


def reach(app, key):
    """Scrolls the settings tab until `key` lies inside it; its traced entry."""
    for _ in range(120):
        keys = settings(app)
        area = keys.get("project-settings")
        entry = keys.get(key)
        if area and entry and entry[1] >= area[1] and entry[1] + entry[3] <= area[1] + area[3]:
            return entry
        if not area:
            time.sleep(0.3)
            continue
        down = not entry or entry[1] > area[1]
        since = chat.now_ms()
        app.click(area[0] + 8, area[1] + area[3] // 2, 5 if down else 4)
        try:
            wait_for(lambda: app.keys.latest("settings", since), 3, "the settings trace after a scroll")
        except AssertionError:
            pass
    raise AssertionError("%s never came into view at %s: %r" % (key, app.name, sorted(settings(app))))


def press(app, key):
    """Clicks `key` where it is once the tab has stopped moving (a row added above it moves it)."""
    reach(app, key)
    wait_for(readable(app.display.settled), PATIENCE, "the settings tab to settle")
    app.click(*centre(reach(app, key)))


def type_into(app, key, text, since):
    field = dialog_key(app, key, since)
    app.click(*centre(field))
    app.xdo("key", "ctrl+a")
    app.type(text)


def titled(keys, prefix, text):
    return any(k.startswith(prefix) and k.endswith("-title") and v[5] == text for k, v in keys.items())


def turn_on(ada):
    turn = menu_entry(ada, "project-menu-turn-on")
    since = chat.now_ms()
    ada.click(*centre(turn))
    ada.click(*centre(dialog_key(ada, "enable-method-software_kanban", since)))
    ada.click(*centre(dialog_key(ada, "enable-next", since)))
    typed = chat.now_ms()
    type_into(ada, "project-key-field", "des", since)
    wait_for(lambda: (ada.keys.latest("dialog", typed) or {}).get("project-key-field", [0] * 6)[5] == "DES", PATIENCE,
             "the key DES in the field")
    ada.click(*centre(dialog_key(ada, "enable-next", typed, lambda r: r[4])))
    ada.click(*centre(dialog_key(ada, "enable-submit", since, lambda r: r[4])))
    wait_for(lambda: "settings" in tabs_of(ada), PATIENCE, "the project's tabs at Ada's")


def rename_and_save(app, tail, backend, workflow_id):
    """Types `tail` at the end of the designer's workflow name and saves; the name the backend holds."""
    since = chat.now_ms()
    app.click(*centre(app.keys.latest("designer")["designer-workflow-name"]))
    app.xdo("key", "End")
    app.type(tail)
    # Save enables at the first key: the name is read once the app has taken the last one, or the
    # name waited for at the backend is one the app never saves.
    wait_for(lambda: (app.keys.latest("designer", since) or {}).get("designer-save", [0] * 6)[4]
             and app.keys.latest("designer", since)["designer-workflow-name"][5].endswith(tail), PATIENCE,
             "Save enabled at %s with %r typed" % (app.name, tail))
    name = app.keys.latest("designer", since)["designer-workflow-name"][5]
    app.click(*centre(app.keys.latest("designer", since)["designer-save"]))
    wait_for(lambda: backend.call("/rest/v1/workflows?select=name&id=eq." + workflow_id)[0]["name"] == name, PATIENCE,
             "%s's name at the backend" % app.name)
    return name


def open_settings(app):
    since = chat.now_ms()
    pe.select_tab(app, "settings")
    wait_for(lambda: "settings-general" in settings(app, since), PATIENCE, "the settings tab at " + app.name)


def run():
    vantery, server_bin, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    os.environ["VANTERY_PROJECTS_TRACE"] = TRACE_NAME
    home = tempfile.mkdtemp(prefix="vantery-settings-")
    chat.ANN = ADA
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "settings"
    try:
        relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ben_relay = Relay(backend.port)
        ben = App("ben", BEN, vantery, "http://127.0.0.1:%d" % ben_relay.port, out, home)
        apps.append(ben)
        for app in apps:
            app.keys = pe.Keys(app)
            app.sign_in()
        for app in apps:
            open_channel(app, "design")
            wait_for(readable(app.display.settled), PATIENCE, "the channel to settle")
        turn_on(ada)
        backend.sign_in(ADA)
        project = backend.call("/rest/v1/projects?select=id,releases_enabled&channel_id=eq." + DESIGN)[0]
        pid = project["id"]
        releases = project["releases_enabled"]

        # Ben, a plain member, left on #design's Chat: the tabs come without a reconnect; no
        # Settings tab, and the backend refuses his own label.
        wait_for(lambda: "board" in tabs_of(ben), LIVE, "the project's tabs at Ben's")
        assert "settings" not in tabs_of(ben), "a member who is not an admin has no Settings tab: %r" % tabs_of(ben)
        backend.sign_in(BEN)
        try:
            backend.call("/rest/v1/labels", {"project_id": pid, "name": "Sneaky"})
            raise AssertionError("the backend took a label from a member who is not an admin")
        except urllib.error.HTTPError as e:
            assert e.code in (400, 403), "refused: %d" % e.code
        backend.sign_in(ADA)
        ben.shot("1_member")

        # Ada: Settings; a switch, a label, a column, a field and an admin.
        open_settings(ada)
        ada.shot("2_settings")
        assert "settings-read-only" not in settings(ada), "an admin on a wide window has no notice"
        assert "settings-danger" in settings(ada), "an admin on a wide window has the danger zone"
        def switched():
            return backend.call("/rest/v1/projects?select=releases_enabled&id=eq." + pid)[0]["releases_enabled"] != releases
        def flip():
            # A click can miss while the tab still lays out its first rows; but never click while
            # the last one is still on its way (the box is disabled then): a second flip undoes it.
            box = reach(ada, "settings-releases")
            if box[4]:
                ada.click(box[0] + 10, box[1] + box[3] // 2)  # on the box itself, not the empty row
        retrying(flip, switched, "releases switched at the backend", 180, every=15)

        since = chat.now_ms()
        press(ada, "settings-labels-add")
        type_into(ada, "label-name-input", "Blocked", since)
        ada.shot("3_label_dialog")
        ada.click(*centre(dialog_key(ada, "label-save", since)))
        wait_for(lambda: [r["name"] for r in backend.call("/rest/v1/labels?select=name&project_id=eq." + pid)] == ["Blocked"],
                 30, "the label at the backend")
        wait_for(lambda: titled(settings(ada), "settings-label-", "Blocked"), PATIENCE, "the label row at Ada's")

        since = chat.now_ms()
        press(ada, "settings-board-add")
        type_into(ada, "column-name-input", "QA", since)
        type_into(ada, "column-wip-input", "3", since)
        ada.shot("4_column_dialog")
        ada.click(*centre(dialog_key(ada, "column-save", since)))
        wait_for(lambda: any(r["name"] == "QA" and r["wip_limit"] == 3 for r in
                             backend.call("/rest/v1/board_columns?select=name,wip_limit&project_id=eq." + pid)),
                 30, "the column QA with WIP 3 at the backend")
        wait_for(lambda: titled(settings(ada), "settings-column-", "QA"), PATIENCE, "the column row at Ada's")

        since = chat.now_ms()
        press(ada, "settings-fields-add")
        type_into(ada, "field-name-input", "Customer", since)
        ada.open_popup(*centre(dialog_key(ada, "field-kind", since)), "the field kinds' list")
        for _ in range(3):
            ada.xdo("key", "Down")
        ada.xdo("key", "Return")
        for n in range(2):
            added = chat.now_ms()
            ada.click(*centre(dialog_key(ada, "field-option-add", since)))
            dialog_key(ada, "field-option-%d" % n, added)
        type_into(ada, "field-option-0", "Acme", since)
        type_into(ada, "field-option-1", "Globex", since)
        ada.shot("5_field_dialog")
        ada.click(*centre(dialog_key(ada, "field-save", since)))

        def customer():
            rows = backend.call("/rest/v1/custom_field_defs?select=name,kind,options&project_id=eq." + pid)
            return [r for r in rows if r["name"] == "Customer"]
        wait_for(lambda: customer(), PATIENCE, "the field at the backend")
        field = customer()[0]
        assert field["kind"] == "single_select", field
        assert [o["label"] for o in field["options"]] == ["Acme", "Globex"], field
        assert [o.get("color") for o in field["options"]] == ["#8A8F98", "#DC2626"], field

        since = chat.now_ms()
        press(ada, "settings-admins-add")
        wait_for(lambda: ada.keys.latest("menu", since), PATIENCE, "the add-admin menu")
        ada.click(*centre(ada.keys.latest("menu", since)["settings-admins-add-" + BEN[2]]))
        wait_for(lambda: any(r["user_id"] == BEN[2] for r in
                             backend.call("/rest/v1/project_admins?select=user_id&project_id=eq." + pid)),
                 30, "Ben an admin at the backend")
        ada.shot("6_after")

        # Ben's app shows the tab, every change and the danger zone, while he stays where he is.
        wait_for(lambda: "settings" in tabs_of(ben), LIVE, "the Settings tab at Ben's")
        open_settings(ben)
        wait_for(lambda: "settings-danger" in settings(ben), PATIENCE, "the danger zone at Ben's")
        keys = settings(ben)
        assert titled(keys, "settings-label-", "Blocked"), "Ben sees the label"
        assert titled(keys, "settings-column-", "QA"), "Ben sees the column"
        assert titled(keys, "settings-field-", "Customer"), "Ben sees the field"
        ben.shot("7_admin")
        # A label Ada adds now reaches Ben's open Settings tab.
        since = chat.now_ms()
        press(ada, "settings-labels-add")
        type_into(ada, "label-name-input", "Urgent", since)
        ada.click(*centre(dialog_key(ada, "label-save", since)))
        wait_for(lambda: titled(settings(ben), "settings-label-", "Urgent"), LIVE, "Ada's new label at Ben's")

        # The designer from the Workflows section: a new status "In QA", saved in one apply_workflow.
        opener = next(k for k in settings(ada) if k.startswith("workflows-section-open-"))
        workflow_id = opener[len("workflows-section-open-"):]
        since = chat.now_ms()
        press(ada, opener)
        wait_for(lambda: "designer-add-status" in (ada.keys.latest("designer", since) or {}), PATIENCE,
                 "the designer at Ada's")
        ada.click(*centre(ada.keys.latest("designer", since)["designer-add-status"]))
        type_into(ada, "designer-add-status-name", "In QA", since)
        ada.click(*centre(dialog_key(ada, "designer-add-status-save", since)))
        wait_for(lambda: (ada.keys.latest("designer", since) or {}).get("designer-save", [0] * 6)[4], PATIENCE,
                 "Save enabled in the designer")
        ada.shot("6b_designer")
        # Restrict transitions, allow every move, and moves from In QA to Done need the assignee.
        names = {v[5]: k[len("designer-status-name-"):] for k, v in ada.keys.latest("designer", since).items()
                 if k.startswith("designer-status-name-")}
        qa, done = names["In QA"], names["Done"]
        bar = ada.keys.latest("designer", since)["designer-tab-bar"]
        switched = chat.now_ms()

        def to_transitions():
            # The first tab, then the next: a click lost while the dialog was still being laid out
            # is made again, and lands on the same tab.
            ada.click(bar[0] + 12, bar[1] + bar[3] // 2)
            ada.xdo("key", "Right")
        retrying(to_transitions, lambda: "designer-restrict" in (ada.keys.latest("designer", switched) or {}),
                 "the Transitions tab", PATIENCE, every=15)
        ada.click(*centre(ada.keys.latest("designer", switched)["designer-restrict"]))
        ada.click(*centre(ada.keys.latest("designer", switched)["designer-allow-all"]))
        cell = "designer-cell-%s-%s" % (qa, done)
        wait_for(lambda: len([k for k, v in (ada.keys.latest("designer", switched) or {}).items()
                              if k.startswith("designer-cell-") and not k.startswith("designer-cell-any-")
                              and v[4] and "not allowed" in v[5]]) == 0 and
                 (ada.keys.latest("designer", switched) or {}).get("designer-restrict", [0] * 6)[4], 30,
                 "every move allowed")
        opened = chat.now_ms()
        ada.click(*centre(ada.keys.latest("designer")[cell]))
        box = dialog_key(ada, "designer-cell-field-assignee", opened)
        ada.click(box[0] + 8, box[1] + box[3] // 2)  # on the box, not the empty rest of the row
        ada.click(*centre(dialog_key(ada, "designer-cell-apply", opened)))
        ada.shot("6c_transitions")
        ada.click(*centre(ada.keys.latest("designer", since)["designer-save"]))
        wait_for(lambda: any(r["name"] == "In QA" for r in backend.call(
            "/rest/v1/workflow_statuses?select=name&workflow_id=eq." + workflow_id)), PATIENCE, "In QA at the backend")
        flow = backend.call("/rest/v1/workflows?select=restrict_transitions&id=eq." + workflow_id)[0]
        assert flow["restrict_transitions"], flow
        moves = backend.call("/rest/v1/workflow_transitions?select=from_status_id,to_status_id,required_fields"
                             "&workflow_id=eq." + workflow_id)
        assert any(m["from_status_id"] == qa and m["to_status_id"] == done and m["required_fields"] == ["assignee"]
                   for m in moves), moves
        # Back to the statuses for what follows.
        back = chat.now_ms()
        ada.click(bar[0] + 12, bar[1] + bar[3] // 2)
        wait_for(lambda: "designer-add-status" in (ada.keys.latest("designer", back) or {}), 30,
                 "the statuses again")

        # While Ada has unsaved edits, Ben (now an admin) saves the same workflow: her open
        # designer follows, her draft goes stale, her Save is disabled, and Reload shows his version.
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("designer", back)["designer-add-status"]))
        type_into(ada, "designer-add-status-name", "Ada draft", since)
        ada.click(*centre(dialog_key(ada, "designer-add-status-save", since)))
        wait_for(lambda: (ada.keys.latest("designer", since) or {}).get("designer-save", [0] * 6)[4], PATIENCE,
                 "Ada's unsaved edit")
        ben_since = chat.now_ms()
        # A press that lands while the loaded machine is still laying out the tab can be lost.
        retrying(lambda: press(ben, "workflows-section-open-" + workflow_id),
                 lambda: "designer-workflow-name" in (ben.keys.latest("designer", ben_since) or {}),
                 "the designer at Ben's", PATIENCE, every=15)
        wait_for(lambda: any(v[5] == "In QA" for k, v in (ben.keys.latest("designer", ben_since) or {}).items()
                             if k.startswith("designer-status-name-")), PATIENCE, "In QA in the designer at Ben's")
        # Ben renames the workflow (a new status would be unreachable now that moves are restricted).
        stale_since = chat.now_ms()
        renamed = rename_and_save(ben, " 2", backend, workflow_id)
        wait_for(lambda: "designer-stale" in (ada.keys.latest("designer", stale_since) or {}), LIVE,
                 "the stale banner at Ada's")
        keys = ada.keys.latest("designer", stale_since)
        assert not keys["designer-save"][4], "a stale draft cannot be saved"
        ada.shot("7b_stale")
        reloaded = chat.now_ms()
        ada.click(*centre(keys["designer-reload"]))
        wait_for(lambda: (ada.keys.latest("designer", reloaded) or {}).get("designer-workflow-name", [0] * 6)[5] == renamed,
                 30, "Ben's version at Ada's")
        assert not any(v[5] == "Ada draft" for v in ada.keys.latest("designer", reloaded).values()), "her edit is gone"

        # A save based on an older version is refused by the backend and shown, never "Workflow
        # saved": Ada edits the name; Ben saves again while her app cannot pull (so it cannot know).
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("designer", reloaded)["designer-workflow-name"]))
        ada.xdo("key", "End")
        ada.type(" A")
        wait_for(lambda: (ada.keys.latest("designer", since) or {}).get("designer-save", [0] * 6)[4], PATIENCE,
                 "Ada's Save enabled after her edit")
        backend.fault(method="POST", path="/rest/v1/rpc/sync_pull", status=503, times=100000)
        bens = rename_and_save(ben, "B", backend, workflow_id)
        pressed = chat.now_ms()
        ada.click(*centre(ada.keys.latest("designer")["designer-save"]))
        wait_for(lambda: "designer-save-error" in (ada.keys.latest("designer", pressed) or {}), PATIENCE,
                 "the refused save shown at Ada's")
        assert backend.call("/rest/v1/workflows?select=name&id=eq." + workflow_id)[0]["name"] == bens, \
            "Ben's name stays at the backend"
        keys = ada.keys.latest("designer", pressed)
        assert keys["designer-workflow-name"][5].endswith(" A"), "her edit stays: %r" % keys["designer-workflow-name"]
        ada.shot("7c_refused")
        backend.fault(clear=True)
        wait_for(lambda: "designer-stale" in (ada.keys.latest("designer", pressed) or {}), PATIENCE,
                 "the stale banner at Ada's once she can pull")
        reloaded = chat.now_ms()
        ada.click(*centre(ada.keys.latest("designer", pressed)["designer-reload"]))
        wait_for(lambda: (ada.keys.latest("designer", reloaded) or {}).get("designer-workflow-name", [0] * 6)[5] == bens,
                 30, "Ben's second version at Ada's")
        closed = chat.now_ms()
        for app in (ada, ben):
            app.click(*centre(app.keys.latest("designer")["designer-close"]))
        wait_for(lambda: ada.keys.latest("designer-closed", closed), PATIENCE, "Ada's designer to close")

        # Ada removes Ben as an admin while his Settings tab is open: it leaves his app, which
        # shows #design's Chat again, with no reconnect.
        wait_for(lambda: "settings-danger" in settings(ben, closed), PATIENCE, "Ben back on his Settings tab")
        since = chat.now_ms()
        press(ada, "settings-admin-remove-" + BEN[2])
        ada.click(*centre(dialog_key(ada, "settings-confirm", since)))
        wait_for(lambda: not any(r["user_id"] == BEN[2] for r in
                                 backend.call("/rest/v1/project_admins?select=user_id&project_id=eq." + pid)),
                 30, "Ben no longer an admin at the backend")
        wait_for(lambda: "settings" not in tabs_of(ben), LIVE, "the Settings tab gone from Ben's app")
        ben.shot("7d_no_longer_admin")


        # Offline, Ada's edit controls need a connection.
        relay.cut()
        edits = ("settings-labels-add", "settings-board-add", "settings-fields-add", "settings-key-rename",
                 "settings-sprints")
        wait_for(lambda: all(k in settings(ada) and not settings(ada)[k][4] for k in edits), PATIENCE,
                 "Ada's edit controls disabled offline")
        menu_key = next(k for k in settings(ada) if k.startswith("settings-label-menu-"))
        # The offline strip moves the tab down as it comes: try again on a fresh trace.
        items = None
        for _ in range(6):
            since = chat.now_ms()
            press(ada, menu_key)
            try:
                wait_for(lambda: ada.keys.latest("menu", since), 5, "a label's row menu offline")
                items = ada.keys.latest("menu", since)
                break
            except AssertionError:
                ada.escape()
        assert items and all(not v[4] and "Needs a connection" in v[5] for v in items.values()), items
        ada.shot("8_offline")
        ada.xdo("key", "Escape")
        relay.restore()
        print("project settings e2e: passed")
    except Exception:
        shoot_failed(apps)
        pe.keep_traces(apps, out, "settings")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
