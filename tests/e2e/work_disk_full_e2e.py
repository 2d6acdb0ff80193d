#!/usr/bin/env python3
"""Work edits on a full disk lose nothing: the real `vantery` against the standalone stand-in with
the demo world, its data folder on a small disk of its own (root only: small_disk.py).

Ada opens ENG-12's thread, the disk (her data and configuration) fills up beside the app, and she
writes a comment, renames the item, raises its priority, describes it and picks the card's History
tab, a setting the app keeps for her next card. The device stores none of them: the toast says the
disk is full, the comment's row in the thread says "Not sent" with Retry, as a message's does (a
screen reader hears it, with the reason, and has Retry, Delete and Copy text as actions), the card
keeps the title as she typed it and the priority chip the one she picked, the description's editor
holds her text as not saved, and Control+Q asks first, counting all five. She stays; space comes
back and, without a restart, the comment, the title, the priority and the description reach the
stand-in exactly once, the editor says saved, the comment's row is sent, and the preferences file
holds the tab. Full again, she types #general's description in its dialog and the service ends her
session: the sign-in screen says what waits in memory only; with room she signs in again, and the
dialog opened again holds the description.

    work_disk_full_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR

Exits 77 (skipped) where no filesystem can be mounted.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import projects_e2e as projects  # noqa: E402
import conversation_e2e as chat  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed  # noqa: E402
from disk_full_e2e import read_unsent, unsent_rows  # noqa: E402
from projects_e2e import Keys, centre  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from small_disk import SmallDiskApp, can_mount, end_run  # noqa: E402
from work_item_detail_e2e import description, key, keys, write  # noqa: E402
from work_item_e2e import pick_row, retitle  # noqa: E402
from work_thread_e2e import ADA, ENG12, PATIENCE, comments, open_item_thread, thread_keys  # noqa: E402
from pages_e2e import chat_rail  # noqa: E402
from sign_in_e2e import login_screen_shown, shell_shown  # noqa: E402
from typed_exits_e2e import DESCRIPTION_DIALOG, close_sheet, open_details_dialog  # noqa: E402
from unsent_kept_e2e import end_sessions_of, sign_in_as, windows_named  # noqa: E402

COMMENT = "Comment written on a full disk"
TITLE = "Renamed on a full disk"
DESCRIPTION = "Described on a full disk"
CHANNEL_DESCRIPTION = "A channel described on a full disk"


def item_field(backend, field):
    rows = backend.call("/rest/v1/work_items?select=%s&id=eq.%s" % (field, ENG12))
    return rows[0][field] if rows else None


def item_title(backend):
    return item_field(backend, "title")


def editor_state(app, since=0):
    """The description editor's text and save state, as the card last traced them, or None."""
    rect = key(app, "work-item-description-editor", since)
    return (rect[5], rect[6]) if rect and len(rect) > 6 else None


def priority_chip(app):
    """The priority its chip on the card shows, as the card last traced it."""
    rect = (app.keys.latest("work-item") or {}).get("work-item-priority") or [""] * 6
    return rect[5] if len(rect) > 5 else ""


def quit_question(app):
    """The question Control+Q asks while writes wait for room: its window id and title."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "changes? hasn't|changes? haven't"],
                          env=app.display.env(), capture_output=True, text=True)
    for window in done.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], env=app.display.env(), capture_output=True,
                              text=True).stdout.strip()
        if name:
            return window, name
    return None


class WorkDiskApp(SmallDiskApp):
    config_too = True


def activity_tab(app, quarter):
    """A tab of the card's activity column: Thread at its first quarter, History at its third."""
    bar = (app.keys.latest("work-item") or {}).get("work-item-activity-tabs") or \
        (app.keys.latest("work-item") or {})["work-item-tabs"]
    return bar[0] + bar[2] * quarter // 4, bar[1] + bar[3] // 2


