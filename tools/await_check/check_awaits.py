#!/usr/bin/env python3
"""Nothing a coroutine points at may go while it waits: a pointer, reference or iterator kept
across a co_await, or a member reached through `this` after one, reads whatever the memory holds
by the time the coroutine resumes (an object destroyed at the quit, a list an append moved, an
owner let go meanwhile).

In every coroutine of vantery/, runner/ and tests/support/ (a function or lambda whose own body
awaits), this check names:
- a parameter of reference or pointer type used after the first co_await;
- a local of reference, pointer or iterator type (a declaration, a range-for's variable, an
  iterator from begin/find) used after a co_await that follows it in its block;
- a guard (`auto g = co_await X.lock()`, a lock_guard, unique_lock or scoped_lock of X) whose block
  waits after it, where X is reached through a call (`orgLatch(id)`, `registry()[key]`,
  `Store::instance()`): the guard unlocks X when its block ends, after the wait, and the frame
  holds nothing of X's owner. A guard of a local (`latch->lock()` of a shared_ptr the frame holds)
  or of a member (the member rule below) passes;
- in a member coroutine (Class::name), a member (`this`, `_name`, `name_`, as used or called) used
  after the first co_await (a `name_` the coroutine declares itself is its own local).

What makes one sound, and the check accepts:
- for parameters: every call of the function (by name, in those folders) is awaited at once
  (`co_await f(...)`, or `auto t = f(...);` then `co_await std::move(t)`): its caller is
  suspended on it and holds what it passed;
- for members: a strong hold of the owner made before the first wait (`shared_from_this()`,
  `weak_from_this().lock()`, `self = keepAlive()` of an owner that locks weak_from_this() there),
  or a guard that says whether it lives (a `QPointer` made from `this`, the owner's alive token
  `_alive` or `alive_`, a `weak_from_this()`) looked at after each wait before the next member
  is, or a `// await-safe: <why>` comment in the coroutine before its first wait;
- for a parameter or local: `// await-safe: <why>` on its line or the line above.
The reason is required: a bare marker fails.

The places found when the check came and not yet walked are listed in not_yet_walked.txt; the
list only shrinks (--prune takes the walked ones out; --write-list made it once).

    check_awaits.py --root SOURCE_ROOT [--prune | --write-list]
    check_awaits.py --self-test
"""

import os
import re
import sys

FOLDERS = ("vantery", "runner", os.path.join("tests", "support"))
MARK = re.compile(r"//\s*await-safe:\s*(\S.*)?$")
GUARDS = re.compile(r"shared_from_this\(\)|weak_from_this\(\)|QPointer<[^>]*>\s*\w+\s*(?:\(\s*this\s*\)|=\s*this\b|"
                    r"\{\s*this\s*\})|QPointer\s+\w+\s*(?:=\s*this\b|\(\s*this\s*\))|\b\w+\s*=\s*(?:_alive|alive_)\b|"
                    r"\(\s*(?:_alive|alive_)\s*\)|\bself\s*=\s*keepAlive\(\)")
AWAIT = re.compile(r"\bco_await\b")
# Guards that hold the owner for the whole coroutine, and those that only say whether it lives.
STRONG = re.compile(r"shared_from_this\(\)|weak_from_this\(\)\.lock\(\)|\bself\s*=\s*keepAlive\(\)")
WEAK_TOKEN = re.compile(r"QPointer<[^>]*>\s*(\w+)\s*(?:\(\s*this\s*\)|=\s*this\b|\{\s*this\s*\})|QPointer\s+(?=\w+\s*(?:=\s*this\b|"
                        r"\(\s*this\s*\)))(\w+)|\b(\w+)\s*=\s*(?:_alive|alive_)\b|\b(\w+)\s*\(\s*(?:_alive|alive_)\s*\)|\b(\w+)\s*=\s*weak_from_this\(\)(?!\.)")
MEMBER = re.compile(r"(?<![\w.>:])(?:this\b|_[a-z]\w*\b|[a-z]\w*_\b)(?!\s*\()|(?<![\w.>:])(?:_[a-z]\w*|[a-z]\w*_)\s*\(")
# A local the coroutine declares with a trailing underscore (`Task<void> sleeping_ = ...`, named so
# beside a member `sleeping`) is its own, no member.
LOCAL_UNDERSCORED = re.compile(r"\b(?!(?:return|co_return|co_await|co_yield|else|delete|throw|case|new)\b)[\w>]+[\s&*]+"
                               r"([a-z]\w*_)\s*(?:=(?!=)|\{|;)")


