#!/usr/bin/env python3
"""A full disk loses nothing: the real `vantery` against the standalone stand-in, with its data
folder on a small filesystem of its own (a tmpfs of a few MB, mounted for the run; root only:
small_disk.py).

Ann opens #general, the filesystem is filled up beside the app, and she sends messages with the
composer until the device cannot store one: the row says "Not sent" and, in words, that the disk
is full. She edits her welcome, which cannot be stored either: its row shows the edit. A reaction to it
cannot be stored and nothing keeps it: the toast says it wasn't saved. A file she sends shows on its
unsent row by name, waiting to send, and arrives once, whole, with the rest. She describes
#general from its details: the stand-in saves it while the device cannot store it back, and the
details show it; the editor opens on it with the caret at its end. Control+Q
asks first, naming what would be lost and offering "Copy text"; she stays. The filler is removed
while she reads her threads: without a restart, every message she sent and the edit reach the
stand-in exactly once, and a message written afterwards too.

A screen reader reads the row that could not be stored as "Not sent", with its reason, and offers
its Retry, Delete and Copy text as actions (AT-SPI). Last, the disk fills again, a message cannot
be stored and the app is killed: the next start says what was lost (one message).

    disk_full_e2e.py VANTERY STAND_IN_SERVER OUT_DIR

Exits 77 (skipped) where no filesystem can be mounted.
"""

import hashlib
import os
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attachment_e2e import attach_through_dialog, file_row, pdf_bytes, sent_messages  # noqa: E402
from attachments_e2e import media  # noqa: E402
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import (ANN, EDIT_ENTRY, GENERAL, PATIENCE, App, Backend, now_ms, readable,  # noqa: E402
                              shoot_failed)
from sign_in_e2e import SIZE, wait_for  # noqa: E402
from small_disk import SmallDiskApp, can_mount, end_run  # noqa: E402

MOST_SENDS = 40
EDITED = "Welcome, edited on a full disk"


def unsent_rows(app, pane="main", since_ms=0):
    """Ids of the rows of `pane` painted with Retry (the "Not sent" rows), newest state per row
    (of the paints from `since_ms` on)."""
    state = {}
    for raw in app.trace.of_kind("unsent"):
        parts = raw.split(" ")
        if len(parts) >= 6 and parts[1] == "unsent" and parts[2] == pane and int(parts[0]) >= since_ms:
            state[parts[3]] = parts[4] == "retry=1"
    return {mid for mid, retry in state.items() if retry}


def read_unsent(probe, text, what):
    """The row holding `text` as a screen reader finds it: "Not sent", why, and its actions."""
    row = [None]
    wait_for(lambda: row.__setitem__(0, probe.run("find", text)) or row[0], PATIENCE, what + " read over AT-SPI")
    name = row[0]["name"].replace("\u2068", "").replace("\u2069", "")
    print("AT-SPI reads %s: %r" % (what, row[0]))
    assert "Not sent" in name and "disk is full" in name, row[0]
    for action in ("Retry", "Delete", "Copy text"):
        assert action in row[0]["actions"], "no %r among %r" % (action, row[0]["actions"])
    return row[0]


def description_at_stand_in(backend):
    return backend.call("/rest/v1/conversations?select=description&id=eq." + GENERAL)[0]["description"]


def shown_label(probe, text):
    """Whether a label showing exactly `text` is on screen, as a screen reader finds it."""
    return any(n["role"] == "label" and n["name"].replace("\u2068", "").replace("\u2069", "") == text
               for n in probe.run("showing"))


def save_description(app, probe, typed):
    """Edit description in the open details; `typed` goes into the dialog as soon as it has the
    keys, then Save."""
    before = app.windows()
    wait_for(lambda: probe.run("press", "Edit description", "push button").get("pressed"), PATIENCE,
             "Edit description in the details")
    app.wait_dialog_focused("the description dialog", before)
    app.type(typed)
    wait_for(lambda: probe.run("press", "Save", "push button").get("pressed"), PATIENCE, "Save in the dialog")
    wait_for(lambda: not (app.windows() - before), PATIENCE, "the description dialog to close")


