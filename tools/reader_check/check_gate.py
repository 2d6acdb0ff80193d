#!/usr/bin/env python3
"""Checks that everything a screen reader does to the app passes the one reader gate
(vantery/core/widgets/reader_gate.h), and prints the walk of the app's accessible interfaces.

  - The root view puts the gate in front of the toolkit's AT-SPI bridge (installReaderGate), and
    no other code serves the reader's bus (registerVirtualObject, or an object registered under
    /org/a11y), which would answer a reader beside the gate.
  - Every accessible class of the app (made from QAccessibleInterface, QAccessibleWidget,
    QAccessibleObject or one of the QAccessible...Interface kinds) that overrides a member through
    which a reader changes something (an action, text set, inserted, replaced or deleted, a value,
    a selection, the caret) asks the gate in it (readerMayAct or readerMayActOn), or does nothing
    there (an empty body), or only hands the call to the toolkit's own class, which the bridge's
    gate covers. A class listed in ALLOWED says why instead; an entry that no longer matches fails.
  - A function exempt from the sanitizer build's type check (it touches another library's nodes)
    calls none of Qt's inline interface helpers (textInterface() and the like): compiled in Qt's
    header, they keep the check the exemption meant to lift; it calls interface_cast itself.

    check_gate.py --root SOURCE_ROOT
    check_gate.py --self-test
"""
import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pressable import sources  # noqa: E402  (the same app sources, read the same way)

# (class, member) -> why it changes nothing a reader must not reach
ALLOWED = {}

CHANGING = ("doAction", "setText", "insertText", "deleteText", "replaceText", "setCurrentValue", "setSelection",
            "addSelection", "removeSelection", "setCursorPosition", "select", "unselect", "selectAll", "clear",
            "selectRow", "selectColumn", "unselectRow", "unselectColumn", "selectItem", "unselectItem",
            "clearSelection")
