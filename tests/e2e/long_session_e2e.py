#!/usr/bin/env python3
"""A long session of mixed use: the real `vantery` under Xvfb against the standalone stand-in
with the demo world, Ada at work for MINUTES (30 unless told) in cycles of: #general's chat
with a message sent, its List tab and ENG-12's card, its Docs tab (a page of the web engine),
the settings, search (Ctrl+K, a result opened) and a meeting in #general joined and hung up.

After each cycle the app's resident memory, threads and open descriptors are read from /proc,
with the web engine's renderers beside them, and printed. The journey fails when the mean of
the first five cycles from minute 10 and that of the last five differ by more than 3 % in any
of the three (a cycle's own figure moves by about 1 %). Last, with no page open for a while the
web engine's renderer ends, and the Docs tab opens again after.

    long_session_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR [--minutes=N]
"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import pages_e2e as pages  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import CALL_TRACE, CallKeys, call_windows, control, press, press_into_call  # noqa: E402
from conversation_e2e import App, Backend, readable, shoot_failed, stop_all  # noqa: E402
from process_memory import app_pid, memory  # noqa: E402
from projects_e2e import open_channel, tabs_of  # noqa: E402
from search_e2e import DROPDOWN  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from work_item_e2e import ADA, CHANNELS_RAIL, PATIENCE, address  # noqa: E402

LEVEL_FROM_MINUTES = 10
# Cycles averaged at each end of the levelled stretch.
WINDOW = 5
FLAT = 0.03
# How long the next editor's page made ahead is kept unused.
SPARE_KEPT_S = 120
PAGES_TRACE = "pages-trace.log"


class Session:
    """Ada's app with the traces the steps read."""

    def __init__(self, app):
        self.app = app
        app.keys = projects.Keys(app)
        app.pages = pages.Keys(app, PAGES_TRACE)
        app.calls = CallKeys(app)
        self.cycle = 0

    def general(self):
        app = self.app
        open_channel(app, "general", rail=CHANNELS_RAIL)
        wait_for(lambda: "chat" in tabs_of(app), PATIENCE, "#general's tabs")

    def tab(self, name):
        app = self.app
        wait_for(lambda: name in tabs_of(app), PATIENCE, "the %s tab on #general" % name)
        projects.select_tab(app, name)

    def chat(self):
        self.general()
        self.tab("chat")
        wait_for(lambda: self.app.trace.field("main"), PATIENCE, "#general's composer")
        self.app.send("Cycle %d of the long session" % self.cycle)

    def item(self):
        app = self.app
        shown = chat.now_ms()
        self.tab("list")
        eng12 = lambda: [r for r in rows(app, shown).values() if r[5].startswith("ENG-12 ")]  # noqa: E731
        wait_for(eng12, PATIENCE, "ENG-12 in the list")
        wait_for(readable(app.display.settled), PATIENCE, "the list to settle")
        since = chat.now_ms()
        row = eng12()[0]
        app.click(row[0] + 200, row[1] + row[3] // 2)
        wait_for(lambda: "ENG-12" in ((app.keys.latest("work-item", since) or {}).get("work-item-header") or [""] * 6)[5],
                 PATIENCE, "ENG-12's card")
        wait_for(lambda: "item=ENG-12" in address(app, since)[0], PATIENCE, "ENG-12 in the address")
        closing = chat.now_ms()
        app.xdo("key", "Escape")
        wait_for(lambda: address(app, closing)[0] and "item=" not in address(app, closing)[0], PATIENCE,
                 "the card closed")

    def docs(self):
        app = self.app
        since = chat.now_ms()
        self.tab("docs")
        wait_for(lambda: app.pages.key("page", "page-title", since), PATIENCE, "a page in the Docs tab")

    def settings(self):
        app = self.app
        app.xdo("key", "ctrl+comma")
        wait_for(lambda: app.word_at("calls", (0, 40, 520, 1000)), PATIENCE, "the settings' list")
        wait_for(readable(app.display.settled), PATIENCE, "the settings to settle")

    def search(self):
        app = self.app
        self.general()
        since = chat.now_ms()
        app.xdo("key", "ctrl+k")
        app.type("Welcome")
        wait_for(lambda: app.word_at("welcome", DROPDOWN), PATIENCE, "a message in the search dropdown")
        app.xdo("key", "Down")
        app.xdo("key", "Return")
        wait_for(lambda: highlighted(app, since), PATIENCE, "the search result opened at its message")

    def meeting(self):
        app = self.app
        self.general()
        self.tab("chat")
        since = chat.now_ms()
        press(app, "header", "channel-meeting")
        control(app, "call", "call-prejoin-join", since)
        press_into_call(app, "call-prejoin-join", since, "Join")
        press(app, "call", "call-hang-up", since)
        wait_for(app.running(lambda: not call_windows(app)), PATIENCE, "the call window gone")


def highlighted(app, since):
    """The message a jump marked in #general's timeline, as traced after `since`."""
    lines = [line for line in app.trace.raw() if " inview main " in line and int(line.split(" ", 1)[0]) >= since]
    marked = lines[-1].rsplit(" ", 1)[1] if lines else "-"
    return None if marked == "-" else marked


def rows(app, since):
    found = app.keys.latest("work-list-rows", since) or {}
    return {k: r for k, r in found.items() if k.startswith("work-list-row-")}


def figures(pid, app):
    """Resident MiB, threads and descriptors of the app, and its renderers (count, MiB)."""
    rss, _ = memory(pid)
    with open("/proc/%d/status" % pid) as f:
        threads = int(next(line for line in f if line.startswith("Threads:")).split()[1])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return rss, threads, fds, pages.web_renderers(app)


def level(samples, start_s):
    """Per figure: the mean of the first WINDOW cycles from `start_s` and of the last WINDOW."""
    tail = [s for s in samples if s[0] >= start_s]
    window = min(WINDOW, len(tail) // 2)
    if not window:
        return None
    out = {}
    for i, name in enumerate(("resident MiB", "threads", "descriptors"), start=1):
        first = statistics.mean(s[i] for s in tail[:window])
        last = statistics.mean(s[i] for s in tail[-window:])
        out[name] = (first, last)
    return out


def run():
    vantery, server_bin, world, out = sys.argv[1:5]
    minutes = 30.0
    for arg in sys.argv[5:]:
        if arg.startswith("--minutes="):
            minutes = float(arg.split("=", 1)[1])
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    os.environ["VANTERY_PAGES_TRACE"] = PAGES_TRACE
    home = tempfile.mkdtemp(prefix="vantery-long-")
    backend = Backend(server_bin, home)
    apps = []
    App.prefix = "long_session"
    try:
        ada = App("ada", ADA, vantery, backend.url, out, home)
        apps.append(ada)
        session = Session(ada)
        ada.sign_in()
        wait_for(readable(ada.display.settled), PATIENCE, "the shell to settle")
        pid = app_pid(ada)
        started = time.time()
        samples = []
        steps = (session.chat, session.item, session.docs, session.settings, session.search, session.meeting)
        while time.time() - started < minutes * 60:
            session.cycle += 1
            for step in steps:
                step()
            rss, threads, fds, (renderers, renderer_mib) = figures(pid, ada)
            at = time.time() - started
            samples.append((at, rss, threads, fds))
            print("long session: cycle %d at %.1f min: %.0f MiB resident, %d threads, %d descriptors; "
                  "%d renderers %.0f MiB" % (session.cycle, at / 60, rss, threads, fds, renderers, renderer_mib))
            sys.stdout.flush()
        ada.shot("end")
        # With no page open for a while, the next editor's page made ahead is let go, and the
        # web engine's renderer with it; the Docs tab opens again after.
        session.general()
        session.tab("chat")
        left = time.time()
        wait_for(lambda: pages.web_renderers(ada)[0] == 0, SPARE_KEPT_S + PATIENCE,
                 "the web engine's renderer gone with no page open")
        print("long session: the renderer ended %.0f s after the last page closed" % (time.time() - left))
        session.docs()
        # A shorter run (to try the steps) levels from its first third.
        level_from = min(LEVEL_FROM_MINUTES, minutes / 3)
        levelled = level(samples, level_from * 60)
        assert levelled, "too few cycles after minute %g to compare: %d in all" % (level_from, len(samples))
        missed = []
        for name, (first, last) in levelled.items():
            growth = (last - first) / first
            print("long session: %s from minute %g: %.1f to %.1f (%+.1f %%, goal at most %+.0f %%)" %
                  (name, level_from, first, last, growth * 100, FLAT * 100))
            if growth > FLAT:
                missed.append(name)
        assert not missed, "the session crept from minute %g: %s" % (level_from, ", ".join(missed))
        print("long session e2e: passed, %d cycles" % session.cycle)
        return 0
    except Exception:
        shoot_failed(apps)
        projects.keep_traces(apps, out, "long_session")
        raise
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
