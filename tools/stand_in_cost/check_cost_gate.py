#!/usr/bin/env python3
"""Checks that every path of the stand-in's table reads that tests rows against a filter or sorts
them counts the cost first: in rest.cpp each call of matches( or orderRows( has _budget.test( just
before its loop (the one gate that refuses a request past its bound before the work), and
no other source of the stand-in (its tests aside) tests rows with the REST filters at all.
And that every writer takes the bounded write: no source but the world's own and the service's
raw-rows door writes a row past World::insert's and World::update's checks (their `true`
argument), so that a procedure or an import meets the same caps as REST.
And that the world's own reads are all counted where the rows are handed out: every function of
the world's sources that reads its stored tables (`_tables`) charges the request in flight
(`visit(`, or `indexOf(`, which charges the rows an index is built from), unless it is one of
the writes that keep them or a lookup of one row by its key. What a procedure, a trigger or a hook walks is then counted whoever
wrote it (World::Visits stops the request at its bound and names the walker): no list of side
work is kept here, and none can miss a new walker.
"""
import argparse
import os
import re
import sys
import tempfile

GATED = re.compile(r"\b(matches|orderRows)\(")
GATE = "_budget.test("
# The gate stands just before the loop that tests the rows it counted.
WINDOW = 8
DEFINITION = re.compile(r"^\S.*\b(matches|orderRows)\(")
def functions(text):
    """(first line number, lines) of each top-level function body: from a line opening at column 0
    with a brace at its end to the closing brace at column 0."""
    out, current, start = [], None, 0
    for number, line in enumerate(text.splitlines(), 1):
        if current is None:
            if line and not line[0].isspace() and line.rstrip().endswith("{") and "(" in line:
                current, start = [line], number
        else:
            current.append(line)
            if line.startswith("}"):
                out.append((start, current))
                current = None
    return out


def ungated(text):
    """Lines (number, text) that test or sort rows without the gate before them in their function."""
    found = []
    for start, lines in functions(text):
        if DEFINITION.match(lines[0]):
            continue  # the filter and the sort themselves
        for offset, line in enumerate(lines):
            code = line.split("//", 1)[0]
            before = lines[max(0, offset - WINDOW):offset]
            if GATED.search(code) and offset > 0 and not any(GATE in b.split("//", 1)[0] for b in before):
                found.append((start + offset, line.strip()))
    return found


# The sources that write past the bounded write by design: the world itself and the service's
# raw-rows door (rows as an older service left them).
RAW_WRITERS = ("world.cpp", "world_state.cpp", "fault_control.cpp")
BOUNDED_WRITE = re.compile(r"\b(?:world|_world|w)\b(?:\(\))?\s*\.\s*(insert|update)\s*\(")


def blank(text):
    """The text with comments and string literals' contents blanked, its length and lines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('"' + " " * (j - i - 1) + '"')
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def closing(text, at, open_, close):
    """The position of the bracket closing the one at `at`."""
    depth = 0
    for j in range(at, len(text)):
        if text[j] == open_:
            depth += 1
        elif text[j] == close:
            depth -= 1
            if depth == 0:
                return j
    return len(text)


def arguments(text, open_at):
    """The top-level arguments of the call whose '(' is at `open_at`."""
    end = closing(text, open_at, "(", ")")
    args, depth, start = [], 0, open_at + 1
    for j in range(open_at + 1, end):
        c = text[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:j].strip())
            start = j + 1
    args.append(text[start:end].strip())
    return args


def bypasses(text):
    """Lines (number, text) that write a row past the bounded write's checks."""
    code, lines, found = blank(text), text.splitlines(), []
    for m in BOUNDED_WRITE.finditer(code):
        args = arguments(code, m.end() - 1)
        taken = 2 if m.group(1) == "insert" else 3
        if len(args) > taken and args[taken] != "false":
            number = code.count("\n", 0, m.start()) + 1
            found.append((number, lines[number - 1].strip()))
    return found


DEFINED = re.compile(r"\b([A-Za-z_]\w*)\s*\(([^;{}()]|\([^;{}()]*\))*\)\s*(?:const\s*)?(?:->[^{;]*)?\{")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof"}


def definitions(code):
    """name -> [(start, end)] of each function body the text defines."""
    out = {}
    for m in DEFINED.finditer(code):
        if m.group(1) in KEYWORDS:
            continue
        body = m.end() - 1
        out.setdefault(m.group(1), []).append((body, closing(code, body, "{", "}")))
    return out


# The world's sources, and the functions of them that keep the tables rather than hand rows out:
# construction, seeding and saving, the transaction's copy, the writes themselves.
WORLD_SOURCES = ("world.cpp", "world_state.cpp")
KEEPERS = {"World", "seed", "hasTable", "Transaction", "insert", "update", "remove", "closeHoles", "state",
           "restore"}
