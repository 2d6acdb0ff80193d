#!/usr/bin/env python3
"""Every text field a user types into under vantery/features keeps its text through every exit
(a quit, a signal, a sign-out, the service ending the session, another account) or says why it
need not.

A field is a `new` of one of FIELDS. It passes when its file registers a keep with the exits
(an UnsavedEditRegistration or keepWhileAlive: the keep stores the text, or keeps it as a draft,
and an exit that cannot keep it asks), or when a comment `// typed: <why>` stands on its line or
on one of the four lines above it (a search box: nothing is lost; a field kept by the editor
it sits in). `// typed: not yet kept: <what>` marks a field a keep of its file does not
cover: it counts as not kept. Fields listed in NOT_YET_KEPT are known to lose their text at an exit: the list
only shrinks. `--list` prints every field found and how it is kept.
"""
import argparse
import os
import re
import sys
import tempfile

FIELDS = ("QLineEdit", "QPlainTextEdit", "QTextEdit", "OutlinedTextField", "ComposerTextField", "PageBodyEditor")
CREATED = re.compile(r"\bnew\s+(%s)\b" % "|".join(FIELDS))
REGISTERS = re.compile(r"\bUnsavedEditRegistration\b|\bkeepWhileAlive\s*\(")
DECLARED = re.compile(r"//\s*typed:\s*(.+)")
ABOVE = 4

# Fields that lose what was typed at an exit today, by file and how many: a new one fails, and a
# file whose fields are kept must leave the list.
NOT_YET_KEPT = {
    "vantery/features/agents/access/presentation/create_agent_token_dialog.cpp": 1,
    "vantery/features/agents/presentation/agent_session_views.cpp": 1,
    "vantery/features/apps/presentation/apps_settings_pages.cpp": 3,
    "vantery/features/apps/presentation/create_app_dialog.cpp": 2,
    "vantery/features/cards/presentation/card_inputs.cpp": 2,
    "vantery/features/emoji/presentation/custom_emoji_settings.cpp": 2,
    "vantery/features/link_previews/presentation/link_preview_settings_views.cpp": 1,
    "vantery/features/messages/presentation/composer/composer_views.cpp": 2,
    "vantery/features/messages/presentation/composer/forward_message_dialog.cpp": 1,
    "vantery/features/orgs_admin/presentation/invites_view.cpp": 1,
    "vantery/features/orgs_admin/presentation/theme_color.cpp": 1,
    "vantery/features/planning/presentation/release_dialogs.cpp": 2,
    "vantery/features/planning/presentation/sprint_dialogs.cpp": 1,
    "vantery/features/profile_settings/presentation/profile_settings_page.cpp": 1,
    "vantery/features/profile_settings/presentation/settings_pieces.cpp": 1,
    "vantery/features/projects/presentation/project_key_field.cpp": 1,
    "vantery/features/projects/presentation/project_settings_tab.cpp": 1,
    "vantery/features/projects/presentation/work_filter_editor.cpp": 1,
    "vantery/features/projects/presentation/work_list_tab.cpp": 1,
    "vantery/features/projects/presentation/workflow_designer_screen.cpp": 4,
    "vantery/features/schedule/presentation/schedule_dialogs.cpp": 3,
    "vantery/features/status_settings/presentation/status_picker.cpp": 1,
    "vantery/features/work_hub/presentation/initiative_screens.cpp": 4,
    "vantery/features/work_item/presentation/agent_capability_chooser.cpp": 1,
    "vantery/features/work_item/presentation/item_action_dialogs.cpp": 2,
    "vantery/features/work_item/presentation/item_pickers.cpp": 1,
    "vantery/features/work_item/presentation/item_subtasks_section.cpp": 1,
    "vantery/features/work_item/presentation/work_chat_dialogs.cpp": 2,
    "vantery/features/work_item/presentation/work_create_form.cpp": 1,
}


def sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery", "features")):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        for name in sorted(files):
            if not name.endswith(".cpp") or name.endswith(("_test.cpp", "_benchmark.cpp", "_tests.cpp")):
                continue
            yield os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/"), os.path.join(base, name)


