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
BEN_PADDED = ("Ben" + "\u3000" * 30 + "Ortiz", "Ben Ortiz")
# What draws nothing or leaves a gap wider than a space.
FILLERS = "\u3000\u2800\u3164\u115f\u1160\uffa0\u200b"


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
        print("hostile names: the channel list's channels and direct conversation, sprint and release rows, the designer's archive dialog and the enable-project dialog "
              "show one line without separators or overrides, light and dark; window title %r" % title)
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "hostile_names")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