def member_at(text, start, locals_):
    """The first member named in `text` from `start` on, leaving out the coroutine's own locals."""
    for m in MEMBER.finditer(text, start):
        if re.match(r"\s*(\w+)", m.group(0)).group(1) not in locals_:
            return m
    return None


HEAD_TAIL = re.compile(r"\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:final\s*)?(?:mutable\s*)?"
                       r"(?:->\s*[\w:<>,\s*&]+?)?\s*$")
QUALIFIED = re.compile(r"(\w+)::(~?\w+)\s*$")
# A local's declaration with & or * between its type and its name; a range-for's variable.
# (`a && b == c` and `a * b == c` are no declarations.)
LOCAL_DECL = re.compile(r"(?:^|[;{}(]\s*)(?:const\s+)?(?:[\w:]+(?:<[^;{}()]*>)?)\s*(?:const\s*)?([&*]+)\s*(\w+)\s*(?:=(?!=)|\{|;)",
                        re.M)
RANGE_FOR = re.compile(r"\bfor\s*\(\s*(?:const\s+)?[\w:<>, ]+?\s*(?:const\s*)?&+\s*(\w+)\s*(?<!:):(?!:)\s*([^;{]*?)\)\s*[{\w]")
# A range the frame owns: one of its own values (a local or a by-value parameter), named plainly; a
# reference or pointer local it might name is flagged on its own.
OWN_RANGE = re.compile(r"^(?:std::as_const\()?[a-z]\w*\)?$")
RANGE_OVER = re.compile(r"\bfor\s*\((?:[^;:()]|::)*?[\w&*]\s*(?<!:):(?!:)\s*((?:std::as_const\()?[^();]*?(?:->|\.|\b_[a-z])[^;]*?)\)")
ITERATOR = re.compile(r"\b(?:auto|[\w:]*iterator)\s+(\w+)\s*=\s*[\w\->.:\[\]]+(?:\.|->)(?:c?begin|c?end|find|"
                      r"constFind|lowerBound|upperBound|lower_bound|upper_bound)\(")
# A guard and the expression of what it locks: `auto guard = co_await EXPR.lock();`, and the
# standard guards of a mutex.
GUARD_AWAIT = re.compile(r"\b(\w+)\s*=\s*co_await\s+([^;]+?)\s*(?:\.|->)\s*lock\s*\(\s*\)\s*;")
GUARD_STD = re.compile(r"\b(?:std::)?(?:lock_guard|unique_lock|scoped_lock|shared_lock)(?:<[^;>]*>)?\s+(\w+)\s*[({]([^;]*)[)}]\s*;")
# Reached through a call: storage whose owner the frame does not hold.
THROUGH_CALL = re.compile(r"[\w>\]]\s*\(")
PARAM_REF = re.compile(r"([&*]+)\s*(\w+)\s*(?:=[^,]*)?$")
NOT_TYPES = {"return", "co_return", "delete", "else", "case", "throw", "new", "co_await", "sizeof"}


def strip(text):
    """The text with comments and string and character literals blanked (lines kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + (m.group(1) if m else "") + '"', i)
            j = n if end < 0 else end + len(m.group(1) if m else "") + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and 0 < i < n - 1 and text[i - 1].isdigit() and text[i + 1].isalnum():  # 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j, n)
            out.append(c + "".join(ch if ch == "\n" else " " for ch in text[i + 1:j]) + (c if j < n and text[j] == c else ""))
            i = j + 1 if j < n and text[j] == c else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blocks(code):
    """(open, close) of every brace pair, with its parent's index."""
    stack, found = [], []
    for i, c in enumerate(code):
        if c == "{":
            stack.append(len(found))
            found.append([i, None, stack[-2] if len(stack) > 1 else None])
        elif c == "}" and stack:
            found[stack.pop()][1] = i
    return [b for b in found if b[1] is not None]


