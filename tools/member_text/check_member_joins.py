#!/usr/bin/env python3
"""Every place the app (any folder: domain, application, data and presentation code alike) joins
a member's text (a sprint's, release's, initiative's, filter's, field's, channel's,
organisation's, app's or file's name, an item's or page's title, a person's display name) with
the app's words or another member's text goes through the one helper that makes it safe
(display_text.h: isolatedName, appLabel, isolatedKey, isolateAppText, singleLineText for a line
handed on without isolates, or a helper that calls one of them): a right-to-left override in a
name can then neither turn the app's words round nor reach a screen reader, and a line break in
it cannot start a line that reads as the app's.

Two more rules keep the helper the only one:
- no isolate is made by hand (a literal LEFT-TO-RIGHT, RIGHT-TO-LEFT or FIRST STRONG ISOLATE)
  outside display_text.cpp: a hand-made one keeps the text's own controls inside;
- no other function takes the helper's names (a local isolated() that wraps without cleaning).

Joins are l10n calls, arg(), + between texts, and << onto a list of texts a row reads or draws
(joined later); a member's text is also one read through a lookup (`members.value(id).displayName`). Keys that are never shown (signatures of
what a section was built from, cache keys) are not joins for the eye and are left alone.

A member's text is drawn on its own only through the helper too: as a model's item
(new QStandardItem), a widget's, action's or combo's text, a tooltip, a label of the kit, an
accessible name, a paint call (drawText, drawStaticText), a delegate's style option text, or a
ShownText made of the app's words. A window's title, which the desktop draws, is windowTitleText's
or the app's own words, whatever variable carries it, and a member's text in it, outside the
app's words, carries the member's or the app's marker (memberWindowTitle, personInNotification,
appInNotification). A plain variable that took a member's text as it came
(`const QString name = sprint.name;`) is that text until its block ends, and MemberText's
written() is never drawn.

    check_member_joins.py SOURCE_ROOT
    check_member_joins.py --self-test
"""

import os
import re
import sys


# The one helper's home: the only file that may make an isolate or define the helper's names.
HELPER_HOME = ("vantery/core/models/chat/display_text.h", "vantery/core/models/chat/display_text.cpp")
SKIPPED_DIRS = {"tests", "fuzz", "build"}


def sources(root):
    """Every source file of the app, tests and benchmarks aside."""
    for dirpath, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            if "_test" in name or name.endswith("_benchmark.cpp") or "test_" in name:
                continue
            yield os.path.join(dirpath, name)

# A member's text: a field of a record read from rows others wrote.
VALUE = r"(?:[A-Za-z_][\w]*(?:\([^()]*\))?(?:\.|->))+(?:name|title|displayName|senderName|conversationName|channelName|authorName|appName|actorName)\b(?!\s*\()(?:\.value_or\([^()]*\))?(?:\.trimmed\(\))?"
# agentText and safeLabel clean and cut a text, then isolate it through appLabel; accessibleText,
# for a reader only, drops every bidi control, so nothing is left to turn round.
# singleLineText and personInNotification are for lines handed to the desktop (a notification's
# summary, a window's title), which carries no isolates. isolated() keeps line breaks: a text of
# several lines, never a name.
HELPERS = ("isolatedName(", "isolatedKey(", "isolateAppText(", "appLabel(", "agentText(", "safeLabel(",
           "accessibleText(", "singleLineText(", "personInNotification(", "plainAgentText(", "spokenEmojiName(", "shownLine(", "memberLine(", "windowTitleText(", "appInNotification(",
           "shownText(", "shownIsolated(", "memberWindowTitle(", "readerName(")
HELPER_NAMES = ("isolated", "isolatedName", "isolatedKey", "isolateAppText", "appLabel", "singleLineText",
                "workIsolated", "isolate", "shownLine", "memberLine")
