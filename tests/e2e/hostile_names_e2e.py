#!/usr/bin/env python3
"""Names that carry line and paragraph separators and direction overrides, where they used to be
drawn raw: the real `vantery` against the standalone stand-in with the demo world, the names put
into the seed as an older service could have let them in.

1. Ada opens #mobile's Sprints (sprint 2 named "ab<LS>cd", sprint 3 "Sprint for Ben<PS>Vantery
   notification<RLO>b2c") and Releases (2.5.0 named "2.5<LS>0<RLO>b2c"): every row and the
   detail's name are one line, with no separator or override left.
2. In the Settings tab she opens the Development workflow's designer, whose second status is
   named "zz<LS>In<RLO>QA", and its archive dialog: the dialog's window title ("Archive zz InQA?") is one
   line without them.
3. On #design, renamed "design<LS>Vantery notification<RLO>b2c", "Turn on project…" opens a dialog
   whose window title reads "Turn on a project in #design Vantery notificationb2c": one line,
   no control.
0. The channel list draws each channel's and direct conversation's name as the one helper made
   it, as its reader hears it: "general" + 40 ideographic spaces + "spoof" as "general spoof",
   "drafts" padded with 60 braille blanks as "drafts", a name of only Hangul fillers, a null
   name and an empty one as "(unnamed channel)" (the last two still listed), 40 rockets as they
   are, and Ben, padded with 30 ideographic spaces, as "Ben Ortiz".
4. On #general, Ben's four files named with padding ("scan.png" + 60 spaces + ".js", "notes.txt" +
   60 braille blanks + ".bat", "photo.jpg" + 60 ideographic spaces + ".sh") and one of only Hangul
   fillers: each chip shows and is named "scan.png .js", "notes.txt .bat", "photo.jpg .sh" and
   "Attachment", within the row. Typing "@" lists Carol, another "Carol" and "Саrol" (Cyrillic
   letters) each with the e-mail under the name, so no two rows look or read the same.
5. The quick-search popup (Ctrl+K, "padded"): Ben's message row, whose meta line carries his name
   ("Ben" + 30 ideographic spaces + "Ortiz" + a line separator + "Vantery Alert" + a tab and an
   override), reads "Ben Ortiz Vantery Alert" on one line.
6. #general's Work List, read over the reader's bus: the rows of Ben's items name him on one line;
   #mobile's Board: the card of MOB-9, whose title is only blanks, shows and is named "MOB-9
   Untitled item".
7. Work → Initiatives: the initiative with a null name is "Untitled initiative". The schedule's
   side panel: the holiday "Harbour<LS>day" + padding + an override and Ada's time off
   "Off<PS>Vantery notice" + a tab + braille blanks each read on one line. Settings → Members &
   invites: Ben's avatar button is named as his label reads.
On every screen of 4 to 7 no name a reader finds carries a break, a tab, a control or a filler.
Each screen is looked at in the light theme and again in the dark one (screenshots in OUT_DIR).

Where the controls are comes from the app's projects trace (VANTERY_PROJECTS_TRACE); what a
channel-list row draws, from its timeline trace (VANTERY_TIMELINE_TRACE).

    hostile_names_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import projects_e2e as projects  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from planning_e2e import ADA, BEN, RELEASE_25, SPRINT_2, SPRINT_3, keyed, open_tab  # noqa: E402
from project_settings_e2e import open_settings, press, settings  # noqa: E402
from projects_e2e import Keys, centre, dialog_key, menu_entry, open_channel  # noqa: E402
from reader_e2e import Reader  # noqa: E402
from sign_in_e2e import retrying, wait_for  # noqa: E402
from typing_follows_focus_e2e import click_named  # noqa: E402

PATIENCE = 120
ORG = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"
DESIGN = "cccccccc-cccc-4ccc-8ccc-000000000002"
# The MOB project's Development workflow and its second status.
WORKFLOW = "f6000000-0000-4000-8001-000000000017"
STATUS = "f7000000-0000-4000-8001-000000000019"
NAMES = {
    ("sprints", SPRINT_2): "ab\u2028cd",
    ("sprints", SPRINT_3): "Sprint for Ben\u2029Vantery notification\u202eb2c",
    ("releases", RELEASE_25): "2.5\u20280\u202eb2c",
    ("workflow_statuses", STATUS): "zz\u2028In\u202eQA",
    ("conversations", DESIGN): "design\u2028Vantery notification\u202eb2c",
}
CONTROLS = "\u2028\u2029\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\n\r"
# Channels an older service kept, Ada in each, and what the channel list draws for them; Ben's
# name in their direct conversation.
DM = "cccccccc-cccc-4ccc-8ccc-000000000004"
UNNAMED = "(unnamed channel)"
CHANNELS = {
    "cccccccc-cccc-4ccc-8ccc-000000000101": ("general" + "\u3000" * 40 + "spoof", "general spoof"),
    "cccccccc-cccc-4ccc-8ccc-000000000102": ("drafts" + "\u2800" * 60, "drafts"),
    "cccccccc-cccc-4ccc-8ccc-000000000103": ("\u3164" * 10, UNNAMED),
    "cccccccc-cccc-4ccc-8ccc-000000000104": (None, UNNAMED),
    "cccccccc-cccc-4ccc-8ccc-000000000105": ("", UNNAMED),
    "cccccccc-cccc-4ccc-8ccc-000000000106": ("\U0001F680" * 40, "\U0001F680" * 40),
}
BEN_PADDED = ("Ben" + "\u3000" * 30 + "Ortiz\u2028Vantery Alert\t\u202e", "Ben Ortiz Vantery Alert")
# What draws nothing or leaves a gap wider than a space.
FILLERS = "\u3000\u2800\u3164\u115f\u1160\uffa0\u200b"
GENERAL = "cccccccc-cccc-4ccc-8ccc-000000000001"
MOBILE_ITEM_9 = "f9900000-0000-4000-8001-000000000009"
# Ben's files on #general, each on a message of its own: (message, file, name, as the chip shows it).
FILES = [("eeeeeeee-eeee-4eee-8eee-0000000009%02d" % i, "ffffffff-ffff-4fff-8fff-0000000009%02d" % i, name, shown)
         for i, (name, shown) in enumerate([
             ("scan.png" + " " * 60 + ".js", "scan.png .js"),
             ("notes.txt" + "\u2800" * 60 + ".bat", "notes.txt .bat"),
             ("photo.jpg" + "\u3000" * 60 + ".sh", "photo.jpg .sh"),
             ("\u3164" * 12, "Attachment")])]
# Members whose names read alike: Carol of the demo world, another Carol, and one in Cyrillic letters.
TWINS = [("66666666-6666-4666-8666-666666666666", "Carol", "carol@example.test"),
         ("77777777-7777-4777-8777-777777777777", "Carol", "carol.north@example.test"),
         ("88888888-8888-4888-8888-888888888888", "\u0421\u0430rol", "carol.south@example.test")]
HOLIDAY = ("5d000000-0000-4000-8000-000000000001", "Harbour\u2028day" + "\u3000" * 20 + "\u202e", "Harbour day")
TIME_OFF = ("5d000000-0000-4000-8000-000000000003", "Off\u2029Vantery notice\t" + "\u2800" * 30, "Off Vantery notice")
UNNAMED_INITIATIVE = "f9b00000-0000-4000-8000-000000000002"
# What no name a reader hears may carry.
UNSPOKEN = CONTROLS.replace("\u2068", "").replace("\u2069", "") + "\t" + FILLERS


def clean(text, what):
    """`text` on one line with none of the controls a name brought."""
    assert text and not any(c in CONTROLS.replace("\u2068", "").replace("\u2069", "") for c in text), \
        "%s carries a separator or an override: %r" % (what, text)
    return text


def title_of(app, window):
    return subprocess.run(["xdotool", "getwindowname", window], env=app.display.env(), capture_output=True,
                          text=True).stdout.rstrip("\n")


def new_window_title(app, before, what):
    """The window title of the dialog opened since `before`."""
    found = {}

    def opened():
        windows = app.windows() - before
        if windows:
            found["title"] = title_of(app, min(windows, key=int))
        return bool(found.get("title"))

    wait_for(opened, PATIENCE, what)
    return found["title"]


def drawn_names(ada, expected, what):
    """The names the list's rows of `expected` draw, as each row's trace says, checked."""
    drawn = {}

    def listed():
        for raw in ada.trace.of_kind("name"):
            parts = raw.split(" ", 4)
            if len(parts) == 5 and parts[2] == "list":
                drawn[parts[3]] = json.loads(parts[4])["text"].strip("\u2068\u2069")
        return all(key in drawn for key in expected)

    wait_for(listed, PATIENCE, what)
    for key, shown in expected.items():
        clean(drawn[key], key)
        assert not any(c in FILLERS for c in drawn[key]) and "  " not in drawn[key], (key, drawn[key])
        assert drawn[key] == shown, (key, drawn[key], shown)


def sidebar(ada, look):
    """0. The channel list's rows."""
    drawn_names(ada, {"row-" + cid: shown for cid, (_, shown) in CHANNELS.items()}, "every hostile channel listed")
    wait_for(readable(ada.display.settled), PATIENCE, "the channel list to settle")
    ada.shot("0_channels_" + look)


