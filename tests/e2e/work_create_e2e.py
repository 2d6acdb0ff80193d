#!/usr/bin/env python3
"""Creating a work item: the real `vantery` against the standalone stand-in with the demo world,
whose project ENG gets a text field "Customer" that new items must fill.

Ada opens Work from the rail, then ENG from its projects, then the List tab, and presses
"New item". The form asks for the title and, collapsed, only for Customer. Create without it
says "Fill in Customer."; with it the item reaches the stand-in as ENG-13 with its customer.
The toast, below the list's bar, has "Open": it opens ENG-13 as a card. Offline (her connection cut), she creates another
item: its row shows "ENG-…" until she is back, then ENG-14. From ENG-14's menu she deletes it
(the stand-in marks it deleted), moves ENG-13 to MOB, the project of #mobile, and from ENG-12's
she shares it to #general with a note.

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE).

    work_create_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, tabs_of  # noqa: E402
from sign_in_e2e import click_until, retrying, wait_for  # noqa: E402
from work_actions_e2e import run_action  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
ENG = "f0000000-0000-4000-8000-000000000001"
MOB = "f0000000-0000-4000-8001-000000000001"
CUSTOMER = "f9000000-0000-4000-8000-000000000085"
WORK_RAIL = (36, 251)
PATIENCE = 120


def keys(app, what, since=0):
    return app.keys.latest(what, since) or {}


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    seeded = projects.use_demo_world(world, ADA)
    seeded["tables"]["custom_field_defs"].append({
        "id": CUSTOMER, "org_id": ORG, "project_id": ENG, "name": "Customer", "system_key": None,
        "kind": "text", "options": [], "type_ids": None, "required_on_create": True, "position": 2,
        "created_at": "2026-01-06T09:00:00.000000+00:00"})
    home = tempfile.mkdtemp(prefix="vantery-work-create-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "work_create"
    try:
        backend.sign_in(ADA)
        relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        wait_for(readable(ada.display.settled), PATIENCE, "the shell to settle")

        # 1. Rail → Work → Projects → ENG → List.
        click_until(ada, WORK_RAIL, lambda: "work-section-projects" in keys(ada, "work-hub"), "the Work hub", PATIENCE)
        since = chat.now_ms()
        ada.click(*centre(keys(ada, "work-hub")["work-section-projects"]))
        row = "work-projects-project-" + ENG
        wait_for(lambda: row in keys(ada, "work-projects-rows", since), 60, "ENG among the projects")
        ada.click(*centre(keys(ada, "work-projects-rows")[row]))
        wait_for(lambda: "list" in tabs_of(ada), PATIENCE, "#general's tabs")
        ada.click(*centre(keys(ada, "shell")["channel-tab-list"]))
        wait_for(lambda: "work-list-new" in keys(ada, "work-list"), PATIENCE, "the list's New item")

        # 2. New item: the title and, collapsed, only the required Customer.
        since = chat.now_ms()
        ada.click(*centre(keys(ada, "work-list")["work-list-new"]))
        field = "work-create-cf-" + CUSTOMER
        wait_for(lambda: field in keys(ada, "work-create", since), PATIENCE, "the create form with Customer")
        form = keys(ada, "work-create", since)
        assert "work-create-status" not in form, "collapsed: no status field %r" % form
        ada.click(*centre(form["work-create-title"]))
        ada.type("Invoice export for ACME")
        since = chat.now_ms()
        ada.click(*centre(form["work-create-submit"]))
        wait_for(lambda: "Fill in \u2068Customer\u2069." in keys(ada, "work-create", since).get("work-create-error", [""] * 6)[5],
                 30, "the required field's error")
        ada.shot("1_required")
        form = keys(ada, "work-create", since)
        ada.click(*centre(form[field]))
        ada.type("ACME")
        since = chat.now_ms()
        ada.click(*centre(form["work-create-submit"]))

        # 3. The stand-in has ENG-13 with its customer; the toast's Open opens it.
        def created():
            got = [r for r in backend.call("/rest/v1/work_items?select=id,number,title,custom&project_id=eq." + ENG)
                   if r["title"] == "Invoice export for ACME"]
            return got[0] if got and got[0].get("number") else None
        wait_for(created, 60, "ENG-13 at the stand-in")
        item = created()
        assert item["number"] == 13, item
        assert (item.get("custom") or {}).get(CUSTOMER) == "ACME", item
        wait_for(lambda: "work-created-open" in keys(ada, "work-created", since), PATIENCE, "the created toast")
        # The toast sits below the list's bar: Filter, Group and Views stay in reach meanwhile.
        bar = keys(ada, "work-list").get("work-list-bar")
        toast = keys(ada, "work-created", since)["work-created-open"]
        assert bar and toast[1] >= bar[1] + bar[3], "the toast %r below the bar %r" % (toast, bar)
        ada.shot("2_toast")
        opened = chat.now_ms()
        ada.click(*centre(keys(ada, "work-created", since)["work-created-open"]))
        wait_for(lambda: "ENG-13" in keys(ada, "work-item", opened).get("work-item-header", [""] * 6)[5], 30,
                 "ENG-13 open as a card")
        ada.shot("3_open")

        # 4. Offline: the new row shows "ENG-…" until the item reaches the stand-in, then ENG-14.
        ada.xdo("key", "Escape")
        relay.cut()
        opened_at = [0]

        def offline_form():
            # The app may not know yet that the link is gone: a form opened before it does has no
            # offline note, so it is closed and opened again.
            shown = ada.windows()
            # The offline banner moves the list down: the button's place from a trace taken now.
            fresh = chat.now_ms()
            wait_for(lambda: "work-list-new" in keys(ada, "shell", fresh), 30, "a fresh place of New item")
            opened = chat.now_ms()
            ada.click(*centre(keys(ada, "shell", fresh)["work-list-new"]))
            wait_for(lambda: keys(ada, "work-create", opened), 30, "the create form")
            if "work-create-offline" in keys(ada, "work-create", opened):
                opened_at[0] = opened
                return True
            ada.xdo("key", "Escape")
            wait_for(lambda: ada.windows() == shown, 30, "the create form closed")
            return False

        wait_for(offline_form, 90, "the offline note")
        form = keys(ada, "work-create", opened_at[0])
        assert "ENG-" in form["work-create-offline"][5], form["work-create-offline"]
        ada.click(*centre(form["work-create-title"]))
        ada.type("Written offline")
        ada.click(*centre(form[field]))
        ada.type("Initech")
        since = chat.now_ms()
        ada.click(*centre(form["work-create-submit"]))

        def offline_row(prefix):
            found = keys(ada, "work-list-rows", since)
            return [r for k, r in found.items() if k.startswith("work-list-row-") and "Written offline" in r[5]
                    and r[5].startswith(prefix)]
        wait_for(lambda: offline_row("ENG-…"), 60, "the offline row without its number")
        ada.shot("4_offline")
        relay.restore()
        wait_for(lambda: offline_row("ENG-14 "), 90, "ENG-14 once back online")
        ada.shot("5_numbered")

        # 5. Delete ENG-14 from its menu.
        dialog = run_action(ada, "ENG-14 ", "work-item-action-delete")
        assert "Delete ENG-14?" in dialog["item-action-title"][5], dialog
        ada.shot("6_delete")
        ada.click(*centre(dialog["item-action-submit"]))

        def deleted():
            got = [r for r in backend.call("/rest/v1/work_items?select=number,deleted_at&project_id=eq." + ENG)
                   if r["number"] == 14]
            return got and got[0]["deleted_at"]
        wait_for(deleted, PATIENCE, "ENG-14 deleted at the stand-in")

        # 6. Move ENG-13 to MOB, the only other project she works in: the stand-in has it there
        # (a move closes the card, as a delete does).
        ada.xdo("key", "Escape")
        since = chat.now_ms()
        run_action(ada, "ENG-13 ", "work-item-action-move")
        # The project list comes from a watch that may answer after the dialog is first laid out.
        def project_list():
            shown = keys(ada, "work-item-action-dialog", since)
            # A failed read says so in the dialog: no use waiting for the list then.
            assert not shown.get("item-action-error", [0] * 6)[5], shown
            return "item-move-project" in shown
        try:
            wait_for(project_list, PATIENCE, "the move's project list")
        except AssertionError:
            print("work create e2e: the move dialog as last traced", keys(ada, "work-item-action-dialog", since))
            raise
        dialog = keys(ada, "work-item-action-dialog", since)
        chosen = chat.now_ms()

        def choose_mob():
            # Keys sent before a loaded machine has opened the list go to the closed box: the
            # list is opened and MOB picked again until the move may go.
            ada.click(*centre(dialog["item-move-project"]))
            wait_for(readable(ada.display.settled), 20, "the project list to open")
            ada.xdo("key", "Down")
            ada.xdo("key", "Return")

        retrying(choose_mob, lambda: keys(ada, "work-item-action-dialog", chosen).get("item-action-submit", [0] * 6)[4],
                 "the move enabled once MOB is chosen", PATIENCE, every=10)
        since = chosen
        ada.shot("8_move")
        ada.click(*centre(keys(ada, "work-item-action-dialog", since)["item-action-submit"]))

        def moved():
            got = backend.call("/rest/v1/work_items?select=project_id,title&id=eq." + item["id"])
            return got and got[0]["project_id"] == MOB
        wait_for(moved, PATIENCE, "ENG-13 moved to MOB at the stand-in")

        # 7. Share ENG-12 to #general with a note.
        ada.xdo("key", "Escape")
        dialog = run_action(ada, "ENG-12 ", "work-item-action-share")
        ada.click(*centre(dialog["item-share-note"]))
        ada.type("Worth a look")
        ada.shot("7_share")
        ada.click(*centre(dialog["item-action-submit"]))
        wait_for(lambda: any(m["body"] == "Worth a look\n\nENG-12" for m in backend.call(
            "/rest/v1/messages?select=body&conversation_id=eq.cccccccc-cccc-4ccc-8ccc-000000000001")),
            30, "the shared message at the stand-in")
        print("work create e2e: passed")
    except Exception:
        print("work create e2e: last writes", backend.requests(0, "POST")[-8:], backend.requests(0, "PATCH")[-4:])
        for app in apps:
            print("work create e2e: the end of %s's log\n" % app.name + app.log_tail())
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_create")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
