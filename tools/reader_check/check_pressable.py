#!/usr/bin/env python3
"""Walks every widget class of the app that takes a click itself and checks a reader can press it.

A class takes a click when it declares mousePressEvent, mouseReleaseEvent or mouseDoubleClickEvent,
or when its event filter acts on a mouse press, release or double click (of the widget it watches).
Each such class must be one of:
  - a button (it is made from a toolkit button, or from a class of the app made from one), whose
    press the toolkit offers;
  - a painted list or painted parts (registerListViewRows / registerPaintedParts under its
    meta-object name, or made from a class so registered), whose rows and parts are pressed;
  - a widget given a Press of its own (setAccessiblePress on itself; a filter, on what it watches);
  - a widget with its own accessible interface (a factory installed for it, which names it).
A class whose click truly offers a reader nothing (a drag, the backdrop of a sheet) is named in
NO_ACTION below with its reason. An entry that no longer matches a class fails, so the list
stays true.
"""
import argparse
import os
import re
import sys
import tempfile

# class (its meta-object name) -> why its click is no control a reader misses
NO_ACTION = {
    "vantery::KeyHold": "a click only ends a hold of keys typed during a width change; the click itself "
                        "goes on to what it pressed",
    "vantery::projects::DesignerDragHandle": "a drag grip; the designer's Move up and Move down "
                                             "buttons do what a drag does",
    "vantery::remote_control::RemoteControlCapture": "hands the pointer to a peer's screen while "
                                                     "control is on; nothing in it is a control of "
                                                     "this app",
    "vantery::feedback::FeedbackBottomSheet": "its click outside the sheet closes it, as its Close "
                                              "button and Escape do",
    "vantery::gifs::PickerFrame": "its click outside the picker closes it, as Escape does",
    "vantery::work_views::CalendarSheet": "the backdrop of the day's list: its click closes the "
                                          "list, as the list's Close button and Escape do",
    "vantery::work::ItemCard": "takes a click only so that it does not reach the scrim behind it",
    "vantery::Toast": "a click only dismisses the note early; it goes by itself and its action is a "
                      "button of its own",
    "vantery::BarSearch": "a click on its field opens the drop-down, as typing in the field or "
                          "Down does, which a reader's typing reaches",
    "vantery::TopBar": "a click on its empty middle only moves or maximises the window, as the "
                       "window manager's own keys do",
    "vantery::calls::CallScreen": "takes only the mouse's Back button, which the desktop's Back "
                                  "key does too",
    "vantery::gifs::ClickableLabel": "a radio button's text: its click is the radio's, which a "
                                     "reader presses",
    "vantery::composer::PhotoChip": "a click on the picture is its ALT button's, which a reader "
                                    "presses",
    "vantery::planning::PlotView": "a press shows the values under the pointer, as hovering "
                                   "does; it changes nothing",
    # Watchers of presses anywhere, which make no control of what they watch.
    "vantery::ActivityFilter": "notes that the user is active",
    "vantery::DesktopIntegration": "notes that the user is active",
    "vantery::UserPresence": "notes that the user is active",
    "vantery::FoldFocusKeeper": "keeps the keyboard's place while a press moves it",
    "vantery::InputModeWatcher": "tells the pointer's use from the keyboard's, for the focus rings",
    "vantery::TypingClaim": "a click ends the wait for a late composer; it acts on nothing",
    "vantery::PopupNamer": "names a pop-up that a press opened",
    "vantery::InlineEmbed": "a press outside the player puts its shield back up",
    "vantery::PressWatcher": "a press inside an embedded page lowers the shield the page already "
                             "took the press through",
    "vantery::work_hub::InitiativeScreen": "keeps where a press landed, for the menu that follows",
    "vantery::files::PhotoViewer": "a click beside the picture closes it, as its Close button and "
                                   "Escape do",
    "vantery::polls::PollSheet": "a drag of an option's handle; Alt+Up and Alt+Down move an option "
                                 "as the drag does",
    "vantery::work::ItemDescriptionSection": "a click or double click on the text starts editing, "
                                             "as its Edit button does",
}

HANDLER = r"\b(mousePressEvent|mouseReleaseEvent|mouseDoubleClickEvent)\s*\("
TOKENS = re.compile(
    r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
    r"|\bnamespace\b\s*([\w:]*)\s*\{"
    r"|\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?(:[^{;()]*)?\{"
    r"|\benum\s+(?:class|struct)\s+\w+[^{;]*\{"
    r"|[{}]"
    r"|" + HANDLER, re.S)
BUTTONS = {"QAbstractButton", "QPushButton", "QToolButton", "QCheckBox", "QRadioButton", "QCommandLinkButton"}
REGISTERED = re.compile(r'\bregister(PaintedParts|ListViewRows)\s*\(\s*"([\w:]+)"')


def sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and not name.endswith(("_test.cpp", "_benchmark.cpp")):
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    yield os.path.relpath(path, root).replace(os.sep, "/"), f.read()


