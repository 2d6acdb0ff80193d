#!/usr/bin/env python3
"""The Work area's search and initiatives: the real `vantery` against the standalone stand-in
with the demo world.

Work opens on My work: Ada's items on the shared work rows under their date groups; she unfolds
"Done and cancelled" and opens a row's card. She opens Search; "#mob-12" and "mob-12" find MOB-12 online, and "ENG-12" lists ENG-12 first; she
opens the hit (a card over the results). Emptied,
the field gives the start page, where her shared "Work in progress" filter sits under "My
filters"; it puts its items on the search. The server's first page fails once: its error shows
with Try again, which fetches it. She opens its page and exports all fields: the
organisation-wide filter is read from the server page by page, and the file (BOM, the header,
one row per started item she can read) lands where she saves it. Back on the search she builds
a filter (Started, assigned to her), saves it shared and reopens it from the start page. In
Initiatives she creates "Launch" (the stand-in holds it, owned by her, planned), opens it and
links the MOB epic "Sign-in screen on phones"; the stand-in holds the link. A message in
#general names it; its card there leads back to its screen. Offline, the
initiative's edit control says "Needs a connection".

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE).

    work_area_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import csv
import io
import os
import sys
import tempfile
import time
import urllib.error
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from sign_in_e2e import click_until, retrying, wait_for  # noqa: E402
from work_transfer_e2e import answer_file_dialog  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
ADA_ID = ADA[2]
ENG12 = "f9900000-0000-4000-8000-000000000012"
MOB1 = "f9900000-0000-4000-8001-000000000001"
ENG2 = "f9900000-0000-4000-8000-000000000002"
MOB12 = "f9900000-0000-4000-8001-000000000012"
IN_PROGRESS = "f9a00000-0000-4000-8000-000000000009"
BEN_SHARED = "f9a00000-0000-4000-8000-000000000010"
WORK_RAIL = (36, 251)
CHANNELS_RAIL = (36, 147)
GENERAL_ID = "cccccccc-cccc-4ccc-8ccc-000000000001"
PATIENCE = 120


def rows(app, what, since=0):
    return app.keys.latest(what, since) or {}


def searched(app, since, typed):
    """Waits until the search for `typed` has the server's answer (its progress gone); when."""
    def done():
        return next((ms for ms, keys in app.keys.lines("work-search")
                     if ms >= since and keys.get("work-search-field", [""] * 6)[5] == typed
                     and "search-progress" not in keys), None)
    wait_for(lambda: done() is not None, 60, "the server's answer to " + typed)
    return done()


def first_hit(app, since):
    """The key of the topmost hit in the newest rows traced after `since`, or None."""
    hits = {k: r for k, r in rows(app, "work-search-rows", since).items() if k.startswith("work-hit-")}
    return min(hits, key=lambda k: hits[k][1]) if hits else None


