"""What the real app process holds, read from /proc: the `vantery` process under a journey's
app, its memory, which libraries it has mapped and its descendants."""

import os
import shutil
import subprocess
import time


def descendants(root):
    """The pids under `root` (itself included)."""
    parents = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    mine, grew = {root}, True
    while grew:
        more = {pid for pid, parent in parents.items() if parent in mine and pid not in mine}
        mine |= more
        grew = bool(more)
    return mine


def app_pid(app):
    """The `vantery` process a journey's app started (under its session bus wrapper)."""
    for pid in sorted(descendants(app.proc.pid)):
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == "vantery":
                return pid
        except OSError:
            pass
    raise AssertionError("no vantery process under %s" % app.name)


def mapped(pid, name):
    """How many lines of the process's memory map name `name` (grep -c name /proc/PID/maps)."""
    with open("/proc/%d/maps" % pid) as f:
        return sum(1 for line in f if name in line)


def memory(pid):
    """Resident and proportional memory in MiB."""
    rss = pss = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss / 1024, pss / 1024


class StillFigure:
    """Readings of one figure over time: still once every reading of the last `seconds` (the
    newest one at least that old and all after it) lies within `within` of the others. Read as
    often as a wait likes: a figure that moved at first is still as soon as any `seconds` hold
    still, not at the next whole window."""

    def __init__(self, seconds, within):
        self.seconds, self.within, self.readings = seconds, within, []

    def add(self, value, figure=None):
        """Notes `value` (and what it stands for, `figure`, which `last` gives); whether still."""
        now = time.monotonic()
        self.readings.append((now, value, value if figure is None else figure))
        while len(self.readings) > 1 and self.readings[1][0] <= now - self.seconds:
            self.readings.pop(0)
        values = [r[1] for r in self.readings]
        return now - self.readings[0][0] >= self.seconds and max(values) - min(values) < self.within

    @property
    def last(self):
        return self.readings[-1][2]


def owners(pid, top=8):
    """The largest resident mappings by what they map ("[heap]", "[anon]", a library's name), in MiB."""
    sizes, name = {}, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if not fields[0].endswith(":") and "-" in fields[0]:
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
            elif fields[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(fields[1])
    ranked = sorted(sizes.items(), key=lambda kv: -kv[1])[:top]
    return ", ".join("%s %.1f" % (n, kb / 1024) for n, kb in ranked)


def allocator_heaps(pid):
    """How many heaps glibc's arenas other than the main one hold: anonymous read-write mappings
    that start on a 64 MiB boundary, the size each such heap reserves."""
    boundary = 64 << 20
    count = 0
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            fields = line.split()
            start = int(fields[0].split("-")[0], 16)
            if len(fields) == 5 and fields[1].startswith("rw") and start % boundary == 0:
                count += 1
    return count


def main_thread_reading(app, gdb_seconds=60):
    """What the app's main thread is doing, for a run that failed: its state and kernel wait
    from /proc, and its stack when gdb is on the machine. A hung app and a slow one read apart."""
    try:
        pid = app_pid(app)
    except (AssertionError, AttributeError):
        return "no vantery process"
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/wchan" % pid) as f:
            wchan = f.read().strip() or "-"
    except OSError:
        return "the process is gone"
    out = "main thread %s, waiting in %s" % (state, wchan)
    gdb = shutil.which("gdb")
    if gdb:
        try:
            done = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread 1", "-ex", "bt 30"],
                                  capture_output=True, text=True, timeout=gdb_seconds)
            out += "\n" + "\n".join(line for line in done.stdout.splitlines() if line.startswith("#"))
        except (OSError, subprocess.TimeoutExpired):
            out += "\n(gdb gave no stack)"
    return out
