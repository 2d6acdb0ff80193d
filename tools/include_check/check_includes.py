#!/usr/bin/env python3
"""Keeps the layers of the source tree apart (see docs/ARCHITECTURE.md).

Fails, printing each offending include, when
  - a file includes a layer above its own: runner/ > vantery/main > vantery/app >
    vantery/features > vantery/core and vantery/l10n (so core never includes features);
  - a record header (vantery/core/models/, vantery/features/*/domain/) includes a widget header
    (vantery/core/widgets/, any presentation/ folder, or <QtWidgets/...>);
  - the library sources of the top-level folders (core/<service>, core/models/<area>,
    features/<feature>, app, main, l10n, runner) include each other in a cycle that does not
    run through one of the KNOWN_BACK_EDGES below.

Tests, benchmarks and test programs count for the first two rules but not for cycles: nothing
includes them, so they may draw on any folder. A known back edge that no longer exists fails
too, so the list only ever shrinks.

Usage: check_includes.py [--root DIR] [--self-test]
"""

import argparse
import os
import re
import sys
import tempfile

# Includes that still run against the layering, each with what breaking it takes. Remove an
# entry once its includes are gone (the check says when).
KNOWN_BACK_EDGES = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
LAYERS = (("runner/", 4, "runner"), ("vantery/main/", 3, "main"), ("vantery/app/", 2, "app"),
          ("vantery/features/", 1, "features"), ("vantery/", 0, "core"))


def layer_of(path):
    for prefix, rank, name in LAYERS:
        if path.startswith(prefix):
            return rank, name
    return None


def unit_of(path):
    """The top-level folder a project path belongs to, or None outside the layers."""
    parts = path.split("/")
    if parts[0] == "runner":
        return "runner"
    if parts[0] != "vantery" or len(parts) < 3:
        return None
    if parts[1] == "core" and len(parts) > 3:
        if parts[2] == "models" and len(parts) > 4:
            return "core/models/" + parts[3]
        return "core/" + parts[2]
    if parts[1] == "features" and len(parts) > 3:
        return "features/" + parts[2]
    if parts[1] in ("core", "features"):
        return None
    return parts[1]


def is_test_source(path):
    name = os.path.basename(path)
    folders = path.split("/")[:-1]
    return (name.endswith(("_test.cpp", "_benchmark.cpp", "_child.cpp", "test_support.h"))
            or "tests" in folders or "test_programs" in folders)


def is_record_header(path):
    if not path.endswith((".h", ".hpp")):
        return False
    return path.startswith("vantery/core/models/") or re.match(r"vantery/features/[^/]+/domain/", path) is not None


def is_widget_header(include, angled):
    if angled:
        return include.startswith("QtWidgets/")
    return include.startswith("vantery/core/widgets/") or "/presentation/" in include


def sources(root):
    for top in ("vantery", "runner"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def includes_of(full):
    with open(full, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for m in INCLUDE.finditer(text):
        yield text.count("\n", 0, m.start()) + 1, m.group(2), m.group(1) == "<"


def strongly_connected(graph):
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def cycle_through(start, group, graph):
    """A shortest cycle through `start` inside its strongly connected group."""
    members = set(group)
    paths = {start: [start]}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(graph.get(v, ())):
            if w == start:
                return paths[v] + [start]
            if w in members and w not in paths:
                paths[w] = paths[v] + [w]
                queue.append(w)
    return group + [start]


def check(root):
    problems = []
    edges = {}  # (from unit, to unit) -> [(file, line, include)]
    for path, full in sources(root):
        unit = unit_of(path)
        test = is_test_source(path)
        for line, include, angled in includes_of(full):
            where = f"{path}:{line}: #include {'<' if angled else chr(34)}{include}{'>' if angled else chr(34)}"
            own, into = layer_of(path), (None if angled else layer_of(include))
            if own and into and into[0] > own[0]:
                problems.append(f"{where}\n    {own[1]} must not include {into[1]}, a layer above it")
            if is_record_header(path) and is_widget_header(include, angled):
                problems.append(f"{where}\n    a record header must not include a widget header")
            if angled or test or unit is None:
                continue
            target = unit_of(include)
            if target is not None and target != unit:
                edges.setdefault((unit, target), []).append((path, line, include))

    graph = {}
    for (a, b) in edges:
        if (a, b) not in KNOWN_BACK_EDGES:
            graph.setdefault(a, set()).add(b)
    for group in strongly_connected(graph):
        # One cycle per folder not yet on a printed one, so that every new back edge shows.
        shown = set()
        for start in group:
            if start in shown:
                continue
            cycle = cycle_through(start, group, graph)
            shown.update(cycle)
            lines = [f"cycle between top-level folders: {' -> '.join(cycle)}"]
            for a, b in zip(cycle, cycle[1:]):
                for path, line, include in edges[(a, b)][:3]:
                    lines.append(f"    {path}:{line}: #include \"{include}\"")
                more = len(edges[(a, b)]) - 3
                if more > 0:
                    lines.append(f"    ... and {more} more from {a} to {b}")
            problems.append("\n".join(lines))
    for (a, b), why in sorted(KNOWN_BACK_EDGES.items()):
        if (a, b) not in edges:
            problems.append(f"known back edge {a} -> {b} ({why}) is gone: remove it from KNOWN_BACK_EDGES")
    return problems, edges


def self_test():
    """Plants one fault of each kind in a small tree and expects each to be reported."""
    files = {
        "vantery/core/base/base.h": '#include "vantery/core/top/top.h"\n',
        "vantery/core/top/top.h": '#include "vantery/core/base/base.h"\n',
        "vantery/core/base/base_test.cpp": '#include "vantery/features/chat/domain/note.h"\n',
        "vantery/features/chat/domain/note.h": '#include "vantery/features/chat/presentation/note_view.h"\n',
        "vantery/features/chat/presentation/note_view.h": "#include <QtWidgets/QWidget>\n",
        "vantery/core/models/notes/note_record.h": "#include <QtWidgets/QLabel>\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        problems, _ = check(root)
    report = "\n".join(problems)
    expected = [
        "vantery/core/base/base_test.cpp:1: #include \"vantery/features/chat/domain/note.h\"",
        "vantery/features/chat/domain/note.h:1: #include \"vantery/features/chat/presentation/note_view.h\"",
        "vantery/core/models/notes/note_record.h:1: #include <QtWidgets/QLabel>",
        "cycle between top-level folders: core/base -> core/top -> core/base",
    ]
    missing = [e for e in expected if e not in report]
    for e in missing:
        print(f"self-test: not reported: {e}")
    if "note_view.h:1" in report:
        print("self-test: a presentation header including widgets was reported")
        return 1
    return 1 if missing else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems, edges = check(os.path.abspath(args.root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"\n{len(problems)} layering problem(s); see docs/ARCHITECTURE.md")
        return 1
    known = sum(1 for e in KNOWN_BACK_EDGES if e in edges)
    print(f"layers hold: {len(edges)} folder-to-folder dependencies, {known} known back edges left")
    return 0


if __name__ == "__main__":
    sys.exit(main())
