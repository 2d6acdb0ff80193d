#!/usr/bin/env python3
"""Every control of the app that leaves its screen when pressed (a header's Back, a step back) is
made through the kit's makeBackButton or makeBack, which marks it as navigating away: no view that
opens or changes hands it the keys, and a line typed next never presses it.

A control is taken for a Back when its making names it so: it is labelled or tipped with a text
of the table whose key says Back (commonBack, messagesPinBackToDetails, workImportBack...), drawn
with the Back glyph, given an object name ending in "back", or its click is connected to a call
of a back or pop. Each such statement must be about a widget made a Back within the same function
(the statement itself, or one of its neighbours, calls makeBackButton or makeBack on it).
Nothing else marks a control navigating away (markNavigatesAway has no other caller), so the kit
is the one way. A control that hides a part of its screen (Hide list, a pane's resize handle) is
no Back and has a marking of its own, markHidesAPart; a Back marked so instead of made through the
kit still fails as one made by hand, since what makes it a Back is its making, not its marking. A place that draws the glyph or says the word on no control is named in NOT_A_BACK
with its reason; an entry that no longer matches fails, so the list stays true.
"""
import argparse
import os
import re
import sys
import tempfile

# file -> (what the line holds, why it is no Back button)
NOT_A_BACK = {
    "vantery/core/widgets/kit_icons.cpp": ("KitGlyph::back", "draws the glyph itself"),
    "vantery/features/pages/presentation/page_dialogs.cpp": ("KitGlyph::back", "a painted row's mark for "
                                                             "moving a page to the top, no control"),
    "vantery/features/channels/presentation/conversation_details.cpp": ("KitGlyph::back", "Leave channel's "
                                                                        "mark: its press asks first"),
    "vantery/features/settings/domain/shortcuts.cpp": ("settingsShortcutsWorkBack", "a shortcut's "
                                                       "description in the list of keys, no control"),
}
KIT = ("vantery/core/widgets/back_button.cpp", "vantery/core/widgets/back_button.h")
MARKS = ("vantery/core/widgets/focus_order.cpp", "vantery/core/widgets/focus_order.h")

SHAPES = r"\bKitGlyph::back\b|QStringLiteral\(\s*\"[\w-]*-back\"\s*\)"
# A text of the table that reads "Back" or "Back to ...": a control's label.
TEXT_KEY = re.compile(r'^`(\w+)`(?:\([^)]*\))?:\s*"Back(?: to\b[^"]*)?"', re.M)


def back_texts(root):
    path = os.path.join(root, "vantery", "l10n", "app_en.texts")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return sorted(set(TEXT_KEY.findall(f.read())))


def words(root):
    keys = back_texts(root)
    return re.compile(SHAPES + "".join(r"|\b%s\s*\(" % k for k in keys))
CLICKED = re.compile(r"\bconnect\s*\(\s*([\w>.-]+)\s*,\s*&\w+::clicked\b")
LEAVES = re.compile(r"\b(?:goBack|back|onBack|_onBack|pop|popPage|popScreen)\s*\(")
MADE = r"(?:\b{v}\s*=\s*(?:vantery::)?makeBackButton\s*\(|\bmakeBack\s*\(\s*{v}\b)"
NEAR = 40  # lines either side: one function's making of one control


def sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and not name.endswith(("_test.cpp", "_benchmark.cpp", "_test.h")) \
                    and "/tests/" not in os.path.join(base, name).replace(os.sep, "/"):
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    yield os.path.relpath(path, root).replace(os.sep, "/"), f.read()


def code_only(text):
    """The text with comments blanked (line breaks kept), string literals kept."""
    out = re.sub(r"//[^\n]*", "", text)
    return re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), out, flags=re.S)


def statement_at(text, at):
    start = max(text.rfind(";", 0, at), text.rfind("{", 0, at), text.rfind("}", 0, at)) + 1
    end = text.find(";", at)
    return text[start:end if end >= 0 else len(text)], start


def subject(statement):
    """The widget a statement is about: what it assigns, calls a member of, or connects."""
    s = statement.strip()
    for pattern in (r"^(?:auto\s*\*\s*|[\w:<>]+\s*\*\s*)?([\w.>-]+?)\s*=(?!=)", r"^([\w.>-]+?)\s*->",
                    r"^\w+\s*\(\s*([\w.>-]+?)\s*,", r"^connect\s*\(\s*([\w.>-]+?)\s*,"):
        m = re.match(pattern, s, re.S)
        if m:
            return m.group(1).rstrip("-")
    return None


def made_back(text, line_no, var):
    if re.match(r"^_\w+$", var):  # a member: made once, anywhere in its class's file
        return re.search(MADE.format(v=re.escape(var)), text) is not None
    lines = text.split("\n")
    near = "\n".join(lines[max(0, line_no - NEAR):line_no + NEAR])
    return re.search(MADE.format(v=re.escape(var)), near) is not None


def kit_spans(text):
    """The argument lists of the calls of the kit (the app bar's setBackButton makes its Back there)."""
    spans = []
    for m in re.finditer(r"\b(?:makeBack(?:Button)?|setBackButton)\s*\(", text):
        depth, i = 0, m.end() - 1
        while i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            if depth == 0:
                break
            i += 1
        spans.append((m.start(), i))
    return spans


