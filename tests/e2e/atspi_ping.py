#!/usr/bin/env python3
"""Asks the running app for its window's extents over AT-SPI, as a screen reader does, every
200 ms until it gets SIGTERM, then prints one JSON line: {"pings", "slowest_ms", "over_half_s",
"failed", "slow": [[ms since the epoch when asked, ms it took], ...] for the answers over 0.5 s}.
The app answers on its UI thread, so a frozen window shows as a slow answer. A ping that fails or
times out (a connection that no longer answers) is slow too: each call waits up to FAILED_MS
for its answer (the library's own wait, 0.8 s, took a slow answer for none), and one without an
answer counts as taking at least that long, however soon the library gave up.

DBUS_SESSION_BUS_ADDRESS names the app's session bus. Run with an interpreter that has pyatspi.
"""

import json
import signal
import sys
import time

SLOW_S = 0.5
# How long a ping waits for its answer, and what one that got none counts as.
FAILED_MS = 10000


class Pings:
    """The pings' record: `ask` is one ping (it raises when it gets no answer); `find` the window
    it asks, found again after a failure. `clock` is monotonic seconds, `wall` the epoch's."""

    def __init__(self, find, ask, clock=time.monotonic, wall=time.time):
        self.find, self.ask, self.clock, self.wall = find, ask, clock, wall
        self.pings, self.failed, self.slowest_ms, self.slow = 0, 0, 0, []
        self.target, self.seen = None, False

    def once(self):
        began, asked = self.clock(), self.wall()
        try:
            self.target = self.target or self.find()
            if self.target is None:
                # Not shown yet at start; gone once it was shown is a ping without an answer.
                if self.seen:
                    raise LookupError("the window is gone")
                return
            self.seen = True
            self.ask(self.target)
            took_ms = round((self.clock() - began) * 1000)
        except Exception:  # no answer: found again on the next ping (a restart)
            self.target = None
            self.failed += 1
            took_ms = max(FAILED_MS, round((self.clock() - began) * 1000))
        self.pings += 1
        self.slowest_ms = max(self.slowest_ms, took_ms)
        if took_ms > SLOW_S * 1000:
            self.slow.append([round(asked * 1000), took_ms])

    def result(self):
        return {"pings": self.pings, "slowest_ms": self.slowest_ms, "over_half_s": len(self.slow),
                "failed": self.failed, "slow": self.slow}


def window():
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.childCount > 0:
            return app.getChildAtIndex(0)
    return None


def run():
    import pyatspi

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    pyatspi.setTimeout(FAILED_MS, FAILED_MS)
    pings = Pings(window, lambda target: target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    while not stop:
        pings.once()
        time.sleep(0.2)
    print(json.dumps(pings.result()))
    sys.stdout.flush()


if __name__ == "__main__":
    run()
