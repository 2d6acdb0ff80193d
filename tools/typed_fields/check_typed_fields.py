#!/usr/bin/env python3
"""Every text field a user types into under vantery/features keeps its text through every exit
(a quit, a signal, a sign-out, the service ending the session, an organisation switch) or says
why it need not.

A field is a `new` of one of FIELDS. It passes when the code that makes it registers a keep with
the exits (keepTypedFields for a form, the kit's one registration; or an UnsavedEditRegistration
or keepWhileAlive of an editor that keeps its own): the function that makes it, or, for a member
function, its class (its constructor, or another member in the same file: the form registers once,
and its fields made later count). A registration elsewhere in the file covers nothing of it. Or
it passes when the field is handed to `fieldNeedNotKeep(field, "<why>")` on its line or one of
the BELOW lines after it, with a reason that starts with one of REASONS (a search box: nothing is
lost; `kept by` another keep, named). A call with any other words (`"not yet kept: ..."`) fails,
wherever it stands, keep or no keep beside it. The call is what the app's trace of unkept fields
reads at run time, so the reason given here is the one it goes by.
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
# The kit's functions that make a field (a free `FIELD *name(..., QWidget *parent...)` in a header
# under vantery/core/widgets): a call of one makes a field as a `new` does, where it is called.
KIT = os.path.join("vantery", "core", "widgets")
MAKER = re.compile(r"^(%s)\s*\*\s*([A-Za-z_]\w*)\s*\(([^;{}]*)\)\s*;" % "|".join(FIELDS), re.M)
REGISTERS = re.compile(r"\bUnsavedEditRegistration\b|\bkeepWhileAlive\s*\(|\bkeepTypedFields\s*\(")
# The field handed over (a name, a member, `out.field`) and the first string of its reason.
DECLARED = re.compile(r'\bfieldNeedNotKeep\s*\(\s*([^,()]+?)\s*,\s*"((?:[^"\\]|\\.)*)"')
ASSIGNED = re.compile(r"([\w.\->\[\]]+)\s*=\s*$")
BELOW = 8

# Why a field need not be kept, the only words a `fieldNeedNotKeep` may start with: anything
# else is no reason and fails.
REASONS = (
    "a search box",        # what it looks for is typed again
    "a filter",            # of the list shown
    "read-only",           # shown to read or copy, never typed into
    "typed to confirm",    # a name typed again to confirm a removal
    "a value",             # a short code or choice (a date, a colour, a time zone, a key, a tag), not written words
    "kept by",             # another keep holds it: the editor or form it sits in
    "kept as",
)


_STRIPPED = {}


def strip(text):
    """Comments and string literals blanked (newlines kept), so braces in them do not count."""
    # Each source is read several ways: blanked once.
    if text not in _STRIPPED:
        _STRIPPED[text] = _strip(text)
    return _STRIPPED[text]


def _strip(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i)); i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i-1].isalnum() or text[i-1] == '_')):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + '"'); i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i-1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c); i = j
        else:
            out.append(c); i += 1
    return "".join(out)


HEAD_CLASS = re.compile(r"\b(?:class|struct|union)\s+(?:\w+\s+)*?([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{}]*)?$")
HEAD_NAME = re.compile(r"([A-Za-z_~][\w:~]*)\s*\(")


def scopes(text):
    """The outermost blocks of a file that are not namespaces: (start, end, owner, name), where
    owner is the class a member function or a class body belongs to (None for a free function)."""
    s = strip(text)
    out = []
    stack = []  # "ns" or an index into out
    boundary = 0
    i, n = 0, len(s)
    while i < n:
        c = s[i]
        if c == "{":
            if all(x == "ns" for x in stack):
                head = s[boundary:i].strip()
                if re.search(r"\bnamespace\b[^;{}()]*$", head) or re.search(r'\bextern\s+"\s*"\s*$', head):
                    stack.append("ns")
                    boundary = i + 1
                    i += 1
                    continue
                m = HEAD_CLASS.search(head)
                if m and "(" not in head[m.start():]:
                    out.append([i, None, m.group(1), m.group(1)])
                else:
                    f = HEAD_NAME.search(head)
                    name = f.group(1) if f else ""
                    owner = name.rsplit("::", 1)[0] if "::" in name else None
                    out.append([i, None, owner, name])
                stack.append(len(out) - 1)
            else:
                stack.append("block")
        elif c == "}":
            if stack:
                top = stack.pop()
                if isinstance(top, int):
                    out[top][1] = i
                if all(x == "ns" for x in stack):
                    boundary = i + 1
        elif c == ";" and all(x == "ns" for x in stack):
            boundary = i + 1
        i += 1
    return [tuple(x) for x in out if x[1] is not None], s


def covered(text):
    """For a field at an offset of `text`: how the code that makes it registers a keep, or None."""
    found, stripped = scopes(text)
    registering = {i for i, (a, b, _, _) in enumerate(found) if REGISTERS.search(stripped, a, b)}
    owners = {found[i][2] for i in registering if found[i][2]}

    def how(offset):
        for i, (a, b, owner, name) in enumerate(found):
            if a <= offset <= b:
                if i in registering:
                    return "kept by the keep %s registers with the exits" % (name or "its block")
                if owner in owners:
                    return "kept by the keep %s registers with the exits" % owner
                return None
        return None
    return how


def sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery", "features")):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        for name in sorted(files):
            if not name.endswith(".cpp") or name.endswith(("_test.cpp", "_benchmark.cpp", "_tests.cpp")):
                continue
            yield os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/"), os.path.join(base, name)


def declarations(text):
    """(offset, field, reason) for every fieldNeedNotKeep call outside comments."""
    stripped = strip(text)
    return [(m.start(), m.group(1).strip(), m.group(2)) for m in DECLARED.finditer(text)
            if stripped.startswith("fieldNeedNotKeep", m.start())]


def declared_for(text, made_at, made_end, calls):
    """The reason a field made at `made_at`..`made_end` of `text` is handed over with, or None: a
    call on its line or one of the BELOW after, naming the variable it is put in (any call, for a
    field put in none)."""
    start = text.rfind("\n", 0, made_at) + 1
    assigned = ASSIGNED.search(text[start:made_at].replace("auto *", "").replace("auto*", ""))
    target = assigned.group(1).strip() if assigned else None
    end = made_end
    for _ in range(BELOW + 1):
        nxt = text.find("\n", end + 1)
        end = len(text) if nxt < 0 else nxt
    for offset, field, reason in calls:
        if start <= offset <= end and (target is None or field == target):
            return reason
    return None


def texts(root):
    """(path, text) of every source looked at."""
    out = []
    for path, full in sources(root):
        with open(full, encoding="utf-8") as f:
            out.append((path, f.read()))
    return out


def makers(root):
    """The kit's field-making functions: name -> the class it makes."""
    out = {}
    base = os.path.join(root, KIT)
    for dirpath, _, files in os.walk(base):
        for name in sorted(files):
            if name.endswith(".h"):
                with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                    text = strip(f.read())
                for m in MAKER.finditer(text):
                    if re.search(r"\bQWidget\s*\*\s*parent\b", m.group(3)):
                        out[m.group(2)] = m.group(1)
    return out