def bodies_on_server(backend):
    return [m["body"] for m in backend.messages()]


def run():
    vantery, server_bin, out = sys.argv[1:4]
    if not can_mount():
        print("disk full e2e: skipped (no filesystem can be mounted here)")
        return 77
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantery-disk-full-")
    backend = Backend(server_bin, home)
    backend.sign_in(ANN)
    apps = []
    App.prefix = "disk_full"
    ann = None
    try:
        ann = SmallDiskApp("ann", ANN, vantery, backend.url, out, home)
        apps.append(ann)
        ann.sign_in()
        ann.open_general()
        wait_for(readable(ann.display.settled), PATIENCE, "the conversation to settle")

        # 1. The disk fills up; sends go on until one cannot be stored.
        ann.fill()
        sent = []
        for n in range(1, MOST_SENDS + 1):
            body = "while full %d" % n
            ann.send(body)
            sent.append(body)
            try:
                wait_for(lambda: unsent_rows(ann) or body in bodies_on_server(backend), 20,
                         "%r stored and sent, or not stored" % body)
            except AssertionError:
                pass
            if unsent_rows(ann):
                break
        assert unsent_rows(ann), "no send failed on a full disk after %d sends" % len(sent)
        print("the device could not store send %d of a full disk" % len(sent))
        spot = [None]
        wait_for(lambda: spot.__setitem__(0, ann.word_at("full", (0, 40, SIZE[0], SIZE[1] - 40))) or spot[0], 60,
                 "\"Your disk is full\" in words")
        ann.shot("1_disk_full")

        # 1b. A screen reader hears the row's state and reason, and has its actions.
        unsent = [b for b in sent if b not in bodies_on_server(backend)][-1]
        probe = AtspiProbe(ann)
        assert probe.run("enable").get("enabled"), "assistive technologies could not be turned on"
        read_unsent(probe, unsent, "the unsent row")

        # 1c. An edit of her welcome cannot be stored either: the row shows it as she typed it, the
        # composer is done with it, and it waits for room as the sends do.
        welcome = [m for m in backend.messages() if m["body"].startswith("Welcome")][0]
        ann.row_menu(ann.trace.latest("main", lambda l: l["id"] == welcome["id"]), EDIT_ENTRY)
        wait_for(lambda: ann.composer()["mode"] == "edit", 30, "Ann's composer in edit mode")
        ann.xdo("key", "ctrl+a")
        ann.type(EDITED)
        wait_for(lambda: ann.composer()["text"] == EDITED, 30, "the edited text in Ann's composer")
        ann.xdo("key", "Return")
        wait_for(lambda: ann.trace.latest("main", lambda l: l["id"] == welcome["id"] and l["body"] == EDITED), PATIENCE,
                 "the edit on its row while the disk is full")
        wait_for(lambda: ann.composer()["mode"] != "edit", 30, "the composer done with the kept edit")
        assert welcome["body"] == [m for m in backend.messages() if m["id"] == welcome["id"]][0]["body"], \
            "the edit reached the stand-in unstored"
        ann.shot("1c_edit_kept")

        # 1d. A reaction cannot be stored either, and nothing keeps it: the toast says it wasn't
        # saved, never that it goes on by itself; the quit window does not count it, and it never
        # reaches the stand-in.
        ann.quick_react(ann.trace.latest("main", lambda l: l["id"] == welcome["id"]))
        refused = [None]
        wait_for(lambda: refused.__setitem__(0, ann.word_at("saved", (0, 40, SIZE[0], SIZE[1] - 40))) or refused[0],
                 PATIENCE, "the reaction's toast saying it wasn't saved")
        ann.shot("1d_reaction_refused")

        # 1e. A file sent on the full disk: its row says "Not sent" and shows the file as attached,
        # by name, waiting to send ("Uploading…" would be untrue: nothing uploads it yet).
        folder = os.path.join(home, "files")
        os.makedirs(folder, exist_ok=True)
        plan = os.path.join(folder, "plan.pdf")
        with open(plan, "wb") as f:
            f.write(pdf_bytes(60000))
        before = unsent_rows(ann)
        attach_through_dialog(ann, plan, "1e")
        ann.focus_composer_for_keys()
        ann.xdo("key", "Return")
        wait_for(lambda: unsent_rows(ann) - before, PATIENCE, "the file's message not stored on the full disk")
        kept_file = (unsent_rows(ann) - before).pop()
        tile = "file-unsent-%s-0" % kept_file
        wait_for(lambda: media(ann, kept_file).get(tile), PATIENCE, "the file's tile on its unsent row")
        assert media(ann, kept_file)[tile + "-name"] == "plan.pdf", media(ann, kept_file)
        box = media(ann, kept_file)[tile]
        wait_for(lambda: ann.word_at("waiting", box), 60, "\"waiting to send\" on the file's tile")
        assert not ann.word_at("Uploading", box), "the tile of a file nothing uploads says it is uploading"
        assert not [m for m in sent_messages(backend) if m["id"] == kept_file], "the file's message reached the stand-in"
        ann.shot("1e_file_kept")

        # 1f. #general's description, saved at the stand-in while the device cannot store what comes
        # back: the details show it as saved, and the editor opens on it with its caret at the end,
        # so what she types adds to it.
        header = [None]
        wait_for(lambda: header.__setitem__(0, ann.word_at("general", (400, 100, 400, 50))) or header[0], PATIENCE,
                 "#general's title in the header")
        ann.click(*header[0])
        first = "t2-mnopqrs"
        save_description(ann, probe, first)
        wait_for(lambda: description_at_stand_in(backend) == first, PATIENCE, "the description at the stand-in")
        wait_for(lambda: shown_label(probe, first), PATIENCE, "the saved description in the details")
        ann.shot("1f_description_saved")
        save_description(ann, probe, " t3-mnopqrst")
        wait_for(lambda: description_at_stand_in(backend) != first, PATIENCE, "the longer description at the stand-in")
        assert description_at_stand_in(backend) == first + " t3-mnopqrst", description_at_stand_in(backend)
        wait_for(lambda: shown_label(probe, first + " t3-mnopqrst"), PATIENCE, "the longer description in the details")

        # 2. Control+Q asks first, and offers the text.
        ann.click(SIZE[0] // 2, 300)
        ann.xdo("key", "ctrl+q")
        # The sends and the edit the device could not store (the sends stored before wait on the device).
        title = "3 changes haven't been sent"
        wait_for(lambda: ann.window_named(title), PATIENCE, "the question before quitting")
        ann.shot("2_quit_asks")
        window = ann.window_named(title)
        ann.xdo("windowfocus", "--sync", window)
        ann.xdo("key", "Escape")
        wait_for(lambda: not ann.window_named(title), 60, "the question answered")
        assert ann.proc.poll() is None, "the app quit although Ann stayed"

        # 3. She moves on to her threads, and space comes back: everything goes, once, without
        # a restart, although the conversation it was written in is no longer on screen.
        threads = [None]
        wait_for(lambda: threads.__setitem__(0, ann.word_at("threads", (0, 40, 400, 300))) or threads[0], PATIENCE,
                 "Threads in the sidebar")
        kept_rows = unsent_rows(ann)
        ann.click(*threads[0])
        title = [None]
        wait_for(lambda: title.__setitem__(0, ann.word_at("threads", (72, 40, 400, 80))) or title[0], PATIENCE,
                 "the threads view")
        # Back in #general while the disk is still full, what it keeps is there again, "Not sent";
        # then to her threads once more.
        ann.click(title[0][0] - 62, title[0][1])
        back = now_ms()
        ann.open_general(fresh=True)
        wait_for(lambda: unsent_rows(ann, since_ms=back) >= kept_rows, PATIENCE,
                 "the kept sends on #general opened again while the disk is full")
        ann.click(*threads[0])
        wait_for(lambda: ann.word_at("threads", (72, 40, 400, 80)), PATIENCE, "the threads view again")
        ann.free()
        after = "after space came back"
        wait_for(lambda: all(b in bodies_on_server(backend) for b in sent), PATIENCE,
                 "every message sent while the disk was full at the stand-in, from the threads view")
        wait_for(lambda: [m for m in backend.messages() if m["id"] == welcome["id"]][0]["body"] == EDITED,
                 PATIENCE, "the edit made while the disk was full at the stand-in")

        def file_arrived():
            rows = [m for m in sent_messages(backend) if m["id"] == kept_file]
            f = file_row(backend, rows[0]["file_id"]) if rows and rows[0].get("file_id") else None
            return f if f and f["status"] == "ready" else None

        wait_for(file_arrived, PATIENCE, "the file sent while the disk was full at the stand-in, whole")
        assert file_arrived()["file_name"] == "plan.pdf" and file_arrived()["size_bytes"] == 60000, file_arrived()
        # Back (the arrow left of the title) to the channel list.
        ann.click(title[0][0] - 62, title[0][1])
        ann.open_general(fresh=True)
        ann.send(after)
        wait_for(lambda: after in bodies_on_server(backend), PATIENCE, "the message written afterwards")
        wait_for(lambda: not unsent_rows(ann), 60, "no row left \"Not sent\"")
        assert not backend.call("/rest/v1/reactions?select=id&message_id=eq." + welcome["id"]), \
            "the reaction refused on the full disk reached the stand-in"
        bodies = bodies_on_server(backend)
        twice = [b for b in sent + [after] if bodies.count(b) != 1]
        assert not twice, "not exactly once at the stand-in: %r" % twice
        plans = backend.call("/rest/v1/files?select=id&file_name=eq.plan.pdf")
        assert len(plans) == 1, "the file kept on the full disk is at the stand-in %d times" % len(plans)
        ann.shot("3_all_sent")
        print("disk full e2e: %d messages sent on a full disk reached the stand-in once each after space came "
              "back, without a restart" % len(sent))

        # 4. Full again, a message cannot be stored, and the app is killed: the next start says
        # what the disk held in memory was lost.
        ann.fill()
        lost = None
        for n in range(1, MOST_SENDS + 1):
            body = "lost to a kill %d" % n
            before = unsent_rows(ann)
            ann.send(body)
            try:
                wait_for(lambda: unsent_rows(ann) - before or body in bodies_on_server(backend), 20,
                         "%r stored and sent, or not stored" % body)
            except AssertionError:
                pass
            if unsent_rows(ann) - before:
                lost = body
                break
        assert lost, "no send failed on the disk filled again"
        os.killpg(ann.proc.pid, signal.SIGKILL)
        ann.proc.wait()
        ann.free()
        log = os.path.join(out, "%s_%s.log" % (App.prefix, ann.name))
        told_before = open(log, errors="replace").read().count("were lost")
        # The notice is a toast of a few seconds, and reading a screen takes longer on a loaded
        # machine: the screen is kept from the moment the app tells of the loss, and read after.
        told, screens = threading.Event(), []

        def keep_screens():
            while not told.wait(0.05):
                if open(log, errors="replace").read().count("were lost") > told_before:
                    told.set()
            seen, until = set(), time.time() + 12
            while time.time() < until and len(screens) < 40:
                dump = ann.display.xwd()
                digest = hashlib.sha1(dump).digest()
                if digest not in seen:
                    seen.add(digest)
                    screens.append(dump)
                time.sleep(0.2)

        keeper = threading.Thread(target=keep_screens, daemon=True)
        ann.launch()
        keeper.start()
        try:
            wait_for(told.is_set, PATIENCE, "the next start telling of the writes lost")
        finally:
            told.set()
            keeper.join()
        said = next((at for at in (ann.word_at("lost", (0, 40, SIZE[0], SIZE[1] - 40), screen=s) for s in screens)
                     if at), None)
        assert said, "\"... were lost: 1 message\" on none of %d screens after the app told of it" % len(screens)
        ann.shot("4_told_what_was_lost")
        print("disk full e2e: a kill on a full disk was told at the next start")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        end_run(apps, backend, ann, home)


if __name__ == "__main__":
    sys.exit(run())