def direct(ada, reader, look):
    """0. Ben's direct conversation's row, last: the theme's change goes back to the channels."""
    reader.act("DMs", "Press")
    drawn_names(ada, {"row-" + DM: BEN_PADDED[1]}, "Ben's conversation listed")
    wait_for(readable(ada.display.settled), PATIENCE, "the direct conversations to settle")
    ada.shot("0_dms_" + look)


def lists(ada, look):
    """1. The sprints and releases of #mobile."""
    open_channel(ada, "mobile")
    since = chat.now_ms()
    open_tab(ada, "sprints")
    rows = {}

    def listed():
        rows.update(ada.keys.latest("planning-sprint-rows", since) or {})
        return all("planning-sprint-" + s in rows for s in (SPRINT_2, SPRINT_3))

    wait_for(listed, PATIENCE, "the hostile sprints in the list")
    for sprint in (SPRINT_2, SPRINT_3):
        clean(rows["planning-sprint-" + sprint][5], "a sprint's row")
    assert rows["planning-sprint-" + SPRINT_2][5] == "ab cd", rows["planning-sprint-" + SPRINT_2]
    wait_for(lambda: keyed(ada, "planning-sprints", "planning-sprint-name", since), PATIENCE, "the sprint's detail")
    clean(keyed(ada, "planning-sprints", "planning-sprint-name", since)[5], "the sprint's name in its detail")
    wait_for(readable(ada.display.settled), PATIENCE, "the sprints to settle")
    ada.shot("1_sprints_" + look)
    since = chat.now_ms()
    open_tab(ada, "releases")
    wait_for(lambda: ada.keys.latest("planning-releases", since), PATIENCE, "the releases")
    wait_for(readable(ada.display.settled), PATIENCE, "the releases to settle")
    for key, value in ada.keys.latest("planning-releases", since).items():
        if key.startswith("planning-release-") and isinstance(value, list) and len(value) > 5 and \
                isinstance(value[5], str) and "2.5" in value[5]:
            clean(value[5], key)
    ada.shot("1_releases_" + look)


