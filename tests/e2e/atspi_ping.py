#!/usr/bin/env python3
"""Asks the running app for its window's extents over AT-SPI, as a screen reader does, every
200 ms until it gets SIGTERM, then prints one JSON line: {"pings", "slowest_ms", "over_half_s",
"slow": [[ms since the epoch when asked, ms it took], ...] for the answers over 0.5 s}.
The app answers on its UI thread, so a frozen window shows as a slow answer.

DBUS_SESSION_BUS_ADDRESS names the app's session bus. Run with an interpreter that has pyatspi.
"""

import json
import signal
import sys
import time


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
    slowest, pings, slow = 0.0, 0, []
    target = None
    while not stop:
        began, asked = time.monotonic(), time.time()
        try:
            target = target or window()
            if target is not None:
                target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                took = time.monotonic() - began
                pings += 1
                slowest = max(slowest, took)
                if took > 0.5:
                    slow.append([round(asked * 1000), round(took * 1000)])
        except Exception:  # the window went away (a restart): found again on the next ping
            target = None
        time.sleep(0.2)
    print(json.dumps({"pings": pings, "slowest_ms": round(slowest * 1000), "over_half_s": len(slow), "slow": slow}))
    sys.stdout.flush()


if __name__ == "__main__":
    run()
