#!/usr/bin/env python3
"""The journeys' window manager: `start_window_manager` returns only once openbox has started,
not while it still reads its configuration (a window mapped then is never shown), and a window
mapped once it has returned is taken and shown by openbox, however slow openbox is then.

    harness_window_manager_test.py
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e  # noqa: E402
from conversation_e2e import start_window_manager, stop_window_manager  # noqa: E402
from sign_in_e2e import Display, wait_for  # noqa: E402

TITLE = "vantery-harness-window"
PATIENCE = 60


def window_of(display, title):
    done = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=display.env(), capture_output=True,
                          text=True)
    found = done.stdout.split()
    return found[0] if found else None


def managed_and_shown(display, window):
    """Whether openbox lists `window` among its clients and the window is on the screen."""
    listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=display.env(), capture_output=True, text=True)
    ids = {int(word.strip(","), 16) for word in listed.stdout.split() if word.strip(",").startswith("0x")}
    info = subprocess.run(["xwininfo", "-id", window], env=display.env(), capture_output=True, text=True)
    return int(window) in ids and "IsViewable" in info.stdout


def map_window(display):
    """A small window asked to be mapped on `display`: its process, once the window is made."""
    proc = subprocess.Popen(["xmessage", "-title", TITLE, TITLE], env=display.env(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_for(lambda: window_of(display, TITLE) is not None, PATIENCE, "the window to be made")
    return proc


def stop(proc):
    if proc and proc.poll() is None:
        proc.kill()
        proc.wait()


class WindowManagerStart(unittest.TestCase):
    def test_it_returns_only_once_openbox_has_read_its_configuration(self):
        # openbox's configuration is a pipe: openbox waits on it, with its name already on the
        # screen, until the test writes it.
        folder = tempfile.mkdtemp(prefix="vantery-openbox-config-")
        os.makedirs(os.path.join(folder, "openbox"))
        config = os.path.join(folder, "openbox", "rc.xml")
        os.mkfifo(config)
        display = Display()
        display.env = lambda: dict(os.environ, DISPLAY=display.name, XDG_CONFIG_HOME=folder)
        # The harness's looks at openbox: each one's answer, as it is made.
        looks, looked = [], threading.Condition()
        harness_wait = conversation_e2e.wait_for

        def counted_wait(check, *args):
            def look():
                answer = check()
                with looked:
                    looks.append(answer)
                    looked.notify_all()
                return answer
            return harness_wait(look, *args)

        started = {}

        def start():
            try:
                started["wm"] = start_window_manager(display)
            except BaseException as e:  # reported by the test's own thread
                started["error"] = e

        writer, starter, opener, window = {}, None, None, None
        conversation_e2e.wait_for = counted_wait
        try:
            starter = threading.Thread(target=start)
            starter.start()
            opener = threading.Thread(target=lambda: writer.setdefault("pipe", open(config, "w")))
            opener.start()
            wait_for(lambda: "pipe" in writer, PATIENCE, "openbox to read its configuration")
            # Two more looks while openbox reads it: none of them may count it as started.
            with looked:
                seen = len(looks)
                self.assertTrue(looked.wait_for(lambda: len(looks) >= seen + 2 or not starter.is_alive(), PATIENCE),
                                "the harness stopped looking at openbox")
            self.assertTrue(conversation_e2e.wm_running(display), "openbox's name is on the screen")
            self.assertTrue(starter.is_alive() and not any(looks[seen:]),
                            "start_window_manager returned while openbox still read its configuration")
            writer["pipe"].write("<openbox_config/>")
            writer.pop("pipe").close()
            starter.join()
            self.assertNotIn("error", started)
            window = map_window(display)
            wait_for(lambda: managed_and_shown(display, window_of(display, TITLE)), PATIENCE,
                     "openbox to take and show the window mapped once it had started")
        finally:
            conversation_e2e.wait_for = harness_wait
            if opener is not None and opener.is_alive():
                # openbox never opened the pipe: its read end, opened here, ends the opener's wait.
                end = os.open(config, os.O_RDONLY | os.O_NONBLOCK)
                opener.join()
                os.close(end)
            if "pipe" in writer:
                writer.pop("pipe").close()
            if starter is not None:
                starter.join()
            stop(window)
            stop_window_manager(started.get("wm"))
            display.stop()
            shutil.rmtree(folder, ignore_errors=True)

    def test_a_window_mapped_once_it_has_returned_is_shown_when_openbox_is_slow(self):
        for round in range(2):
            with self.subTest(round=round):
                display = Display()
                wm = window = None
                try:
                    wm = start_window_manager(display)
                    # openbox held still the moment it counts as started, as a loaded machine
                    # can hold it, while a window asks to be mapped.
                    os.kill(wm.pid, signal.SIGSTOP)
                    try:
                        window = map_window(display)
                    finally:
                        os.kill(wm.pid, signal.SIGCONT)
                    wait_for(lambda: managed_and_shown(display, window_of(display, TITLE)), PATIENCE,
                             "openbox to take and show the window mapped once it had started")
                finally:
                    stop(window)
                    stop_window_manager(wm)
                    display.stop()


if __name__ == "__main__":
    unittest.main()
