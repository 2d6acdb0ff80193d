#!/usr/bin/env python3
"""Checks that every path of the stand-in's table reads that tests rows against a filter or sorts
them counts the cost first: in rest.cpp each call of matches( or orderRows( has _budget.test( just
before its loop (the one gate that refuses a request past its bound before the work), and
no other source of the stand-in (its tests aside) tests rows with the REST filters at all.
And that what a write does beside each of its rows (numbering, name checks, key references,
badges, realtime fan-out) walks no whole table: those functions read by index (rowsHolding,
World::numbered, the channels' index), so that their cost does not grow with what is held.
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


def check(root):
    folder = os.path.join(root, "tests", "support", "stand_in_backend")
    problems = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".cpp") or name.endswith("_test.cpp"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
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
        print("every row test of the table reads counts its cost first, and no write's side work walks a whole table")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
