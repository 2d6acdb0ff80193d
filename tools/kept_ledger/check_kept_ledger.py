#!/usr/bin/env python3
"""Fails on a table of the device, or an account preference, that may hold a user's text and is
not declared to the ledger of what the device keeps (core/local_db/schema/kept_ledger.cpp).

Every question that may let the device's copy go (a sign-out, another account's sign-in, leaving a
channel, the organisation gone, the service ending the session) counts what the copy keeps through
the ledger, and the wipes delete whole copies: a table nobody told the ledger of would be deleted
uncounted. So every table of a `.tables` file that is no mirror of the service's rows (no `mirror`
flag) is declared there, as rows of a kind (`{"name", KeptKind::...`) or among the tables that
hold nothing of the user's, with why (`{"name", "why"}` in unkeptTables). An AccountPref whose
name says it holds typed text (a draft, typed fields, a kept text) is declared among keptPrefs.
"""
import argparse
import os
import re
import sys
import tempfile

TABLE = re.compile(r"^table\s+(\w+)\s+(.*)$", re.M)
KEPT_ROW = re.compile(r'\{\s*"(\w+)"\s*,\s*KeptKind::\w+')
UNKEPT = re.compile(r'\{\s*"(\w+)"\s*,\s*"[^"]+"\s*\}')
KEPT_PREF = re.compile(r'\{\s*"([\w.]+)"\s*,\s*KeptKind::\w+\s*\}')
ACCOUNT_PREF = re.compile(r'AccountPref\s+\w+\s*\(\s*"([\w.\-]+)"\s*\)')
TYPED_PREF = re.compile(r"draft|typed|kept_text|unsent", re.I)
LEDGER = "vantery/core/local_db/schema/kept_ledger.cpp"
SCHEMA = "vantery/core/local_db/schema"


def device_tables(root):
    """(file, table) of every table that is no mirror of the service."""
    found = []
    folder = os.path.join(root, SCHEMA)
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".tables"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        for m in TABLE.finditer(text):
            if not re.search(r"(^|\s)mirror(=|\s|$)", m.group(2)):
                found.append((name, m.group(1)))
    return found


def account_prefs(root):
    found = []
    for base, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")) or name.endswith("_test.cpp"):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in ACCOUNT_PREF.finditer(text):
                found.append((os.path.relpath(path, root).replace(os.sep, "/"), m.group(1)))
    return found


def offenders(root):
    with open(os.path.join(root, LEDGER), encoding="utf-8") as f:
        ledger = f.read()
    kept_prefs = set(KEPT_PREF.findall(ledger))
    declared = (set(KEPT_ROW.findall(ledger)) | set(UNKEPT.findall(ledger))) - kept_prefs
    out = []
    for file, table in device_tables(root):
        if table not in declared:
            out.append("%s/%s: table %s is no mirror and is not declared to the ledger (%s)" %
                       (SCHEMA, file, table, LEDGER))
    for path, name in account_prefs(root):
        if TYPED_PREF.search(name) and name not in kept_prefs:
            out.append("%s: the account preference %r holds typed text and is not among the ledger's keptPrefs" %
                       (path, name))
    return out


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, SCHEMA))
        os.makedirs(os.path.join(root, "vantery", "features", "x"))
        with open(os.path.join(root, SCHEMA, "a.tables"), "w") as f:
            f.write("table messages db=org member=m mirror\n  id text\n\n"
                    "table pins db=org member=p mirror=server\n  id text\n\n"
                    "table drafts db=org member=d\n  body text\n\n"
                    "table sync_state db=org member=s\n  at integer\n\n"
                    "table notes db=org member=n\n  body text\n")
        with open(os.path.join(root, LEDGER), "w") as f:
            f.write('{"drafts", KeptKind::reply, "1", ""},\n{"sync_state", "how far the pulls came"},\n'
                    '{"x.note_draft", KeptKind::field},\n')
        with open(os.path.join(root, "vantery", "features", "x", "a.cpp"), "w") as f:
            f.write('const AccountPref kA("x.note_draft");\nconst AccountPref kB("x.typed_rows");\n'
                    'const AccountPref kC("x.order");\n')
        found = offenders(root)
        assert len(found) == 2, found
        assert "table notes" in found[0], found
        assert "'x.typed_rows'" in found[1], found
        # Declared, the table passes; a kept preference does not declare a table of its name.
        with open(os.path.join(root, LEDGER), "a") as f:
            f.write('{"notes", KeptKind::other, "1", ""},\n{"x.typed_rows", KeptKind::field},\n')
        assert offenders(root) == [], offenders(root)
    print("check_kept_ledger self-test: ok")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    found = offenders(args.root)
    for line in found:
        print(line)
    if found:
        print("%d undeclared; declare each in %s with its kind, or with why it holds nothing typed" %
              (len(found), LEDGER))
        return 1
    print("check_kept_ledger: every device table and typed preference is declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