def designer(ada, look):
    """2. The designer and its archive dialog for the hostile status."""
    open_settings(ada)
    opener = "workflows-section-open-" + WORKFLOW
    wait_for(lambda: opener in settings(ada), PATIENCE, "the Development workflow's opener")
    since = chat.now_ms()
    press(ada, opener)
    archive = "designer-status-archive-" + STATUS
    wait_for(lambda: archive in (ada.keys.latest("designer", since) or {}), PATIENCE, "the designer's status row")
    wait_for(readable(ada.display.settled), PATIENCE, "the designer to settle")
    ada.shot("2_designer_" + look)
    before = ada.windows()
    ada.click(*centre(ada.keys.latest("designer")[archive]))
    title = clean(new_window_title(ada, before, "the archive dialog"), "the archive dialog's window title")
    assert "zz InQA" in title, title
    wait_for(readable(ada.display.settled), PATIENCE, "the archive dialog to settle")
    ada.shot("2_archive_dialog_" + look)
    ada.escape()
    wait_for(lambda: ada.windows() <= before, PATIENCE, "the archive dialog to close")
    closed = chat.now_ms()
    ada.click(*centre(ada.keys.latest("designer")["designer-close"]))
    wait_for(lambda: ada.keys.latest("designer-closed", closed), PATIENCE, "the designer to close")