def head_of(code, brace):
    """(name, params text, params start) of the function or lambda whose body opens at `brace`,
    or None when the block is no function body."""
    before = code[max(0, brace - 400):brace]
    tail = HEAD_TAIL.search(before)
    if not tail:
        return None
    close = brace - len(before) + tail.start()
    depth, i = 0, close
    while i >= 0:
        if code[i] == ")":
            depth += 1
        elif code[i] == "(":
            depth -= 1
            if depth == 0:
                break
        i -= 1
    if i < 0:
        return None
    lead = code[max(0, i - 200):i].rstrip()
    if re.search(r"\b(?:if|for|while|switch|catch)\s*$", lead) or lead.endswith(("=", "return")):
        return None
    if lead.endswith("]") or lead.endswith("]" + " mutable"):
        return ("lambda", code[i + 1:close], i + 1)
    m = QUALIFIED.search(lead)
    if m:
        return (m.group(1) + "::" + m.group(2), code[i + 1:close], i + 1)
    m = re.search(r"(\w+)\s*$", lead)
    if not m or m.group(1) in NOT_TYPES:
        return None
    return (m.group(1), code[i + 1:close], i + 1)


def own_text(code, body, inner):
    """The body's text with the bodies of the functions inside it blanked."""
    start, end = body
    chars = list(code[start:end + 1])
    for s, e in inner:
        for k in range(s - start + 1, e - start):
            if chars[k] != "\n":
                chars[k] = " "
    return "".join(chars)


def split_params(text):
    out, depth, cur = [], 0, ""
    for c in text:
        if c in "<([{":
            depth += 1
        elif c in ">)]}":
            depth -= 1
        if c == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += c
    if cur.strip():
        out.append(cur)
    return out


def line_of(code, pos):
    return code.count("\n", 0, pos) + 1


def marked(raw_lines, line):
    """The marker's reason on `line` or the one above: None without a marker, "" with a bare one."""
    for at in (line, line - 1):
        if 1 <= at <= len(raw_lines):
            m = MARK.search(raw_lines[at - 1])
            if m:
                return (m.group(1) or "").strip()
    return None


def used_after(text, name, after):
    return re.search(r"(?<![\w.>:])" + re.escape(name) + r"\b", text[after:]) is not None


def awaited_at_once(codes):
    """The names of functions every call of which (in `codes`, stripped sources) is awaited at
    once: `co_await name(...)`, or `auto t = name(...);` with `co_await std::move(t)` next. The
    caller is suspended on such a call and holds what it passed until the callee ends."""
    calls, others = set(), set()
    call = re.compile(r"(co_await\s+)?(?:[\w.]+(?:\.|->))?\b([A-Za-z_]\w*)\s*\(")
    for code in codes:
        for m in call.finditer(code):
            name = m.group(2)
            if name in NOT_TYPES or name in ("if", "for", "while", "switch", "catch", "sizeof"):
                continue
            before = code[max(0, m.start() - 120):m.start()]
            if re.search(r"(?:QCoro::Task<[^;{}]*>|::)\s*$", before) or re.search(r"\bQCoro::Task<[^;{}()]*>\s+[\w:]*$",
                                                                               before):
                continue  # its definition or declaration
            if m.group(1):
                calls.add(name)
                continue
            held = re.search(r"\b(\w+)\s*=\s*(?:[\w.]+(?:\.|->))?$", before)
            if held:
                end = statement_of_call(code, m.end() - 1)
                rest = code[end:end + 200]
                if re.match(r"\s*(?:[^;{}]*=\s*)?co_await\s+std::move\(\s*" + re.escape(held.group(1)) + r"\s*\)", rest):
                    calls.add(name)
                    continue
            others.add(name)
    return calls - others


def statement_of_call(code, paren):
    """Just past the `;` ending the call whose `(` is at `paren`."""
    depth, i = 0, paren
    while i < len(code):
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        if depth == 0:
            break
        i += 1
    j = code.find(";", i)
    return len(code) if j < 0 else j + 1