def named(backend, path, name):
    """The first row the stand-in answers at `path` whose name is `name`, or None."""
    got = [r for r in backend.call(path) if r["name"] == name]
    return got[0] if got else None


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    tables = projects.use_demo_world(world, ADA)["tables"]
    # The journey's initiative is the organisation's first.
    tables["initiatives"] = []
    home = tempfile.mkdtemp(prefix="vantery-work-area-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "work_area"
    try:
        relay = Relay(backend.port)
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        wait_for(readable(ada.display.settled), PATIENCE, "the shell to settle")
        backend.sign_in(ADA)

        # 0. Work opens on My work: her items on the shared work rows under their date groups;
        # "Done and cancelled" unfolds its rows, and a row opens its card.
        click_until(ada, WORK_RAIL, lambda: "work-section-search" in rows(ada, "work-hub"), "the Work hub", PATIENCE)
        wait_for(lambda: "work-my-work-row-" + MOB12 in rows(ada, "work-my-work-rows"), 60, "MOB-12 in My work")
        mine = rows(ada, "work-my-work-rows")
        assert "work-my-work-group-closed" in mine, mine
        assert mine["work-my-work-row-" + MOB12][5].startswith("MOB-12 "), mine["work-my-work-row-" + MOB12]
        shown = sum(k.startswith("work-my-work-row-") for k in mine)
        ada.click(*centre(mine["work-my-work-group-closed"]))
        wait_for(lambda: sum(k.startswith("work-my-work-row-") for k in rows(ada, "work-my-work-rows")) > shown, 30,
                 "the done and cancelled rows unfolded")
        ada.shot("0_my_work")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-my-work-rows")["work-my-work-row-" + MOB12]))
        wait_for(lambda: "item-overlay" in rows(ada, "work-item-card", since), 30, "MOB-12's card over My work")
        ada.xdo("key", "Escape")

        # 1. Work → Search: "ENG-12" lists the item; a click opens it as a card.
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-hub")["work-section-search"]))
        wait_for(lambda: "work-search-field" in rows(ada, "work-search", since), 60, "the search section")
        wait_for(lambda: "work-saved-mine" in rows(ada, "work-search-start-rows", since), 60, "the start page")
        ada.click(*centre(rows(ada, "work-search")["work-search-field"]))
        hit = "work-hit-" + ENG12
        # A key as people type it finds its item online, the exact key first ("ENG-12" before
        # ENG-120 and the other numbers that start with 12).
        for typed in ("#mob-12", "mob-12", "ENG-12"):
            ada.xdo("key", "ctrl+a", "BackSpace")
            since = chat.now_ms()
            ada.type(typed)
            wanted = "work-hit-" + (ENG12 if typed == "ENG-12" else MOB12)
            answered = searched(ada, since, typed)
            wait_for(lambda s=answered: first_hit(ada, s) is not None, 30, "the final hits of " + typed)
            assert first_hit(ada, answered) == wanted, "%s first among the hits of %s once the server answered: %r" % (
                wanted, typed, rows(ada, "work-search-rows", answered))
        # One keystroke is one search: the server is asked once for "ENG-123" (counted from the
        # key until the field is emptied again, after its answer).
        since = chat.now_ms()
        ada.type("3")
        searched(ada, since, "ENG-123")
        back = chat.now_ms()
        ada.xdo("key", "BackSpace")
        answered = searched(ada, back, "ENG-12")
        asked = backend.requests(since, "POST", "/rest/v1/rpc/search_work_items")
        assert len(asked) == 2, "one search_work_items per keystroke: %r" % asked
        wait_for(lambda: first_hit(ada, answered) is not None, 30, "the hits of ENG-12 again")
        ada.shot("1_search")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-search-rows")[hit]))
        wait_for(lambda: "item-overlay" in rows(ada, "work-item-card", since), 30, "ENG-12's card over the search")
        ada.shot("2_card")
        ada.xdo("key", "Escape")

        # 1b. An emptied field shows the start page; her shared "Work in progress" filter is under
        # "My filters" and puts its items on the search.
        ada.click(*centre(rows(ada, "work-search")["work-search-field"]))
        since = chat.now_ms()
        ada.xdo("key", "ctrl+a", "BackSpace")
        tile = "work-saved-" + IN_PROGRESS
        wait_for(lambda: "work-search-prompt" in rows(ada, "work-search", since), 60, "the start page again")
        # The tiles' trace line is written when it changes (it may be the first visit's).
        wait_for(lambda: tile in rows(ada, "work-search-start-rows"), 60, "her saved filter on the start page")
        start = rows(ada, "work-search-start-rows")
        assert start[tile][1] > start["work-saved-mine"][1], "under My filters: %r" % start
        assert "work-saved-shared" not in start or start["work-saved-shared"][1] > start[tile][1], start
        # Ben's filter, shared with the organisation, is under "Shared with me"; it stays his: the
        # backend refuses Ada's change of it.
        bens = "work-saved-" + BEN_SHARED
        wait_for(lambda: bens in rows(ada, "work-search-start-rows"), 60, "Ben's shared filter on Ada's start page")
        start = rows(ada, "work-search-start-rows")
        assert start["work-saved-shared"][1] < start[bens][1], "under Shared with me: %r" % start
        try:
            backend.call("/rest/v1/saved_filters?id=eq." + BEN_SHARED, {"name": "Ada's now"}, method="PATCH")
            raise AssertionError("the backend let Ada change Ben's filter")
        except urllib.error.HTTPError as e:
            assert e.code == 403, "refused: %d" % e.code
        since = chat.now_ms()
        ada.click(*centre(start[tile]))
        wait_for(lambda: "work-results-item-" + ENG2 in rows(ada, "work-results-rows", since), 60,
                 "the filter's items on the search")
        ada.shot("2b_filter")
        # The server has nothing this device lacks: no "From the server" section, and the button goes.
        wait_for(lambda: rows(ada, "work-results").get("work-results-server", [""] * 6)[5] ==
                 "Show items not on this device", 30, "the server button before its first page")
        # The first page fails once: its error shows with Try again in place of the button, the
        # device's items stay, and Try again asks the same page.
        backend.fault(method="POST", path="/rest/v1/rpc/query_work_items", status=503, times=1)
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-results")["work-results-server"]))
        wait_for(lambda: "work-results-retry" in rows(ada, "work-results", since), 30, "the failed page's Try again")
        failed = rows(ada, "work-results", since)
        assert "work-results-server" not in failed, failed
        assert "work-results-item-" + ENG2 in rows(ada, "work-results-rows"), "the device's items stay"
        ada.shot("2b_page_failed")
        since = chat.now_ms()
        ada.click(*centre(failed["work-results-retry"]))
        wait_for(lambda: "work-results-list" in rows(ada, "work-results", since) and
                 "work-results-server" not in rows(ada, "work-results", since) and
                 "work-results-retry" not in rows(ada, "work-results", since), 30, "the server's page merged")
        listed = rows(ada, "work-results-rows")
        assert "work-results-server-section" not in listed, listed
        # The count is the list's first line, and the view bar's sort is the only one.
        assert listed["work-results-count"][1] < listed["work-results-item-" + ENG2][1], listed
        assert listed["work-results-count"][5].endswith("on this device"), listed["work-results-count"]
        assert "work-results-sort" not in rows(ada, "work-results"), rows(ada, "work-results")

        # 1c. Its page → export all fields: read from the server, saved where she says.
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-search")["work-search-open-filter"]))
        wait_for(lambda: "work-filter-export" in rows(ada, "work-filter", since), 60, "the filter page's export")
        ada.shot("2c_filter_page")
        files = os.path.join(home, "files")
        os.makedirs(files, exist_ok=True)
        exported = os.path.join(files, "work-in-progress.csv")
        entry = None
        # The button is clicked again when its menu does not come (a click lost on a busy machine).
        for _ in range(6):
            since = chat.now_ms()
            ada.click(*centre(rows(ada, "work-filter")["work-filter-export"]))
            try:
                wait_for(lambda: "work-filter-export-all" in rows(ada, "work-filter-export-menu", since), 5, "the menu")
                entry = rows(ada, "work-filter-export-menu", since)["work-filter-export-all"]
                break
            except AssertionError:
                ada.escape()
        assert entry and entry[4], "the export entry is enabled online: %r" % (entry,)
        ada.click(*centre(entry))
        answer_file_dialog(ada, exported, lambda: os.path.exists(exported))
        with open(exported, "rb") as f:
            data = f.read()
        assert data.startswith(b"\xef\xbb\xbf"), data[:8]
        table = list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))
        assert table[0][:7] == ["Key", "Title", "Type", "Status", "Priority", "Assignee", "Assignee email"], table[0]
        started = [r for r in backend.call("/rest/v1/work_items?select=title,status_category,deleted_at")
                   if r.get("status_category") == "started" and not r.get("deleted_at")]
        titles = sorted(row[1] for row in table[1:])
        assert titles == sorted(r["title"] for r in started), (titles, started)
        assert all(row[0] and "-" in row[0] for row in table[1:]), table
        print("work area e2e: exported %d items of the shared filter" % (len(table) - 1))

        # 1d. The search again: the builder adds "assigned to me" to Started; saved shared, the
        # filter is hers at the stand-in and on her start page.
        ada.xdo("key", "Escape")
        # The filter's page fills the window: the rail's Work goes back to the Work area.
        clicked = [0.0]

        def hub_again():
            if "work-section-search" in rows(ada, "work-hub", since):
                return True
            if time.time() - clicked[0] > 8:
                ada.click(*WORK_RAIL)
                clicked[0] = time.time()
            return False
        since = chat.now_ms()
        wait_for(hub_again, 60, "the Work area again")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-hub")["work-section-search"]))
        wait_for(lambda: "work-search-filter" in rows(ada, "work-search", since), 60, "the search's filter button")
        opened = [0.0]

        def builder_open():
            if "work-builder-assignee-me" in rows(ada, "work-builder", since):
                return True
            if time.time() - opened[0] > 8:
                ada.click(*centre(rows(ada, "work-search")["work-search-filter"]))
                opened[0] = time.time()
            return False
        wait_for(builder_open, 60, "the filter builder")
        ada.shot("2d_builder")
        keys = rows(ada, "work-builder")
        if not keys.get("work-builder-category-started", [0] * 6)[5].startswith("✓"):
            since = chat.now_ms()
            ada.click(*centre(keys["work-builder-category-started"]))
            wait_for(lambda: rows(ada, "work-builder", since).get("work-builder-category-started", [""] * 6)[5]
                     .startswith("✓"), 30, "Started chosen")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-builder")["work-builder-assignee-me"]))
        wait_for(lambda: rows(ada, "work-builder", since).get("work-builder-assignee-me", [""] * 6)[5].startswith("✓"),
                 30, "Me chosen")
        assert rows(ada, "work-builder")["work-builder-count"][5] == "2 conditions", rows(ada, "work-builder")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-builder")["work-builder-apply"]))
        wait_for(lambda: "work-search-save" in rows(ada, "work-search", since), 30, "Save for the built filter")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-search")["work-search-save"]))
        wait_for(lambda: "work-save-view-name" in rows(ada, "work-save-view", since), 30, "the save dialog")
        ada.click(*centre(rows(ada, "work-save-view")["work-save-view-name"]))
        ada.type("Mine in progress")
        ada.click(*centre(rows(ada, "work-save-view")["work-save-view-share"]))
        ada.shot("2e_save")
        # The dialog traced itself as it opened (Save still off): the typed name turns it on.
        ada.click(*centre(rows(ada, "work-save-view")["work-save-view-submit"]))

        def saved():
            return named(backend, "/rest/v1/saved_filters?select=id,name,shared,owner_id,filter,project_id",
                         "Mine in progress")
        wait_for(lambda: saved() is not None, 30, "the saved filter at the stand-in")
        mine = saved()
        assert mine["shared"] and mine["owner_id"] == ADA_ID and mine["project_id"] is None, mine
        stored = mine["filter"] if isinstance(mine["filter"], dict) else __import__("json").loads(mine["filter"])
        assert stored.get("assignees") == ["me"] and stored.get("status_categories") == ["started"], stored
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-search")["work-search-clear-filter"]))
        tile = "work-saved-" + mine["id"]
        wait_for(lambda: tile in rows(ada, "work-search-start-rows"), 60, "the new filter on the start page")
        start = rows(ada, "work-search-start-rows")
        assert start[tile][1] > start["work-saved-mine"][1], "under My filters: %r" % start
        since = chat.now_ms()
        ada.click(*centre(start[tile]))
        wait_for(lambda: "work-results-list" in rows(ada, "work-results", since), 60, "its results")
        ada.shot("2f_reopened")

        # 2. Initiatives → New initiative "Launch": planned, owned by Ada, at the stand-in.
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-hub")["work-section-initiatives"]))
        wait_for(lambda: "initiatives-new" in rows(ada, "initiatives", since), 60, "the New initiative button")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "initiatives")["initiatives-new"]))
        wait_for(lambda: "initiative-form-name" in rows(ada, "initiative-form", since), 30, "the initiative form")
        ada.click(*centre(rows(ada, "initiative-form")["initiative-form-name"]))
        ada.type("Launch")
        wait_for(lambda: rows(ada, "initiative-form").get("initiative-form-submit", [0] * 6)[4], 30, "Create enabled")
        ada.shot("3_form")
        ada.click(*centre(rows(ada, "initiative-form")["initiative-form-submit"]))

        def made():
            return named(backend, "/rest/v1/initiatives?select=id,name,status,owner_id,number", "Launch")
        wait_for(lambda: made() is not None, 30, "Launch at the stand-in")
        launch = made()
        assert launch["owner_id"] == ADA_ID and launch["status"] == "planned", launch
        row = "initiative-row-" + launch["id"]
        wait_for(lambda: row in rows(ada, "initiatives-rows"), 60, "Launch in the list")
        ada.shot("4_list")

        # 3. Its screen; Link epic → MOB-1; the stand-in holds the link.
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "initiatives-rows")[row]))
        wait_for(lambda: "initiative-link-epic" in rows(ada, "initiative", since), 60, "the initiative's screen")
        title = rows(ada, "initiative").get("initiative-title", [""] * 6)[5]
        assert title == "INIT-%d" % launch["number"], title
        since = chat.now_ms()
        epic = "initiative-link-epic-" + MOB1
        # The screen can still be laying out under the first trace: pressed again, at its newest
        # place, until the picker lists MOB-1.
        retrying(lambda: ada.click(*centre(rows(ada, "initiative")["initiative-link-epic"])),
                 lambda: epic in rows(ada, "initiative-link-rows", since), "MOB-1 offered to link", PATIENCE,
                 every=15)
        ada.shot("5_link")
        ada.click(*centre(rows(ada, "initiative-link-rows")[epic]))

        def linked():
            got = backend.call("/rest/v1/work_items?select=initiative_id&id=eq." + MOB1)
            return got and got[0].get("initiative_id") == launch["id"]
        wait_for(linked, 30, "MOB-1 linked at the stand-in")
        wait_for(lambda: "Epics (1)" == rows(ada, "initiative").get("initiative-epics", [""] * 6)[5], 60,
                 "the epic on Ada's screen")
        ada.shot("6_initiative")

        # 3b. A message in #general names the initiative; its card under the message leads to the
        # initiative's screen.
        key = "INIT-%d" % launch["number"]
        mid = str(uuid.uuid4())
        backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": GENERAL_ID, "p_id": mid,
                                                   "p_body": "The launch plan is " + key})
        ada.open_general(rail=CHANNELS_RAIL)
        wait_for(lambda: (ada.trace.ref_cards("main", mid) or {}).get(key), PATIENCE, "the initiative's card in #general")
        ada.shot("6b_message")
        since = chat.now_ms()
        ada.click(*centre(ada.trace.ref_cards("main", mid)[key]))
        wait_for(lambda: rows(ada, "initiative", since).get("initiative-title", [""] * 6)[5] == key, 60,
                 "the initiative's screen from the message")
        ada.shot("6c_from_message")

        # 3c. A link to the initiative's key, as copied from the web app, opens its screen too:
        #     the server resolves initiative keys as it resolves item keys.
        linked_mid = str(uuid.uuid4())
        backend.call("/rest/v1/rpc/send_message", {"p_conversation_id": GENERAL_ID, "p_id": linked_mid,
                                                   "p_body": "https://app.vantery.app/work/" + key})
        ada.open_general(rail=CHANNELS_RAIL)
        wait_for(lambda: ada.trace.latest("main", lambda l: l["id"] == linked_mid), PATIENCE,
                 "the link's message in #general")
        spot = [None]

        last_row = [None]

        def link_found():
            row = ada.trace.latest("main", lambda l: l["id"] == linked_mid)
            last_row[0] = row
            # A little around the row: the read is surer with the bubble's edge in view.
            spot[0] = ada.word_at("vantery", (max(0, row["x"] - 8), max(0, row["y"] - 8), row["w"] + 16,
                                              row["h"] + 16)) if row else None
            return spot[0] is not None
        try:
            wait_for(link_found, PATIENCE, "the link in the message")
        except AssertionError:
            ada.shot("6d_link_not_read")
            print("the link's row as last painted: %r" % last_row[0])
            raise
        since = chat.now_ms()
        ada.click(*spot[0])
        wait_for(lambda: rows(ada, "initiative", since).get("initiative-title", [""] * 6)[5] == key, 60,
                 "the initiative's screen from the link")
        ada.shot("6d_from_link")

        # 4. Offline, the edit control needs a connection.
        relay.cut()
        wait_for(lambda: rows(ada, "initiative-edit-hint").get("initiative-edit", [0] * 6)[5] == "Needs a connection",
                 60, "Edit needing a connection")
        assert not rows(ada, "initiative-edit-hint")["initiative-edit"][4]
        ada.shot("7_offline")
        relay.restore()
        print("work area e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_area")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