def check(root, exempt=None):
    exempt = NOT_A_BACK if exempt is None else exempt
    problems, found = [], 0
    matched = set()
    pattern = words(root)
    for path, raw in sources(root):
        if path in KIT:
            continue
        text = code_only(raw)
        if "markNavigatesAway" in text and path not in MARKS:
            for m in re.finditer(r"\bmarkNavigatesAway\s*\(", text):
                problems.append(f"{path}:{text.count(chr(10), 0, m.start()) + 1}: marks a control by hand: make it "
                                "with makeBackButton or makeBack")
        hits = [m.start() for m in pattern.finditer(text)]
        for m in CLICKED.finditer(text):
            # the handler: up to the connect's closing parenthesis
            depth, i = 0, m.start()
            while i < len(text):
                depth += {"(": 1, ")": -1}.get(text[i], 0)
                i += 1
                if depth == 0 and text[i - 1] == ")":
                    break
            if LEAVES.search(text[m.end():i]):
                hits.append(m.start())
        seen = set()
        spans = kit_spans(text)
        for at in sorted(hits):
            if any(a <= at <= b for a, b in spans):
                found += 1
                continue
            statement, start = statement_at(text, at)
            if start in seen:
                continue
            seen.add(start)
            line_no = text.count("\n", 0, at) + 1
            why = exempt.get(path)
            if why and why[0] in statement:
                matched.add(path)
                continue
            var = subject(statement)
            if var and made_back(text, line_no, var):
                found += 1
                continue
            problems.append(f"{path}:{line_no}: a Back not made through the kit ({' '.join(statement.split())[:90]}): "
                            "make it with makeBackButton or makeBack, or name the place in NOT_A_BACK with why")
    for path in sorted(set(exempt) - matched):
        problems.append(f"NOT_A_BACK names {path}, which no longer holds {exempt[path][0]}: take it out")
    return problems, found


def self_test():
    files = {
        # made through the kit: passes
        "vantery/a/kit.cpp": 'void f() {\n  auto *back = makeBackButton(bar, QStringLiteral("a-back"), l.commonBack());\n'
                             '  connect(back, &QToolButton::clicked, this, [go] { go->back(); });\n}\n',
        # a text button made a Back a line later: passes
        "vantery/a/step.cpp": 'void g() {\n  _back = textButton(l.commonBack(), this, QStringLiteral("step-back"));\n'
                              '  makeBack(_back);\n}\n',
        # a Back by hand: its label, its object name and its click each fail
        "vantery/a/hand.cpp": 'void h() {\n  auto *back = new QToolButton(bar);\n'
                              '  back->setAccessibleName(l.commonBack());\n'
                              '  // back->setToolTip(l.commonBack()); in a comment is nothing\n}\n',
        "vantery/a/named.cpp": 'void i() {\n  auto *b = new QToolButton(bar);\n  b->setObjectName(QStringLiteral("pane-back"));\n}\n',
        "vantery/a/pops.cpp": 'void j() {\n  auto *b = new QToolButton(bar);\n'
                              '  connect(b, &QToolButton::clicked, this, [this] { _stack->pop(); });\n'
                              '  connect(b, &QToolButton::clicked, this, [this] { popupUnder(_menu, b); });\n}\n',
        "vantery/a/marks.cpp": 'void k(QWidget *w) { markNavigatesAway(w); }\n',
        # Hide list is marked as hiding a part: no Back, passes; a Back marked so is still by hand
        "vantery/a/fold.cpp": 'void p() {\n  auto *hide = new QToolButton(list);\n  hide->setToolTip(l.homeListHide());\n'
                              '  markHidesAPart(hide);\n}\n',
        "vantery/a/folded_back.cpp": 'void q() {\n  auto *b = new QToolButton(bar);\n  b->setToolTip(l.commonBack());\n'
                                     '  markHidesAPart(b);\n}\n',
        "vantery/a/a_test.cpp": 'void t() { auto *b = new QToolButton; b->setToolTip(l.commonBack()); }\n',
        "vantery/core/widgets/kit_icons.cpp": 'void draw() { paint(KitGlyph::back); }\n',
        "vantery/l10n/app_en.texts": '`commonBack`: "Back"\n`workBacklogMoveTo`: "Move to"\n',
        "vantery/a/list.cpp": 'void m() { auto *b = new QPushButton(l.workBacklogMoveTo()); }\n',
        # the app bar's Back, its key given after a handler with braces of its own
        "vantery/a/bar.cpp": 'void n() { bar->setBackButton([go] { go(); }, false, QStringLiteral("bar-back")); }\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        exempt = {"vantery/core/widgets/kit_icons.cpp": ("KitGlyph::back", "the glyph"),
                  "vantery/a/gone.cpp": ("KitGlyph::back", "a stale entry")}
        problems, found = check(root, exempt)
        where = sorted(p.split(": ")[0] for p in problems)
        assert where == ["NOT_A_BACK names vantery/a/gone.cpp, which no longer holds KitGlyph::back",
                         "vantery/a/folded_back.cpp:3", "vantery/a/hand.cpp:3", "vantery/a/marks.cpp:1",
                         "vantery/a/named.cpp:3",
                         "vantery/a/pops.cpp:3"], problems
        assert found == 5, found
    print("self-test passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return 0
    problems, found = check(args.root)
    for p in problems:
        print(p)
    print(f"{found} places of a Back, each made through the kit")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