def made(text, kit):
    """Every place `text` makes a field: a `new` of one, or a call of a kit's maker that the file
    does not define a function of its own by (a definition is a name after a type and a `*`)."""
    stripped = strip(text)
    out = [(m.start(), m.end(), m.group(1)) for m in CREATED.finditer(stripped)]
    for name, cls in kit.items():
        if re.search(r"\b\w+\s*\*\s*%s\s*\(" % re.escape(name), stripped):
            continue  # its own function of the name
        for m in re.finditer(r"(?<![\w:.>])%s\s*\(" % re.escape(name), stripped):
            out.append((m.start(), m.end(), cls))
    return sorted(out)


def fields(root, read=None):
    """(path, line, class, how) for every field; how is None when it is neither kept nor declared."""
    found = []
    kit = makers(root)
    for path, text in read if read is not None else texts(root):
        registers = covered(text)
        calls = declarations(text)
        for start, end, cls in made(text, kit):
            line = text.count("\n", 0, start)
            how = declared_for(text, start, end, calls)
            if how is None:
                how = registers(start)
            found.append((path, line + 1, cls, how))
    return found


def offenders(root):
    bad = []
    read = texts(root)
    for path, line, cls, how in fields(root, read):
        if how is None:
            bad.append("%s:%d: a %s neither kept at the exits nor saying why it need not" % (path, line, cls))
    # Every reason given, a field made here or elsewhere (a kit's) alike.
    for path, text in read:
        for offset, field, reason in declarations(text):
            if not reason.startswith(REASONS):
                bad.append("%s:%d: %s says `%s`, which is none of the reasons it may give (%s)"
                           % (path, text.count("\n", 0, offset) + 1, field, reason, "; ".join(REASONS)))
    return bad


