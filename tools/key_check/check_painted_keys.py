#!/usr/bin/env python3
"""Checks that what a reader presses in a painted widget the keyboard presses too.

A file that registers painted parts (registerPaintedParts) with a press, or a list view's rows
(registerListViewRows), paints controls the mouse presses. The same file must take keys for them:
a keyPressEvent, or an event filter that reads Return, Enter or Space. A class whose keys live
elsewhere, or that has none yet, is named in ELSEWHERE with the reason; a name there that no file
registers any more fails, so the list stays true.
"""
import argparse
import os
import re
import sys
import tempfile

# registered class -> where its keys are, or why it has none
ELSEWHERE = {
    "vantery::PinnedGrid": "the table's tab moves its keyboard row and presses it through an event filter on the grid",
    "vantery::BodyTextView": "no keys of its own yet: a message body's links, pressed by pointer and reader",
    "vantery::schedule::ScheduleCalendarView": "no keys yet: its days and events are pressed by pointer and reader",
    "vantery::SearchResultsView": "no keys of its own yet: the search screen's results, pressed by pointer and reader",
    "vantery::work_hub::WorkInboxListView": "no keys yet: its rows are pressed by pointer and reader",
    "vantery::work_transfer::WorkImportLines": "no keys yet: the wizard's lines are pressed by pointer and reader",
    "QTabBar": "the toolkit's own tab bar keys",
}

REGISTERED = re.compile(r'register(?:PaintedParts|ListViewRows)\(\s*"([^"]+)"')
TAKES_KEYS = re.compile(r'keyPressEvent|Key_Return|Key_Enter|Key_Space')
PRESSES = re.compile(r'\.press\s*=|registerListViewRows')


def problems_in(root):
    problems, seen = [], set()
    for base, _, files in os.walk(os.path.join(root, "vantery")):
        for name in files:
            if not name.endswith(".cpp") or name.endswith("_test.cpp"):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            classes = REGISTERED.findall(text)
            if not classes or "painted_parts_accessible.cpp" in path:
                continue
            seen.update(classes)
            if not PRESSES.search(text) or TAKES_KEYS.search(text):
                continue
            for cls in classes:
                if cls not in ELSEWHERE:
                    problems.append("%s: %s is pressed by the mouse and a reader but takes no key: give it "
                                    "Return and Space (and arrows between its parts), or name it in ELSEWHERE with "
                                    "the reason" % (os.path.relpath(path, root), cls))
    for cls in sorted(ELSEWHERE):
        if cls not in seen:
            problems.append("ELSEWHERE names %s, which no file registers now: take it out" % cls)
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "vantery", "x"))
        with open(os.path.join(root, "vantery", "x", "a.cpp"), "w") as f:
            f.write('parts.press = [](QWidget &, int) {};\nregisterPaintedParts("x::Strip", parts);\n')
        with open(os.path.join(root, "vantery", "x", "b.cpp"), "w") as f:
            f.write('parts.press = f;\nregisterPaintedParts("x::Keyed", parts);\nvoid K::keyPressEvent() {}\n')
        found = problems_in(root)
        assert any("x::Strip" in p for p in found), found
        assert not any("x::Keyed" in p for p in found), found
    print("painted keys check: self test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = problems_in(args.root)
    for p in problems:
        print(p)
    print("painted keys check: %d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
