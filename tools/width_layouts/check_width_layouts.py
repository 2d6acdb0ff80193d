#!/usr/bin/env python3
"""Every view laid out again when the window's width changes (any feature's presentation code, the
shared widgets and the app's screens) runs that change through relayoutForWidth (width_layout.h),
which gives the keys back to the control that held them and logs an open editor the change closed;
and a width layout that tears its parts down and makes an editor among the new ones carries the
open one over with keepAcrossLayouts rather than making it again empty, or is listed below with how
the editor goes on.

A width layout is a widget's resizeEvent that calls a function of its own file that takes parts
down or shows others in their place (deleteLater, delete, a layout's takeAt, setVisible,
setCurrentWidget); a part only hidden when out of view (hide) is placement, not a layout.
It passes through the keeper when that call sits inside `relayoutForWidth(`. An editor is made by
`new WikiPageView`, `new InlineThreadReply`, a thread panel or page, `buildConversationComposer(`, `inlineReply(`, or a
plain text field (`new QLineEdit`, `new QTextEdit`, `new QPlainTextEdit`), in any function of the
file the rebuild reaches.

    check_width_layouts.py --root SOURCE_ROOT
    check_width_layouts.py --self-test
"""

import os
import re
import sys


def folders(root):
    features = os.path.join(root, "vantery", "features")
    found = ["vantery/features/%s/presentation" % f for f in sorted(os.listdir(features))
             if os.path.isdir(os.path.join(features, f, "presentation"))]
    return found + ["vantery/core/widgets", "vantery/app"]


# (file, function the width change runs): how the open editor goes on.
ALLOWED = {
    ("threads_inbox_screen.cpp", "rebuild"): "the reply under a card being typed in goes on on the thread's page, "
                                             "its draft saved first, and comes back under its card when wide again",
    ("workflow_designer_screen.cpp", "refresh"): "a status name is in the workflow's draft at every keystroke and "
                                                 "its field is made again from it; the keys go to the field made in "
                                                 "its place, the nearest of its class",
    ("conversation_view.cpp", "relayoutPanels"): "a thread being typed in moves between panel and page with its "
                                                 "draft saved first; the details go on on their page",
}

TEARS = re.compile(r"deleteLater\(\)|\bdelete\s+[\w*(]|takeAt\(|setVisible\(|setCurrentWidget\(|clearLayout\(")
EDITOR = re.compile(r"new\s+(WikiPageView|InlineThreadReply|ThreadPanel|ThreadScreen|QLineEdit|QTextEdit|QPlainTextEdit)\b|"
                    r"buildConversationComposer\(|\binlineReply\(")
DEFINITION = re.compile(r"^[\w:<>,*&\s]*?\b(\w+)::(~?\w+)\s*\(([^;{}]*)\)\s*(?:const\s*)?(?:override\s*)?"
                        r"(?:noexcept\s*)?(?::[^{;]*)?\{", re.M)


def strip(text):
    """The text without comments and string literals, the same length line for line."""
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def functions(text):
    """(class, name) -> [(body, line)] for every member function defined in the text."""
    found = {}
    for m in DEFINITION.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
            i += 1
        found.setdefault((m.group(1), m.group(2)), []).append((text[m.end():i - 1], text.count("\n", 0, m.start()) + 1))
    return found


FREE = re.compile(r"^(?!\s)(?:static\s+)?[\w:<>,*&\s]*?\b(\w+)\s*\(([^;{}]*)\)\s*\{", re.M)


def carriers(text):
    """The functions of the file, free or members, that carry a part over with keepAcrossLayouts."""
    found = set()
    for m in FREE.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        if "keepAcrossLayouts(" in text[m.end():i - 1]:
            found.add(m.group(1))
    return found


def calls(body, cls, funcs):
    """The functions of class `cls` that `body` calls (its own, without a receiver or through this)."""
    return {k for k in funcs if k[0] == cls and
            re.search(r"(?<![\w.>:])(?:this->)?" + re.escape(k[1]) + r"\s*\(", body)}


def reach(start, funcs):
    """The functions of the file `start` runs, itself included."""
    seen, todo = set(), [start]
    while todo:
        key = todo.pop()
        if key in seen or key not in funcs:
            continue
        seen.add(key)
        for body, _ in funcs[key]:
            todo += list(calls(body, key[0], funcs))
    return seen