def self_test():
    with tempfile.TemporaryDirectory() as root:
        feature = os.path.join(root, "vantery", "features", "x")
        os.makedirs(feature)

        def write(name, body):
            with open(os.path.join(feature, name), "w") as f:
                f.write(body)
        write("bare.cpp", "void f() { auto *e = new QLineEdit(this); }\n")
        write("search.cpp", "void f() {\n    auto *e = new QLineEdit(this);\n    e->setObjectName(n);\n"
                            "    fieldNeedNotKeep(e,\n                     \"a search box, nothing to keep\");\n}\n")
        write("far.cpp", "void f() {\n    auto *e = new QPlainTextEdit(this);\n" + "    e->x();\n" * 9 +
                         "    fieldNeedNotKeep(e, \"a search box, too far below\");\n}\n")
        write("kept.cpp", "void f() {\n    auto *e = new OutlinedTextField(this);\n"
                          "    keepWhileAlive(this, edits, QStringLiteral(\"x\"), keep);\n}\n")
        write("form.cpp", "void f() {\n    auto *e = new QLineEdit(this);\n    keepTypedFields(this, c, key);\n}\n")
        write("x_test.cpp", "void f() { new QTextEdit; }\n")
        write("other.cpp", "void f() {\n    _e = new QLineEdit(this);\n    fieldNeedNotKeep(_e, \"not yet kept: the second\");\n"
                           "    keepWhileAlive(this, edits, QStringLiteral(\"x\"), keep);\n}\n")
        write("excuse.cpp", "void f() {\n    out.note = new QPlainTextEdit(this);\n"
                            "    fieldNeedNotKeep(out.note, \"nobody types much here\");\n}\n")
        # A call names the field it is for; one in a comment is none; a kit's field made elsewhere
        # gives a reason too, checked as well.
        write("pair.cpp", "void f() {\n    auto *a = new QLineEdit(this);\n    auto *b = new QLineEdit(this);\n"
                          "    fieldNeedNotKeep(a, \"a filter of the list\");\n"
                          "    auto *c = new QLineEdit(this);\n    // fieldNeedNotKeep(c, \"a search box\");\n"
                          "    fieldNeedNotKeep(form.email, \"it is short\");\n}\n")
        write("words.cpp", "// a new QLineEditor is no field\nvoid f() { auto *w = new QLineEditor(this); }\n")
        # One file, two forms: the one that registers covers its own fields (made in its
        # constructor's class, later too), not the other's; nor does a registration in a comment
        # or a string, nor braces in them.
        write("two.cpp", "namespace x {\n"
                         "Kept::Kept(Box *b) : QWidget(b), _s(\"{\") {\n    keepTypedFields(this, c, key);\n}\n"
                         "void Kept::build() {\n    _e = new QLineEdit(this);\n}\n"
                         "Bare::Bare() {\n    // keepTypedFields(this, c, key) is not called here\n"
                         "    _e = new QPlainTextEdit(QStringLiteral(\"keepWhileAlive(}\"), this);\n}\n"
                         "class Inline : public QWidget {\n    Inline() { keepWhileAlive(this, e, x, k); }\n"
                         "    void make() { new QLineEdit(this); }\n};\n"
                         "}  // namespace x\n")
        # A kit's maker makes a field where it is called; a file's own function of that name does not.
        kit = os.path.join(root, "vantery", "core", "widgets")
        os.makedirs(kit)
        with open(os.path.join(kit, "kit.h"), "w") as f:
            f.write("OutlinedTextField *textField(const QString &label, QWidget *parent);\n"
                    "QLineEdit *edit() const;\n")
        write("made.cpp", "void f() {\n    auto *a = textField(l, this);\n    a->edit();\n}\n")
        write("own.cpp", "QWidget *textField(const Spec &s, QWidget *p) { return p; }\nvoid g() { textField(s, this); }\n")
        bad = offenders(root)
        assert len(bad) == 9 and any("made.cpp:2: a OutlinedTextField" in b for b in bad) and any("bare.cpp:1:" in b for b in bad) and any("far.cpp:2:" in b for b in bad) \
            and any("other.cpp:3:" in b and "none of the reasons" in b for b in bad) \
            and any("excuse.cpp:3:" in b and "out.note" in b for b in bad) and any("two.cpp:10:" in b for b in bad) \
            and any("pair.cpp:3:" in b for b in bad) and any("pair.cpp:5:" in b for b in bad) \
            and any("pair.cpp:7:" in b and "form.email" in b for b in bad), bad
        listed = {(p.rsplit("/", 1)[1], line, how) for p, line, _, how in fields(root)}
        assert ("search.cpp", 2, "a search box, nothing to keep") in listed, listed
        assert ("pair.cpp", 2, "a filter of the list") in listed, listed
        assert ("kept.cpp", 2, "kept by the keep f registers with the exits") in listed, listed
        assert ("form.cpp", 2, "kept by the keep f registers with the exits") in listed, listed
        assert ("two.cpp", 6, "kept by the keep Kept registers with the exits") in listed, listed
        assert ("two.cpp", 14, "kept by the keep Inline registers with the exits") in listed, listed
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
        print(line + "  (register a keep with the exits, or hand it to `fieldNeedNotKeep(field, \"<why it need not>\")` after it)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