def check_file(path, raw, awaited=frozenset()):
    code = strip(raw)
    raw_lines = raw.split("\n")
    found = blocks(code)
    heads = {}
    for k, (s, e, _) in enumerate(found):
        h = head_of(code, s)
        if h:
            heads[k] = h
    problems = []
    for k, (s, e, _) in enumerate(found):
        if k not in heads:
            continue
        # The bodies of functions nested inside (lambdas) are their own coroutines.
        inner = []
        for j, (s2, e2, _) in enumerate(found):
            if j in heads and s < s2 and e2 < e:
                if not any(s3 < s2 and e2 < e3 for (s3, e3) in inner):
                    inner = [(a, b) for (a, b) in inner if not (s2 < a and b < e2)] + [(s2, e2)]
        text = own_text(code, (s, e), inner)
        awaits = [m.start() for m in AWAIT.finditer(text)]
        if not awaits:
            continue
        name, params, params_at = heads[k]
        where = "%s:%d %s" % (path, line_of(code, s), name)
        # What the first wait's own statement names is read before it suspends.
        first = statement_end(text, awaits[0])
        # Parameters of reference or pointer type.
        # A function whose every call is awaited at once runs while its caller holds what the
        # parameters name.
        structured = name.split("::")[-1] in awaited
        for p in ([] if structured else split_params(params)):
            p = p.strip()
            m = PARAM_REF.search(p.split("=")[0].strip())
            if not m or p.startswith(("std::function", "const std::function")):
                continue
            pname = m.group(2)
            if used_after(text, pname, first):
                at = line_of(code, params_at + params.find(p))
                why = marked(raw_lines, at)
                if why is None or not why:
                    problems.append("%s: the %s parameter `%s` is used after a co_await%s" % (
                        where, "reference" if "&" in m.group(1) else "pointer", pname, "" if why is None else
                        " (await-safe without a reason)"))
        # Locals of reference, pointer or iterator type.
        decls = []
        for m in LOCAL_DECL.finditer(text):
            if m.group(0).lstrip(";{}( \n").split()[0] in NOT_TYPES:
                continue
            decls.append((m.start(2), m.group(2), "reference" if "&" in m.group(1) else "pointer", None))
        for m in RANGE_FOR.finditer(text):
            if OWN_RANGE.match(m.group(2).strip()):
                continue
            decls.append((m.start(1), m.group(1), "range-for reference", loop_body(text, m.end(1))))
        for m in ITERATOR.finditer(text):
            decls.append((m.start(1), m.group(1), "iterator", None))
        for pos, lname, kind, scope in decls:
            # A wait in a declaration's own initializer ends before the local names anything.
            begins = pos if scope is not None else statement_end(text, pos)
            later = [a for a in awaits if a > begins]
            if not later:
                continue
            end = scope if scope is not None else block_end(text, pos)
            wait = statement_end(text, later[0])
            if wait > end or not re.search(r"(?<![\w.>:])" + re.escape(lname) + r"\b", text[wait:end]):
                continue
            at = line_of(code, s + pos)
            why = marked(raw_lines, at)
            if not why:
                problems.append("%s: the %s `%s` (line %d) is used after a co_await%s" % (
                    where, kind, lname, at, "" if why is None else " (await-safe without a reason)"))
        # A guard unlocks what it locked when its block ends: after a later wait in that block,
        # what it locked must still be held by the frame.
        for m in list(GUARD_AWAIT.finditer(text)) + list(GUARD_STD.finditer(text)):
            held_expr = m.group(2).strip()
            if not THROUGH_CALL.search(held_expr):
                continue
            end = block_end(text, m.start())
            if not any(m.end() <= a < end for a in awaits):
                continue
            at = line_of(code, s + m.start(1))
            why = marked(raw_lines, at)
            if not why:
                problems.append("%s: the guard `%s` (line %d) of `%s` is held across a co_await, and nothing the frame "
                                "holds keeps what it locks%s" % (where, m.group(1), at, held_expr,
                                                                 "" if why is None else " (await-safe without a reason)"))
        # A range-for over another object's list that waits in its body holds that list's
        # iterator across the wait.
        for m in RANGE_OVER.finditer(text):
            body_end = loop_body(text, m.start(1))
            if not any(m.end() < a < body_end for a in awaits):
                continue
            at = line_of(code, s + m.start())
            why = marked(raw_lines, at)
            if not why:
                problems.append("%s: the loop over `%s` (line %d) waits inside: its iterator is held across the "
                                "wait%s" % (where, m.group(1).strip(), at, "" if why is None else
                                            " (await-safe without a reason)"))
        # Members after the first wait of a member coroutine.
        if "::" in name and not name.split("::")[1].startswith("~"):
            locals_ = set(LOCAL_UNDERSCORED.findall(text))
            if member_at(text, first, locals_):
                top = code[s:s + first]
                lead = "\n".join(raw_lines[max(0, line_of(code, s) - 3):line_of(code, s + first)])
                reasons = [(MARK.search(l).group(1) or "").strip() for l in lead.split("\n") if MARK.search(l)]
                if any(reasons) or STRONG.search(top):
                    pass
                elif not GUARDS.search(top):
                    problems.append("%s: members are used after a co_await with no guard of the owner%s" % (
                        where, " (await-safe without a reason)" if reasons else ""))
                else:
                    # A QPointer or an alive token says only what it is asked: after each wait it is
                    # looked at before a member is.
                    tokens = [next(g for g in m.groups() if g) for m in WEAK_TOKEN.finditer(top)]
                    # A local check made of the guard (`const auto current = [alive, ...] {...}`) looks at it.
                    for t in list(tokens):
                        tokens += re.findall(r"\b(\w+)\s*=\s*\[[^\]]*\b" + re.escape(t) + r"\b[^\]]*\]", top)
                    for k, a in enumerate(awaits):
                        after = statement_end(text, a)
                        member = member_at(text, after, locals_)
                        if not member or (k + 1 < len(awaits) and awaits[k + 1] < member.start()):
                            continue
                        # A block around the wait (and not around the member) ends the coroutine first.
                        block, leaves = block_end(text, after), False
                        while block < member.start() and block < len(text):
                            if re.search(r"\b(?:co_return|throw)\b[^;]*;\s*$", text[after:block]):
                                leaves = True
                                break
                            block = block_end(text, block + 1)
                        if leaves:
                            continue
                        if not any(re.search(r"\b" + re.escape(t) + r"\b", text[after:member.start()]) for t in tokens):
                            problems.append("%s: a member is used after a wait (line %d) before the guard is looked at"
                                            % (where, line_of(code, s + a)))
    return problems