def base_names(bases):
    names = []
    for part in (bases or "").lstrip(":").split(","):
        words = part.replace("public", " ").replace("protected", " ").replace("private", " ").split()
        if words:
            names.append(words[-1].split("<")[0].split("::")[-1])
    return names


def scan(root):
    """Every class (meta name -> file, bases, takes a click), and the source text by file."""
    classes, texts = {}, {}
    for path, text in sources(root):
        texts[path] = text
        stack = []
        for m in TOKENS.finditer(text):
            s = m.group(0)
            if s.startswith(("//", "/*", '"', "'")):
                continue
            if s == "{":
                stack.append(("o", None))
            elif s == "}":
                if stack:
                    stack.pop()
            elif s.startswith("namespace"):
                stack.append(("n", m.group(1)))
            elif m.group(2):
                name = "::".join([x[1] for x in stack if x[0] in "nc" and x[1]] + [m.group(2)])
                stack.append(("c", name))
                entry = classes.setdefault(name, {"file": path, "bases": [], "clicks": False})
                entry["bases"] = base_names(m.group(3)) or entry["bases"]
            elif s.startswith("enum"):
                stack.append(("o", None))
            elif m.group(4) and stack and stack[-1][0] == "c":
                classes[stack[-1][1]]["clicks"] = True
                classes[stack[-1][1]]["file"] = path
    return classes, texts


def short(name):
    return name.split("::")[-1]


def own_code(name, texts):
    """The class's body and its members' definitions, wherever they are."""
    cls = short(name)
    member = re.compile(r"\b" + cls + r"::~?\w+\s*\([^;{]*\)[^;{]*\{")
    head = re.compile(r"\b(?:class|struct)\s+" + cls + r"\b[^;{]*\{")
    for text in texts.values():
        if cls not in text:
            continue
        for m in list(member.finditer(text)) + list(head.finditer(text)):
            depth, i = 1, m.end()
            while depth and i < len(text):
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            yield text[m.start():i]


def how_pressed(name, classes, texts, registered):
    """Why a reader can press `name`'s click, or None."""
    seen, todo = set(), [name]
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        if short(current) in BUTTONS:
            return "a button"
        if current in registered or short(current) in {short(r) for r in registered}:
            if current in registered:
                return "registered " + registered[current]
        entry = classes.get(current)
        if entry is None:
            matches = [c for c in classes if short(c) == short(current)]
            entry = classes.get(matches[0]) if len(matches) == 1 else None
            if entry is None:
                continue
            current = matches[0]
            if current in registered:
                return "registered " + registered[current]
        todo.extend(entry["bases"])
    for code in own_code(name, texts):
        if re.search(r"\bsetAccessiblePress\s*\(\s*this\b", code):
            return "a Press of its own"
        # a filter that makes the widget it watches take a click gives that widget the press
        if re.search(r"\binstallEventFilter\s*\(\s*this\s*\)", code) and re.search(r"\bsetAccessiblePress\s*\(", code):
            return "a Press of its own"
    made = re.compile(r"\b(\w+)\s*=\s*new\s+(?:[\w:]*::)?" + short(name) + r"\s*[({]")
    cast = re.compile(r"\b(?:qobject|static|dynamic)_cast\s*<\s*(?:[\w:]*::)?" + short(name) + r"\s*\*")
    for text in texts.values():
        if short(name) not in text:
            continue
        for m in made.finditer(text):
            # the widget just made, given its press a few lines on
            if re.search(r"\bsetAccessiblePress\s*\(\s*" + m.group(1) + r"\b", text[m.end():m.end() + 1500]):
                return "a Press of its own"
        if '"' + name + '"' in text and re.search(r"\bregister(PaintedParts|ListViewRows)\s*\(", text):
            return "registered painted parts"
        if "installFactory" in text and (cast.search(text) or '"' + name + '"' in text):
            return "an interface of its own"
    return None


FILTERED_CLICK = re.compile(r"QEvent::MouseButton(?:Press|Release|DblClick)\b")


def filter_clicks(classes, texts):
    """Classes whose event filter acts on a click on another widget (the one it watches)."""
    found = set()
    for path, text in texts.items():
        if "eventFilter" not in text or not FILTERED_CLICK.search(text):
            continue
        names = {m.group(1) for m in re.finditer(r"\b(\w+)::eventFilter\s*\(", text)}
        names |= {short(c) for c, e in classes.items() if e["file"] == path}
        for cls in names:
            full = [c for c in classes if short(c) == cls and classes[c]["file"] == path] or \
                   [c for c in classes if short(c) == cls]
            if len(full) != 1:
                continue
            for code in own_code(full[0], {path: text}):
                if re.search(r"\beventFilter\s*\([^)]*\)[^;{]*\{", code) and FILTERED_CLICK.search(code):
                    found.add(full[0])
    return found