L10N_CALL = re.compile(r"(?:\b(?:l|t|l10n|texts)\.|AppLocalizations::of\([^()]*\)\.|\bl10n\(\)\.|\b_?l10n->)[a-z]\w*\(")
ARG_CALL = re.compile(r"\.arg\(")
PLUS = re.compile(r"(?:(?:\+|<<)\s*(?:\*\s*)?" + VALUE + r")|(?:\+\s*\([^;()?]*\?\s*" + VALUE + r")|(?:" + VALUE + r"\s*\+(?!\+))")
# Keys the screens compare, never show.
NOT_SHOWN = re.compile(r"signature|\b_?shape\b|Inputs\b|_keep\.keep|\bkeepTyped\(|Key::of|providerKey|QChar\(0x1f\)|setData\(|objectName|"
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
    ("composer_state.cpp", "entry.name"): "the mention's own text put into the draft, not the app's words",
    ("composer_state.cpp", "custom->name"): "an emoji's shortcode put into the draft",
    ("emoji_text.cpp", "known->name"): "an emoji's shortcode written back into the text",
    ("page_providers.cpp", "edit.title"): "one's own page kept on disk as typed",
    ("generated_table.cpp", "schema_->name"): "a table's own name in an error for the log",
    ("local_migration.cpp", "e.name"): "a table's own name in an error for the log",
    ("server_row_mapping.cpp", "table.name"): "a table's own name in an error for the log",
    ("room.cpp", "e.name"): "the media server's error name, for the log",
    ("work_import_runner.cpp", "e.name"): "a field's key matched on import, never shown",
    ("internal_link_cards.cpp", "r.title"): "the card's title, isolated whole where the card draws it",
    ("dialog_kit.cpp", "request.title"): "the kit's title: its callers pass the app's words or a text isolated already",
    ("toast.cpp", "request.options.title"): "the toast's title: its callers pass the app's words or a text isolated already",
    ("item_feedback_panel.cpp", "text->title"): "the banner's own title, which its builder makes with names isolated",
    ("composer_views.cpp", "file.name"): "one's own file, picked to send, shown elided as the system names it",
    ("channel_members_section.cpp", "row.title"): "a member row's title is built with isolatedName",
    ("copy_selection.cpp", "e->senderName"): "copied text: the sender's name as written, put on the clipboard",
    ("invites_view.cpp", "members.value(*i.invitedBy).displayName"): "the list's signature, compared with the last one, never shown",
    ("git_components.cpp", "gitPrStateLook(state).name"): "the state's wire name the text table looks up, never a member's",
    ("item_development_section.cpp", "gitPrStateLook(ref.state).name"): "the state's wire name the text table looks up, never a member's",
    ("app_bindings.cpp", "provider->descriptor()->name"): "a provider's own name in an error for the log",
    # Windows titled with the app's own words, which each caller passes.
    ("call_popout_window.cpp", "request.title"): "the pop-out's title: the app's words, or callsPopoutWindowTitle around the marked names",
    ("channel_dialogs.cpp", "_form.title"): "the form's title: the app's words of each form",
    ("app_windowing.cpp", "spec.title"): "a window's spec: the app's words of each window",
    # An edit field holds the text as it is, to be edited and saved back.
    ("apps_settings_pages.cpp", "app->name"): "the name's edit field",
    ("custom_emoji_settings.cpp", "_file->name"): "the shortcode's edit field, made of the file's name",
    ("org_overview_page.cpp", "_membership.name"): "the name's edit field",
    ("wiki_page_view.cpp", "page.summary.title"): "the title's edit field",
    ("wiki_page_view.cpp", "page.summary.title.written()"): "the title's edit field, the page's title as written",
    ("release_dialogs.cpp", "_editing->name"): "the name's edit field",
    ("profile_settings_page.cpp", "_state.profile.displayName"): "the name's edit field",
    ("profile_settings_page.cpp", "_o.displayName"): "the name's edit field",
    ("profile_settings_page.cpp", "_profile.displayName"): "the name's edit field",
    ("project_settings_tab.cpp", "type->name"): "the name's edit field",
    ("project_settings_tab.cpp", "label->name"): "the name's edit field",
    ("project_settings_tab.cpp", "_field->name"): "the name's edit field",
    ("workflow_designer_screen.cpp", "_draft->workflow().name"): "the name's edit field",
}
# Files that make isolates by hand (file: why).
HAND_MADE_AS_IS = {
    "message_body_layout.cpp": "the body's layout opens and closes a run's isolate in its text flow, each end a piece "
                               "with its own source position",
}
# An isolate opened by hand: LRI, RLI or FSI written as a character, an escape or a code.
HAND_MADE = re.compile(r"\\u206[678]|\\x\{?206[678]|\b(?<!remove\()QChar\(\s*0x206[678]\s*\)|\bchar16_t\(\s*0x206[678]\s*\)|"
                       r"u'\\u206[678]'|[\u2066\u2067\u2068]")