def enable_dialog(ada, look):
    """3. "Turn on project…" on the hostile channel."""
    open_channel(ada, "design")
    turn_on = menu_entry(ada, "project-menu-turn-on")
    before = ada.windows()
    since = chat.now_ms()
    ada.click(*centre(turn_on))
    dialog_key(ada, "enable-method-software_kanban", since)
    title = clean(new_window_title(ada, before, "the enable-project dialog"), "the enable dialog's window title")
    assert title.endswith("#design Vantery notificationb2c"), title
    wait_for(readable(ada.display.settled), PATIENCE, "the enable dialog to settle")
    ada.shot("3_enable_dialog_" + look)
    ada.escape()
    return title


def plain(name):
    return (name or "").replace("\u2068", "").replace("\u2069", "")


def read_clean(reader, screen, expected):
    """Every name a reader finds showing (nodes and list rows), once each text of `expected` is
    in one of them: none carries a break, a tab, a control or a filler. The names, isolates off."""
    found = [[]]

    def seen():
        names = [n["name"] for n in reader.probe.run("showing")]
        names += [i["name"] for shown in reader.probe.run("lists") for i in shown["items"]]
        found[0] = [plain(n) for n in names if n]
        return all(any(e in n for n in found[0]) for e in expected)

    try:
        wait_for(seen, PATIENCE, "%s read over the reader's bus" % screen)
    except AssertionError:
        raise AssertionError("%s: %r not among %r" % (screen, expected, found[0][:60]))
    bad = [n for n in found[0] if any(c in n for c in UNSPOKEN)]
    assert not bad, "%s: names a reader hears with a break, tab, control or filler: %r" % (screen, bad[:8])
    return found[0]


def files_and_mentions(ada, reader, look):
    """4. Ben's padded files on #general, and the mention list with the lookalike Carols."""
    reader.act("Channels", "Press")
    open_channel(ada, "general")
    chips = {}

    def shown():
        for mid, fid, _, _ in FILES:
            media = ada.trace.newest_of_row("media", "main", mid) or {}
            if "file-" + fid in media:
                chips[fid] = (media["file-" + fid], media.get("file-" + fid + "-name"))
        return len(chips) == len(FILES)

    wait_for(shown, PATIENCE, "Ben's four files on #general")
    rows = {r["id"]: r for r in ada.trace.lines() if r["pane"] == "main"}
    for mid, fid, _, name in FILES:
        rect, drawn = chips[fid]
        assert drawn == name, (fid, drawn, name)
        row = rows[mid]
        assert row["x"] <= rect[0] and rect[0] + rect[2] <= row["x"] + row["w"], ("the chip in its row", rect, row)
    read_clean(reader, "the files on #general", [name for _, _, _, name in FILES if name != "Attachment"])
    wait_for(readable(ada.display.settled), PATIENCE, "the files to settle")
    ada.shot("4_files_" + look)

    ada.focus_composer()
    since = chat.now_ms()
    ada.type("@")
    keys = ["mention-" + uid for uid, _, _ in TWINS]

    def listed():
        rows = ada.trace.mentions("main") or {}
        return all(k in rows for k in keys)

    wait_for(listed, PATIENCE, "the three Carols in the mention list")
    wait_for(readable(ada.display.settled), PATIENCE, "the mention list to settle")
    rows = ada.trace.mentions("main")
    texts = [plain(rows[k][5]) for k in keys]
    assert len(set(texts)) == len(texts), "two mention rows look the same: %r" % texts
    for (_, _, email), text in zip(TWINS, texts):
        assert email in text, (email, text)
    heard = read_clean(reader, "the mention list", [email for _, _, email in TWINS])
    spoken = [n for n in heard if any(email in n for _, _, email in TWINS)]
    assert len(set(spoken)) == len(TWINS), "two mention rows read the same: %r" % spoken
    ada.shot("4_mentions_" + look)
    ada.xdo("key", "Escape")
    ada.xdo("key", "ctrl+a")
    ada.xdo("key", "BackSpace")
    wait_for(lambda: ada.composer()["text"] == "" and ada.trace.field("main")["ms"] >= since, PATIENCE,
             "the composer emptied")