def statement_end(text, at):
    """Where the statement or condition that awaits at `at` ends: what it names is read before
    the coroutine suspends there."""
    ends = [i for i in (text.find(";", at), text.find("{", at)) if i >= 0]
    return min(ends) if ends else len(text)


def loop_body(text, after_colon):
    """Where the body of the range-for whose `:` ends at `after_colon` ends."""
    depth, i = 1, after_colon
    while i < len(text) and depth:
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        i += 1
    while i < len(text) and text[i].isspace():
        i += 1
    if i < len(text) and text[i] == "{":
        return block_end(text, i + 1)
    j = text.find(";", i)
    return len(text) if j < 0 else j


def block_end(text, pos):
    """Where the innermost block around `pos` closes (the end of the text at the top)."""
    depth = 0
    for i in range(pos, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            if depth == 0:
                return i
            depth -= 1
    return len(text)


def sources(root):
    for folder in FOLDERS:
        for dirpath, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d not in ("build", "fuzz"))
            for f in sorted(files):
                if f.endswith((".cpp", ".h")) and not f.endswith("_test.cpp") and "_benchmark" not in f:
                    yield os.path.join(dirpath, f)


# The places found when the check came and not walked yet, by file, coroutine and what is held
# (no line numbers): each is mended at its cause or marked with its reason, and the list only
# shrinks. A place listed that the check no longer finds fails too, so that it leaves the list.
NOT_YET_WALKED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "not_yet_walked.txt")
LINES = re.compile(r":\d+ | \(line \d+\)")


def key_of(problem):
    return LINES.sub(" ", problem).strip()


