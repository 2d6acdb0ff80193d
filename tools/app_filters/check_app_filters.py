#!/usr/bin/env python3
"""Checks that every event filter the app puts on the whole application leaves the toolkit's own
dialogs (file, colour, font) alone: its eventFilter asks inToolkitDialog
(vantery/core/widgets/toolkit_dialogs.h) before it changes a widget, or it is listed in READS_ONLY
with why it changes nothing of theirs. Such a filter sees every widget of every window, and one
that moved a widget into a file dialog's splitter had it deleted twice with the dialog. An entry
that no longer matches a filter fails, so the list stays true.

    check_app_filters.py --root SOURCE_ROOT
    check_app_filters.py --self-test
"""
import argparse
import os
import re
import sys
import tempfile

# class -> why it changes nothing in a dialog of the toolkit's
READS_ONLY = {
    "InlineEmbed": "a press elsewhere shields its own player; it changes no other widget",
    "FoldFocusKeeper": "notes input and its own window's focus; it moves the focus only in the app's window",
    "ActivityFilter": "counts input for the activity heartbeat",
    "PageBodyEditor": "a press elsewhere ends its own editing; it changes no other widget",
    "QuitThroughEnding": "turns the quit key into the app's one ending",
    "DesktopIntegration": "follows the app's windows' activation and state",
    "UserPresence": "notes input for presence",
    "DeviceLocales": "reads the system's locale changes",
    "ComboWatch": "follows a combo box's list for a reader's choice, as the toolkit's own combo does",
    "PlacementCheck": "moves a pop-up back to its control when a window manager misplaced it; the "
                            "toolkit's dialogs are windows it places, never their widgets",
    "ReturnPresser": "skips every dialog",
    "ReturnClicksButtons": "Return on a focused button is the button's own click, as Space is",
    "PopupNamer": "names the app's menus for a reader, and gives an open pop-up with no focus the "
                  "focus the toolkit gives it at its first key; it moves no widget",
    "UnnamedControlsTrace": "with the trace on, reads the shown windows' trees for controls with no "
                            "name; it changes no widget",
    "ShortcutsFirst": "lets the app's listed window shortcuts run; it changes no widget",
    "TypingClaim": "acts only on the app's own typing controls (marked by it)",
    "PlainLabels": "keeps every label plain text, a message box's too, which may show a member's "
                   "words; it sets a label's text format and moves no widget",
    "MirroredTextWatcher": "aligns a label or field as its layout's direction asks; it moves no widget",
    "DialogChrome": "draws the edge of every dialog and dims the window behind, a child of its own "
                    "the dialog deletes; it moves none of the dialog's widgets",
}

INSTALL = re.compile(r"(?:qApp|\bapp|QCoreApplication::instance\(\)|QApplication::instance\(\)|"
                     r"QGuiApplication::instance\(\))\s*->\s*installEventFilter\s*\(\s*([^;]*?)\s*\)\s*;")


def sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and not name.endswith(("_test.cpp", "_benchmark.cpp")):
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    yield os.path.relpath(path, root).replace(os.sep, "/"), f.read()


def without_comments(text):
    return re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)


def block(text, start):
    depth, i = 1, start
    while depth and i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[start:i - 1]


def filter_class(text, at, argument):
    """The class of the filter installed at `at` with `argument`, or None."""
    made = re.match(r"new\s+(\w+)", argument)
    if made:
        return made.group(1)
    if argument == "this":
        before = text[:at]
        # A member defined out of its class starts its line; a call like QCoreApplication::instance() does not.
        defs = list(re.finditer(r"^(?:[A-Za-z_][^\n(]*\s)?(\w+)::~?\w+\s*\(", before, re.M))
        classes = list(re.finditer(r"\b(?:class|struct)\s+(\w+)[^;{]*\{", before))
        last_def = defs[-1] if defs else None
        last_class = classes[-1] if classes else None
        if last_class and (not last_def or last_class.start() > last_def.start()):
            return last_class.group(1)
        return last_def.group(1) if last_def else None
    held = re.match(r"\w+\s*->\s*(\w+)\.get\(\)$", argument)
    if held:
        made = re.search(r"\b" + held.group(1) + r"\s*=\s*std::make_(?:unique|shared)<(\w+)>", text)
        return made.group(1) if made else None
    var = re.escape(argument.split("->")[0].split(".")[0].lstrip("*&"))
    for pattern in (r"\b" + var + r"\s*=\s*new\s+(\w+)", r"\b(\w+)\s*>\s*" + var + r"\b",
                    r"\b(\w+)\s*\*\s*" + var + r"\b"):
        found = re.search(pattern, text)
        if found:
            return found.group(1)
    return None


