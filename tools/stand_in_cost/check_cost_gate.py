#!/usr/bin/env python3
"""Checks that every path of the stand-in's table reads that tests rows against a filter or sorts
them counts the cost first: in rest.cpp each call of matches( or orderRows( has _budget.test( just
before its loop (the one gate that refuses a request past its bound before the work), and
no other source of the stand-in (its tests aside) tests rows with the REST filters at all.
And that what a write does beside each of its rows (numbering, name checks, key references,
badges, realtime fan-out) walks no whole table: those functions read by index (rowsHolding,
World::numbered, the channels' index), so that their cost does not grow with what is held.
And that every writer takes the bounded write: no source but the world's own and the service's
raw-rows door writes a row past World::insert's and World::update's checks (their `true`
argument), so that a procedure or an import meets the same caps as REST. And that no procedure
walks a whole table for each item of its input: a loop over what the caller sent (its
parameters, an array read from them) neither reads `rows(` nor calls a function that does.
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
# The functions run for each row a write touches.
SIDE_WORK = ("completeWorkInsert", "completePlanningInsert", "completeProjectInsert", "checkWorkInsert",
             "checkPlanningInsert", "checkReleaseName", "nextNumber", "writeEvent", "foldDescriptionEdit",
             "recordWorkEvents", "bodyWorkRefs", "badgeSummary", "pushCountsAfter", "storedLinkPreviews",
             "projectHasTypes", "initialStatus", "fieldLive", "workflowOf", "onCommit", "announceProjectChange")
SIDE_WORK_DEFINITION = re.compile(r"^\S.*\b(%s)\(" % "|".join(SIDE_WORK))
WHOLE_TABLE = re.compile(r"\brows\(")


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


def walks(text):
    """Lines (number, text) of a write's side work that walk a whole table."""
    found = []
    for start, lines in functions(text):
        if not SIDE_WORK_DEFINITION.match(lines[0]):
            continue
        for offset, line in enumerate(lines):
            if WHOLE_TABLE.search(line.split("//", 1)[0]):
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
LOOP = re.compile(r"\b(for|while)\s*\(")
# What a loop's header reads the caller's input from.
INPUT = re.compile(r"param\(|toArray\(\)")


def definitions(code):
    """name -> [(start, end)] of each function body the text defines."""
    out = {}
    for m in DEFINED.finditer(code):
        if m.group(1) in KEYWORDS:
            continue
        body = m.end() - 1
        out.setdefault(m.group(1), []).append((body, closing(code, body, "{", "}")))
    return out


# A read by index that falls back to the table only where no index serves (a key that is no text).
FALLBACK = re.compile(r"\?\s*\*\w+\s*:\s*(?:[\w.]+\.)?rows\(")


def walkers(code, known=()):
    """The functions of `code` that walk a whole table, themselves or through another walker."""
    code = FALLBACK.sub("? ", code)
    bodies = definitions(code)
    found = set(known)
    changed = True
    while changed:
        changed = False
        for name, spans in bodies.items():
            if name in found:
                continue
            if any(WHOLE_TABLE.search(code[b:e]) or calls(code[b:e], found) for b, e in spans):
                found.add(name)
                changed = True
    return found - set(known) | (found & set(bodies))


def calls(code, names):
    return [n for n in names if re.search(r"(?<![\w:])%s\s*\(" % re.escape(n), code)]


