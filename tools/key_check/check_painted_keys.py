#!/usr/bin/env python3
"""Checks that what a reader presses in a painted widget the keyboard presses too.

A file that registers painted parts (registerPaintedParts) with a press, or a list view's rows
(registerListViewRows), paints controls the mouse presses. The same file must take keys for them:
a keyPressEvent, or an event filter that reads Return, Enter or Space. A class whose keys live
elsewhere, or that has none yet, is named in ELSEWHERE with the reason; a name there that no file
registers any more fails, so the list stays true.

A view may write its reader's interfaces by hand (a QAccessibleActionInterface whose press calls the
view). Each such file is named in HAND_WRITTEN with the view's file and the press both take: that
file must take keys and call the same press from its key handler, so a key presses what a reader
does. A new hand-written interface not named there fails.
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

# file with hand-written reader interfaces -> (file whose key handler presses, the press both call),
# or None with the reason where its keys are
HAND_WRITTEN = {
    "vantery/features/messages/presentation/timeline/timeline_accessible.cpp":
        ("vantery/features/messages/presentation/timeline/timeline_view.cpp", "pressPart"),
    "vantery/core/widgets/menu_accessible.cpp": (None, "a menu's items, which take the toolkit's menu keys"),
    "vantery/core/widgets/painted_parts_accessible.cpp": (None, "the registry the check above reads"),
}

REGISTERED = re.compile(r'register(?:PaintedParts|ListViewRows)\(\s*"([^"]+)"')
TAKES_KEYS = re.compile(r'keyPressEvent|Key_Return|Key_Enter|Key_Space')
HAND_WRITES = re.compile(r'public\s+QAccessibleActionInterface')


def key_handler(text):
    """The body of the file's keyPressEvent, or an empty text."""
    at = re.search(r'::keyPressEvent\([^)]*\)\s*\{', text)
    if not at:
        return ""
    depth, i = 1, at.end()
    while i < len(text) and depth:
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[at.end():i]


def hand_written_problems(root, texts):
    problems, seen = [], set()
    for rel, text in texts.items():
        if not HAND_WRITES.search(text):
            continue
        seen.add(rel)
        if rel not in HAND_WRITTEN:
            problems.append("%s: writes a reader's press by hand: name it in HAND_WRITTEN with the file whose key "
                            "handler calls the same press, or why its keys are elsewhere" % rel)
            continue
        keys_file, press = HAND_WRITTEN[rel]
        if keys_file is None:
            continue
        if not re.search(r'\b%s\(' % re.escape(press), text):
            problems.append("%s: its reader's press no longer calls %s" % (rel, press))
        handler = key_handler(texts.get(keys_file, ""))
        if not re.search(r'\b%s\(' % re.escape(press), handler) or not re.search(r'Key_Return|Key_Space', handler):
            problems.append("%s: its key handler does not press by Return or Space through %s, the press a reader "
                            "of %s uses" % (keys_file, press, rel))
    for rel in sorted(HAND_WRITTEN):
        if rel not in seen:
            problems.append("HAND_WRITTEN names %s, which writes no reader's press now: take it out" % rel)
    return problems
PRESSES = re.compile(r'\.press\s*=|registerListViewRows')


def problems_in(root):
    problems, seen, texts = [], set(), {}
    for base, _, files in os.walk(os.path.join(root, "vantery")):
        for name in files:
            if not name.endswith(".cpp") or name.endswith("_test.cpp"):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            texts[os.path.relpath(path, root).replace(os.sep, "/")] = text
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
    return problems + hand_written_problems(root, texts)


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
        # Hand-written reader presses: unnamed, and named with keys that press otherwise or alike.
        write = lambda name, text: open(os.path.join(root, "vantery", "x", name), "w").write(text)
        write("c.cpp", "class P : public QAccessibleActionInterface {};\n")
        write("d.cpp", "class P : public QAccessibleActionInterface { void doAction() { v->pressIt(k); } };\n")
        write("e.cpp", "void V::keyPressEvent(QKeyEvent *e) {\n    if (e->key() == Qt::Key_Return) open();\n}\n"
                       "void V::other() { pressIt(k); }\n")
        HAND_WRITTEN["vantery/x/d.cpp"] = ("vantery/x/e.cpp", "pressIt")
        found = problems_in(root)
        assert any("x/c.cpp: writes a reader's press by hand" in p for p in found), found
        assert any("x/e.cpp: its key handler" in p for p in found), found
        write("e.cpp", "void V::keyPressEvent(QKeyEvent *e) {\n    if (e->key() == Qt::Key_Return) { pressIt(k); }\n}\n")
        found = problems_in(root)
        assert not any("x/e.cpp" in p for p in found), found
        del HAND_WRITTEN["vantery/x/d.cpp"]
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