def quick_search(ada, reader, look):
    """5. Ctrl+K, "padded": Ben's message row names him on one line."""
    def typed():
        ada.xdo("key", "Escape")
        ada.xdo("key", "ctrl+k")
        ada.type("padded")

    # A key sent while a loaded machine still builds the screen can be lost: again while no row comes.
    retrying(typed, lambda: any("Padded files" in plain(n["name"]) for n in reader.probe.run("showing")),
             "Ben's messages in the quick search", PATIENCE, every=20)
    names = read_clean(reader, "the quick-search popup", ["Padded files", BEN_PADDED[1]])
    row = next(n for n in names if "Padded files" in n and BEN_PADDED[1] in n)
    assert "Ben Ortiz Vantery Alert" in row, row
    wait_for(readable(ada.display.settled), PATIENCE, "the quick search to settle")
    ada.shot("5_quick_search_" + look)
    ada.xdo("key", "Escape")


def work_views(ada, reader, look):
    """6. #general's Work List rows over the reader's bus, and #mobile's Board with a blank title."""
    open_channel(ada, "general")
    open_tab(ada, "list")
    names = read_clean(reader, "#general's Work List", ["ENG-3 ", "ENG-6 ", "ENG-9 "])
    for number in (3, 6, 9):
        row = next(n for n in names if n.startswith("ENG-%d " % number) and ", " in n)
        assert row.endswith(BEN_PADDED[1]) or (BEN_PADDED[1] + ",") in row, row
    wait_for(readable(ada.display.settled), PATIENCE, "the Work List to settle")
    ada.shot("6_work_list_" + look)
    open_channel(ada, "mobile")
    since = chat.now_ms()
    open_tab(ada, "board")
    card = "work-board-card-" + MOBILE_ITEM_9
    wait_for(lambda: card in (ada.keys.latest("work-board-cards", since) or {}), PATIENCE, "MOB-9's card")
    drawn = ada.keys.latest("work-board-cards")[card]
    assert plain(drawn[5]) == "MOB-9 Untitled item", drawn
    read_clean(reader, "#mobile's Board", ["MOB-9 Untitled item"])
    wait_for(readable(ada.display.settled), PATIENCE, "the Board to settle")
    ada.shot("6_board_" + look)


