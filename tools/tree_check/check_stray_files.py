#!/usr/bin/env python3
"""No leftover of a merge, a patch, an editor or a shell redirect is part of the tree, at any
depth: a `.orig` beside the file a merge resolved is committed as easily in a feature folder as
at the top.

The files looked at are those git tracks under the root (every folder), or, without git, every
file under it but the build folders, the caches and the installed node modules.

    check_stray_files.py --root SOURCE_ROOT
    check_stray_files.py --self-test
"""

import os
import re
import subprocess
import sys

# What a merge tool, patch, an editor or a redirect leaves: by the file's own name.
STRAY = re.compile(r"""(?x)
    \.(?:orig|rej|bak|swp|swo|porig)$      # merge and patch leftovers, editor swap files
  | ~$                                     # an editor's backup
  | ^\.\#  | ^\#.*\#$                      # an editor's lock and autosave
  | _(?:BACKUP|BASE|LOCAL|REMOTE)_\d+      # a merge tool's four copies
  | \.(?:BACKUP|BASE|LOCAL|REMOTE)\.\d+
  | ^(?:out|output|nohup)\.(?:txt|out)$ | \.out$ | \.log$   # a shell redirect's output
""")
SKIP = {".git", ".cache", "node_modules", "__pycache__"}


def stray(path):
    return STRAY.search(os.path.basename(path)) is not None


def tracked(root):
    """The tracked files under `root`, or None without git."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return [p for p in out.stdout.decode("utf-8", "replace").split("\0") if p]


def walked(root):
    for dirpath, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        for f in sorted(files):
            yield os.path.relpath(os.path.join(dirpath, f), root)


def run(root):
    files = tracked(root)
    if files is None:
        files = list(walked(root))
    found = sorted(p for p in files if stray(p))
    for p in found:
        print("a leftover is part of the tree (remove it): " + p)
    if found:
        return 1
    print("no leftover among %d files" % len(files))
    return 0


CASES = [
    # (path, stray)
    ("vantery/features/threads/application/thread_inbox_controller.cpp.orig", True),
    ("thread_inbox_controller.cpp.orig", True),
    ("vantery/core/outbox/outbox_queue.cpp.rej", True),
    ("docs/ARCHITECTURE.md~", True),
    ("vantery/app/.main_window.cpp.swp", True),
    ("vantery/app/.#main_window.cpp", True),
    ("vantery/app/#main_window.cpp#", True),
    ("vantery/app/main_window_BACKUP_12345.cpp", True),
    ("vantery/app/main_window.cpp.LOCAL.4242", True),
    ("tests/e2e/out.txt", True),
    ("scripts/run.log", True),
    ("vantery/features/threads/application/thread_inbox_controller.cpp", False),
    ("vantery/core/local_db/sqlite/package-lock.json", False),
    ("tests/e2e/termination_e2e.py", False),
    ("vantery/core/logging/log_safe.cpp", False),
    ("docs/origin.md", False),
    ("vantery/core/backup/backup_store.cpp", False),
]


def self_test():
    failed = ["%s: %s, %s expected" % (p, stray(p), want) for p, want in CASES if stray(p) != want]
    # A nested leftover is found by the walk too, not only one at the top.
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        deep = os.path.join(root, "vantery", "features", "threads")
        os.makedirs(deep)
        for name in ("a.cpp", "a.cpp.orig"):
            open(os.path.join(deep, name), "w").close()
        os.makedirs(os.path.join(root, "build", "x"))
        open(os.path.join(root, "build", "x", "ninja.log"), "w").close()
        found = [p for p in walked(root) if stray(p)]
        if found != [os.path.join("vantery", "features", "threads", "a.cpp.orig")]:
            failed.append("the walk found %r" % found)
    for f in failed:
        print("self-test: " + f)
    if failed:
        return 1
    print("self-test: %d names and a nested leftover judged as expected" % len(CASES))
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) == 3 and sys.argv[1] == "--root":
        sys.exit(run(sys.argv[2]))
    print(__doc__)
    sys.exit(2)
