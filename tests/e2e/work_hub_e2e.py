#!/usr/bin/env python3
"""The Work area: the real `vantery` against the standalone stand-in with the demo world
(ENG on #general; MOB on #mobile, which Ada is not a member of here).

Before Ada starts, Ben's own requests to turn the organisation's Projects off and its git link
down are refused, and Ada opens Work from the rail. Ben assigns her ENG-10 from his app: within 2 s of the stand-in
having it her Inbox lists the entry unread, and the rail's Work badge counts it. She opens it (the item shows as a card) and the stand-in marks it read. Her Search for "backup"
finds ENG-12 and not the item of #war-room's project (a private channel she is not in). From Projects
she joins #mobile through MOB's "Join channel"; the stand-in has her in the channel. The project of
#war-room, a private channel she is not in, is neither listed nor offered there. A click on
ENG opens #general at its board; on its chat Ben's typing shows as his, and his socket's
typing in Carol's name shows as his too, never as Carol's. The MOB chip of #mobile's details opens its project. Ben assigns her ENG-4 while her connection is cut: offline her
tile's mark-read control says "Needs a connection". Back online, in Settings → Notifications she
turns "Assigned to you" off for her devices, and the stand-in holds the switch.

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE).

    work_hub_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
import work_area_e2e as area  # noqa: E402
import work_item_e2e as item  # noqa: E402
from conversation_e2e import App, Backend, Relay, readable, shoot_failed, stop_all  # noqa: E402
from meetings_e2e import Channel  # noqa: E402
from projects_e2e import Keys, centre, tabs_of  # noqa: E402
from sign_in_e2e import click_until, report_ms, retrying, wait_for  # noqa: E402

ADA = ("ada@example.test", "ada-demo-pass", "11111111-1111-4111-8111-111111111111", "Ada Park")
BEN = ("ben@example.test", "ben-demo-pass", "22222222-2222-4222-8222-222222222222", "Ben Ortiz")
ADA_ID = ADA[2]
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
MOBILE = "cccccccc-cccc-4ccc-8ccc-000000000005"
MOB = "f0000000-0000-4000-8001-000000000001"
# A project of the private #war-room, which Ada is not in.
WAR_ROOM = "cccccccc-cccc-4ccc-8ccc-000000000007"
WAR = "f9000000-0000-4000-8000-000000000002"
# Its one item, whose title shares a word with ENG-12's.
WAR1 = "f9900000-0000-4000-8009-000000000001"
ENG12 = "f9900000-0000-4000-8000-000000000012"
CAROL_ID = "66666666-6666-4666-8666-666666666666"
ORG = chat.ORG_ID
ENG = "f0000000-0000-4000-8000-000000000001"
ENG10 = "f9900000-0000-4000-8000-000000000010"
ENG4 = "f9900000-0000-4000-8000-000000000004"
# The rail's Work section in a window of SIZE while the organisation has projects (channels,
# messages, work, pages, schedule).
WORK_RAIL = (36, 251)
# The project chip of a public channel's details in a window of SIZE.
MOB_CHIP = (1076, 249)
# The settings list's Notifications row in a window of SIZE.
SETTINGS_NOTIFICATIONS = (182, 299)
PATIENCE = 120


def patch(backend, token, path, body):
    request = urllib.request.Request(backend.url + path, data=json.dumps(body).encode(), method="PATCH",
                                     headers={"apikey": chat.ANON_KEY, "Content-Type": "application/json",
                                              "Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=30) as reply:
        reply.read()


def inbox_of(backend, item):
    return [r for r in backend.call("/rest/v1/work_inbox?select=id,user_id,event,read_at&work_item_id=eq." + item)
            if r["user_id"] == ADA_ID and r["event"] == "assigned"]


def rows(app, what, since=0):
    return app.keys.latest(what, since) or {}


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    tables = projects.use_demo_world(world, ADA)["tables"]
    # Ada is not in #mobile: its project is one she can join.
    tables["conversation_members"] = [m for m in tables["conversation_members"]
                                      if not (m["conversation_id"] == MOBILE and m["user_id"] == ADA_ID)]
    tables["project_admins"] = [a for a in tables.get("project_admins", [])
                                if not (a.get("project_id") == MOB and a.get("user_id") == ADA_ID)]
    # #war-room is Ben's, with a project of its own; Ada is not in it.
    tables["conversation_members"] = [m for m in tables["conversation_members"]
                                      if not (m["conversation_id"] == WAR_ROOM and m["user_id"] == ADA_ID)]
    tables["conversation_members"].append({"id": "f9000000-0000-4000-8000-000000000001", "org_id": ORG,
                                           "conversation_id": WAR_ROOM, "user_id": BEN[2], "role": "manager"})
    mob = next(p for p in tables["projects"] if p["id"] == MOB)
    tables["projects"].append(dict(mob, id=WAR, channel_id=WAR_ROOM, key="WAR", created_by=BEN[2]))
    tables["project_keys"].append({"id": "f9000000-0000-4000-8000-000000000003", "org_id": ORG, "key": "WAR",
                                   "kind": "project", "project_id": WAR, "is_current": True})
    mob12 = next(w for w in tables["work_items"] if w["project_id"] == MOB and w["number"] == 12)
    tables["work_items"].append(dict(mob12, id=WAR1, project_id=WAR, number=1, sprint_id=None, fix_release_id=None,
                                     title="Backup restore: layoffs list, do not share"))
    home = tempfile.mkdtemp(prefix="vantery-work-hub-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "work_hub"
    try:
        relay = Relay(backend.port)
        # 0. Before Ada starts, Ben turns the organisation's Projects off and git's link down with
        # his own requests: each is refused or reaches no row, and the stand-in keeps both.
        for method, path, body in (("DELETE", "/rest/v1/org_features?feature=eq.projects", None),
                                   ("PATCH", "/rest/v1/org_features?feature=eq.git", {"connected": False})):
            status, answer = backend.attempt(BEN, method, path, body)
            assert status >= 400 or answer == [], "Ben's %s of the organisation's features: %s %s" % (method, status, answer)
        backend.sign_in(ADA)
        kept = backend.call("/rest/v1/org_features?select=feature,connected&order=feature")
        assert [(f["feature"], f.get("connected")) for f in kept] == [("git", True), ("projects", None)], kept
        ada = App("ada", ADA, vantery, "http://127.0.0.1:%d" % relay.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        wait_for(readable(ada.display.settled), PATIENCE, "the shell to settle")

        # 1. Rail → Work: the hub on My work.
        click_until(ada, WORK_RAIL, lambda: "work-section-inbox" in rows(ada, "work-hub"), "the Work hub", PATIENCE)
        ada.shot("1_my_work")
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-hub")["work-section-inbox"]))
        wait_for(lambda: "work-inbox-mark-all-read" in rows(ada, "work-inbox", since), 30, "the inbox section")

        # 2. Ben assigns ENG-10 to Ada from his own app: within 2 s of the stand-in having it her inbox
        # lists it unread, and the rail's Work badge counts it.
        backend.sign_in(BEN)
        ben_token = backend.token
        backend.sign_in(ADA)
        ben = App("ben", BEN, vantery, backend.url, out, home)
        apps.append(ben)
        ben.keys = Keys(ben)
        ben.sign_in()
        projects.open_channel(ben, "general")
        wait_for(lambda: "list" in tabs_of(ben), PATIENCE, "the List tab on #general at Ben's")
        projects.select_tab(ben, "list")
        item.reveal_row(ben, "ENG-10 ")
        wait_for(readable(ben.display.settled), PATIENCE, "Ben's list to settle")
        since = chat.now_ms()
        row = item.reveal_row(ben, "ENG-10 ")
        ben.click(row[0] + 200, row[1] + row[3] // 2)
        wait_for(lambda: "work-item-assignee" in rows(ben, "work-item", since), 30, "ENG-10's card at Ben's")
        since = chat.now_ms()
        # A click lost while the card settles is clicked again.
        retrying(lambda: ben.click(*centre(rows(ben, "work-item")["work-item-assignee"])),
                 lambda: rows(ben, "work-item-picker", since), "Ben's assignee picker", 30, every=5)
        wait_for(lambda: "work-item-person-" + ADA_ID in rows(ben, "work-item-picker", since), 30,
                 "Ada in Ben's assignee picker")
        badge_before = int(rows(ada, "rail-badges").get("work", [0] * 5 + ["0"])[5])
        item.pick_row(ben, "work-item-person-" + ADA_ID, since)
        wait_for(lambda: len(inbox_of(backend, ENG10)) == 1, 30, "Ada's assigned entry at the stand-in")
        sent = chat.now_ms()
        entry = inbox_of(backend, ENG10)[0]["id"]
        tile = "work-inbox-entry-" + entry
        wait_for(lambda: tile in rows(ada, "work-inbox-rows", sent - 2000), 60, "the entry in Ada's inbox")
        shown = [ms for ms, keys in ada.keys.lines("work-inbox-rows") if tile in keys]
        print("work hub e2e: Ada's inbox listed the assignment %d ms after the stand-in had it" % (shown[0] - sent))
        report_ms("the assignment in Ada's inbox after the stand-in had it", shown[0] - sent, 2000)
        assert rows(ada, "work-inbox-rows")[tile][4], "the entry is unread: %r" % rows(ada, "work-inbox-rows")[tile]
        assert "Assigned to you" in rows(ada, "work-inbox-rows")[tile][5]
        wait_for(lambda: int(rows(ada, "rail-badges").get("work", [0] * 5 + ["0"])[5]) == badge_before + 1, 30,
                 "the rail's Work badge counting the entry")
        ada.shot("2_inbox")
        ben.shot("2_ben_assigned")

        # 3. Opening it shows the item as a card; the stand-in marks it read.
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-inbox-rows")[tile]))
        wait_for(lambda: "item-overlay" in rows(ada, "work-item-card", since), 30, "the item card over the inbox")
        wait_for(lambda: inbox_of(backend, ENG10)[0]["read_at"] is not None, 30, "the entry read at the stand-in")
        ada.shot("3_card")
        ada.xdo("key", "Escape")

        # 3b. Search: "backup" finds ENG-12 once the server answered, and not #war-room's item.
        since = chat.now_ms()
        # A click lost while the card closes is clicked again.
        click_until(ada, centre(rows(ada, "work-hub")["work-section-search"]),
                    lambda: "work-search-field" in rows(ada, "work-search", since), "the search section", 60, every=5)
        wait_for(readable(ada.display.settled), PATIENCE, "the search section to settle")
        ada.click(*centre(rows(ada, "work-search")["work-search-field"]))
        since = chat.now_ms()
        ada.type("backup")
        answered = area.searched(ada, since, "backup")
        wait_for(lambda: "work-hit-" + ENG12 in rows(ada, "work-search-rows", answered), 30, "ENG-12 among the hits")
        hits = [k for k in rows(ada, "work-search-rows", answered) if k.startswith("work-hit-")]
        assert "work-hit-" + WAR1 not in hits, "#war-room's item found from outside it: %r" % hits
        ada.shot("3b_search")

        # 4. Projects: MOB's channel is offered; joining puts Ada in #mobile.
        since = chat.now_ms()
        ada.click(*centre(rows(ada, "work-hub")["work-section-projects"]))
        join = "work-projects-join-" + MOB
        wait_for(lambda: join in rows(ada, "work-projects-rows", since), 60, "MOB offered to join")
        # #war-room's project is its members' alone: neither listed nor offered to Ada.
        assert not [k for k in rows(ada, "work-projects-rows") if k.endswith(WAR)], rows(ada, "work-projects-rows")
        # ENG's tile counts its open items from the device.
        wait_for(lambda: "open item" in rows(ada, "work-projects-rows").get("work-projects-open-" + ENG, [""] * 6)[5], 30,
                 "ENG's open items on its tile")
        ada.shot("4_projects")
        button = centre(rows(ada, "work-projects-rows")[join])
        ada.xdo("mousemove", *button, "click", "--repeat", 2, "--delay", 80, 1)  # a double click joins once
        wait_for(lambda: any(m["user_id"] == ADA_ID for m in backend.call(
            "/rest/v1/conversation_members?select=user_id&conversation_id=eq." + MOBILE)), 30, "Ada in #mobile")
        members = [m for m in backend.call("/rest/v1/conversation_members?select=user_id&conversation_id=eq." + MOBILE)
                   if m["user_id"] == ADA_ID]
        assert len(members) == 1, members
        wait_for(lambda: "work-projects-project-" + MOB in rows(ada, "work-projects-rows"), 60,
                 "MOB among Ada's projects once it reached her device")

        # 5. A click on ENG opens #general on its board.
        ada.click(*centre(rows(ada, "work-projects-rows")["work-projects-project-" + ENG]))
        wait_for(lambda: "board" in tabs_of(ada), PATIENCE, "#general's tabs")
        wait_for(lambda: (ada.keys.latest("shell") or {}).get("channel-tab-board", [0] * 6)[4], 30, "the board tab selected")
        ada.shot("5_board")

        # 5a. On #general's chat, Ben typing shows as Ben; his socket's typing in Carol's name
        # shows as him too, never as Carol, who is not even signed in.
        projects.select_tab(ada, "chat", 30)
        typing = "typing-" + GENERAL
        since = chat.now_ms()

        def shown(since_ms):
            return [keys[typing][5] for ms, keys in ada.keys.lines("typing") if ms >= since_ms and typing in keys]
        room = Channel(backend, ben_token, "room:" + GENERAL)
        try:
            assert room.status == "ok", room.status
            room.broadcast("typing", {"user_id": BEN[2], "typing": True})
            wait_for(lambda: any("Ben" in t for t in shown(since)), 30, "Ben typing in Ada's #general")
            room.broadcast("typing", {"user_id": BEN[2], "typing": False})
            wait_for(lambda: shown(since)[-1] == "", 30, "Ben's typing over")
            forged = chat.now_ms()
            room.broadcast("typing", {"user_id": CAROL_ID, "typing": True})
            wait_for(lambda: any(t for t in shown(forged)), 30, "the forged typing shown")
            ada.shot("5a_typing")
            assert not [t for t in shown(since) if "Carol" in t], shown(since)
            assert "Ben" in shown(forged)[-1], shown(forged)
            room.broadcast("typing", {"user_id": CAROL_ID, "typing": False})
        finally:
            room.close()

        # 5b. #mobile (joined above) opens on chat; its details' MOB chip opens the project's first tab.
        projects.open_channel(ada, "mobile")
        wait_for(lambda: (ada.keys.latest("shell") or {}).get("channel-tab-chat", [0] * 6)[4], 60, "#mobile on chat")
        ada.click(*centre(projects.menu_entry(ada, "channel-menu-details")))
        chip = [None]

        def chip_found():
            chip[0] = ada.word_at("MOB", (640, 48, 1280, 500))
            return chip[0] is not None
        try:
            wait_for(chip_found, 10, "the MOB chip read in the channel details")
        except AssertionError:
            # Small chip text reads poorly: the chip sits after the "Public channel" badge.
            wait_for(readable(ada.display.settled), 30, "the details to settle")
            chip[0] = MOB_CHIP
        ada.shot("5b_details")
        since = chat.now_ms()
        ada.click(*chip[0])

        def on_a_project_tab():
            shell = ada.keys.latest("shell", since) or {}
            return any(k.startswith("channel-tab-") and k not in ("channel-tab-chat", "channel-tab-docs") and
                       isinstance(v, list) and len(v) > 4 and v[4] and k in ("channel-tab-" + t for t in tabs_of(ada))
                       for k, v in shell.items())
        wait_for(on_a_project_tab, 30, "a project tab opened from the chip")

        # 6. Offline, an unread entry's mark-read control needs a connection.
        patch(backend, ben_token, "/rest/v1/work_items?id=eq." + ENG4, {"assignee_id": ADA_ID})
        wait_for(lambda: len(inbox_of(backend, ENG4)) == 1, 30, "the second entry at the stand-in")
        second = "work-inbox-mark-read-" + inbox_of(backend, ENG4)[0]["id"]
        since = chat.now_ms()
        click_until(ada, WORK_RAIL, lambda: "work-section-inbox" in rows(ada, "work-hub"), "the hub again", 30)
        ada.click(*centre(rows(ada, "work-hub")["work-section-inbox"]))
        wait_for(lambda: second in rows(ada, "work-inbox-rows", since), 60, "the second entry unread")
        relay.cut()
        wait_for(lambda: rows(ada, "work-inbox-rows").get(second, [0, 0, 0, 0, True, ""])[5] == "Needs a connection",
                 60, "Mark read needing a connection")
        assert not rows(ada, "work-inbox-rows")[second][4]
        ada.shot("6_offline")
        relay.restore()
        wait_for(lambda: rows(ada, "work-inbox-rows").get(second, [0] * 6)[5] == "Mark read", 60, "online again")

        # 7. Settings → Notifications: "Assigned to you" off for her devices, held by the stand-in.
        ada.xdo("key", "ctrl+comma")
        wait_for(readable(ada.display.settled), PATIENCE, "the settings to settle")
        since = chat.now_ms()
        ada.click(*SETTINGS_NOTIFICATIONS)
        switch = "work-notify-assigned-push"
        # Only a switch laid out and taking clicks: a page traced before its layout ran had the
        # switch 0 px high, and the click went beside it.
        def usable():
            box = rows(ada, "work-notify", since).get(switch, [0, 0, 0, 0, False])
            return box[2] > 0 and box[3] > 0 and box[4]
        wait_for(usable, PATIENCE, "the work notification switches, laid out and usable")
        wait_for(readable(ada.display.settled), PATIENCE, "the notification settings to settle")
        wait_for(usable, PATIENCE, "the work notification switches, laid out and usable")
        box = rows(ada, "work-notify", since)[switch]
        ada.click(box[0] + 9, box[1] + box[3] // 2)  # on the switch itself

        def stored():
            got = backend.call("/rest/v1/user_settings?select=work_notify&user_id=eq." + ADA_ID)
            return got and (got[0].get("work_notify") or {}).get("assigned", {}).get("push") is False
        wait_for(stored, PATIENCE, "the switch at the stand-in")
        ada.shot("7_switch")
        print("work hub e2e: passed")
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_hub")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    run()
