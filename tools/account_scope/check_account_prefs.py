#!/usr/bin/env python3
"""Fails on a preference key spelled with a user id past AccountPref (core/prefs/account_prefs.h).

One account's preferences are named through a declared AccountPref only: that is how another
account's sign-in finds and removes them. A key made as `"name." + userId` elsewhere would stay
on the device after the next account signs in, so it is refused here with its file and line.
"""
import argparse
import os
import re
import sys
import tempfile

# A literal ending in a dot, joined with something naming a user.
SPELLED = re.compile(r'(?:QStringLiteral|QLatin1String|QString::fromLatin1)\(\s*"([\w.\-]+\.)"\s*\)\s*\+\s*'
                     r'\*?\s*[\w.>\-]*(?:user|User)\w*')
# Where such a key is no preference, with why.
ALLOWED = {
    "vantery/core/prefs/account_prefs.cpp": "the one maker of per-account keys",
    "vantery/core/local_db/paths/local_db_key_names.h": "keychain item names, which go with the account's copy",
}


def offenders(root):
    found = []
    for base, dirs, files in os.walk(os.path.join(root, "vantery")):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")) or name.endswith("_test.cpp"):
                continue
            path = os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")
            if path in ALLOWED:
                continue
            with open(os.path.join(base, name), encoding="utf-8") as f:
                text = f.read()
            for m in SPELLED.finditer(text):
                found.append("%s:%d: %s" % (path, text.count("\n", 0, m.start()) + 1, m.group(0)))
    return found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "vantery", "features", "x"))
        with open(os.path.join(root, "vantery", "features", "x", "a.cpp"), "w") as f:
            f.write('QString k(const QString &userId) { return QStringLiteral("x.saved.") + userId; }\n'
                    'QString d() { return QStringLiteral("x.") + name; }\n'
                    'const AccountPref kSaved("x.saved");\n')
        found = offenders(root)
        assert len(found) == 1 and "a.cpp:1" in found[0], found
    print("check_account_prefs self-test: ok")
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
        print(line + "  (declare an AccountPref and make the key through it)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
