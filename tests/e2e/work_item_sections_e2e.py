#!/usr/bin/env python3
"""An item's Development section, History and Feedback panel: the real `vantery` against the
standalone stand-in with the demo world.

Ada opens ENG-12 (rail -> Work -> Projects -> ENG -> List -> ENG-12): its Development section
lists the pull request and the branch the git host linked, and the pull request's menu copies
its page's address. Its History tab tells the initiative she set as a sentence naming the
initiative. Then she opens MOB-6, which came in through Feedback: its Feedback panel names the
reporter and her organisation, and "Ask the reporter" opens the item's thread with the
question's start in the composer.

    work_item_sections_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre, tabs_of  # noqa: E402
from sign_in_e2e import click_until, retrying, wait_for  # noqa: E402
from work_item_detail_e2e import WORK_RAIL, key, keys, reveal  # noqa: E402
from work_item_e2e import ADA, PATIENCE, clipboard, item_rows, reveal_row  # noqa: E402

ENG = "f0000000-0000-4000-8000-000000000001"
MOB = "f0000000-0000-4000-8001-000000000001"
PR = "fa000000-0000-4000-8000-000000000001"
BRANCH = "fa000000-0000-4000-8000-000000000002"
PR_PAGE = "https://github.com/acme/vantery-desktop/pull/12"


def plain(text):
    """The text without the directional isolates around names."""
    return text.replace("\u2068", "").replace("\u2069", "")


def open_item(app, project, item):
    """Rail -> Work -> Projects -> the project -> List -> the item: its card."""
    wait_for(readable(app.display.settled), PATIENCE, "the shell to settle at " + app.name)
    click_until(app, WORK_RAIL, lambda: "work-section-projects" in (app.keys.latest("work-hub") or {}), "the Work hub",
                PATIENCE)
    app.click(*centre(app.keys.latest("work-hub")["work-section-projects"]))
    # A second visit finds the hub on Projects already: its rows stand where they were traced.
    row = "work-projects-project-" + project
    wait_for(lambda: row in (app.keys.latest("work-projects-rows") or {}), PATIENCE, "the project in the projects")
    app.click(*centre(app.keys.latest("work-projects-rows")[row]))
    # A project with sprints shows its items in the Backlog, the others in the List. The shell read
    # first can still be the last project's: which tab to press is read again at each press.
    wait_for(lambda: "list" in tabs_of(app) or "backlog" in tabs_of(app), PATIENCE, "the project's channel tabs")

    def listed():
        return any(r[5].startswith(item + " ") for r in item_rows(app).values())

    def backlog_row():
        rows = app.keys.latest("work-backlog-rows") or {}
        return [r for k, r in rows.items() if k.startswith("work-backlog-row-") and r[5].startswith(item + " ")]

    def press_tab():
        shell = app.keys.latest("shell") or {}
        tab = next((t for t in ("channel-tab-list", "channel-tab-backlog") if t in shell), None)
        if tab:
            app.click(*centre(shell[tab]))

    # A click while the loaded machine still lays out the tabs can be lost: again until the item shows.
    retrying(press_tab, lambda: listed() or backlog_row(), item + " in the list or the backlog", PATIENCE, every=15)
    if listed():
        wait_for(readable(app.display.settled), PATIENCE, "the list to settle at " + app.name)
        found = reveal_row(app, item + " ")
    else:
        wait_for(readable(app.display.settled), PATIENCE, "the backlog to settle at " + app.name)
        found = backlog_row()[0]
    since = chat.now_ms()
    app.click(found[0] + 200, found[1] + found[3] // 2)
    wait_for(lambda: item in (key(app, "work-item-header", since) or [""] * 6)[5], PATIENCE, item + "'s card")
    return since


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-sections-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "work_item_sections"
    try:
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()

        # 1. ENG-12's Development section: the pull request and its branch, from the git host.
        since = open_item(ada, ENG, "ENG-12")
        wait_for(lambda: "git-ref-" + PR in keys(ada, since) and "git-ref-" + BRANCH in keys(ada, since), PATIENCE,
                 "the pull request and the branch in the Development section")
        assert key(ada, "git-ref-" + PR)[5] == "Check the backup restore path on start", key(ada, "git-ref-" + PR)
        ada.shot("1_development")

        # 2. The pull request's menu copies its page's address.
        menu = reveal(ada, "git-ref-menu-" + PR)
        ada.open_popup(*centre(menu), "the pull request's menu")
        ada.xdo("key", "Down")
        ada.xdo("key", "Return")
        wait_for(lambda: clipboard(ada).strip() == PR_PAGE, PATIENCE, "the pull request's address on the clipboard")

        # 3. History: the initiative Ada set, named.
        since = chat.now_ms()
        tabs = key(ada, "work-item-activity-tabs") or key(ada, "work-item-tabs")
        ada.click(tabs[0] + tabs[2] * 3 // 4, tabs[1] + tabs[3] // 2)

        def history():
            return [plain(r[5]) for r in (ada.keys.latest("work-item-history", since) or {}).values()]
        wait_for(lambda: any("set the initiative to Reliability push" in t for t in history()), PATIENCE,
                 "the initiative change in ENG-12's history")
        ada.shot("2_history")

        # 4. MOB-6 came through Feedback: its panel names the reporter; asking opens the thread.
        ada.xdo("key", "Escape")
        since = open_item(ada, MOB, "MOB-6")
        panel = reveal(ada, "feedback-panel-reporter")
        assert "Priya" in plain(panel[5]) and "Northwind" in plain(panel[5]), panel
        ada.shot("3_feedback")

        def press_ask():
            # The card's later sections can still push the panel down once it is in view: the
            # button is found where the card stands now, after it has settled.
            wait_for(readable(ada.display.settled), PATIENCE, "MOB-6's card to settle")
            ada.click(*centre(reveal(ada, "feedback-panel-ask")))

        retrying(press_ask, lambda: (ada.trace.field("item") or {}).get("text", "").startswith("@reporter"),
                 "the question's start in the thread's composer", PATIENCE, every=15)
        ada.shot("4_ask")
        print("work item sections e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_item_sections")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