def event_filter_body(texts, name):
    for path, text in texts.items():
        for m in re.finditer(r"\bbool\s+" + name + r"::eventFilter\s*\([^)]*\)\s*(?:const\s*)?\{", text):
            return block(text, m.end())
        for m in re.finditer(r"\b(?:class|struct)\s+" + name + r"\b[^;{]*\{", text):
            body = block(text, m.end())
            inner = re.search(r"\beventFilter\s*\([^)]*\)\s*(?:const\s*)?override\s*\{", body)
            if inner:
                return block(body, inner.end())
    return None


def check(root):
    texts = {path: without_comments(raw) for path, raw in sources(root)}
    problems, filters, seen = [], [], set()
    for path, text in texts.items():
        for m in INSTALL.finditer(text):
            name = filter_class(text, m.start(), m.group(1).strip())
            if not name:
                problems.append(f"{path}: cannot tell which filter it puts on the application ({m.group(1)})")
                continue
            filters.append((path, name))
            if name in READS_ONLY:
                seen.add(name)
                continue
            body = event_filter_body(texts, name)
            if body is None:
                problems.append(f"{path}: {name} is put on the application, but its eventFilter is not found")
            elif "inToolkitDialog(" not in body:
                problems.append(f"{path}: {name} sees every widget but does not leave the toolkit's dialogs alone: "
                                "ask inToolkitDialog(watched) before changing a widget, or list it in READS_ONLY "
                                "with why it changes nothing of theirs")
    for name in sorted(set(READS_ONLY) - seen):
        problems.append(f"READS_ONLY names {name}, which no filter on the application is any more: take it out")
    return problems, filters


def self_test():
    files = {
        "vantery/a/ring.cpp": "class Ring final : public QObject {\n bool eventFilter(QObject *w, QEvent *e) override {\n"
                              "  if (inToolkitDialog(w)) return false;\n  move(w); return false;\n }\n};\n"
                              "void install() { auto *made = new Ring; qApp->installEventFilter(made); }\n",
        "vantery/b/bad.cpp": "class Mover : public QObject {\n protected:\n bool eventFilter(QObject *w, QEvent *) override "
                             "{ reparent(w); return false; }\n};\n"
                             "void go() { qApp->installEventFilter(new Mover(qApp)); }\n",
        "vantery/c/self.cpp": "Watcher::Watcher() : Base(x()) {\n  if (auto *app = QCoreApplication::instance()) {\n"
                              "    app->installEventFilter(this);\n  }\n}\n"
                              "bool Watcher::eventFilter(QObject *w, QEvent *) {\n  // inToolkitDialog( in a comment\n"
                              "  restyle(w); return false;\n}\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        problems, filters = check(root)
        assert sorted(n for _, n in filters) == ["Mover", "Ring", "Watcher"], filters
        flagged = sorted(p.split(": ")[1].split(" ")[0] for p in problems if "does not leave" in p)
        assert flagged == ["Mover", "Watcher"], problems
        assert sum("READS_ONLY names" in p for p in problems) == len(READS_ONLY), problems
    print("self-test passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return 0
    problems, filters = check(args.root)
    for path, name in filters:
        print(f"{path}: {name} sees every widget")
    for p in problems:
        print(p)
    print(f"{len(filters)} filters on the application, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