ACCESSIBLE_BASE = re.compile(r"\bQAccessible(?:Interface|Widget|Object|Application|\w+Interface)\b")
CLASS = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*([^{;]*)\{")
MEMBER = re.compile(r"\b(?:void|bool)\s+(" + "|".join(CHANGING) + r")\s*\(([^)]*)\)\s*(?:const\s*)?override\s*\{")
GATE = re.compile(r"\breaderMayAct(?:On)?\s*\(")
BASE_CALL = re.compile(r"^\s*(?:return\s+)?QAccessible\w*::\w+\s*\([^;]*\)\s*;\s*$")
INTERFACES = re.compile(r"\bQAccessible(\w+)Interface\b")


def without_comments(text):
    return re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)


def block(text, start):
    """The text from `start` (just after an opening brace) to its closing brace."""
    depth, i = 1, start
    while depth and i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[start:i - 1]


def accessible_classes(path, text):
    """(class, interfaces it implements, its body) for each accessible class in the text."""
    for m in CLASS.finditer(text):
        bases = m.group(2)
        if not ACCESSIBLE_BASE.search(bases):
            continue
        kinds = sorted(set(INTERFACES.findall(bases)) | ({"Action"} if "QAccessibleWidget" in bases else set()))
        yield m.group(1), kinds, block(text, m.end())


def ungated(body):
    """The changing members of a class body that neither ask the gate, do nothing, hand the call
    to the toolkit's class, nor hand it to one of the class's members that asks the gate."""
    members = [(m.group(1), block(body, m.end())) for m in MEMBER.finditer(body)]
    gated = {name for name, inner in members if GATE.search(inner)}
    found = []
    for name, inner in members:
        if not inner.strip() or GATE.search(inner) or BASE_CALL.match(inner):
            continue
        handed = re.match(r"^\s*(?:return\s+)?(\w+)\s*\([^;]*\)\s*;\s*$", inner)
        if handed and handed.group(1) in gated:
            continue
        found.append(name)
    return found


EXEMPT = re.compile(r'__attribute__\(\(no_sanitize\("vptr"\)\)\)')
INLINE_HELPER = re.compile(r"(?:->|\.)\s*((?:text|editableText|value|table|tableCell|action|image|hyperlink|selection)"
                           r"Interface)\s*\(\s*\)")


def checked_inline(text):
    """The inline interface helpers of Qt's called in functions exempt from the type check."""
    found = []
    for m in EXEMPT.finditer(text):
        opening = text.find("{", m.end())
        if opening < 0:
            continue
        # A declaration without a body (ended by ';' first) is no function here.
        if ";" in text[m.end():opening] and "(" not in text[m.end():opening]:
            continue
        found += [h.group(1) for h in INLINE_HELPER.finditer(block(text, opening + 1))]
    return found


def check(root):
    problems, walk, seen = [], [], set()
    installs, servers = [], []
    for path, raw in sources(root):
        text = without_comments(raw)
        if re.search(r"\binstallReaderGate\s*\(\s*\)\s*;", text) and path != "vantery/core/widgets/reader_gate.cpp":
            installs.append(path)
        if path != "vantery/core/widgets/reader_gate.cpp" and (
                re.search(r"\bregisterVirtualObject\s*\(", text) or re.search(r'registerObject\s*\(\s*[^,]*"/org/a11y', text)):
            servers.append(path)
        for helper in sorted(set(checked_inline(text))):
            problems.append(f"{path}: {helper}() in a function exempt from the type check keeps the check (it is "
                            "inline in Qt's header): call the node's interface_cast in the exempt function")
        for name, kinds, body in accessible_classes(path, text):
            members = sorted(set(m.group(1) for m in MEMBER.finditer(body)))
            walk.append((path, name, kinds, members))
            for member in ungated(body):
                if (name, member) in ALLOWED:
                    seen.add((name, member))
                    continue
                problems.append(f"{path}: {name}::{member} changes what a reader acts on without the reader gate: "
                                "ask readerMayActOn(this) (or readerMayAct on its widget) first, or list it in ALLOWED "
                                "with the reason")
    if "vantery/app/root_view.cpp" not in installs:
        problems.append("vantery/app/root_view.cpp does not put the reader gate in front of the bridge "
                        "(installReaderGate())")
    for path in servers:
        problems.append(f"{path}: serves the reader's bus beside the reader gate")
    for key in sorted(set(ALLOWED) - seen):
        problems.append(f"ALLOWED names {key[0]}::{key[1]}, which no longer changes anything ungated: take it out")
    return problems, walk


def self_test():
    files = {
        "vantery/app/root_view.cpp": "void f() { installReaderGate(); }\n",
        "vantery/a/parts.cpp": "namespace {\nclass Part final : public QAccessibleInterface, public QAccessibleActionInterface {\n"
                               "  void doAction(const QString &name) override {\n    if (!readerMayActOn(this)) return;\n    go();\n  }\n"
                               "  void setText(QAccessible::Text, const QString &) override {}\n};\n"
                               "class Row final : public QAccessibleWidget {\n"
                               "  void doAction(const QString &name) override {\n    if (name == x) { open(); return; }\n  }\n"
                               "  void setText(QAccessible::Text t, const QString &s) override { QAccessibleWidget::setText(t, s); }\n};\n"
                               "class Field final : public QAccessibleWidget, public QAccessibleValueInterface {\n"
                               "  void setCurrentValue(const QVariant &v) override {\n    // readerMayAct( in a comment\n    step(v);\n  }\n};\n"
                               "class Text final : public QAccessibleWidget, public QAccessibleEditableTextInterface {\n"
                               "  void deleteText(int a, int b) override { replaceText(a, b, QString()); }\n"
                               "  void insertText(int a, const QString &t) override { moveText(a, t); }\n"
                               "  void replaceText(int a, int b, const QString &t) override {\n    if (!readerMayAct(widget())) return;\n  }\n};\n"
                               "class NotReader : public QObject { void doAction(const QString &) override { go(); } };\n}\n",
        "vantery/b/bus.cpp": "void g(QDBusConnection c) { c.registerVirtualObject(p, o); }\n",
        "vantery/c/nodes.cpp": "__attribute__((no_sanitize(\"vptr\"))) bool offers(QAccessibleInterface *node) {\n"
                               "  return node->tableInterface();\n}\n"
                               "__attribute__((no_sanitize(\"vptr\"))) void *fine(QAccessibleInterface *node) {\n"
                               "  return node->interface_cast(QAccessible::TableInterface);\n}\n"
                               "bool checked(QAccessibleInterface *node) { return node->textInterface(); }\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        problems, walk = check(root)
        names = {w[1]: (w[2], w[3]) for w in walk}
        assert set(names) == {"Part", "Row", "Field", "Text"}, names
        assert names["Field"][0] == ["Action", "Value"], names
        flagged = sorted(p.split(": ")[1].split(" ")[0] for p in problems if "without the reader gate" in p)
        assert flagged == ["Field::setCurrentValue", "Row::doAction", "Text::insertText"], flagged
        assert any("vantery/b/bus.cpp: serves the reader's bus" in p for p in problems), problems
        inline = [p for p in problems if p.startswith("vantery/c/nodes.cpp")]
        assert len(inline) == 1 and "tableInterface()" in inline[0], inline
        os.remove(os.path.join(root, "vantery/app/root_view.cpp"))
        problems, _ = check(root)
        assert any("does not put the reader gate" in p for p in problems), problems
    print("self-test passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return 0
    problems, walk = check(args.root)
    for path, name, kinds, members in walk:
        print(f"{path}: {name} implements {', '.join(kinds) or 'no interface beyond the node'}; "
              f"changes through {', '.join(members) or 'nothing'}")
    for p in problems:
        print(p)
    print(f"{len(walk)} accessible classes walked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
