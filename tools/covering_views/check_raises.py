#!/usr/bin/env python3
"""Every widget a screen raises over its siblings (any feature's presentation code, the shared
widgets and the app's screens) is a covering view made with makeCover (covering_view.h), which
keeps what it covers out of reach of the keys, the mouse and a reader and gives the focus back
when it goes, or is listed below with why it covers nothing that stays live.

A raise is `receiver->raise()`, or a bare `raise()` in a widget's own code (receiver `this`). It is
made a cover when the same file calls makeCover on that receiver (`makeCover(page`,
`makeCover(*page`, `makeCover(this`).

    check_raises.py --root SOURCE_ROOT
    check_raises.py --self-test
"""

import os
import re
import sys


def folders(root):
    """Every feature's presentation folder, the shared widgets and the app's screens."""
    features = os.path.join(root, "vantery", "features")
    found = ["vantery/features/%s/presentation" % f for f in sorted(os.listdir(features))
             if os.path.isdir(os.path.join(features, f, "presentation"))]
    return found + ["vantery/core/widgets", "vantery/app"]


# (file, receiver): why it is no covering view.
ALLOWED = {
    ("workflow_designer_screen.cpp", "_dropLine"): "a drop line over the list it marks, covering no row whole",
    ("call_popout_window.cpp", "_w"): "a top-level window brought to the front",
    ("call_stage.cpp", "_chip"): "a tile's name chip over its own video",
    ("call_stage.cpp", "_pill"): "the stage's label over its own video",
    ("call_stage.cpp", "_waiting"): "the waiting pill over the one tile, which takes no input",
    ("call_stage.cpp", "_order[1]"): "the picture-in-picture inset, over a corner of the other tile",
    ("call_stage.cpp", "tile"): "the strip's tiles, each in its own place",
    ("share_border_frame.cpp", "this"): "a frameless top-level ring around the shared screen, masked to its edge",
    ("in_call_view.cpp", "_startAudio"): "a button in the middle of the stage, covering nothing whole",
    ("remote_control_call_panel.cpp", "this"): "the capture layer is the shared picture's own input (a click there is "
                                                "the other computer's), and the control bars sit on its edge",
    ("remote_control_call_panel.cpp", "_consent"): "a dialog window of its own",
    ("remote_control_call_panel.cpp", "_view.window()"): "a top-level window brought to the front",
    ("bar_search.cpp", "_dropdown"): "the search field's result list below the field",
    ("photo_viewer.cpp", "_uploading"): "the viewer's own upload progress over its picture",
    ("photo_viewer.cpp", "_pendingVideo"): "the viewer's own layer over its picture, which takes no input",
    ("photo_viewer.cpp", "_video"): "the video in place of the picture under it, which takes no input",
    ("photo_viewer.cpp", "_previous"): "the viewer's arrows, each at an edge",
    ("photo_viewer.cpp", "_next"): "the viewer's arrows, each at an edge",
    ("file_intake_widgets.cpp", "_overlay"): "the drop target, shown only while files are dragged over the area",
    ("video_player_frame.cpp", "_panel"): "the player's control bar over the foot of its own picture",
    ("settings_shell.cpp", "_overlay"): "a highlight flash over the row it draws the eye to, letting the mouse through",
    ("list_detail_split.cpp", "_handle"): "the resize handle over the gap between the panes",
    ("schedule_screen.cpp", "_add"): "a floating add button in a corner",
    ("composer.cpp", "_toolbar"): "the format bar floating by the selection",
    ("timeline_view.cpp", "_jump"): "the jump-to-latest button in a corner",
    ("timeline_view.cpp", "_toolbar"): "a message's hover bar by its row",
    ("side_panel_frame.cpp", "_handle"): "the resize handle on the panel's edge",
    ("threads_inbox_screen.cpp", "_newActivity"): "the new-activity pill over the top of the list",
    ("apps_dialogs.cpp", "_cover"): "hides the secrets while the window is not in front, and disables and hides "
                                    "the list under it from a reader itself",
    ("presence_badge.cpp", "_dot"): "the presence dot on the avatar's corner",
    ("page_body_editor.cpp", "_cover"): "a blank over the page until its first frame, letting the mouse through",
    ("form_kit.cpp", "_ring"): "a focus ring, letting the mouse through",
    ("dialog_kit.cpp", "this"): "the dim layer and the dialog's edge only draw and let the mouse through; the "
                                "dialog is a window of its own, modal by Qt and for a reader",
    ("dialog_kit.cpp", "dim"): "the dim layer behind a dialog, as above",
    ("focus_ring.cpp", "this"): "a focus ring, letting the mouse through",
    ("toast.cpp", "_card"): "a toast's card in its corner",
}