# A function (or a lambda) of one of the helper's names.
OWN_HELPER = re.compile(r"^\s*(?:static\s+|inline\s+|\[\[nodiscard\]\]\s+)*(?:const\s+)?QString\s+(?:\w+::)*(%s)\s*\(|"
                        r"\bauto\s+(%s)\s*=\s*\[" % ("|".join(HELPER_NAMES), "|".join(HELPER_NAMES)), re.M)


def hand_made(path, root):
    """Isolates made by hand and helpers of the helper's names outside its home: (line, what)."""
    rel = os.path.relpath(path, root).replace(os.sep, "/")
    if rel in HELPER_HOME:
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = []
    code = re.sub(r"//[^\n]*", "", text)
    if os.path.basename(path) not in HAND_MADE_AS_IS:
        for m in HAND_MADE.finditer(code):
            found.append((code.count("\n", 0, m.start()) + 1, "an isolate made by hand"))
    for m in OWN_HELPER.finditer(code):
        found.append((code.count("\n", 0, m.start()) + 1, "a helper of its own named %s" % (m.group(1) or m.group(2))))
    return found
# A value compared, not shown.
COMPARED = re.compile(r"^\s*(?:==|!=|<|>|&&|\|\||\?)|^(?:\.|->)(?:isEmpty|size|length)\(|\.(?:startsWith|compare|contains)\(")


def wrapped(line, start, helpers=None):
    """Whether the value at `start` is inside one of the helpers' parentheses."""
    helpers = HELPERS if helpers is None else helpers
    depth = 0
    i = start - 1
    while i >= 0:
        c = line[i]
        if c == ")":
            depth += 1
        elif c == "(":
            if depth == 0:
                if any(line[:i + 1].endswith(h) for h in helpers):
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


def statements(text, offsets=False):
    """The file's statements, each with the line it starts on (and, asked, its offset in the text):
    a join may span lines."""
    start, line, buf, at = 1, 1, [], 0
    for i, c in enumerate(text):
        buf.append(c)
        if c == "\n":
            line += 1
        # A brace after ")" or "else" opens a body; one after a name is a braced list.
        body = c == "{" and re.search(r"(?:\)|\belse|\bdo|\btry)\s*\{$", "".join(buf[-12:]))
        if c in ";}" or body:
            stmt = re.sub(r"\s+", " ", "".join(buf))
            yield (start, at, stmt) if offsets else (start, stmt)
            buf, start, at = [], line, i + 1
    if buf:
        stmt = re.sub(r"\s+", " ", "".join(buf))
        yield (start, at, stmt) if offsets else (start, stmt)