# Lookups of one row by its key: O(1), and repeated only as often as a charged walk or the bounded
# input that drives them.
LOOKUPS = {"row", "orgMember", "conversationMember"}
STORED = re.compile(r"\b_tables\b")
CHARGED = re.compile(r"\b(visit|indexOf)\s*\(")


def uncounted(text):
    """(line number, function) of the world's functions that read its stored rows uncharged."""
    code, found = blank(text), []
    for name, spans in definitions(code).items():
        if name in KEEPERS or name in LOOKUPS:
            continue
        for b, e in spans:
            body = code[b:e]
            if STORED.search(body) and not CHARGED.search(body):
                found.append((code.count("\n", 0, b) + 1, name))
    return sorted(found)


def check(root):
    folder = os.path.join(root, "tests", "support", "stand_in_backend")
    problems = []
    sources = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".cpp") and not name.endswith("_test.cpp"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                sources[name] = f.read()
    for name, text in sources.items():
        if name not in RAW_WRITERS:
            for number, line in bypasses(text):
                problems.append("%s:%d: a write past the bounded write's caps (take World::insert/update's checks): %s"
                                % (name, number, line))
        if name in WORLD_SOURCES:
            for number, function in uncounted(text):
                problems.append("%s:%d: %s reads the stored rows without charging the request (World::visit): "
                                "its rows would be visited unseen" % (name, number, function))
        if name == "rest.cpp":
            for number, line in ungated(text):
                problems.append("rest.cpp:%d: rows tested before the request's cost is counted: %s" % (number, line))
            continue
        for number, line in enumerate(text.splitlines(), 1):
            if re.search(r"\bmatches\(|\bparseCondition\(|\bparseLogic\(", line.split("//", 1)[0]):
                problems.append("%s:%d: a REST filter outside the table reads' gate: %s" % (name, number, line.strip()))
    return problems


def self_test():
    good = "void A::read() {\n    _budget.test(n, 1);\n    for (r : rows) if (matches(w, r)) out.append(r);\n}\n"
    bad = ("void A::read() {\n    for (r : rows) if (matches(w, r)) out.append(r);\n    _budget.test(n, 1);\n"
           + "    x();\n" * 9 + "    for (r : all) if (matches(w, r)) out.append(r);\n}\n")
    defined = "bool matches(const Condition &c, const QJsonObject &row) {\n    return matches(c.children[0], row);\n}\n"
    assert ungated(good) == [], ungated(good)
    assert [n for n, _ in ungated(bad)] == [2, 13], ungated(bad)
    assert ungated(defined) == []
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "tests", "support", "stand_in_backend")
        os.makedirs(folder)
        with open(os.path.join(folder, "rest.cpp"), "w") as f:
            f.write(good)
        with open(os.path.join(folder, "rpc_x.cpp"), "w") as f:
            f.write("void x() {\n    if (matches(c, r)) {}\n}\n")
        with open(os.path.join(folder, "rpc_x_test.cpp"), "w") as f:
            f.write("void t() {\n    matches(c, r);\n}\n")
        problems = check(root)
        assert len(problems) == 1 and problems[0].startswith("rpc_x.cpp:2"), problems
    raw = ("QJsonValue f(RpcCall &call) {\n"
           "    call.world.insert(QStringLiteral(\"labels\"), row);\n"
           "    call.world.insert(QStringLiteral(\"labels\"), row, true);\n"
           "    world.update(t, id,\n                 patch, /*past*/ true);\n"
           "    world.update(t, id, QJsonObject{{a, b}});\n"
           "    // world.insert(t, row, true) in a comment\n}\n")
    assert [n for n, _ in bypasses(raw)] == [3, 4], bypasses(raw)
    # A read of the stored rows that charges nothing is named; a charged one, an index's and a
    # write's are not.
    world = ("QList<QJsonObject> World::rows(const QString &t) const {\n    visit(t, _tables.value(t).size(), at);\n"
             "    return _tables.value(t);\n}\n"
             "const Index &World::built() const {\n    return indexOf(_columns[t], t, _tables[t], n, {}, at);\n}\n"
             "QJsonObject World::insert(const QString &t, QJsonObject row) {\n    _tables[t].append(row);\n}\n"
             "int World::walkUnseen(const QString &t) const {\n    // visit( in a comment is no charge\n"
             "    for (const auto &r : _tables[t]) n += r.size();\n    return n;\n}\n")
    assert uncounted(world) == [(11, "walkUnseen")], uncounted(world)
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "tests", "support", "stand_in_backend")
        os.makedirs(folder)
        with open(os.path.join(folder, "world.cpp"), "w") as f:
            f.write(world)
        problems = check(root)
        assert len(problems) == 1 and problems[0].startswith("world.cpp:11: walkUnseen"), problems
    print("self test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check(args.root)
    for p in problems:
        print(p)
    if not problems:
        print("every row test of the table reads counts its cost first, every writer takes the bounded write, "
              "and every read of the world's stored rows is charged to the request in flight")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