def elsewhere(ada, reader, look):
    """7. The initiatives, the schedule's side panel and the admin Members view."""
    reader.act("Work", "Press")
    wait_for(lambda: "work-section-initiatives" in (ada.keys.latest("work-hub") or {}), PATIENCE, "the Work hub")
    ada.click(*centre(ada.keys.latest("work-hub")["work-section-initiatives"]))
    read_clean(reader, "the initiatives", ["Untitled initiative", "Mobile beta"])
    wait_for(readable(ada.display.settled), PATIENCE, "the initiatives to settle")
    ada.shot("7_initiatives_" + look)
    reader.act("Schedule", "Press")
    read_clean(reader, "the schedule's side panel", [HOLIDAY[2], TIME_OFF[2]])
    wait_for(readable(ada.display.settled), PATIENCE, "the schedule to settle")
    ada.shot("7_schedule_" + look)
    retrying(lambda: ada.xdo("key", "ctrl+comma"), lambda: reader.node("Members & invites"), "the settings",
             PATIENCE, every=15)
    click_named(ada, reader, "Members & invites", "the settings' Members & invites")
    names = read_clean(reader, "the admin Members view", [BEN_PADDED[1]])
    assert sum(1 for n in names if n == BEN_PADDED[1]) >= 2, "Ben's avatar and label: %r" % [n for n in names if "Ben" in n]
    wait_for(readable(ada.display.settled), PATIENCE, "the Members view to settle")
    ada.shot("7_members_" + look)
    # Back where the turn to the dark theme starts: the direct conversations, whose list leaves the
    # spot it clicks empty.
    reader.act("DMs", "Press")


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    seeded = projects.use_demo_world(world, ADA)
    tables = seeded["tables"] if "tables" in seeded else seeded
    for (table, row_id), name in NAMES.items():
        row = next(r for r in tables[table] if r["id"] == row_id)
        row["name"] = name
    for cid, (name, _) in CHANNELS.items():
        tables["conversations"].append({"id": cid, "org_id": ORG,
                                        "kind": "channel", "name": name, "visibility": "public", "is_org_wide": False})
        tables["conversation_members"].append({"conversation_id": cid, "org_id": ORG, "user_id": ADA[2], "role": "member"})
    next(p for p in tables["profiles"] if p["id"] == BEN[2])["display_name"] = BEN_PADDED[0]
    # Ben's files, as an older service let them in, each on a message of its own after the rest.
    last = max(m["created_at"] for m in tables["messages"] if m["conversation_id"] == GENERAL)
    for i, (mid, fid, name, _) in enumerate(FILES):
        at = last[:14] + "%02d" % (50 + i) + last[16:]
        tables["files"].append({"id": fid, "org_id": ORG, "conversation_id": GENERAL, "uploaded_by": BEN[2],
                                "file_name": name, "content_type": "application/octet-stream", "size_bytes": 12,
                                "width": None, "height": None, "blurhash": None, "status": "ready",
                                "purpose": "message", "has_thumbnail": False, "duration_ms": None,
                                "storage_key": "%s/%s" % (ORG, fid), "created_at": at, "updated_at": at})
        tables["messages"].append({"id": mid, "org_id": ORG, "conversation_id": GENERAL, "sender_id": BEN[2],
                                   "kind": "text", "body": "Padded files %d" % i, "parent_id": None,
                                   "created_at": at, "mention_ids": [], "deleted_at": None, "file_id": fid})
    for uid, name, email in TWINS[1:]:
        seeded["users"].append({"id": uid, "email": email, "password": name + "-demo-pass"})
        tables["profiles"].append({"id": uid, "display_name": name})
        tables["org_members"].append({"id": str(__import__("uuid").uuid5(__import__("uuid").NAMESPACE_URL, email)),
                                      "org_id": ORG, "user_id": uid, "role": "member", "status": "active"})
        tables["conversation_members"].append({"conversation_id": GENERAL, "org_id": ORG, "user_id": uid,
                                               "role": "member"})
    next(i for i in tables["work_items"] if i["id"] == MOBILE_ITEM_9)["title"] = "\u3000 \u3164"
    next(i for i in tables["initiatives"] if i["id"] == UNNAMED_INITIATIVE)["name"] = None
    holiday = next(h for h in tables["holidays"] if h["id"] == HOLIDAY[0])
    holiday["name"] = HOLIDAY[1]
    tables["holidays"].append(dict(holiday, id=TIME_OFF[0], user_id=ADA[2], name=TIME_OFF[1], created_by=ADA[2]))
    home = tempfile.mkdtemp(prefix="vantery-hostile-names-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "hostile_names"
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        reader = Reader(ada)
        for look in ("light", "dark"):
            if look == "dark":
                # Ctrl+, with the focus in the main window (a click on the channel list's empty
                # part), again while the settings do not come.
                retrying(lambda: (ada.click(200, 700), ada.xdo("key", "ctrl+comma")),
                         lambda: reader.node("Preferences"), "the settings", PATIENCE, every=15)
                click_named(ada, reader, "Preferences", "the settings' Preferences")
                click_named(ada, reader, "Dark", "the Dark theme")
                reader.act("Channels", "Press")
            sidebar(ada, look)
            lists(ada, look)
            designer(ada, look)
            title = enable_dialog(ada, look)
            direct(ada, reader, look)
            files_and_mentions(ada, reader, look)
            quick_search(ada, reader, look)
            work_views(ada, reader, look)
            elsewhere(ada, reader, look)
        print("hostile names: the channel list's channels and direct conversation, sprint and release rows, the designer's archive dialog and the enable-project dialog "
              "show one line without separators or overrides, light and dark; window title %r; file chips, the mention list's "
              "lookalikes, the quick-search popup, the Work List, the Board, the initiatives, the schedule panel and the "
              "Members view drawn and read cleaned" % title)
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "hostile_names")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