def run(root, write_list=False, prune=False):
    problems, texts = [], {}
    for path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
    awaited = awaited_at_once([strip(raw) for raw in texts.values()])
    for path, raw in texts.items():
        if "co_await" not in raw:
            continue
        problems += check_file(os.path.relpath(path, root), raw, awaited)
    keys = sorted(set(key_of(p) for p in problems))
    if write_list:
        with open(NOT_YET_WALKED, "w") as f:
            f.write("# Coroutine places not yet walked (tools/await_check/check_awaits.py); the list only shrinks.\n")
            f.write("".join(k + "\n" for k in keys))
        print("%d places listed in %s" % (len(keys), NOT_YET_WALKED))
        return 0
    with open(NOT_YET_WALKED) as f:
        listed = set(line.strip() for line in f if line.strip() and not line.startswith("#"))
    if prune:
        # Walked places leave the list; nothing joins it this way.
        kept = sorted(listed & set(keys))
        with open(NOT_YET_WALKED, "w") as f:
            f.write("# Coroutine places not yet walked (tools/await_check/check_awaits.py); the list only shrinks.\n")
            f.write("".join(k + "\n" for k in kept))
        print("%d places left in the list (%d walked)" % (len(kept), len(listed) - len(kept)))
        return 0
    new = [p for p in problems if key_of(p) not in listed]
    gone = sorted(listed - set(keys))
    for p in new:
        print(p)
    for k in gone:
        print("listed but no longer found (remove it from not_yet_walked.txt): " + k)
    print("%d coroutine places listed as not yet walked" % len(listed & set(keys)))
    if new or gone:
        print("%d places hold something across a wait without a guard the check knows, %d listed ones are gone "
              "(tools/await_check/check_awaits.py says what it accepts)" % (len(new), len(gone)))
        return 1
    print("no pointer, reference, iterator or member is held across a wait unguarded outside the list")
    return 0