def block_end(text, at):
    """Where the block holding offset `at` closes."""
    depth = 0
    for i in range(at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth < 0:
                return i
    return len(text)


# Where a text is drawn on its own: a model's item, a widget's or an action's text, a label of the
# kit, what a reader hears. A member's text reaches none of them but through a helper.
SINK = re.compile(r"\bnew\s+QStandardItem\(|(?:(?:\.|->)|(?<![\w.>]))(?:setText|setAccessibleName|setAccessibleDescription|"
                  r"setToolTip|addItem|addAction|setPlaceholderText|drawText|drawStaticText|setWindowTitle|appWords)\(|\b(?:titleText|planningLabel|bodyText|designerText)\(")
# A window's title, which the desktop draws: through windowTitleText, or the app's own words.
WINDOW_TITLE = re.compile(r"\bsetWindowTitle\(")
# A member's text in a window's title is marked as a member's: the desktop lists the window beside
# the app's own, in the title bar, the taskbar and the switcher.
TITLED = re.compile(r"\bset(?:Shown)?WindowTitle\(")
MARKED = ("memberWindowTitle(", "personInNotification(", "appInNotification(")
# A delegate's paint fills its style option's text, which the style then draws.
OPTION_TEXT = re.compile(r"\b\w*(?:opt|option)\w*\.text\s*(?:=|\+=)\s*[^;=]*$", re.I)
TITLE_OK = re.compile(r"(?:windowTitleText\(|QStringLiteral\(\"|(?:\b(?:l|t|l10n|texts)\.|AppLocalizations::of\([^()]*\)\.)"
                      r"[a-z]\w*\(\)\s*\))")
# A member's text kept as written (MemberText::written()): never drawn, whatever the path.
WRITTEN = r"(?:[A-Za-z_][\w]*(?:\(\))?(?:\.|->))+written\(\)"
# A plain variable that holds a member's text as it came: `const QString name = sprint.name;`.
TAKEN = re.compile(r"\b(?:const\s+)?(?:QString|auto)\s*&?\s*(\w+)\s*=\s*(?:[^;?{}]*\?[^;:{}]*:\s*)?(" + VALUE + r")\s*;")


def window_titles(stmt):
    """Arguments of setWindowTitle that neither windowTitleText nor the app's own words make."""
    out = []
    for m in WINDOW_TITLE.finditer(stmt):
        if not TITLE_OK.match(stmt, m.end()):
            out.append(stmt[m.end():m.end() + 60])
    return out


def unjoined(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    found = []
    # Each plain variable holding a member's text, from its declaration to the end of its block.
    taken = [(m.group(1), m.end(), block_end(text, m.end())) for m in TAKEN.finditer(text)]
    for number, offset, stmt in statements(text, offsets=True):
        names = sorted({name for name, since, until in taken if since <= offset < until})
        values = [VALUE, WRITTEN] + [r"(?<![\w.>])" + re.escape(name) + r"\b(?!\s*[(=])" for name in names]
        for arg in window_titles(stmt):
            found.append((number, "a window title", "not through windowTitleText: " + arg.strip()))
        if NOT_SHOWN.search(stmt):
            continue
        for value in values:
            for m in re.finditer(value, stmt):
                if (os.path.basename(path), m.group(0)) in LEFT_AS_IS:
                    continue
                if inside_call(stmt, m.start(), TITLED) and not wrapped(stmt, m.start(), MARKED) and \
                        not inside_call(stmt, m.start(), L10N_CALL):
                    found.append((number, m.group(0), "a window's title without the member marker: " + stmt.strip()[:140]))
                    continue
                if wrapped(stmt, m.start()) or COMPARED.search(stmt[m.end():m.end() + 12]) or \
                        re.search(r"(?:==|!=)\s*\*?$", stmt[:m.start()]):
                    continue
                if value is not VALUE and value is not WRITTEN and TAKEN.search(stmt):
                    continue  # the variable's own declaration
                joined = (inside_call(stmt, m.start(), L10N_CALL) or inside_call(stmt, m.start(), ARG_CALL) or
                          any(p.start() <= m.start() < p.end() or p.start() < m.end() <= p.end()
                              for p in PLUS.finditer(stmt)))
                drawn = inside_call(stmt, m.start(), SINK) or bool(OPTION_TEXT.search(stmt[:m.start()]))
                if joined or drawn:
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
    ('label->setText(sprint.name);', True),
    ('label->setText(isolatedName(sprint.name));', False),
    ('auto *item = new QStandardItem(s.name);', True),
    ('auto *item = new QStandardItem(isolatedName(s.name));', False),
    ('row->setAccessibleName(org.name);', True),
    ('row->setAccessibleName(accessibleText(org.name));', False),
    ('combo->addItem(m.displayName, m.userId);', True),
    ('setWindowTitle(l.projectEnableTitle(_channelName));', True),
    ('dialog->setWindowTitle(title);', True),
    ('dialog->setWindowTitle(windowTitleText(title));', False),
    ('setWindowTitle(l.commonCancel());', False),
    ('setWindowTitle(QStringLiteral("Vantery"));', False),
    ('title->setText(memberLine(_channelName, l.none()));', False),
    ('toast(l.pagesMoved(name.written()));', True),
    # A record's member text (a name, a title) unwrapped for a sink is still drawn raw.
    ('label->setText(item.title.written());', True),
    ('p.drawText(box, Qt::AlignLeft, m->displayName.written());', True),
    ('row->setAccessibleName(page.summary.title.written());', True),
    ('label->setText(memberLine(item.title, l.workItemUntitled()));', False),
    ('row->setAccessibleName(readerName(page.summary.title.written()));', False),
    ('if (a.title.written().toLower() < b.title.written().toLower()) return;', False),
    ('const QString name = release.name; toast(l.planningReleaseReleased(name));', True),
    ('const QString name = release.name; toast(l.planningReleaseReleased(isolatedName(name)));', False),
    ('const QString name = release.name; if (name == other) return;', False),
    ('options.append({r.id, r.name});', False),
    ('QStringList signature{sprint->id + sprint->name};', False),
    ('const QString line = QStringLiteral("%1").arg(filter.name);', True),
    # Drawn, through a helper of its own: only the one helper makes a text to draw.
    ('row->setText(workIsolated(page.title) + QStringLiteral(" ") + l.pagesNew());', True),
    ('row->setText(isolatedName(page.title) + QStringLiteral(" ") + l.pagesNew());', False),
    ('if (m != end) said += QStringLiteral(", ") + m->displayName;', True),
    ('if (a.name == b.name + QStringLiteral("x")) return;', False),
    ('dialog->setWindowTitle(formats.l10n().conversationsChannelName(c.name));', True),
    ('const QString done = l10n().appsResumed(_shown->name);', True),
    ('auto *name = titleText(a.name, row, 15);', True),
    ('return l.workField() + QStringLiteral(": ") + (m != end ? m->displayName : l.none());', True),
    ('toaster->show(l.appsCreated(safeLabel(created->app.name)));', False),
    ('const QString shape = QStringLiteral("%1|%2").arg(app ? app->name : QString()).arg(mine);', False),
    # Painted: a delegate's text, a style option's, and what it hands the one helper.
    ('p.drawText(box, Qt::AlignLeft, row.title);', True),
    ('painter->drawText(box, Qt::AlignLeft, fm.elidedText(member->displayName, Qt::ElideRight, w));', True),
    ('p.drawText(box, Qt::AlignLeft, isolatedName(row.title));', False),
    ('drawShown(p, box, Qt::AlignLeft, shownIsolated(c.name, l.conversationsUnnamedChannel()));', False),
    ('opt.text = m.displayName;', True),
    ('option.text = isolatedName(m.displayName);', False),
    ('const ShownText line = ShownText::appWords(c.conversation.name.value_or(QString()));', True),
    ('p.drawStaticText(at, QStaticText(m.senderName.value_or(QString())));', True),
    # A window's title with a member's text in it carries the member's marker.
    ('setWindowTitle(windowTitleText(m.displayName));', True),
    ('setShownWindowTitle(this, ShownText::appWords(gif.title));', True),
    ('setShownWindowTitle(this, memberWindowTitle(t, m.displayName, t.scheduleUnknownPerson()));', False),
    ('setWindowTitle(windowTitleText(personInNotification(m.displayName, t)));', False),
    # Names the fields of other records give a member's text.
    ('body = t.desktopNotificationSentBy(m.senderName.value_or(QString()));', True),
    ('const QString sender = appInNotification(m.senderName.value_or(QString()), t);', False),
    ('label->setText(l.workAccessInChannel(peek->channelName));', True),
    # Appended to a list of the texts a row reads or draws, and read through a lookup's result.
    ('said << member->displayName;', True),
    ('said << isolatedName(member->displayName);', False),
    ('label->setText(members.value(*hit.senderId).displayName);', True),
    ('label->setText(isolatedName(members.value(*hit.senderId).displayName));', False),
    ('if (members.value(id).displayName == name) return;', False),
    # A variable that takes a member's text on one side of a choice holds it too.
    ('const QString title = mine ? l.adminMemberYou(isolatedName(m.displayName)) : m.displayName; label->setText(title);', True),
    ('const QString title = mine ? l.adminMemberYou(isolatedName(m.displayName)) : isolatedName(m.displayName); label->setText(title);', False),
]


# Files of a small tree, each in a folder of its own kind, and what the check must say of each
# (the number of findings).
FIXTURE = {
    "vantery/core/models/chat/display_text.cpp":
        ('QString isolateAppText(QStringView t, bool) { return QChar(0x2068) + t.toString() + QChar(0x2069); }\n', 0),
    "vantery/features/work_item/application/item_history.cpp":
        ('QString isolated(const QString &text) { return QStringLiteral("\\u2068") + text + QStringLiteral("\\u2069"); }\n', 2),
    "vantery/features/work/domain/names.cpp":
        ('QString said(const Member &m) { return QChar(0x2066) + m.key + QChar(0x2069); }\n', 1),
    "vantery/features/desktop/data/rows.cpp":
        ('void f() { const QString line = QStringLiteral("\u2068") + x + QStringLiteral("\u2069"); }\n', 1),
    "vantery/app/screens.cpp":
        ('void f() {\n    auto isolatedName = [](const QString &t) { return t; };\n}\n', 1),
    "vantery/features/pages/application/titles.cpp":
        ('void f() {\n    toast(l.pagesMoved(page.title));\n}\n', 1),
    "vantery/features/pages/application/titles_ok.cpp":
        ('void f() {\n    toast(l.pagesMoved(isolatedName(page.title)));\n    author.remove(QChar(0x2068));\n}\n', 0),
    "vantery/features/calls/presentation/titles.cpp":
        ('void f() {\n    setTitle(l.callsJoined(isolated(call.title)));\n}\n', 1),
    # A plain variable holds a member's text only in its own block.
    "vantery/features/planning/presentation/names.cpp":
        ('void f() {\n    const QString name = sprint.name;\n    keep(name);\n}\n'
         'void g() {\n    const QString name = l.none();\n    label->setText(name);\n}\n'
         'void h() {\n    const QString name = sprint->name;\n    label->setText(name);\n}\n', 1),
    "vantery/features/pages/tests/pages_test.cpp":
        ('const QString shown = QStringLiteral("\\u2068Ada\\u2069");\n', 0),
}


def self_test():
    import shutil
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
    root = tempfile.mkdtemp(prefix="member-joins-")
    try:
        for rel, (text, _) in FIXTURE.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        found = {}
        for path, line, what in findings(root):
            found[path] = found.get(path, 0) + 1
        for rel, (_, expected) in sorted(FIXTURE.items()):
            if found.get(rel, 0) != expected:
                failed += 1
                print("self-test: %s has %d findings, not %d" % (rel, found.get(rel, 0), expected))
    finally:
        shutil.rmtree(root)
    print("self-test: %d of %d cases wrong" % (failed, len(SELF_TEST) + len(FIXTURE)))
    return 1 if failed else 0


def findings(root):
    """(file, line, what) for every join without the helper, hand-made isolate and own helper."""
    out = []
    for path in sources(root):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        out += [(rel, line, what) for line, what in hand_made(path, root)]
        if path.endswith(".cpp"):
            out += [(rel, line, "%s joined or drawn without the one helper: %s" % (value, stmt))
                    for line, value, stmt in unjoined(path)]
    return out


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    bad = findings(sys.argv[1])
    for path, line, what in bad:
        print("%s:%d: %s" % (path, line, what))
    print("%d joins of member text without the one helper, isolates made by hand or helpers of its names" % len(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