def fields(root):
    """(path, line, class, how) for every field; how is None when it is neither kept nor declared."""
    found = []
    for path, full in sources(root):
        with open(full, encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")
        registers = bool(REGISTERS.search(text))
        for m in CREATED.finditer(text):
            line = text.count("\n", 0, m.start())
            how = None
            for at in range(line, max(-1, line - ABOVE - 1), -1):
                declared = DECLARED.search(lines[at])
                if declared:
                    how = declared.group(1).strip()
                    break
            if how is not None and how.startswith("not yet kept"):
                # Said where the file's keep covers another field only.
                how = None
            elif how is None and registers:
                how = "kept by the keep this file registers with the exits"
            found.append((path, line + 1, m.group(1), how))
    return found


def offenders(root, not_yet_kept=None):
    not_yet_kept = NOT_YET_KEPT if not_yet_kept is None else not_yet_kept
    found = fields(root)
    bad = []
    unkept = {}
    for path, line, cls, how in found:
        if how is None:
            unkept.setdefault(path, []).append((line, cls))
    for path, sites in sorted(unkept.items()):
        allowed = not_yet_kept.get(path, 0)
        if len(sites) > allowed:
            for line, cls in sites:
                bad.append("%s:%d: a %s neither kept at the exits nor saying why it need not" % (path, line, cls))
    for path, allowed in sorted(not_yet_kept.items()):
        if len(unkept.get(path, [])) < allowed:
            bad.append("%s: fewer fields than NOT_YET_KEPT lists (%d): shrink the list" % (path, allowed))
    return bad


def self_test():
    with tempfile.TemporaryDirectory() as root:
        feature = os.path.join(root, "vantery", "features", "x")
        os.makedirs(feature)

        def write(name, body):
            with open(os.path.join(feature, name), "w") as f:
                f.write(body)
        write("bare.cpp", "void f() { auto *e = new QLineEdit(this); }\n")
        write("search.cpp", "void f() {\n    // typed: a search box, nothing to keep\n    auto *e = new QLineEdit(this);\n}\n")
        write("far.cpp", "// typed: too far above\n\n\n\n\n\nvoid f() { auto *e = new QPlainTextEdit(this); }\n")
        write("kept.cpp", "void f() {\n    auto *e = new OutlinedTextField(this);\n"
                          "    keepWhileAlive(this, edits, QStringLiteral(\"x\"), keep);\n}\n")
        write("x_test.cpp", "void f() { new QTextEdit; }\n")
        write("other.cpp", "void f() {\n    // typed: not yet kept: the second field\n    new QLineEdit(this);\n"
                           "    keepWhileAlive(this, edits, QStringLiteral(\"x\"), keep);\n}\n")
        write("words.cpp", "// a new QLineEditor is no field\nvoid f() { auto *w = new QLineEditor(this); }\n")
        bad = offenders(root, {})
        assert len(bad) == 3 and any("bare.cpp:1" in b for b in bad) and any("far.cpp:7" in b for b in bad) \
            and any("other.cpp:3" in b for b in bad), bad
        listed = {(p.rsplit("/", 1)[1], how) for p, _, _, how in fields(root)}
        assert ("search.cpp", "a search box, nothing to keep") in listed, listed
        assert ("kept.cpp", "kept by the keep this file registers with the exits") in listed, listed
        bad = offenders(root, {"vantery/features/x/bare.cpp": 1, "vantery/features/x/other.cpp": 1})
        assert len(bad) == 1 and "far.cpp:7" in bad[0], bad
        bad = offenders(root, {"vantery/features/x/bare.cpp": 2})
        assert any("bare.cpp: fewer" in b and "shrink the list" in b for b in bad), bad
    print("check_typed_fields self-test: ok")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--list", action="store_true", help="every field found and how it is kept")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.list:
        for path, line, cls, how in fields(args.root):
            print("%s:%d: %s: %s" % (path, line, cls, how or "NOT KEPT at the exits"))
    bad = offenders(args.root)
    for line in bad:
        print(line + "  (register a keep with the exits, or say `// typed: <why it need not>` above it)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