def check(root):
    classes, texts = scan(root)
    for name in filter_clicks(classes, texts):
        classes[name]["clicks"] = True
    registered = {}
    for text in texts.values():
        for m in REGISTERED.finditer(text):
            registered[m.group(2)] = "painted parts" if m.group(1) == "PaintedParts" else "list rows"
    problems, counts = [], {}
    clicking = sorted(c for c, e in classes.items() if e["clicks"])
    for name in clicking:
        how = how_pressed(name, classes, texts, registered)
        if how is None and name in NO_ACTION:
            how = "no action"
        if how is None:
            problems.append(f"{classes[name]['file']}: {name} acts on a click that a reader cannot press: make it "
                            "a button, register its painted parts or rows, give it setAccessiblePress, or name "
                            "it in NO_ACTION with the reason")
        counts[how] = counts.get(how, 0) + 1
    for name in sorted(NO_ACTION):
        if name not in clicking:
            problems.append(f"NO_ACTION names {name}, which takes no click now: take it out")
        elif how_pressed(name, classes, texts, registered):
            problems.append(f"NO_ACTION names {name}, which a reader presses now: take it out")
    for name in sorted(registered):
        if name not in classes and not name.startswith("Q"):
            problems.append(f"{name} is registered for a reader but no class has that name")
    return problems, counts


def self_test():
    files = {
        "vantery/a/button.h": "namespace vantery {\nclass Chip : public QAbstractButton {\n"
                              "  void mouseReleaseEvent(QMouseEvent *) override;\n};\n"
                              "class BigChip : public Chip { void mousePressEvent(QMouseEvent *e) override; };\n}\n",
        "vantery/a/rows.cpp": 'namespace vantery::a {\nclass Rows : public QListView {\n'
                              '  void mousePressEvent(QMouseEvent *) override {}\n};\n'
                              'class MoreRows final : public Rows { void mouseReleaseEvent(QMouseEvent *) override {} };\n'
                              'void f() { registerListViewRows("vantery::a::Rows"); }\n}\n',
        "vantery/a/tile.cpp": "namespace vantery {\nnamespace {\nclass Tile : public QFrame {\npublic:\n"
                              "  Tile() { setAccessiblePress(this, [] {}); }\n"
                              "  void mouseReleaseEvent(QMouseEvent *) override {}\n"
                              "  // void mousePressEvent(QMouseEvent *) in a comment is no click\n};\n"
                              "class Bare : public QWidget {\n  struct Inner { int x; };\n"
                              "  void mousePressEvent(QMouseEvent *) override;\n};\n}\n}\n",
        "vantery/a/own.cpp": "namespace vantery {\nclass Own : public QWidget { void mousePressEvent(QMouseEvent *) override; };\n"
                             "QAccessibleInterface *f(const QString &, QObject *o) { if (qobject_cast<Own *>(o)) return nullptr; }\n"
                             "void g() { QAccessible::installFactory(f); }\n}\n",
        "vantery/a/filter.cpp": "namespace vantery {\nclass Opens : public QObject {\npublic:\n"
                                "  Opens(QWidget *t) { t->installEventFilter(this); setAccessiblePress(t, [] {}); }\n"
                                "  bool eventFilter(QObject *, QEvent *e) override { return e->type() == QEvent::MouseButtonRelease; }\n};\n"
                                "class Watches : public QObject {\n  bool eventFilter(QObject *, QEvent *e) override;\n};\n"
                                "bool Watches::eventFilter(QObject *, QEvent *e) { return e->type() == QEvent::MouseButtonPress; }\n}\n",
        "vantery/a/a_test.cpp": "class InTest : public QWidget { void mousePressEvent(QMouseEvent *) override; };\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        classes, texts = scan(root)
        assert filter_clicks(classes, texts) == {"vantery::Opens", "vantery::Watches"}, filter_clicks(classes, texts)
        clicking = sorted(c for c, e in classes.items() if e["clicks"])
        # the commented handler and the test file's class are not counted; the nested struct
        # does not hide its outer class's handler
        assert clicking == ["vantery::Bare", "vantery::BigChip", "vantery::Chip", "vantery::Own", "vantery::Tile",
                            "vantery::a::MoreRows", "vantery::a::Rows"], clicking
        registered = {"vantery::a::Rows": "list rows"}
        hows = {c: how_pressed(c, classes, texts, registered) for c in clicking}
        assert hows == {"vantery::BigChip": "a button", "vantery::Chip": "a button",
                        "vantery::Own": "an interface of its own", "vantery::Bare": None,
                        "vantery::Tile": "a Press of its own", "vantery::a::MoreRows": "registered list rows",
                        "vantery::a::Rows": "registered list rows"}, hows
        problems, _ = check(root)
        assert len([p for p in problems if "vantery::Bare acts on a click" in p]) == 1, problems
        assert any("NO_ACTION names vantery::Toast" in p for p in problems), "a stale entry was not reported"
        assert any("vantery::Watches acts on a click" in p for p in problems), "a filter's click was not reported"
        assert not any("vantery::Opens acts" in p for p in problems), "a filter's pressable target was reported"
    print("self-test passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return 0
    problems, counts = check(args.root)
    for p in problems:
        print(p)
    print(", ".join(f"{n} {how}" for how, n in sorted(counts.items(), key=lambda kv: str(kv[0]))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