RECEIVER = r"(\(\*\w+\)|[\w.]+(?:\(\))?(?:\[\d+\])?)"


def receivers(text):
    """(line, receiver) for each raise in the text, comments dropped."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        line = re.sub(r"//.*", "", line)
        if re.search(r"\bvoid\s+raise\(\)", line):
            continue
        for m in re.finditer(RECEIVER + r"\s*->\s*raise\(\)|(?<![\w.>])raise\(\)", line):
            recv = m.group(1) or "this"
            found.append((number, re.sub(r"^\(\*(\w+)\)$", r"\1", recv)))
    return found


def made_cover(text, receiver):
    return re.search(r"makeCover\(\s*\*?" + re.escape(receiver) + r"\b", text) is not None


def unlisted(name, text):
    """(line, receiver) of each raise neither made a cover nor allowed, and the allowed receivers seen."""
    bad, seen = [], set()
    for number, recv in receivers(text):
        if (name, recv) in ALLOWED:
            seen.add((name, recv))
        elif not made_cover(text, recv):
            bad.append((number, recv))
    return bad, seen


# (file text, the receivers it reports)
SELF_TEST = [
    ("auto *page = new Page(window);\nmakeCover(page, {});\npage->raise();\n", []),
    ("auto *page = new Page(window);\npage->show();\npage->raise();\n", ["page"]),
    ("*page = new Page(w);\nmakeCover(*page, {});\n(*page)->raise();\n", []),
    ("Sheet::Sheet(QWidget *w) : QWidget(w) {\n    makeCover(this, {});\n    raise();\n}\n", []),
    ("Sheet::Sheet(QWidget *w) : QWidget(w) {\n    raise();\n}\n", ["this"]),
    ("if (viewer) raise();\n", ["this"]),
    ("QTimer::singleShot(0, this, [this] { raise(); });\n", ["this"]),
    ("_view.window()->raise();\n", ["_view.window()"]),
    ("_order[1]->raise();\n", ["_order[1]"]),
    ("// page->raise();\nvoid raise() {}\n", []),
    ("makeCover(pageTwo, {});\npage->raise();\n", ["page"]),
]


def self_test():
    failed = 0
    for text, want in SELF_TEST:
        got = [r for _, r in unlisted("self_test.cpp", text)[0]]
        if got != want:
            failed += 1
            print("self-test: %r reported %r, not %r" % (text, got, want))
    # Listed receivers are let through.
    if unlisted("toast.cpp", "_card->raise();\n")[0]:
        failed += 1
        print("self-test: a listed raise was reported")
    print("self-test: %d of %d cases wrong" % (failed, len(SELF_TEST) + 1))
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 3 or sys.argv[1] != "--root":
        print(__doc__)
        return 2
    root = sys.argv[2]
    bad, seen = [], set()
    for folder in folders(root):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(".cpp") or name.endswith(("_test.cpp", "_benchmark.cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    found, listed = unlisted(name, f.read())
                seen |= listed
                bad += [(os.path.relpath(path, root), line, recv) for line, recv in found]
    for path, line, recv in bad:
        print("%s:%d: %s->raise() draws over its siblings: make it with makeCover (covering_view.h), or list it "
              "in tools/covering_views/check_raises.py with why it covers nothing that stays live" % (path, line, recv))
    stale = sorted(set(ALLOWED) - seen)
    for name, recv in stale:
        print("listed but no longer raised: %s in %s (take it off the list)" % (recv, name))
    print("%d raises neither made a cover nor listed, %d listed ones gone" % (len(bad), len(stale)))
    return 1 if bad or stale else 0


if __name__ == "__main__":
    sys.exit(main())
