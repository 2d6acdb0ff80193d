#!/usr/bin/env python3
"""Every text field a user types into under vantery/features keeps its text through every exit
(a quit, a signal, a sign-out, the service ending the session, an organisation switch) or says
why it need not.

A field is a `new` of one of FIELDS. It passes when its file registers a keep with the exits
(keepTypedFields for a form, the kit's one registration; or an UnsavedEditRegistration or
keepWhileAlive of an editor that keeps its own), or when a comment `// typed: <why>` stands on
its line or on one of the four lines above it and starts with one of REASONS (a search box: nothing
is lost). Any other words there (`// typed: not yet kept: ...`) fail, keep or no keep in the file.
There is no list of fields let off: a new field is kept or says why. `--list` prints every field
found and how it is kept.
"""
import argparse
import os
import re
import sys
import tempfile

FIELDS = ("QLineEdit", "QPlainTextEdit", "QTextEdit", "OutlinedTextField", "ComposerTextField", "PageBodyEditor")
CREATED = re.compile(r"\bnew\s+(%s)\b" % "|".join(FIELDS))
REGISTERS = re.compile(r"\bUnsavedEditRegistration\b|\bkeepWhileAlive\s*\(|\bkeepTypedFields\s*\(")
DECLARED = re.compile(r"//\s*typed:\s*(.+)")
ABOVE = 4

# Why a field need not be kept, the only words a `// typed:` may start with: anything else is
# no reason and fails.
REASONS = (
    "a search box",        # what it looks for is typed again
    "a filter",            # of the list shown
    "read-only",           # shown to read or copy, never typed into
    "typed to confirm",    # a name typed again to confirm a removal
    "a value",             # a short code or choice (a date, a colour, a time zone, a key, a tag), not written words
    "kept by",             # another keep holds it: the editor or form it sits in
    "kept as",
)


def sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery", "features")):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        for name in sorted(files):
            if not name.endswith(".cpp") or name.endswith(("_test.cpp", "_benchmark.cpp", "_tests.cpp")):
                continue
            yield os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/"), os.path.join(base, name)


def fields(root):
    """(path, line, class, how, known) for every field; how is None when it is neither kept nor
    declared, known False when what it declares is none of REASONS."""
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
            known = True
            if how is not None:
                known = how.startswith(REASONS)
            elif registers:
                how = "kept by the keep this file registers with the exits"
            found.append((path, line + 1, m.group(1), how, known))
    return found


def offenders(root):
    bad = []
    for path, line, cls, how, known in fields(root):
        if how is None:
            bad.append("%s:%d: a %s neither kept at the exits nor saying why it need not" % (path, line, cls))
        elif not known:
            bad.append("%s:%d: a %s says `%s`, which is none of the reasons it may give (%s)"
                       % (path, line, cls, how, "; ".join(REASONS)))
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
        write("far.cpp", "// typed: a search box, too far above\n\n\n\n\n\nvoid f() { auto *e = new QPlainTextEdit(this); }\n")
        write("kept.cpp", "void f() {\n    auto *e = new OutlinedTextField(this);\n"
                          "    keepWhileAlive(this, edits, QStringLiteral(\"x\"), keep);\n}\n")
        write("form.cpp", "void f() {\n    auto *e = new QLineEdit(this);\n    keepTypedFields(this, c, key);\n}\n")
        write("x_test.cpp", "void f() { new QTextEdit; }\n")
        write("other.cpp", "void f() {\n    // typed: not yet kept: the second field\n    new QLineEdit(this);\n"
                           "    keepWhileAlive(this, edits, QStringLiteral(\"x\"), keep);\n}\n")
        write("excuse.cpp", "void f() {\n    // typed: nobody types much here\n    new QPlainTextEdit(this);\n}\n")
        write("words.cpp", "// a new QLineEditor is no field\nvoid f() { auto *w = new QLineEditor(this); }\n")
        bad = offenders(root)
        assert len(bad) == 4 and any("bare.cpp:1:" in b for b in bad) and any("far.cpp:7:" in b for b in bad) \
            and any("other.cpp:3:" in b and "none of the reasons" in b for b in bad) \
            and any("excuse.cpp:3:" in b for b in bad), bad
        listed = {(p.rsplit("/", 1)[1], how) for p, _, _, how, _ in fields(root)}
        assert ("search.cpp", "a search box, nothing to keep") in listed, listed
        assert ("kept.cpp", "kept by the keep this file registers with the exits") in listed, listed
        assert ("form.cpp", "kept by the keep this file registers with the exits") in listed, listed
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
        for path, line, cls, how, _ in fields(args.root):
            print("%s:%d: %s: %s" % (path, line, cls, how or "NOT KEPT at the exits"))
    bad = offenders(args.root)
    for line in bad:
        print(line + "  (register a keep with the exits, or say `// typed: <why it need not>` above it)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