FIXTURES = {
    # (source, number of places flagged)
    "reference parameter used after the wait": ("""
QCoro::Task<int> window(Api &api, QString id) {
    auto rows = co_await api.page(id);
    co_return api.count(rows);
}""", 1),
    "a condition comparing after && is no declaration": ("""
QCoro::Task<void> Loop::run(std::shared_ptr<Step> s) {
    auto self = shared_from_this();
    size_t at = 0;
    if (s && at == 0) {
        co_await s->go();
    }
    if (s && at == 1) at = 2;
}""", 0),
    "reference parameter only before the wait": ("""
QCoro::Task<int> window(Api &api, QString id) {
    auto reading = api.page(id);
    auto rows = co_await std::move(reading);
    co_return rows.size();
}""", 0),
    "pointer into a list across the wait": ("""
QCoro::Task<void> Sfu::channels(std::shared_ptr<Session> s) {
    auto self = shared_from_this();
    Channel *source = nullptr;
    for (Channel &c : s->channels) source = &c;
    auto dc = co_await s->create();
    source->peers->append(dc);
}""", 1),
    "range-for reference across the wait": ("""
QCoro::Task<void> close(std::shared_ptr<Session> s) {
    for (Track &t : s->tracks) {
        co_await t.transceiver->stop();
        t.active = false;
    }
}""", 2),
    "a loop over another object's list that waits inside": ("""
QCoro::Task<void> close(std::shared_ptr<Session> s) {
    for (Track &t : s->tracks) {
        t.active = false;
        co_await t.transceiver->stop();
    }
}""", 1),
    "a reference into the frame's own list across the wait": ("""
QCoro::Task<void> close(QList<Item> items) {
    for (const Item &item : items) {
        co_await item.stop();
        item.done();
    }
}""", 0),
    "a loop over the frame's own list that waits inside": ("""
QCoro::Task<void> close(std::vector<Hook> hooks) {
    for (const Hook &hook : hooks) {
        co_await hook.run();
    }
}""", 0),
    "a pointer used in the awaited call itself, then not again": ("""
QCoro::Task<void> Latch::wait() {
    if (_open) co_return;
    co_await nextSignal(this, &Latch::opened);
}""", 0),
    "a member used in a condition's body after the wait": ("""
QCoro::Task<void> Loader::load() {
    if (co_await _api->ready()) {
        _count++;
    }
}""", 1),
    "a pointer the wait gives, used before the next wait": ("""
QCoro::Task<int> Session::update(QString sql) {
    QueryExecutor *executor = co_await session();
    auto run = executor->runUpdate(sql);
    co_return co_await std::move(run);
}""", 0),
    "a pointer the wait gives, used after the next wait": ("""
QCoro::Task<int> Session::update(QString sql) {
    QueryExecutor *executor = co_await session();
    co_await executor->runUpdate(sql);
    co_return executor->changes();
}""", 1),
    "an iterator across the wait": ("""
QCoro::Task<void> drop(std::shared_ptr<State> s) {
    auto it = s->items.find(key);
    co_await s->flush();
    s->items.erase(it);
}""", 1),
    "a marked local with its reason": ("""
QCoro::Task<void> drop(std::shared_ptr<State> s) {
    // await-safe: the list is this frame's own and nothing else reaches it
    const auto &items = s->items;
    co_await s->flush();
    use(items);
}""", 0),
    "a bare marker": ("""
QCoro::Task<void> drop(std::shared_ptr<State> s) {
    const auto &items = s->items;  // await-safe:
    co_await s->flush();
    use(items);
}""", 1),
    "members after the wait, unguarded": ("""
QCoro::Task<int> Fetcher::fetch(QString table) {
    auto reading = _api->rows(table);
    auto rows = co_await std::move(reading);
    _connectivity->requestSucceeded();
    co_return rows.size();
}""", 1),
    "members after the wait, guarded by a QPointer": ("""
QCoro::Task<void> Screen::load() {
    QPointer<Screen> self(this);
    co_await _model->load();
    if (!self) co_return;
    _list->refresh();
}""", 0),
    "members after a second wait, the QPointer not looked at again": ("""
QCoro::Task<void> Screen::load() {
    QPointer<Screen> self(this);
    co_await _model->load();
    if (!self) co_return;
    _list->refresh();
    co_await _model->more();
    _list->refresh();
}""", 1),
    "a branch that waits and ends, before the members": ("""
QCoro::Task<void> Call::join() {
    QPointer<Call> self(this);
    if (!self || _disposed) {
        co_await leave();
        co_return;
    }
    _call = call;
}""", 0),
    "a loop that waits inside a branch that ends": ("""
QCoro::Task<void> Ring::onEvent(Event event) {
    std::weak_ptr<bool> alive = _alive;
    if (event.ready) {
        for (const QString &id : ids) {
            if (!alive.lock()) co_return;
            co_await ring(id);
        }
        co_return;
    }
    _count++;
}""", 0),
    "a guard looked at through a local check made of it": ("""
QCoro::Task<void> Remote::connect() {
    std::weak_ptr<bool> alive = _alive;
    const auto current = [this, alive, id] { return !alive.expired() && _id == id; };
    co_await link->attach();
    if (!current()) co_return;
    _viewer = make();
}""", 0),
    "members after the wait, guarded by the owner's token": ("""
QCoro::Task<void> Fetcher::shared(QString table) {
    std::weak_ptr<bool> alive = _alive;
    co_await started.wait();
    if (alive.lock()) _inFlight.remove(table);
}""", 0),
    "members after the wait, marked with a reason": ("""
// await-safe: the engine owns this object for the process's life and never lets it go
QCoro::Task<void> Engine::tick() {
    co_await delayFor(*_timers, kTick);
    _count++;
}""", 0),
    "members named name_ after the wait, unguarded": ("""
QCoro::Task<void> Repository::unlink(QString id) {
    auto calling = remote_->unlink(id);
    co_await std::move(calling);
    co_await db_->remove(id);
}""", 1),
    "a member named name_ called after the wait": ("""
QCoro::Task<int> Search::items(QString text) {
    auto rows = co_await load(text);
    co_return select_(text).size();
}""", 1),
    "members named name_ after the wait, held by weak_from_this().lock()": ("""
QCoro::Task<void> Repository::unlink(QString id) {
    const auto hold = weak_from_this().lock();
    co_await remote_->unlink(id);
    co_await db_->remove(id);
}""", 0),
    "members named name_ after the wait, guarded by the owner's alive_ token": ("""
QCoro::Task<void> Watch::load() {
    std::weak_ptr<bool> alive = alive_;
    co_await db_->ready();
    if (alive.expired()) co_return;
    rows_ = 1;
}""", 0),
    "an alive_ token made with parentheses, not looked at after the second wait": ("""
QCoro::Task<void> Watch::load() {
    const std::weak_ptr<bool> alive(alive_);
    co_await db_->ready();
    if (alive.expired()) co_return;
    co_await db_->more();
    rows_ = 2;
}""", 1),
    "a local named name_ is the coroutine's own, no member": ("""
QCoro::Task<void> Internals::announce(Micros delay) {
    auto self = keep();
    co_await update();
    QCoro::Task<void> sleeping_ = sleep(delay);
    co_await std::move(sleeping_);
}""", 0),
    "a member named name_ written through a pointer after the wait": ("""
QCoro::Task<void> Pane::load() {
    co_await restore();
    *selected_ = id;
}""", 1),
    "members named name_ guarded by a QPointer of this": ("""
QCoro::Task<void> View::moveRun() {
    QPointer<View> self(this);
    co_await pick();
    if (!self) co_return;
    container_.read();
}""", 0),
    "members only before the wait": ("""
QCoro::Task<void> Loader::load() {
    auto api = _api;
    auto reading = api->rows();
    co_await std::move(reading);
    co_return;
}""", 0),
    "a lambda inside is its own coroutine": ("""
void Loader::start() {
    auto run = [](Api &api) -> QCoro::Task<void> {
        co_await api.ping();
        api.done();
    };
    _count++;
}""", 1),
    "a guard of a lock reached through a call, held across a wait": ("""
// await-safe: run only while the queue is held
QCoro::Task<void> Queue::start() {
    {
        auto guard = co_await orgLatch(_orgId).lock();
        auto resetting = _db->update(sql);
        co_await std::move(resetting);
    }
    kick();
}""", 1),
    "a guard of a lock the frame holds": ("""
// await-safe: run only while the queue is held
QCoro::Task<void> Queue::start() {
    {
        const std::shared_ptr<AsyncMutex> latch = orgLatch(_orgId);
        auto guard = co_await latch->lock();
        co_await _db->update(sql);
    }
    kick();
}""", 0),
    "a guard reached through a call, its block waiting no more": ("""
QCoro::Task<void> write(std::shared_ptr<Db> db) {
    {
        auto guard = co_await indexLock(service).lock();
        names.append(name);
    }
    co_await db->flush();
}""", 0),
    "a standard guard of a registry's mutex across a wait": ("""
QCoro::Task<void> publish(std::shared_ptr<Db> db) {
    std::lock_guard lock(Registry::instance().mutex());
    co_await db->flush();
}""", 1),
    "a non-coroutine is left alone": ("""
void Loader::start(Api &api) {
    Channel *c = &api.channels.first();
    c->open();
}""", 0),
}


