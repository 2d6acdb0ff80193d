#!/usr/bin/env python3
"""The moved clock of scripts/at-date.sh, as its processes read it: the wall clock moves by the
offset, and so does every file time, however it is read (statx: Qt, coreutils; fstatat: Python;
stat, fstat) or set (utimensat, utime), so a new file is new and a time set reads back as set; and a
sanitizer-built fuzzer, which reads the monotonic clock inside its allocator before main, starts.
    moved_clock_test.py <vantery_moved_clock.so> [fuzzer]"""
import glob
import os
import subprocess
import sys
import tempfile

OFFSET = 30 * 86400

PROBE = r"""
import os, subprocess, sys, time
path = sys.argv[1]
open(path, "w").close()
now = time.time()
print("now", now)
print("new", os.stat(path).st_mtime, os.lstat(path).st_mtime, os.fstat(os.open(path, os.O_RDONLY)).st_mtime,
      subprocess.check_output(["stat", "-c", "%Y", path], text=True).strip())
os.utime(path, (int(now) - 3600, int(now) - 3600))
print("set", os.stat(path).st_mtime, subprocess.check_output(["stat", "-c", "%Y", path], text=True).strip())
subprocess.check_call(["touch", "-d", "@%d" % (int(now) - 7200), path])
print("touched", os.stat(path).st_mtime, subprocess.check_output(["stat", "-c", "%Y", path], text=True).strip())
os.utime(path)
print("now_set", os.stat(path).st_mtime)
"""


def main():
    faketime = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") + glob.glob("/usr/lib/faketime/libfaketime.so.1"))
    if not faketime:
        sys.exit("libfaketime is missing: run scripts/install-deps.sh")
    # The kernel's own time, whether or not this run is moved already (scripts/at-date.sh).
    unmoved = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "FAKETIME")}
    env = dict(unmoved, LD_PRELOAD="%s:%s" % (os.path.abspath(sys.argv[1]), faketime[0]),
               FAKETIME="+%d" % OFFSET, FAKETIME_DISABLE_SHM="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
    with tempfile.TemporaryDirectory() as folder:
        real = float(subprocess.check_output(["date", "+%s.%N"], env=unmoved, text=True))
        out = subprocess.check_output([sys.executable, "-c", PROBE, os.path.join(folder, "f")], env=env, text=True)
    seen = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines()}
    now = seen["now"][0]
    failures = []
    if not OFFSET - 60 < now - real < OFFSET + 60:
        failures.append("the clock is moved by %.0f s, not %d" % (now - real, OFFSET))
    for what, expected, values in (("a new file's time", now, seen["new"]),
                                   ("a time set by utime", int(now) - 3600, seen["set"]),
                                   ("a time set by touch", int(now) - 7200, seen["touched"]),
                                   ("a time set to now", now, seen["now_set"])):
        exact = what.startswith("a time set by")
        for v in values:
            if (v != expected) if exact else abs(v - expected) > 5:
                failures.append("%s reads %.0f s from %.0f" % (what, v - expected, expected))
    if len(sys.argv) > 2:
        try:
            run = subprocess.run([sys.argv[2], "-runs=1"], env=env, capture_output=True, text=True, timeout=60)
            if run.returncode != 0:
                failures.append("the fuzzer exits with %d:\n%s" % (run.returncode, run.stderr[-2000:]))
        except subprocess.TimeoutExpired:
            failures.append("the fuzzer has not started after 60 s")
    if failures:
        sys.exit("\n".join(["moved clock: " + f for f in failures] + [out]))
    print("moved clock: passed")


if __name__ == "__main__":
    main()
