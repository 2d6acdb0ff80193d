#!/usr/bin/env python3
"""Runs moc through a cache of its outputs, as the compiler cache does for compiles.

moc reads about a thousand headers for each file it is given (a third of a second), and a fresh
clone runs it for every header that declares meta-objects: more processor time than all the
cached compiles together. An output is found again by moc's own arguments and the text of the
header, with the clone's folders taken out, and is used only while every file moc read for it
(its dependency file) still has the text it had.

Usage: moc-cached.py <moc> <source root> <build root> <moc's arguments...>
Anything that is not one header into one output with a dependency file runs moc as given. So
does CCACHE_DISABLE, which turns every cache of the build off."""

import hashlib
import json
import os
import random
import re
import subprocess
import sys
import tempfile

VERSION = b"1"
KEEP_BYTES = 256 << 20


def run_moc(moc, args):
    os.execv(moc, [moc] + args)


def disabled():
    value = os.environ.get("CCACHE_DISABLE", "")
    return value not in ("", "0", "false", "no")


def cache_dir():
    root = os.environ.get("VANTERY_MOC_CACHE_DIR")
    if not root:
        root = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"),
                            "vantery-moc")
    return root


def digest_of(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        h.update(f.read())
    return h.hexdigest()


def dep_paths(text):
    """The files a make-style dependency file names after its target."""
    tokens = re.split(r"(?<!\\)\s+", text.replace("\\\n", " ").strip())
    paths = [t.replace("\\ ", " ") for t in tokens if t]
    # The first token is the target, written as "<output>:".
    return paths[1:] if paths and paths[0].endswith(":") else []


def write_atomically(path, data):
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def trim(root):
    entries = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            try:
                st = os.stat(path)
            except OSError:
                continue
            entries.append((st.st_mtime, st.st_size, path))
    total = sum(e[1] for e in entries)
    if total <= KEEP_BYTES:
        return
    for _, size, path in sorted(entries):
        if total <= KEEP_BYTES * 3 // 4:
            break
        try:
            os.remove(path)
            total -= size
        except OSError:
            pass


def main():
    moc, source_root, build_root, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    if disabled() or "--output-dep-file" not in args or "-o" not in args or any(a.startswith("@") for a in args):
        run_moc(moc, args)
    out = args[args.index("-o") + 1]
    header = args[-1]
    if header.startswith("-") or header == out or not os.path.isfile(header):
        run_moc(moc, args)
    dep_file = out + ".d"
    # The build root first: it is usually inside the source root.
    roots = [(os.path.abspath(build_root).rstrip("/"), "\x01B"), (os.path.abspath(source_root).rstrip("/"), "\x01S")]
    found = [(re.compile(re.escape(real) + r"(?![^/\s\\:\"])"), mark) for real, mark in roots]

    def plain(text):
        for pattern, mark in found:
            text = pattern.sub(mark, text)
        return text

    def placed(text):
        for real, mark in roots:
            text = text.replace(mark, real)
        return text

    st = os.stat(moc)
    key = hashlib.sha1()
    for part in (VERSION, moc.encode(), str((st.st_size, st.st_mtime_ns)).encode(),
                 # The output names the header by a path relative to itself.
                 os.path.relpath(source_root, build_root).encode(),
                 "\0".join(plain(a) for a in args).encode(), digest_of(header).encode()):
        key.update(part)
        key.update(b"\0")
    name = key.hexdigest()
    root = cache_dir()
    entry_path = os.path.join(root, name[:2], name)
    try:
        with open(entry_path, "rb") as f:
            entry = json.loads(f.read())
        if all(digest_of(placed(path)) == digest for path, digest in entry["deps"]):
            write_atomically(out, placed(entry["output"]).encode())
            write_atomically(dep_file, placed(entry["dep_file"]).encode())
            os.utime(entry_path)
            return 0
    except (OSError, ValueError, KeyError, TypeError):
        pass
    done = subprocess.run([moc] + args)
    if done.returncode != 0:
        return done.returncode
    try:
        with open(out, "rb") as f:
            output = f.read().decode()
        with open(dep_file, "rb") as f:
            dep_text = f.read().decode()
        deps = [(plain(path), digest_of(path)) for path in dep_paths(dep_text)]
        entry = {"deps": deps, "output": plain(output), "dep_file": plain(dep_text)}
        write_atomically(entry_path, json.dumps(entry).encode())
        if random.random() < 0.01:
            trim(root)
    except (OSError, UnicodeDecodeError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