def history_tab(app):
    return activity_tab(app, 3)


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    if not can_mount():
        print("work disk full e2e: skipped (no filesystem can be mounted here)")
        return 77
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    home = tempfile.mkdtemp(prefix="vantery-work-full-")
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = "work_disk_full"
    ada = None
    try:
        ada = WorkDiskApp("ada", ADA, vantery, "http://127.0.0.1:%d" % backend.port, out, home)
        apps.append(ada)
        ada.keys = Keys(ada)
        ada.sign_in()
        open_item_thread(ada)
        wait_for(lambda: "item-thread-composer" in thread_keys(ada), 30, "the thread's composer")
        wait_for(readable(ada.display.settled), PATIENCE, "the card to settle")
        old_title = item_title(backend)

        # A screen reader is on (its switch is kept in the configuration, before the disk fills).
        probe = AtspiProbe(ada)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"

        # 1. The disk fills; a comment cannot be stored: the toast says so, and it is kept.
        ada.fill()
        ada.focus_composer("item")
        ada.send(COMMENT, pane="item")
        spot = [None]
        wait_for(lambda: spot.__setitem__(0, ada.word_at("full", (0, 40, SIZE[0], SIZE[1] - 40))) or spot[0],
                 PATIENCE, "\"Your disk is full\" for the comment")
        assert not [c for c in comments(backend) if c["body"] == COMMENT], "a comment went out unstored"
        # Its row stays in the thread, not sent, with Retry, as a kept message's does.
        wait_for(lambda: unsent_rows(ada, "item"), PATIENCE, "the kept comment's \"Not sent\" row with Retry")
        kept_row = sorted(unsent_rows(ada, "item"))[0]
        assert ada.trace.latest("item", lambda l: l["id"] == kept_row and l["body"] == COMMENT), \
            "the \"Not sent\" row is not the comment's"
        wait_for(lambda: ada.word_at("retry", (0, 40, SIZE[0], SIZE[1] - 40)), PATIENCE, "Retry drawn on its row")
        # A screen reader hears it not sent, and why, and has its actions.
        read_unsent(probe, COMMENT, "the kept comment")
        ada.shot("1_comment_kept")

        # 2. A new title: shown as typed, although the device could not store it.
        retitle(ada, TITLE)
        on_screen = lambda: ada.word_at("renamed", (0, 40, SIZE[0], SIZE[1] - 40))  # noqa: E731
        wait_for(on_screen, PATIENCE, "the typed title on the card")
        assert item_title(backend) == old_title, "the title reached the stand-in unstored"
        ada.shot("2_title_kept")

        # 2a. A priority: its chip shows the kept value, as the title beside it does.
        old_priority = item_field(backend, "priority")
        priority = "low" if old_priority == "urgent" else "urgent"
        since = chat.now_ms()
        ada.click(*centre(ada.keys.latest("work-item")["work-item-priority"]))
        pick_row(ada, "work-item-priority-" + priority, since)
        chip_shows = lambda: priority in priority_chip(ada).lower().split()  # noqa: E731
        wait_for(chip_shows, PATIENCE, "the kept priority on its chip")
        assert item_field(backend, "priority") == old_priority, "the priority reached the stand-in unstored"
        ada.shot("2a_priority_kept")

        # 2c. A description: the editor keeps the text and says it is not saved yet.
        old_description = description(backend).get("description")
        write(ada, DESCRIPTION)
        since = chat.now_ms()
        ada.click(*centre(key(ada, "work-item-description-done")))
        described = lambda: DESCRIPTION in (editor_state(ada) or ("", ""))[0] or \
            DESCRIPTION in ((key(ada, "work-item-description-text") or [""] * 6)[5])  # noqa: E731
        wait_for(lambda: (editor_state(ada, since) or ("", ""))[1].startswith("failed") or
                 "work-item-description-editor" not in keys(ada, since), PATIENCE, "the description's save tried")
        print("work disk full e2e: after Done the description's editor is %r" % (editor_state(ada),))
        assert described(), "the description typed is not on the card"
        assert description(backend).get("description") == old_description, \
            "the description reached the stand-in unstored"
        ada.shot("2c_description_kept")

        # 2b. A setting: the card's History tab, which the app remembers for her next card.
        tab_key = "item_tab." + ADA[2]
        assert ada.preferences().get(tab_key) != "history", ada.preferences()
        since = chat.now_ms()
        ada.click(*history_tab(ada))
        wait_for(lambda: "work-item-history-list" in (ada.keys.latest("work-item", since) or {}), 30,
                 "the History tab")

        # 3. Control+Q asks first, counting what waits.
        ada.click(700, 206)  # a blank spot of the card
        ada.xdo("key", "ctrl+q")
        asked = [None]
        wait_for(lambda: asked.__setitem__(0, quit_question(ada)) or asked[0], PATIENCE, "the question before quitting")
        window, name = asked[0]
        waiting = int(re.match(r"(\d+)", name).group(1))
        print("work disk full e2e: Control+Q asks %r" % name)
        assert waiting >= 5, "the comment, the title, the priority, the description and the setting are not all " \
            "counted: %r" % name
        ada.shot("3_quit_asks")
        ada.xdo("windowfocus", "--sync", window)
        ada.xdo("key", "Escape")
        wait_for(lambda: not quit_question(ada), 60, "the question answered")
        assert ada.proc.poll() is None, "the app quit although Ada stayed"
        assert on_screen(), "the card went back to the stored title while its new one waited for room"
        assert chip_shows(), "the chip went back to the stored priority while the new one waited for room"
        assert described(), "the card went back to the stored description while the new one waited for room"

        # 4. Room again: everything goes, once, without a restart.
        ada.free()
        wait_for(lambda: [c for c in comments(backend) if c["body"] == COMMENT], PATIENCE,
                 "the comment at the stand-in")
        wait_for(lambda: item_title(backend) == TITLE, PATIENCE, "the new title at the stand-in")
        wait_for(lambda: item_field(backend, "priority") == priority, PATIENCE, "the new priority at the stand-in")
        wait_for(lambda: DESCRIPTION in (description(backend).get("description") or ""), PATIENCE,
                 "the new description at the stand-in")
        wait_for(lambda: not (editor_state(ada) or ("", ""))[1].startswith("failed"), PATIENCE,
                 "the description's editor no longer saying it is not saved")
        print("work disk full e2e: once stored the description's editor is %r" % (editor_state(ada),))
        wait_for(lambda: ada.preferences().get(tab_key) == "history", PATIENCE, "the setting in the preferences file")
        assert len([c for c in comments(backend) if c["body"] == COMMENT]) == 1, "the comment went twice"
        # Back on the Thread tab, the comment's row is sent.
        ada.click(*activity_tab(ada, 1))
        wait_for(lambda: not unsent_rows(ada, "item"), 60, "no comment left \"Not sent\"")
        ada.shot("4_all_stored")
        print("work disk full e2e: a comment, a title, a priority and a description written on a full disk "
              "reached the stand-in once space came back")

        # 5. Full again, the configuration with it: #general's description typed in its dialog and
        # not saved, and the service ends the session. The sign-in screen says what waits in memory
        # only; with room, Ada signs in again and the dialog opened again holds the description.
        ada.fill()
        projects.open_channel(ada, "general", rail=chat_rail())
        probe = AtspiProbe(ada)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        open_details_dialog(ada, probe, DESCRIPTION_DIALOG, "Description")
        ada.xdo("key", "ctrl+a")
        ada.type(CHANNEL_DESCRIPTION)
        wait_for(lambda: probe.run("node", "Description", "text").get("text") == CHANNEL_DESCRIPTION, 60,
                 "the typed channel description")
        end_sessions_of(backend, ADA, chat.ANON_KEY)
        wait_for(ada.running(readable(lambda: login_screen_shown(ada.display) and
                                      not windows_named(ada.display, DESCRIPTION_DIALOG))), PATIENCE,
                 "the sign-in screen once the service ended the session on the full disk")
        probe = AtspiProbe(ada)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        wait_for(lambda: any(n["role"] == "label" and "in memory only" in n["name"] for n in probe.run("showing")),
                 PATIENCE, "the sign-in screen naming what waits in memory")
        ada.shot("5_ended_names_what_waits")
        ada.free()
        sign_in_as(ada.display, ADA, ended=True)
        wait_for(readable(lambda: shell_shown(ada.display)), PATIENCE, "Ada's shell after the ended session")
        projects.open_channel(ada, "general", rail=chat_rail())
        probe = AtspiProbe(ada)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        open_details_dialog(ada, probe, DESCRIPTION_DIALOG, "Description")
        wait_for(lambda: probe.run("node", "Description", "text").get("text") == CHANNEL_DESCRIPTION, 60,
                 "the typed description back in its dialog")
        ada.shot("5_description_back")
        close_sheet(ada, DESCRIPTION_DIALOG)
        print("work disk full e2e: a channel description typed on a full disk, configuration and all, at the "
              "session's end was named and came back in its dialog")
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "work_disk_full")
        raise
    finally:
        end_run(apps, backend, ada, home)


if __name__ == "__main__":
    sys.exit(run())
