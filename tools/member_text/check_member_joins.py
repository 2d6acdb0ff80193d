#!/usr/bin/env python3
"""Every place a screen (any feature's presentation code and the shared widgets) joins a
member's text (a sprint's, release's, initiative's, filter's, field's, channel's, organisation's,
app's or file's name, an item's or page's title, a person's display name) with the app's words or
another member's text goes through the isolating helper (isolatedName, isolated, workIsolated, or
a helper that calls one of them): a right-to-left override in a name can then neither turn the
app's words round nor reach a screen reader.

Joins are l10n calls, arg(), and + between texts. Keys that are never shown (signatures of
what a section was built from, cache keys) are not joins for the eye and are left alone.

    check_member_joins.py SOURCE_ROOT
    check_member_joins.py --self-test
"""

import os
import re
import sys


def folders(root):
    """Every feature's presentation folder and the shared widgets."""
    features = os.path.join(root, "vantery", "features")
    found = ["vantery/features/%s/presentation" % f for f in sorted(os.listdir(features))
             if os.path.isdir(os.path.join(features, f, "presentation"))]
    return found + ["vantery/core/widgets"]

# A member's text: a field of a record read from rows others wrote.
VALUE = r"(?:[A-Za-z_][\w]*(?:\(\))?(?:\.|->))+(?:name|title|displayName)\b(?!\s*\()(?:\.value_or\([^()]*\))?(?:\.trimmed\(\))?"
# agentText and safeLabel clean and cut a text, then isolate it through appLabel; accessibleText,
# for a reader only, drops every bidi control, so nothing is left to turn round.
HELPERS = ("isolatedName(", "isolated(", "workIsolated(", "isolateAppText(", "appLabel(", "agentText(", "safeLabel(",
           "accessibleText(")
L10N_CALL = re.compile(r"(?:\b(?:l|t|l10n|texts)\.|AppLocalizations::of\([^()]*\)\.|\bl10n\(\)\.|\b_?l10n->)[a-z]\w*\(")
ARG_CALL = re.compile(r"\.arg\(")
PLUS = re.compile(r"(?:\+\s*(?:\*\s*)?" + VALUE + r")|(?:\+\s*\([^;()?]*\?\s*" + VALUE + r")|(?:" + VALUE + r"\s*\+(?!\+))")
# Keys the screens compare, never show.
NOT_SHOWN = re.compile(r"signature|\b_?shape\b|Inputs\b|_keep\.keep|Key::of|providerKey|QChar\(0x1f\)|setData\(|objectName|"
                       r"setObjectName")
# Values the walk leaves as they are (file, value): why, beside each.
LEFT_AS_IS = {
    ("channel_members_section.cpp", "data.title"): "a member row's title is built with isolatedName",
    ("members_view.cpp", "m.displayName"): "signatureOf's key, compared with the last one, never shown",
    ("page_linked_items.cpp", "look.title"): "linkedItemLook isolates a member's title where it reads it",
    ("wiki_page_view.cpp", "again->edit.title.trimmed()"): "one's own draft put on the clipboard as typed",
    ("meeting_views.cpp", "_text.title"): "the card's own lines; meetingCardText isolates the starter's name",
    ("agent_plan_card_view.cpp", "field.name"): "the field's key that valueText looks up, never shown",
    ("message_body_layout.cpp", "member->displayName"): "insert() makes every bidi control a word joiner",
    ("message_body_layout.cpp", "entry->name"): "insert() makes every bidi control a word joiner",
    ("body_text_view.cpp", "member->displayName"): "a reader's text: speakable() drops every format control",
    ("dialog_kit.cpp", "option.title"): "a radio's title: its callers pass the app's words or a text isolated already",
}
# A value compared, not shown.
COMPARED = re.compile(r"^\s*(?:==|!=|<|>)|\.(?:startsWith|compare|contains)\(")


def wrapped(line, start):
    """Whether the value at `start` is inside one of the helpers' parentheses."""
    depth = 0
    i = start - 1
    while i >= 0:
        c = line[i]
        if c == ")":
            depth += 1
        elif c == "(":
            if depth == 0:
                if any(line[:i + 1].endswith(h) for h in HELPERS):
                    return True
            else:
                depth -= 1
        i -= 1
    return False