def findings(name, text):
    """(line, what) for each width layout outside the keeper, or dropping an open editor; and the
    allowed (file, function) seen."""
    text = strip(text)
    funcs = functions(text)
    carry = carriers(text)
    bad, seen = [], set()
    for (cls, fn), defined in sorted(funcs.items()):
        if fn != "resizeEvent":
            continue
        body, line = defined[0]
        for key in sorted(calls(body, cls, funcs) - {(cls, fn)}):
            called = key[1]
            reached = reach(key, funcs)
            bodies = [b for f in reached for b, _ in funcs[f]]
            if not any(TEARS.search(b) for b in bodies):
                continue
            kept = re.search(r"relayoutForWidth\([^;]*?(?<![\w.>])" + re.escape(called) + r"\s*\(", body, re.S)
            if not kept:
                bad.append((line, "resizeEvent lays %s out again outside relayoutForWidth" % called))
            tears_down = any(re.search(r"deleteLater\(\)|\bdelete\s+[\w*(]|clearLayout\(|takeAt\(", b) for b in bodies)
            if tears_down and any(EDITOR.search(b) for b in bodies):
                if (name, called) in ALLOWED:
                    seen.add((name, called))
                elif not any("keepAcrossLayouts(" in b or any(re.search(r"\b%s\s*\(" % c, b) for c in carry)
                             for b in bodies):
                    bad.append((line, "%s makes its parts again, an editor among them, without keepAcrossLayouts"
                                % called))
    return bad, seen


RESIZE = "void View::resizeEvent(QResizeEvent *e) {\n    QWidget::resizeEvent(e);\n    %s\n}\n"
# (file text, the number of findings)
SELF_TEST = [
    # Geometry only: nothing taken down, no keeper needed.
    (RESIZE % "place();" + "void View::place() {\n    _a->setGeometry(rect());\n}\n", 0),
    # Parts hidden by width outside the keeper.
    (RESIZE % "relayout();" + "void View::relayout() {\n    _side->setVisible(width() > 900);\n}\n", 1),
    (RESIZE % "relayoutForWidth(this, [this] { relayout(); });" +
     "void View::relayout() {\n    _side->setVisible(width() > 900);\n}\n", 0),
    # Through a helper of the file: still seen.
    (RESIZE % "relayout();" + "void View::relayout() {\n    clear();\n}\nvoid View::clear() {\n    _a->deleteLater();\n}\n",
     1),
    # Made again with an editor and nothing carried over: the open edit is closed.
    (RESIZE % "relayoutForWidth(this, [this] { build(); });" +
     "void View::build() {\n    clearLayout(layout());\n    page_ = new WikiPageView(c, id, false, edit_, this);\n}\n",
     1),
    (RESIZE % "build();" +
     "void View::build() {\n    clearLayout(layout());\n    page_ = new WikiPageView(c, id, false, edit_, this);\n}\n",
     2),
    (RESIZE % "relayoutForWidth(this, [this] { build(); });" +
     "void View::build() {\n    auto *kept = keepAcrossLayouts(page_, this);\n    clearLayout(layout());\n"
     "    page_ = kept ? kept : new WikiPageView(c, id, false, edit_, this);\n}\n", 0),
    # Carried over by a helper of the file.
    ("WikiPageView *kept(WikiPageView *own, QWidget *view) {\n    return keepAcrossLayouts(own, view);\n}\n" +
     RESIZE % "relayoutForWidth(this, [this] { build(); });" +
     "void View::build() {\n    auto *k = kept(page_, this);\n    clearLayout(layout());\n"
     "    page_ = k ? k : new WikiPageView(c, id, false, edit_, this);\n}\n", 0),
    # A text field made in a rebuild that takes parts down.
    (RESIZE % "relayoutForWidth(this, [this] { rebuild(); });" +
     "void View::rebuild() {\n    delete _row;\n    _row = new QWidget(this);\n    _name = new QLineEdit(_row);\n}\n", 1),
    # Commented out and in strings: not code.
    (RESIZE % "// relayout();" + "void View::relayout() {\n    _a->hide();\n}\n", 0),
    (RESIZE % "log(\"relayout()\");" + "void View::relayout() {\n    _a->hide();\n}\n", 0),
]


def self_test():
    failed = 0
    for text, want in SELF_TEST:
        got = findings("self_test.cpp", text)[0]
        if len(got) != want:
            failed += 1
            print("self-test: %r reported %r, not %d" % (text, got, want))
    listed = RESIZE % "relayoutForWidth(this, [this] { rebuild(); });" + \
        "void View::rebuild() {\n    _inline->deleteLater();\n    _inline = _nav.inlineReply(a, b, c, d);\n}\n"
    bad, seen = findings("threads_inbox_screen.cpp", listed)
    if bad or seen != {("threads_inbox_screen.cpp", "rebuild")}:
        failed += 1
        print("self-test: a listed width layout was reported: %r" % bad)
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
                    found, listed = findings(name, f.read())
                seen |= listed
                bad += [(os.path.relpath(path, root), line, what) for line, what in found]
    for path, line, what in bad:
        print("%s:%d: %s: run it through relayoutForWidth and carry an open editor with keepAcrossLayouts "
              "(width_layout.h), or list it in tools/width_layouts/check_width_layouts.py with how the editor "
              "goes on" % (path, line, what))
    stale = sorted(set(ALLOWED) - seen)
    for name, func in stale:
        print("listed but no longer a width layout making an editor: %s in %s (take it off the list)" % (func, name))
    print("%d width layouts outside the keeper or closing an editor, %d listed ones gone" % (len(bad), len(stale)))
    return 1 if bad or stale else 0


if __name__ == "__main__":
    sys.exit(main())
