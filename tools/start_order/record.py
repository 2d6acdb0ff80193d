#!/usr/bin/env python3
"""Records the App library's functions a signed-in start runs, for its link to place first and
together (vantery/main/start_functions.txt). Runs the real `vantery` under valgrind's callgrind
against the standalone stand-in, as the memory journey does: Ann signs in and the shell
settles; then every function of libApp.so that ran is written, one mangled name a line. After
them come those that reading a long conversation runs besides (#general paged back and forth,
then another channel opened), so that they too lie together and not all over the library.

    record.py BUILD_DIR [OUT]     (needs valgrind; run from the keyring wrapper:
    scripts/with-test-keyring.sh python3 tools/start_order/record.py build)

Re-record after large changes to what a start runs; a stale list only costs memory."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import conversation_e2e as chat  # noqa: E402
import memory_e2e  # noqa: E402
from conversation_e2e import App, Backend, readable, stop_all  # noqa: E402
from search_e2e import DROPDOWN  # noqa: E402
from sign_in_e2e import wait_for  # noqa: E402

# Under callgrind a start is some 30 times slower.
PATIENCE = 900


def functions_of(profile, library):
    """Names of the functions of `library` that ran, from a callgrind profile (uncompressed names)."""
    names, current = set(), None
    with open(profile, errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                current = line[3:].strip()
            elif line.startswith("fn=") and current and os.path.basename(current) == library:
                name = line[3:].strip()
                if not name.startswith("0x"):  # code without a symbol
                    names.add(name)
    return sorted(names)


def run():
    if not shutil.which("valgrind") or not shutil.which("callgrind_control"):
        sys.exit("record.py needs valgrind (Debian: apt install valgrind)")
    build = os.path.abspath(sys.argv[1])
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "vantery", "main", "start_functions.txt")
    work = tempfile.mkdtemp(prefix="vantery-start-order-")
    profile = os.path.join(work, "callgrind.out")
    wrapper = os.path.join(work, "vantery")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file=%s.%%p --dump-instr=no '
                '--compress-strings=no --demangle=no %s "$@"\n' % (profile, os.path.join(build, "bin", "vantery")))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IEXEC)
    server = os.path.join(build, "tests", "support", "stand_in_backend", "vantery_stand_in_server")
    home = tempfile.mkdtemp(prefix="vantery-start-order-home-")
    chat.seed = memory_e2e.seed
    backend = Backend(server, home)
    App.prefix = "start-order"
    apps = []
    try:
        ann = App("ann", chat.ANN, wrapper, backend.url, work, home)
        apps.append(ann)
        ann.sign_in()
        wait_for(readable(ann.display.settled), PATIENCE, "the shell to settle")
        # What runs once the first screen stands (the first sync's rows, the realtime join).
        time.sleep(20)
        start = dump(work, 1)
        read_conversation(ann)
        reading = dump(work, 2)
    finally:
        stop_all(apps, backend, home)
    # Only the profiles dumped while signed in: what the app runs as it quits is neither.
    names = set(functions_of(start, "libApp.so"))
    more = set(functions_of(reading, "libApp.so")) - names
    with open(out, "w") as f:
        f.write("".join(n + "\n" for n in sorted(names) + sorted(more)))
    shutil.rmtree(work, ignore_errors=True)
    print("%d functions of the start and %d of reading written to %s" % (len(names), len(more), out))


def dump(work, n):
    """The profile of what ran since the last dump (callgrind's `n`th), once it is written."""
    subprocess.run(["callgrind_control", "--dump"], check=True, stdout=subprocess.DEVNULL)

    def written():
        found = [os.path.join(work, f) for f in os.listdir(work) if f.startswith("callgrind.out.") and
                 f.endswith(".%d" % n) and f.count(".") == 3 and os.path.getsize(os.path.join(work, f)) > 0]
        return found[0] if found else None

    wait_for(written, PATIENCE, "the profile")
    return written()


def read_conversation(ann):
    """#general paged back some screens and forth again, then three other channels opened one
    after the other, and what they start (read marks, the store's idle release) let run."""
    ann.open_general()
    ann.click(700, 200)
    for _ in range(6):
        ann.xdo("key", "ctrl+Home")
        time.sleep(5)
    ann.xdo("key", "--repeat", "40", "--delay", "200", "Page_Down")
    for r in range(1, 4):
        ann.xdo("key", "ctrl+k")
        ann.type("roommark%02d" % r)
        wait_for(lambda: ann.word_at("says", DROPDOWN), PATIENCE, "room %d's message in the dropdown" % r)
        ann.xdo("key", "Down")
        ann.xdo("key", "Return")
        wait_for(readable(ann.display.settled), PATIENCE, "room %d to settle" % r)
    time.sleep(20)

if __name__ == "__main__":
    run()