def inside_call(line, start, call):
    """Whether `start` lies in the argument list of a match of `call` on the line."""
    for m in call.finditer(line):
        if m.end() > start:
            continue
        depth = 1
        for j in range(m.end(), len(line)):
            if line[j] == "(":
                depth += 1
            elif line[j] == ")":
                depth -= 1
                if depth == 0:
                    break
            if j >= start and depth >= 1:
                return True
    return False


def statements(text):
    """The file's statements, each with the line it starts on: a join may span lines."""
    start, line, buf = 1, 1, []
    for c in text:
        buf.append(c)
        if c == "\n":
            line += 1
        # A brace after ")" or "else" opens a body; one after a name is a braced list.
        body = c == "{" and re.search(r"(?:\)|\belse|\bdo|\btry)\s*\{$", "".join(buf[-12:]))
        if c in ";}" or body:
            yield start, re.sub(r"\s+", " ", "".join(buf))
            buf, start = [], line
    if buf:
        yield start, re.sub(r"\s+", " ", "".join(buf))


def unjoined(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    found = []
    for number, stmt in statements(text):
        if NOT_SHOWN.search(stmt):
            continue
        for m in re.finditer(VALUE, stmt):
            if (os.path.basename(path), m.group(0)) in LEFT_AS_IS:
                continue
            if wrapped(stmt, m.start()) or COMPARED.search(stmt[m.end():m.end() + 12]) or \
                    re.search(r"(?:==|!=)\s*\*?$", stmt[:m.start()]):
                continue
            joined = (inside_call(stmt, m.start(), L10N_CALL) or inside_call(stmt, m.start(), ARG_CALL) or
                      any(p.start() <= m.start() < p.end() or p.start() < m.end() <= p.end() for p in PLUS.finditer(stmt)))
            if joined:
                found.append((number, m.group(0), stmt.strip()[:160]))
    return found


# (statement, whether it is a join the helper must take)
SELF_TEST = [
    ('caption << l.workBoardSprintEnds(active->name, date);', True),
    ('caption << l.workBoardSprintEnds(isolatedName(active->name), date);', False),
    ('QString text = key + QStringLiteral("  ") + item->title;', True),
    ('QString text = key + QStringLiteral("  ") + isolatedName(item->title);', False),
    ('title = AppLocalizations::of(parent).planningBurndownTitle(sprint.name);', True),
    ('said += QStringLiteral(", ") + member->displayName;', True),
    ('heading += QStringLiteral(" #") + *c->conversation.name;', True),
    ('label->setText(sprint.name);', False),
    ('options.append({r.id, r.name});', False),
    ('QStringList signature{sprint->id + sprint->name};', False),
    ('const QString line = QStringLiteral("%1").arg(filter.name);', True),
    ('row->setText(workIsolated(page.title) + QStringLiteral(" ") + l.pagesNew());', False),
    ('if (m != end) said += QStringLiteral(", ") + m->displayName;', True),
    ('if (a.name == b.name + QStringLiteral("x")) return;', False),
    ('dialog->setWindowTitle(formats.l10n().conversationsChannelName(c.name));', True),
    ('const QString done = l10n().appsResumed(_shown->name);', True),
    ('auto *name = titleText(a.name, row, 15);', False),
    ('return l.workField() + QStringLiteral(": ") + (m != end ? m->displayName : l.none());', True),
    ('toaster->show(l.appsCreated(safeLabel(created->app.name)));', False),
    ('const QString shape = QStringLiteral("%1|%2").arg(app ? app->name : QString()).arg(mine);', False),
]


def self_test():
    import tempfile
    failed = 0
    for stmt, join in SELF_TEST:
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
            f.write("void f() {\n    %s\n}\n" % stmt)
        got = bool(unjoined(f.name))
        os.unlink(f.name)
        if got != join:
            failed += 1
            print("self-test: %r read as %s" % (stmt, "a join" if got else "no join"))
    print("self-test: %d of %d cases wrong" % (failed, len(SELF_TEST)))
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1]
    bad = []
    for folder in folders(root):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith(".cpp") and not name.endswith(("_test.cpp", "_benchmark.cpp")):
                    path = os.path.join(dirpath, name)
                    bad += [(os.path.relpath(path, root),) + f for f in unjoined(path)]
    for path, line, value, stmt in bad:
        print("%s:%d: %s joined without the isolating helper: %s" % (path, line, value, stmt))
    print("%d joins of member text without the isolating helper" % len(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
