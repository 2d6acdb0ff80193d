#!/usr/bin/env python3
"""Every function that the toolkit hands objects of other libraries is exempt from the sanitizer
build's type check, and says why on the line above: the event filter of an object installed on the
application (it sees the events of every object, the web engine's too, which carry no type
information), every accessibility factory (asked about every object) and the message handler of an
object of ours that serves the reader's bus (registerVirtualObject: handed every node, the web
engine's too), and every override of an accessible of ours that reads a web view's own accessible
(it calls into the web engine's nodes). The type check would stop the run on them; every other check, and the type check
everywhere else, stays on.

An app-wide install is `installEventFilter(...)` on `qApp`, `app` or an application's `instance()`;
its filter is the class of the installed object (`this`: the class whose code installs it; `new X`,
or a name made by `new X` or `std::make_unique<X>` in the same file). A factory is the function
named in `QAccessible::installFactory(...)`: a lambda there has no name to mark, and fails.

    check_vptr_exempt.py --root SOURCE_ROOT
    check_vptr_exempt.py --self-test
"""

import os
import re
import sys
import tempfile

EXEMPT = 'no_sanitize("vptr")'
APP_WIDE = re.compile(r'(?:\bqApp|\bapp|(?:QCoreApplication|QGuiApplication|QApplication)::instance\(\))\s*'
                      r'(?:->|\.)\s*installEventFilter\(\s*(.+?)\s*\);')
VIRTUAL_OBJECT = re.compile(r'\.registerVirtualObject\(\s*[^,]+,\s*((?:new\s+)?[\w.>-]+?)\s*[,)]')
FACTORY = re.compile(r'QAccessible::installFactory\(\s*&?\s*([\w:]+\s*\)|\[)')
# An accessible of ours, and what tells that it reads a web view's own accessible.
ACCESSIBLE_CLASS = re.compile(r'^\s*(?:class|struct)\s+(\w+)[^;{]*:\s*public\s+QAccessible\w*[^;{]*\{', re.M)
WEB_VIEW = re.compile(r'\bwebView\(\)|\bQWebEngine')
OVERRIDE = re.compile(r'^([ \t]*(?:__attribute__\(\([^)]*\)\)\)\s*)?[\w:<>*& ]*?\b(\w+)\([^;{}]*\)\s*(?:const\s*)?override\s*\{)', re.M)


