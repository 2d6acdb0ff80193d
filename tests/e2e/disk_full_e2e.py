#!/usr/bin/env python3
"""A full disk loses nothing: the real `vantery` against the standalone stand-in, with its data
folder on a small filesystem of its own (a tmpfs of a few MB, mounted for the run; root only).

Ann opens #general, the filesystem is filled up beside the app, and she sends messages with the
composer until the device cannot store one: the row says "Not sent" and, in words, that the disk
is full. Control+Q asks first, naming what would be lost and offering "Copy text"; she stays. The
filler is removed while she reads her threads: without a restart, every message she sent
reaches the stand-in exactly once, and one written afterwards too.

A screen reader reads the row that could not be stored as "Not sent", with its reason, and offers
its Retry, Delete and Copy text as actions (AT-SPI). Last, the disk fills again, a message cannot
be stored and the app is killed: the next start says what was lost (one message).

    disk_full_e2e.py VANTERY STAND_IN_SERVER OUT_DIR

Exits 77 (skipped) where no filesystem can be mounted.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chat_complete_e2e import AtspiProbe  # noqa: E402
from conversation_e2e import ANN, PATIENCE, App, Backend, readable, shoot_failed  # noqa: E402
from sign_in_e2e import SIZE, wait_for  # noqa: E402

SIZE_MB = 24
MOST_SENDS = 40


class SmallDiskApp(App):
    """An app whose data folder is a filesystem of SIZE_MB of its own."""

    def launch(self):
        data = self.home + "/data"
        if not os.path.ismount(data):
            self.launch_mount_only(data)
        self.filler = os.path.join(data, "filler")
        super().launch()

    def launch_mount_only(self, data):
        os.makedirs(data, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0700" % SIZE_MB, "tmpfs", data], check=True)
        self.filler = os.path.join(data, "filler")

    def fill(self):
        """Fills the data folder's filesystem to the last block."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            for size in (65536, 512):
                block = b"\0" * size
                try:
                    while os.write(fd, block) > 0:
                        pass
                except OSError:
                    pass
        finally:
            os.close(fd)

    def free(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)

    def unmount(self):
        data = self.home + "/data"
        if os.path.ismount(data):
            subprocess.run(["umount", "-l", data], check=False)


def can_mount():
    if os.geteuid() != 0:
        return False
    probe = tempfile.mkdtemp(prefix="vantery-mount-probe-")
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe], capture_output=True)
        if done.returncode != 0:
            return False
        subprocess.run(["umount", probe], check=False)
        return True
    finally:
        os.rmdir(probe)


def unsent_rows(app):
    """Ids of the rows painted with Retry (the "Not sent" rows), newest state per row."""
    state = {}
    for raw in app.trace.raw():
        parts = raw.split(" ")
        if len(parts) >= 6 and parts[1] == "unsent" and parts[2] == "main":
            state[parts[3]] = parts[4] == "retry=1"
    return {mid for mid, retry in state.items() if retry}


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
        row = [None]
        wait_for(lambda: row.__setitem__(0, probe.run("find", unsent)) or row[0], PATIENCE,
                 "the unsent row read over AT-SPI")
        name = row[0]["name"].replace("\u2068", "").replace("\u2069", "")
        print("AT-SPI reads the unsent row: %r" % row[0])
        assert "Not sent" in name and "disk is full" in name, row[0]
        for action in ("Retry", "Delete", "Copy text"):
            assert action in row[0]["actions"], "no %r among %r" % (action, row[0]["actions"])

        # 2. Control+Q asks first, and offers the text.
        ann.click(SIZE[0] // 2, 300)
        ann.xdo("key", "ctrl+q")
        # The one send the device could not store (those stored before wait on the device).
        title = "1 change hasn't been sent"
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
        ann.click(*threads[0])
        title = [None]
        wait_for(lambda: title.__setitem__(0, ann.word_at("threads", (72, 40, 400, 80))) or title[0], PATIENCE,
                 "the threads view")
        ann.free()
        after = "after space came back"
        wait_for(lambda: all(b in bodies_on_server(backend) for b in sent), PATIENCE,
                 "every message sent while the disk was full at the stand-in, from the threads view")
        # Back (the arrow left of the title) to the channel list.
        ann.click(title[0][0] - 62, title[0][1])
        ann.open_general(fresh=True)
        ann.send(after)
        wait_for(lambda: after in bodies_on_server(backend), PATIENCE, "the message written afterwards")
        wait_for(lambda: not unsent_rows(ann), 60, "no row left \"Not sent\"")
        bodies = bodies_on_server(backend)
        twice = [b for b in sent + [after] if bodies.count(b) != 1]
        assert not twice, "not exactly once at the stand-in: %r" % twice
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
        ann.launch()
        wait_for(lambda: open(log, errors="replace").read().count("were lost") > told_before, PATIENCE,
                 "the next start telling of the writes lost")
        said = [None]
        wait_for(lambda: said.__setitem__(0, ann.word_at("lost", (0, 40, SIZE[0], SIZE[1] - 40))) or said[0],
                 PATIENCE, "\"... were lost: 1 message\" on screen")
        ann.shot("4_told_what_was_lost")
        print("disk full e2e: a kill on a full disk was told at the next start")
        return 0
    except Exception:
        shoot_failed(apps)
        raise
    finally:
        end_run(apps, backend, ann, home)


def end_run(apps, backend, small, home):
    """Stops the apps and the stand-in, then lets go of the small disk of `small`."""
    try:
        for app in apps:
            app.stop()
        backend.stop()
    finally:
        if small is not None:
            small.unmount()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run())
