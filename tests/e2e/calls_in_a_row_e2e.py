#!/usr/bin/env python3
"""Drives two real `vantery` processes against the standalone stand-in backend on private X
displays through twenty calls in a row: each time Ada opens their DM and calls Ben, he answers,
both are in the call, and she hangs up. After each call has ended on both screens and at the service,
the resident memory of each app and the stand-in's heap in use (its allocator's own count) are
read. The journey fails when either app or the stand-in holds more than GROWTH_BUDGET more at the
last calls than at the first: a call that ended gives back what it took. Each end is the lowest of its
three readings: a reading may still catch what the app lets go a moment later (Ada's swings by
3 MiB from one call to the next and back). The stand-in's resident memory is printed as a figure:
it also counts the free pages a call's objects spread through its heap. Screenshots go to OUT_DIR.

    calls_in_a_row_e2e.py VANTERY STAND_IN_SERVER DEMO_WORLD OUT_DIR
"""

import json
import os
import sys
import tempfile
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conversation_e2e as chat  # noqa: E402
import process_memory  # noqa: E402
import projects_e2e as projects  # noqa: E402
from calls_e2e import CALL_TRACE, call_and_answer, call_windows, keep_call_failure, press, start_pair  # noqa: E402
from conversation_e2e import App, Backend, readable, stop_all  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402
from work_item_e2e import ADA, PATIENCE  # noqa: E402

CALLS = 20
# MiB more after the last call than after the first. The first call pays once for the call
# engine, its threads and codecs; what each call after it keeps adds up over twenty. A bound for
# the fault, not today's quiet reading: an ended call's codecs left resident read +20 to +28 MiB,
# while twenty calls that keep nothing read up to +3.1 MiB on a loaded machine (within 0.5 quiet).
GROWTH_BUDGET = 8.0


def media_ended(backend):
    """Whether the service holds no live media session."""
    rows = backend.call("/rest/v1/call_media_sessions?select=ended_at") or []
    return all(row["ended_at"] is not None for row in rows)


def stand_in_heap(backend):
    """The stand-in's heap in use, in MiB."""
    request = urllib.request.Request(backend.url + "/stand-in/heap", headers={"apikey": backend.service_key})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())["in_use"] / (1 << 20)


# An ended call's engine gives its freed pages back 2 s after the last connection closed; a
# reading must hold still for longer than that, or it can read the moment before.
STILL_S = 3


def settled_resident(pids, patience=40):
    """Resident MiB of each of `pids` once its readings, four a second, have agreed within 0.25 MiB
    for STILL_S seconds (a call's last buffers are still being let go as its windows close), or its
    last reading after `patience`. All are read together, so their waits overlap."""
    figures = {pid: process_memory.StillFigure(STILL_S, 0.25) for pid in pids}
    for pid in pids:
        figures[pid].add(process_memory.memory(pid)[0])
    settled = set()
    end = time.time() + patience
    while len(settled) < len(pids) and time.time() < end:
        time.sleep(0.25)
        for pid in set(pids) - settled:
            if figures[pid].add(process_memory.memory(pid)[0]):
                settled.add(pid)
    return [figures[pid].last for pid in pids]


def one_call(ada, ben, backend, number, during=None):
    """One call from Ada's press to its end on both screens and at the service; `during(ada, ben,
    since, number)`, when given, runs once both are in it."""
    since = chat.now_ms()
    call_and_answer([ada, ben], ada, ben)
    for app in (ada, ben):
        wait_for(app.running(lambda app=app: "call-joined" in (app.calls.latest("call", since) or {})),
                 PATIENCE, "%s in call %d" % (app.name, number))
    wait_for(readable(ada.display.settled), PATIENCE, "Ada's call %d to settle" % number)
    if during:
        during(ada, ben, since, number)
    press(ada, "call", "call-hang-up", since)
    for app in (ada, ben):
        wait_for(app.running(lambda app=app: not call_windows(app)), PATIENCE,
                 "the call window of %s to close after call %d" % (app.name, number))
    wait_for(lambda: media_ended(backend), PATIENCE, "the service to end call %d's media" % number)


def run(calls=CALLS, budget=GROWTH_BUDGET, prefix="calls_in_a_row", during=None):
    vantery, server_bin, world, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    projects.use_demo_world(world, ADA)
    os.environ["VANTERY_CALL_TRACE"] = CALL_TRACE
    home = tempfile.mkdtemp(prefix="vantery-%s-" % prefix.replace("_", "-"))
    backend = Backend(server_bin, home)
    backend.sign_in(ADA)
    apps = []
    App.prefix = prefix
    started = time.time()
    try:
        ada, ben = start_pair(apps, vantery, backend, out, home)
        pids = {"Ada": process_memory.app_pid(ada), "Ben": process_memory.app_pid(ben)}
        readings = {name: [] for name in pids}
        readings["the stand-in's heap"], stand_in_resident = [], []
        for number in range(1, calls + 1):
            one_call(ada, ben, backend, number, during)
            names = list(pids)
            *apps_mib, stand_in_mib = settled_resident([pids[name] for name in names] + [backend.proc.pid])
            for name, mib in zip(names, apps_mib):
                readings[name].append(mib)
            stand_in_resident.append(stand_in_mib)
            readings["the stand-in's heap"].append(stand_in_heap(backend))
            print("after call %d: %s, the stand-in resident %.1f MiB (load %s)" % (number, ", ".join(
                "%s %.1f MiB" % (name, mib[-1]) for name, mib in readings.items()), stand_in_resident[-1],
                open("/proc/loadavg").read().split()[0]), flush=True)
        ada.shot("1_after_the_last_call")
        grown = {name: min(mib[-3:]) - min(mib[:3]) for name, mib in readings.items()}
        for name, mib in readings.items():
            print("figure: %s %.1f MiB at calls 1-3, %.1f MiB at calls %d-%d (%+.1f MiB; "
                  "call 1 %.1f, call %d %.1f)" % (name, min(mib[:3]), min(mib[-3:]), calls - 2, calls, grown[name],
                                                  mib[0], calls, mib[-1]))
        print("figure: the stand-in resident %.1f MiB after call 1, %.1f MiB after call %d" % (
            stand_in_resident[0], stand_in_resident[-1], calls))
        print("figure: %d calls in %.0f s" % (calls, time.time() - started))
        over = {name: growth for name, growth in grown.items() if growth > budget}
        assert not over, "from the first calls to call %d these kept more than %.1f MiB: %s" % (
            calls, budget, ", ".join("%s %+.1f MiB" % (name, growth) for name, growth in over.items()))
        print("%s: %d calls, each app's resident memory and the stand-in's heap level within %.1f MiB"
              % (prefix, calls, budget))
        return 0
    except Exception:
        keep_call_failure(apps, out, prefix)
        traceback.print_exc()
        return 1
    finally:
        stop_all(apps, backend, home)


if __name__ == "__main__":
    sys.exit(run())