STRUCTURED = ("""
QCoro::Task<void> writeKept(Db &db, Transaction *outer) {
    co_await db.prepare();
    co_await outer->run();
}
QCoro::Task<void> upsert(std::shared_ptr<Db> db) {
    auto tx = db->transaction();
    auto writing = writeKept(*db, tx.get());
    co_await std::move(writing);
    co_await writeKept(*db, tx.get());
}""", """
QCoro::Task<void> writeLater(Db &db) {
    co_await db.prepare();
    db.done();
}
void start(Db &db) {
    auto writing = writeLater(db);
    keep(std::move(writing));
}""")


def self_test():
    failed = []
    awaited = awaited_at_once([strip(STRUCTURED[0])])
    if check_file("fixture.cpp", STRUCTURED[0], awaited):
        failed.append("a helper whose every call is awaited at once was flagged")
    awaited = awaited_at_once([strip(STRUCTURED[1])])
    if len(check_file("fixture.cpp", STRUCTURED[1], awaited)) != 1:
        failed.append("a helper whose task is kept unawaited was not flagged")
    for name, (source, expected) in FIXTURES.items():
        got = check_file("fixture.cpp", source)
        if len(got) != expected:
            failed.append("%s: %d flagged, %d expected: %s" % (name, len(got), expected, got))
    for f in failed:
        print("self-test: " + f)
    if failed:
        return 1
    print("self-test: %d fixtures flagged as expected" % (len(FIXTURES) + 2))
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) == 3 and sys.argv[1] == "--root":
        sys.exit(run(sys.argv[2]))
    if len(sys.argv) == 4 and sys.argv[1] == "--root" and sys.argv[3] in ("--write-list", "--prune"):
        sys.exit(run(sys.argv[2], write_list=sys.argv[3] == "--write-list", prune=sys.argv[3] == "--prune"))
    print(__doc__)
    sys.exit(2)