def per_item_walks(text, known=()):
    """Lines (number, text) of loops over a procedure's input that walk a whole table each time."""
    code, lines, found = FALLBACK.sub(lambda m: " " * len(m.group(0)), blank(text)), text.splitlines(), []
    walking = walkers(code, known) | set(known)
    inputs = {m.group(1) for m in re.finditer(r"(\w+)\s*=\s*[^;=]*(?:param\(|toArray\(\))", code)}
    for m in LOOP.finditer(code):
        header_end = closing(code, m.end() - 1, "(", ")")
        header = code[m.start():header_end]
        if WHOLE_TABLE.search(header):
            continue  # a walk of its own, once
        if not (INPUT.search(header) or any(re.search(r"\b%s\b" % re.escape(i), header) for i in inputs)):
            continue
        k = header_end + 1
        while k < len(code) and code[k].isspace():
            k += 1
        end = closing(code, k, "{", "}") if k < len(code) and code[k] == "{" else code.find(";", k)
        body = code[k:end]
        if WHOLE_TABLE.search(body) or calls(body, walking):
            number = code.count("\n", 0, m.start()) + 1
            found.append((number, lines[number - 1].strip()))
    return found


def check(root):
    folder = os.path.join(root, "tests", "support", "stand_in_backend")
    problems = []
    sources = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".cpp") and not name.endswith("_test.cpp"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                sources[name] = f.read()
    # Free functions that walk a table, wherever they are defined (the stand-in is one unit).
    shared = set()
    # The world's own reads (canRead, findRow, ...) go by its indexes: they are not counted as walks.
    for name, text in sources.items():
        if name not in RAW_WRITERS:
            shared |= walkers(blank(text))
    for name, text in sources.items():
        if name not in RAW_WRITERS:
            for number, line in bypasses(text):
                problems.append("%s:%d: a write past the bounded write's caps (take World::insert/update's checks): %s"
                                % (name, number, line))
        if name.startswith("rpc"):
            for number, line in per_item_walks(text, shared):
                problems.append("%s:%d: a whole table walked for each item of the input (read it by index): %s"
                                % (name, number, line))
        for number, line in walks(text):
            problems.append("%s:%d: a write's side work walks a whole table (read it by index): %s" % (name, number, line))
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
    walking = ("void completeWorkInsert(const World &world, QJsonObject &row) {\n"
               "    for (const QJsonObject &o : world.rows(t)) n = o;\n"
               "    world.rowsHolding(t, c, v);\n}\n"
               "QList<QJsonObject> listAll(const World &world) {\n    return world.rows(t);\n}\n")
    assert [n for n, _ in walks(walking)] == [2], walks(walking)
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
    looping = ("std::optional<QJsonObject> byName(const World &world, const QString &name) {\n"
               "    for (const QJsonObject &r : world.rows(t)) if (r == name) return r;\n    return {};\n}\n"
               "QString label(const World &world, const QString &name) { return byName(world, name)->id; }\n"
               "QJsonValue run(RpcCall &call) {\n"
               "    const QJsonArray names = call.param(p).toArray();\n"
               "    for (const QJsonValue &n : names) {\n        label(call.world, n.toString());\n    }\n"
               "    for (const QJsonValue &n : call.param(p).toArray())\n        call.world.rowsHolding(t, c, n);\n"
               "    for (const QJsonValue &n : call.param(q).toArray()) for (auto &r : call.world.rows(t)) {}\n"
               "    for (const QJsonObject &r : call.world.rows(t)) byName(call.world, r);\n"
               "    return {};\n}\n")
    assert [n for n, _ in per_item_walks(looping)] == [8, 13], per_item_walks(looping)
    # A read by index with the table as its fallback for a key that is no text is no walk.
    indexed = ("QJsonObject one(const World &world, const QJsonValue &id) {\n"
               "    for (auto &f : holding ? *holding : world.rows(t)) {}\n}\n"
               "void g(RpcCall &call) {\n    for (auto &v : call.param(p).toArray()) one(call.world, v);\n}\n")
    assert per_item_walks(indexed) == [], per_item_walks(indexed)
    # A walker defined in another file counts where it is called.
    assert [n for n, _ in per_item_walks("void g(RpcCall &call) {\n    for (auto &v : call.param(p).toArray()) sprintItems(w, v);\n}\n",
                                         {"sprintItems"})] == [2]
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
        print("every row test of the table reads counts its cost first, no write's side work walks a whole table, "
              "every writer takes the bounded write, and no procedure walks a table for each item of its input")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