def sources(root):
    for top in ("vantery", "runner"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")) and not name.endswith("_test.cpp") and "/tests" not in folder:
                    yield os.path.join(folder, name)


def exempt_at(text, start):
    """Whether the definition starting at `start` carries the exemption, with a line above it."""
    line_start = text.rfind("\n", 0, start) + 1
    line_end = text.find("\n", start)
    line = text[line_start:line_end]
    above = text[text.rfind("\n", 0, max(line_start - 1, 0)) + 1:line_start].strip()
    return EXEMPT in line and above.startswith("//")


def class_of_this(text, at):
    """The class whose code runs at `at`: an out-of-line member's `X::`, or the class it is inside."""
    before = text[:at]
    member = [m for m in re.finditer(r'^[\w:<>*& ]*?\b(\w+)::~?\w+\([^;{]*\)[^;{]*\{', before, re.M)]
    inside = [m for m in re.finditer(r'^\s*(?:class|struct)\s+(\w+)[^;{]*\{', before, re.M)]
    last = max(member + inside, key=lambda m: m.start(), default=None)
    return last.group(1) if last else None


def class_of(text, at, installed):
    if installed == "this":
        return class_of_this(text, at)
    made = re.match(r'new\s+(\w+)', installed)
    if made:
        return made.group(1)
    # `x`, `x.get()`, `owner->x.get()`: the name the object was made under.
    name = re.fullmatch(r'(?:[\w]+(?:->|\.))*(\w+)(?:\.get\(\))?', installed)
    if not name:
        return None
    name = name.group(1)
    for pattern in (r'\b%s\s*=\s*new\s+(\w+)' % name, r'\b%s\s*=\s*std::make_unique<(\w+)>' % name,
                    r'\b%s\s*\(\s*new\s+(\w+)' % name, r'\b%s\s*\{\s*std::make_unique<(\w+)>' % name):
        found = re.search(pattern, text)
        if found:
            return found.group(1)
    return None


def filter_definitions(texts, cls, member="eventFilter", first="QObject"):
    """(file, text, offset) of each `member` definition of `cls` (an event filter, or a message
    handler with member="handleMessage", first="const QDBusMessage") in the given files."""
    found = []
    for path, text in texts:
        for m in re.finditer(r'\b%s::%s\(%s' % (cls, member, first), text):
            found.append((path, text, m.start()))
        for m in re.finditer(r'^\s*(?:class|struct)\s+%s\b[^;{]*\{' % cls, text, re.M):
            body_end = text.find("\n};", m.end())
            inner = re.search(r'\bbool\s+%s\(%s[^;{]*\{' % (member, first), text[m.end():body_end])
            if inner:
                found.append((path, text, m.end() + inner.start()))
    return found


def check(root):
    problems = []
    all_texts = {}
    for path in sources(root):
        with open(path, encoding="utf-8") as f:
            all_texts[path] = f.read()
    for path, text in all_texts.items():
        rel = os.path.relpath(path, root)
        for m in APP_WIDE.finditer(text):
            cls = class_of(text, m.start(), m.group(1))
            if not cls:
                problems.append("%s: the filter installed on the application (%s) is of a class the check "
                                "cannot tell: install it through `this`, `new X` or a name made by `new X`"
                                % (rel, m.group(1)))
                continue
            base = os.path.splitext(path)[0]
            near = [(p, all_texts[p]) for p in (path, base + ".cpp", base + ".h") if p in all_texts]
            near = list(dict(near).items())
            defs = filter_definitions(near, cls) or filter_definitions(all_texts.items(), cls)
            if not defs:
                problems.append("%s: %s is installed on the application but its eventFilter was not found" % (rel, cls))
            for def_path, def_text, at in defs:
                if not exempt_at(def_text, at):
                    problems.append("%s: %s::eventFilter sees every object's events, the web engine's too: mark it "
                                    "__attribute__((%s)) with a line above saying why"
                                    % (os.path.relpath(def_path, root), cls, EXEMPT))
        for m in VIRTUAL_OBJECT.finditer(text):
            cls = class_of(text, m.start(), m.group(1))
            # A name made by none of our code here (the toolkit's own bridge, put back) is not ours.
            if not cls:
                continue
            for def_path, def_text, at in filter_definitions([(path, text)], cls, "handleMessage",
                                                              "const QDBusMessage"):
                if not exempt_at(def_text, at):
                    problems.append("%s: %s::handleMessage serves the reader's bus and is handed every node, the "
                                    "web engine's too: mark it __attribute__((%s)) with a line above saying why"
                                    % (os.path.relpath(def_path, root), cls, EXEMPT))
        for m in FACTORY.finditer(text):
            name = m.group(1).rstrip(") ")
            if name == "[":
                problems.append("%s: an accessibility factory without a name (a lambda): name it and mark it "
                                "__attribute__((%s))" % (rel, EXEMPT))
                continue
            short = name.split("::")[-1]
            found = [d for d in re.finditer(r'^[^\n;]*QAccessibleInterface\s*\*\s*%s\(' % short, text, re.M)]
            if not found:
                problems.append("%s: the accessibility factory %s is not defined in this file" % (rel, name))
            for d in found:
                if not exempt_at(text, d.start() + len(d.group(0)) - len(short) - 1):
                    problems.append("%s: the accessibility factory %s is asked about every object, the web "
                                    "engine's too: mark it __attribute__((%s)) with a line above saying why"
                                    % (rel, short, EXEMPT))
        for m in ACCESSIBLE_CLASS.finditer(text):
            end = text.find("\n};", m.end())
            body = text[m.end():end if end >= 0 else len(text)]
            if "queryAccessibleInterface(" not in body or not WEB_VIEW.search(body):
                continue
            for d in OVERRIDE.finditer(body):
                if not exempt_at(text, m.end() + d.start(1)):
                    problems.append("%s: %s::%s reads a web view's accessible, the web engine's nodes: mark it "
                                    "__attribute__((%s)) with a line above saying why"
                                    % (rel, m.group(1), d.group(2), EXEMPT))
    return problems


GOOD = '''
class Watch : public QObject {
    // Sees every object's events.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *w, QEvent *e) override { return false; }
};
void start() { qApp->installEventFilter(new Watch); }
// Asked about every object.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *rowFactory(const QString &, QObject *o) { return nullptr; }
void install() { QAccessible::installFactory(rowFactory); }
Keeper::Keeper() { QCoreApplication::instance()->installEventFilter(this); }
// Sees every object's events.
__attribute__((no_sanitize("vptr"))) bool Keeper::eventFilter(QObject *w, QEvent *e) { return false; }
class Gate : public QDBusVirtualObject {
    // Handed every node.
    __attribute__((no_sanitize("vptr"))) bool handleMessage(const QDBusMessage &m, const QDBusConnection &c) override {
        return false;
    }
};
class PageRead final : public QAccessibleWidget {
    // Reads the web engine's nodes.
    __attribute__((no_sanitize("vptr"))) int childCount() const override { return web() ? web()->childCount() : 0; }
    QAccessibleInterface *web() const { return QAccessible::queryAccessibleInterface(editor()->webView()); }
};
void put(QDBusConnection bus, QDBusVirtualObject *bridge) {
    auto *gate = new Gate;
    bus.registerVirtualObject(path, gate, QDBusConnection::SubPath);
    bus.registerVirtualObject(path, bridge, QDBusConnection::SubPath);
}
'''
BAD = '''
class Watch : public QObject {
    bool eventFilter(QObject *w, QEvent *e) override { return false; }
};
void start() { auto *w = new Watch; qApp->installEventFilter(w); }
QAccessibleInterface *rowFactory(const QString &, QObject *o) { return nullptr; }
void install() { QAccessible::installFactory(rowFactory); }
void other() { QAccessible::installFactory([](const QString &, QObject *) -> QAccessibleInterface * { return nullptr; }); }
class Gate : public QDBusVirtualObject {
    bool handleMessage(const QDBusMessage &m, const QDBusConnection &c) override { return false; }
};
void put(QDBusConnection bus) { bus.registerVirtualObject(path, new Gate, QDBusConnection::SubPath); }
class PageRead final : public QAccessibleWidget {
    int childCount() const override { return web() ? web()->childCount() : 0; }
    QAccessibleInterface *web() const { return QAccessible::queryAccessibleInterface(editor()->webView()); }
};
'''


def self_test():
    for source, expected in ((GOOD, 0), (BAD, 5)):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "vantery", "core"))
            with open(os.path.join(root, "vantery", "core", "x.cpp"), "w") as f:
                f.write(source)
            problems = check(root)
            if len(problems) != expected:
                print("self-test: %d problems where %d were expected:\n%s" % (len(problems), expected,
                                                                             "\n".join(problems)))
                return 1
    print("self-test: passed")
    return 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    root = argv[argv.index("--root") + 1] if "--root" in argv else "."
    problems = check(root)
    for p in problems:
        print(p)
    if not problems:
        print("every app-wide event filter, accessibility factory and reader's bus handler is exempt from the type "
              "check, saying why")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
