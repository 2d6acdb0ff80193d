#!/usr/bin/env python3
"""Lists every setStyleSheet call outside the kit (vantery/core/theme, vantery/core/widgets).

Colours come from the theme's roles, read where the theme is: kit widgets paint from the theme
in force, other widgets name a role or a kit look (theme_roles.h) that the root style sheet
draws. A widget that writes its own sheet bakes in the colours of the theme it was built in.
allowed_style_sheets.txt names the files that still do, with their number of calls; it may only
shrink: a file with more calls than listed fails, and so does a list entry above the count
(lower it when a call goes), until the list is empty.

A control's icon is not tinted once either: `setIcon(kitIcon(...))` or a button made with a
kitIcon keeps the colour of the theme it was made in; themedKitIcon colours it when painted.
"""
import argparse
import os
import re
import sys
import tempfile

KIT = ("vantery/core/theme/", "vantery/core/widgets/")
CALL = re.compile(r"\bsetStyleSheet\s*\(")
TINTED_ICON = re.compile(r"(\bsetIcon\s*\(|\bQPushButton\s*\(|\bQToolButton\s*\()\s*kitIcon\s*\(")


def product_sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")) or name.endswith(("_test.cpp", "_benchmark.cpp")):
                continue
            path = os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")
            if "/tests/" in path or path.startswith(KIT):
                continue
            yield path


def count_calls(root):
    counts = {}
    for path in product_sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            n = len(CALL.findall(f.read()))
        if n:
            counts[path] = n
    return counts


def tinted_icons(root):
    found = []
    for path in product_sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for m in TINTED_ICON.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            found.append(f"{path}:{line}: an icon tinted once keeps the old theme's colour after a switch: take "
                         "themedKitIcon (vantery/core/widgets/kit_icons.h)")
    return found


def read_allowed(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, n = line.rpartition(" ")
            if not name or not n.isdigit():
                raise SystemExit(f"{path}:{lineno}: expected '<file> <count>'")
            allowed[name.strip()] = int(n)
    return allowed


def check(counts, allowed):
    problems = []
    for path, n in sorted(counts.items()):
        limit = allowed.get(path, 0)
        if n > limit:
            problems.append(f"{path}: {n} setStyleSheet call(s), {limit} allowed: name a colour role or a kit look "
                            "(vantery/core/theme/theme_roles.h) instead")
    for path, limit in sorted(allowed.items()):
        n = counts.get(path, 0)
        if n < limit:
            problems.append(f"{path}: {n} setStyleSheet call(s) but {limit} allowed: lower the entry in "
                            "tools/style_check/allowed_style_sheets.txt (the list only shrinks)")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "vantery/features/a"))
        os.makedirs(os.path.join(root, "vantery/core/widgets"))
        with open(os.path.join(root, "vantery/features/a/x.cpp"), "w") as f:
            f.write('w->setStyleSheet("color: red");\nv->setStyleSheet (s);\n'
                    'b->setIcon(kitIcon(KitGlyph::add, ink));\nc->setIcon(themedKitIcon(c, KitGlyph::add, r));\n')
        with open(os.path.join(root, "vantery/features/a/x_test.cpp"), "w") as f:
            f.write('w->setStyleSheet("");\n')
        with open(os.path.join(root, "vantery/core/widgets/k.cpp"), "w") as f:
            f.write('w->setStyleSheet("");\n')
        tinted = tinted_icons(root)
        assert len(tinted) == 1 and tinted[0].startswith("vantery/features/a/x.cpp:3:"), tinted
        counts = count_calls(root)
        assert counts == {"vantery/features/a/x.cpp": 2}, counts
        assert check(counts, {"vantery/features/a/x.cpp": 2}) == []
        assert len(check(counts, {"vantery/features/a/x.cpp": 1})) == 1, "a new call was not reported"
        assert len(check(counts, {})) == 1, "an unlisted file was not reported"
        assert len(check(counts, {"vantery/features/a/x.cpp": 3})) == 1, "a list above the count was not reported"
    print("self-test passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return 0
    allowed = read_allowed(os.path.join(os.path.dirname(os.path.abspath(__file__)), "allowed_style_sheets.txt"))
    problems = check(count_calls(args.root), allowed) + tinted_icons(args.root)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{sum(allowed.values())} setStyleSheet call(s) left outside the kit in {len(allowed)} file(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
