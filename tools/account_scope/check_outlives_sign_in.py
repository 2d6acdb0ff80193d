#!/usr/bin/env python3
"""Lists every object of the app that outlives a sign-in, and fails on one nobody has classified.

Two kinds live as long as the process, whoever signs in: providers kept alive for the
container's life (`ProviderLifetime::KeepAlive`, by their name), and objects held in a
function's `static` (by file and name). Each must be named in outlives_sign_in.txt with what it
holds, whether that is one account's data, and how it is scoped or cleared when the account
changes: one account's data is never shown to or acted on by another, so a new one is thought
about before it lands. An entry for an object that is gone fails too: the table stays true.
"""
import argparse
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "outlives_sign_in.txt")

DECLARATION = re.compile(r"\b(?:Provider|ProviderFamily)\s*<.*?>\s+\w+\s*\(\s*QStringLiteral\(\"([^\"]+)\"\)", re.S)
KEEP_ALIVE = "ProviderLifetime::KeepAlive"
# An object in a function's static storage: indented, of a class type (a std::function's signature
# included), not constant.
STATIC = re.compile(r"^[ \t]+static\s+(?!constexpr\b|const\b|inline\b|thread_local\b)"
                    r"(std::function<[^;{}]*?\)>|(?:[\w:]+)(?:<[^;()]*>)?)\s*[*&]?\s*(\w+)\s*(;|=|\(|\{)(.*)$", re.M)
PLAIN = {"bool", "int", "unsigned", "long", "double", "float", "char", "qint64", "quint64", "qint32", "quint32",
         "qreal", "void", "auto", "std::size_t", "size_t", "std::atomic_bool", "std::once_flag", "QMutex"}
SKIPPED_DIRS = ("/tests/", "/test_programs/", "/fuzz/")


def product_sources(root):
    for base, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(".cpp") or name.endswith(("_test.cpp", "_benchmark.cpp", "_fuzz.cpp")):
                continue
            path = os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")
            if not any(d in "/" + path for d in SKIPPED_DIRS):
                yield path


def kept_alive(text):
    """Names of the providers `text` declares kept alive."""
    found = []
    declarations = list(DECLARATION.finditer(text))
    for i, m in enumerate(declarations):
        end = declarations[i + 1].start() if i + 1 < len(declarations) else len(text)
        if KEEP_ALIVE in text[m.end():end]:
            found.append(m.group(1))
    return found


def statics(text):
    """Names of the objects `text` keeps in a function's static storage."""
    found = []
    for m in STATIC.finditer(text):
        kind, name, opener, rest = m.groups()
        # `static auto *x = new T` (made once, never destroyed) or `static auto x = std::make_shared<T>()`:
        # an object of T.
        made = re.match(r"\s*(?:new\s+[\w:]+|std::make_(?:shared|unique)<)", rest)
        if kind in PLAIN and not (kind == "auto" and opener == "=" and made):
            continue
        # A static member function: a parameter list, then a body or a declaration's end.
        if opener == "(" and (rest.rstrip().endswith("{") or rest.rstrip().endswith(") const {")
                              or re.match(r"\s*(const\s+)?[\w:<>]+[\s*&]+\w+\s*[,)]", rest) or rest.strip() == ")"):
            continue
        found.append(name)
    return found


def enumerate_objects(root):
    objects = {}
    for path in product_sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for name in kept_alive(text):
            objects["provider " + name] = path
        for name in statics(text):
            objects["static %s:%s" % (path, name)] = path
    return objects


def read_table(path):
    """{key: (holds, per account, scope)}; a line is `key | holds | per account | scope`."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            cells = [c.strip() for c in line.split("|")]
            if len(cells) != 4 or not all(cells) or cells[2] not in ("yes", "keyed", "no"):
                raise ValueError("%s:%d: want `key | holds | yes, keyed or no | scope`: %r" % (path, number, line))
            table[cells[0]] = tuple(cells[1:])
    return table


def check(root, table_path):
    objects = enumerate_objects(root)
    table = read_table(table_path)
    problems = []
    for key in sorted(set(objects) - set(table)):
        problems.append("%s (%s) outlives a sign-in and is not classified in %s: say what it holds, whether it "
                        "is one account's, and how an account change scopes or clears it" %
                        (key, objects[key], os.path.relpath(table_path, root)))
    for key in sorted(set(table) - set(objects)):
        problems.append("%s is classified in %s but no longer found: remove its line" %
                        (key, os.path.relpath(table_path, root)))
    return objects, problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "vantery", "x"))
        with open(os.path.join(root, "vantery", "x", "a.cpp"), "w") as f:
            f.write('const Provider<int> aProvider(\n    QStringLiteral("aProvider"), [](Ref &) { return 1; },\n'
                    '    ProviderLifetime::KeepAlive);\n'
                    'const Provider<int> bProvider(QStringLiteral("bProvider"), [](Ref &) { return 2; });\n'
                    'Cache &cache() {\n    static Cache c;\n    static const QString k;\n    static int n = 0;\n'
                    '    return c;\n}\n'
                    'Table &table() {\n    static auto *t = new Table;\n    static auto n = count();\n    return *t;\n}\n'
                    'Shared shared() {\n    static auto s = std::make_shared<Shared>();\n    return s;\n}\n'
                    'Hook &hook() {\n    static std::function<void(int)> h;\n    return h;\n}\n'
                    'struct S {\n    static QString nameOf(const Row &row) {\n        return {};\n    }\n};\n')
        table = os.path.join(root, "table.txt")
        with open(table, "w") as f:
            f.write("provider aProvider | a number | no | none\nprovider gone | x | no | none\n")
        objects, problems = check(root, table)
        assert set(objects) == {"provider aProvider", "static vantery/x/a.cpp:c", "static vantery/x/a.cpp:t",
                                "static vantery/x/a.cpp:s", "static vantery/x/a.cpp:h"}, objects
        assert len(problems) == 5 and "gone" in problems[4], problems
        with open(table, "w") as f:
            f.write("provider aProvider | a number | maybe | none\n")
        try:
            read_table(table)
            raise AssertionError("a cell other than yes, keyed or no was taken")
        except ValueError:
            pass
    print("outlives sign-in check: self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--table", default=TABLE)
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--list", action="store_true", help="print every object found")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    objects, problems = check(args.root, args.table)
    if args.list:
        for key in sorted(objects):
            print("%s\t%s" % (key, objects[key]))
    for p in problems:
        print(p, file=sys.stderr)
    print("outlives sign-in check: %d objects, %d problems" % (len(objects), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
