#!/usr/bin/env python3
"""Work items whose type needs a field, and descriptions typed on several lines: the real `vantery`
against the standalone stand-in with the demo world, where ENG's items need a "Customer" when they
are made.

1. Ada turns Ben's greeting into an item ("Create work item"): the dialog asks for Customer;
   Create without it says "Fill in Customer."; with "Acme" the stand-in holds the item with it;
2. ENG-12's description, written on two lines, reads as two lines on its card;
3. the inline subtask field of ENG-12 does not make a subtask the server would refuse: Enter opens
   the create form with the title and the Customer field, and the subtask made there has both.

    work_required_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
import work_actions_e2e as actions  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from sign_in_e2e import retrying, wait_for  # noqa: E402
from work_actions_e2e import ADA, ENG, keys, list_row, open_list  # noqa: E402

CUSTOMER = "f9000000-0000-4000-8000-0000000000c1"
ENG12 = "f9900000-0000-4000-8000-000000000012"
PATIENCE = 120


def field_key():
    return "work-create-cf-" + CUSTOMER


def items(backend, query):
    return backend.call("/rest/v1/work_items?select=id,title,custom,parent_id&project_id=eq." + ENG + query)


def create_from_message(app, backend):
    dialog = actions.open_create_from_message(app)
    wait_for(lambda: field_key() in dialog(), 60, "the create dialog with the Customer field")
    wait_for(readable(app.display.settled), 30, "the dialog drawn")
    app.shot("1a_dialog_asks")
    before = {r["id"] for r in items(backend, "")}
    since = chat.now_ms()
    app.click(*centre(dialog()["work-chat-create-submit"]))
    wait_for(lambda: (keys(app, "work-chat-create", since).get("work-chat-create-error") or [""] * 6)[5] ==
             "Fill in \u2068Customer\u2069.", 30, "the dialog naming the missing field")
    assert not [r for r in items(backend, "") if r["id"] not in before], "an item was made without its Customer"
    wait_for(readable(app.display.settled), 30, "the dialog drawn")
    app.shot("1b_names_the_field")
    app.click(*centre(dialog()[field_key()]))
    app.type("Acme")
    app.click(*centre(dialog()["work-chat-create-submit"]))

    def created():
        fresh = [r for r in items(backend, "") if r["id"] not in before]
        return fresh[0] if fresh else None
    wait_for(created, 30, "the item from the message at the stand-in")
    assert (created()["custom"] or {}).get(CUSTOMER) == "Acme", created()


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    seeded = projects.use_demo_world(world, ADA)
    tables = seeded["tables"]
    tables["custom_field_defs"].append({
        "id": CUSTOMER, "org_id": actions.ORG, "project_id": ENG, "name": "Customer", "system_key": None,
        "kind": "text", "options": [], "type_ids": None, "required_on_create": True, "position": 9,
        "created_at": tables["custom_field_defs"][0]["created_at"]})
    for item in tables["work_items"]:
        if item["id"] == ENG12:
            item["description"] = "First line\nSecond line"
    home = tempfile.mkdtemp(prefix="vantery-work-required-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "work_required"
    try:
        backend.sign_in(ADA)
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()

        # 1. From a message, with the field the type needs.
        create_from_message(ada, backend)

        # 2. A description on two lines reads on two lines.
        open_list(ada)
        since = chat.now_ms()
        ada.click(*centre(list_row(ada, "ENG-12 ")))
        text = lambda: (keys(ada, "work-item", since).get("work-item-description-text") or [""] * 6)[5]  # noqa: E731
        wait_for(lambda: "First line" in text(), 60, "ENG-12's description on its card")
        assert text().startswith("First line\nSecond line"), "the description reads %r" % text()
        ada.shot("2_two_lines")

        # 3. The inline subtask of a type that needs a field: asked for in the create form.
        retrying(lambda: ada.click(*centre(keys(ada, "work-item")["item-subtask-add"])),
                 lambda: (keys(ada, "work-item").get("item-subtask-title") or [0] * 6)[4], "the subtask field", 60)
        ada.click(*centre(keys(ada, "work-item")["item-subtask-title"]))
        ada.type("Check the lights")
        since = chat.now_ms()
        ada.xdo("key", "Return")
        form = lambda: keys(ada, "work-create", since)  # noqa: E731
        wait_for(lambda: field_key() in form() and (form().get("work-create-title") or [""] * 6)[5] ==
                 "Check the lights", 30, "the create form with the title and the Customer field")
        assert not items(backend, "&parent_id=eq." + ENG12 + "&title=eq.Check%20the%20lights"), \
            "the subtask was made without its Customer"
        wait_for(readable(ada.display.settled), 30, "the form drawn")
        ada.shot("3a_subtask_asks")
        ada.click(*centre(form()[field_key()]))
        ada.type("Acme")
        ada.click(*centre(form()["work-create-submit"]))
        wait_for(lambda: items(backend, "&parent_id=eq." + ENG12 + "&title=eq.Check%20the%20lights"), 60,
                 "the subtask at the stand-in")
        made = items(backend, "&parent_id=eq." + ENG12 + "&title=eq.Check%20the%20lights")[0]
        assert (made["custom"] or {}).get(CUSTOMER) == "Acme", made
        ada.shot("3b_subtask_made")
        print("work required e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_required")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
