#!/usr/bin/env python3
"""Compiles the text tables (`app_<locale>.texts`) into C++.

Reads one reference locale (English) and any further locales, checks that every
locale has the reference's keys with the same parameters, plural branches and
select cases, and writes a table class with one accessor per key plus one
compact data array per locale. See README.md beside this file.
"""

import argparse
import os
import re
import sys

# ---------------------------------------------------------------------------
# Parsing


class TextsError(Exception):
    pass


def fail(path, lineno, key, message):
    where = f"{path}:{lineno}" if lineno else path
    if key:
        where += f": `{key}`"
    raise TextsError(f"{where}: {message}")


PARAM_TYPES = ("int", "num", "double", "String", "Object")
NUMBER_TYPES = ("int", "num", "double")
PLURAL_BRANCHES = ("=0", "one", "few", "other")
IDENT_RE = re.compile(r"[a-z][A-Za-z0-9]*\Z")
# Names a key cannot take: C++ keywords and the table class's own members.
RESERVED = set("""
alignas alignof and asm auto bitand bitor bool break case catch char class compl concept const
consteval constexpr constinit continue decltype default delete do double else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not nullptr
operator or private protected public register requires return short signed sizeof static struct
switch template this throw true try typedef typeid typename union unsigned using virtual void
volatile while xor localeName localeNames keyCount of textAt argumentKinds
""".split())


class Lit:
    def __init__(self, text):
        self.text = text


class Fixed(Lit):
    """A fixed value written into the text ({product}, {supportEmail}, U+XXXX): shown as
    literal text, but the pseudo-locale rules keep it whole."""


class Arg:
    def __init__(self, index, number):
        self.index = index  # 1-based
        self.number = number


class Plural:
    def __init__(self, index, branches):
        self.index = index
        self.branches = branches  # dict name -> seq


class Select:
    def __init__(self, index, cases, other):
        self.index = index
        self.cases = cases  # list of (key, seq)
        self.other = other


class Entry:
    def __init__(self, key, params, body, lineno):
        self.key = key
        self.params = params  # None for a plain text, else list of type names
        self.body = body  # list of nodes
        self.lineno = lineno

    @property
    def is_message(self):
        return self.params is not None


class LineParser:
    def __init__(self, path, lineno, line, consts):
        self.path = path
        self.lineno = lineno
        self.s = line
        self.i = 0
        self.key = None
        self.consts = consts
        self.params = None

    def error(self, message):
        fail(self.path, self.lineno, self.key, f"{message} (at column {self.i + 1})")

    def ws(self):
        while self.i < len(self.s) and self.s[self.i] in " \t":
            self.i += 1

    def peek(self):
        self.ws()
        return self.s[self.i] if self.i < len(self.s) else ""

    def at_end(self):
        return self.peek() == ""

    def expect(self, text):
        self.ws()
        if not self.s.startswith(text, self.i):
            self.error(f"expected '{text}'")
        self.i += len(text)

    def word(self):
        self.ws()
        m = re.compile(r"[A-Za-z]+|=0").match(self.s, self.i)
        if not m:
            return None
        return m.group(0)

    def take_word(self, w):
        self.ws()
        self.i += len(w)

    def string(self):
        self.expect('"')
        out = []
        while True:
            if self.i >= len(self.s):
                self.error("unterminated quoted text")
            c = self.s[self.i]
            if c == "\\":
                if self.i + 1 >= len(self.s) or self.s[self.i + 1] not in '"\\':
                    self.error("only \\\" and \\\\ may follow a backslash")
                out.append(self.s[self.i + 1])
                self.i += 2
            elif c == '"':
                self.i += 1
                return "".join(out)
            else:
                out.append(c)
                self.i += 1

    def placeholder_index(self):
        """Parses `{N}` (the plural/select argument) and returns N."""
        self.ws()
        m = re.compile(r"\{([0-9]+)\}").match(self.s, self.i)
        if not m:
            self.error("expected an argument like {1}")
        self.i = m.end()
        return self.check_index(int(m.group(1)))

    def check_index(self, n):
        if self.params is None or n < 1 or n > len(self.params):
            self.error(f"{{{n}}} is not a parameter of this message")
        return n

    def parse_entry(self):
        self.ws()
        m = re.compile(r"`([^`]*)`").match(self.s, self.i)
        if not m:
            self.error("a line must start with a key in backticks")
        self.key = m.group(1)
        if not IDENT_RE.match(self.key):
            self.error("a key is a camelCase identifier")
        if self.key in RESERVED:
            self.error("this name is reserved in C++ or by the table class")
        self.i = m.end()
        if self.peek() == "(":
            self.i += 1
            self.params = self.parse_params()
            self.expect(":")
            body = self.parse_body()
        else:
            self.expect(":")
            if self.peek() != '"':
                self.error("a plain text is one quoted text")
            body = [Lit(self.string())]
        self.trailing()
        return Entry(self.key, self.params, body, self.lineno)

    def parse_params(self):
        params = []
        if self.peek() == ")":
            self.i += 1
            return params
        while True:
            w = self.word()
            if w not in PARAM_TYPES:
                self.error("a parameter is int, num, double, String or Object followed by {N}")
            self.take_word(w)
            self.ws()
            m = re.compile(r"\{([0-9]+)\}").match(self.s, self.i)
            if not m:
                self.error("expected {N} after the parameter type")
            if int(m.group(1)) != len(params) + 1:
                self.error(f"parameters must be numbered in order; expected {{{len(params) + 1}}}")
            self.i = m.end()
            params.append(w)
            c = self.peek()
            if c == ",":
                self.i += 1
            elif c == ")":
                self.i += 1
                return params
            else:
                self.error("expected ',' or ')' in the parameter list")

    def trailing(self):
        if self.at_end():
            return
        if self.peek() == "(" and self.s.rstrip().endswith(")"):
            return
        self.error("unexpected text after the body")

    def parse_body(self):
        w = self.word()
        if w in ("plural", "select"):
            return [self.parse_choice(w)]
        return self.parse_seq(stops=("(",))

    def parse_choice(self, kind):
        self.take_word(kind)
        if self.word() != "on":
            self.error(f"expected 'on' after '{kind}'")
        self.take_word("on")
        n = self.placeholder_index()
        self.expect(":")
        ptype = self.params[n - 1]
        if kind == "plural":
            if ptype not in NUMBER_TYPES:
                self.error(f"plural on {{{n}}} needs an int, num or double parameter")
            branches = {}
            while True:
                w = self.word()
                if w not in PLURAL_BRANCHES:
                    self.error("a plural branch is =0, one, few or other")
                if w in branches:
                    self.error(f"plural branch '{w}' given twice")
                if branches and PLURAL_BRANCHES.index(w) < max(PLURAL_BRANCHES.index(b) for b in branches):
                    self.error("plural branches go in the order =0, one, few, other")
                self.take_word(w)
                self.expect(":")
                branches[w] = self.parse_seq(stops=(";", "]", "("))
                if self.peek() == ";":
                    self.i += 1
                    continue
                break
            if "other" not in branches:
                self.error("a plural needs an 'other' branch")
            return Plural(n, branches)
        if ptype in NUMBER_TYPES:
            self.error(f"select on {{{n}}} needs a String or Object parameter")
        cases = []
        other = None
        while True:
            if other is not None:
                self.error("'other' must be the last select case")
            if self.peek() == '"':
                k = self.string()
                if any(k == ck for ck, _ in cases):
                    self.error(f"select case \"{k}\" given twice")
                self.expect(":")
                cases.append((k, self.parse_seq(stops=(";", "]", "("))))
            elif self.word() == "other":
                self.take_word("other")
                self.expect(":")
                other = self.parse_seq(stops=(";", "]", "("))
            else:
                self.error("a select case is a quoted key or 'other'")
            if self.peek() == ";":
                self.i += 1
                continue
            break
        if other is None:
            self.error("a select needs an 'other' case")
        return Select(n, cases, other)

    def parse_seq(self, stops):
        seq = []
        while True:
            c = self.peek()
            if c == "" or c in stops:
                if not seq:
                    self.error("expected a text here (write \"\" for an empty one)")
                return seq
            if c == '"':
                seq.append(Lit(self.string()))
            elif c == "{":
                m = re.compile(r"\{([0-9]+)(:n)?\}|\{(product|supportEmail)\}").match(self.s, self.i)
                if not m:
                    self.error("unknown placeholder")
                self.i = m.end()
                if m.group(3):
                    seq.append(Fixed(self.consts[m.group(3)]))
                else:
                    n = self.check_index(int(m.group(1)))
                    if m.group(2) and self.params[n - 1] == "String":
                        self.error(f"{{{n}:n}} needs a number or Object parameter")
                    seq.append(Arg(n, bool(m.group(2))))
            elif c == "U" and re.compile(r"U\+[0-9A-Fa-f]{4,6}\b").match(self.s, self.i):
                m = re.compile(r"U\+([0-9A-Fa-f]{4,6})").match(self.s, self.i)
                cp = int(m.group(1), 16)
                if cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF:
                    self.error(f"U+{m.group(1)} is not a character")
                self.i = m.end()
                seq.append(Fixed(chr(cp)))
            elif c == "[":
                self.i += 1
                w = self.word()
                if w not in ("plural", "select"):
                    self.error("a bracket holds a plural or a select")
                seq.append(self.parse_choice(w))
                self.expect("]")
            else:
                self.error("expected a quoted text, a placeholder, U+XXXX or a bracketed plural/select")


def parse_file(path, consts):
    entries = {}
    order = []
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\r\n")
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            entry = LineParser(path, lineno, line, consts).parse_entry()
            if entry.key in entries:
                fail(path, lineno, entry.key, f"key given twice (first on line {entries[entry.key].lineno})")
            entries[entry.key] = entry
            order.append(entry.key)
    return entries, order


# ---------------------------------------------------------------------------
# Checking a locale against the reference


def choices(seq, out):
    for node in seq:
        if isinstance(node, Plural):
            out.append(("plural", node.index, "=0" in node.branches))
            for b in node.branches.values():
                choices(b, out)
        elif isinstance(node, Select):
            out.append(("select", node.index, tuple(sorted(k for k, _ in node.cases))))
            for _, b in node.cases:
                choices(b, out)
            choices(node.other, out)
    return out


def describe_choice(c):
    if c[0] == "plural":
        return f"plural on {{{c[1]}}}" + (" with =0" if c[2] else " without =0")
    return f"select on {{{c[1]}}} with cases " + ", ".join(f'"{k}"' for k in c[2])


def check_locale(ref_path, ref, path, entries):
    for key, e in entries.items():
        if key not in ref:
            fail(path, e.lineno, key, f"key not in the reference table {os.path.basename(ref_path)}")
    for key, r in ref.items():
        e = entries.get(key)
        if e is None:
            fail(path, 0, key, "missing key (the reference table has it)")
        if r.params != e.params:
            def show(p):
                return "plain text" if p is None else "(" + ", ".join(f"{t} {{{i + 1}}}" for i, t in enumerate(p)) + ")"
            fail(path, e.lineno, key, f"parameters {show(e.params)} differ from the reference {show(r.params)}")
        rc = sorted(choices(r.body, []))
        ec = sorted(choices(e.body, []))
        if rc != ec:
            want = "; ".join(describe_choice(c) for c in rc) or "no plural or select"
            got = "; ".join(describe_choice(c) for c in ec) or "no plural or select"
            fail(path, e.lineno, key, f"plural branches or select cases differ from the reference: has {got}, reference has {want}")


# ---------------------------------------------------------------------------
# Pseudo-locales: tables made from the reference by a fixed rule when the app is
# built, so that a layout can be tried with longer (en_XA) or right-to-left (ar) text.
# Arguments and fixed values are kept whole; only literal runs change.

PSEUDO_ACCENTS = dict(zip(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
    "\u00c5\u0181\u00c7\u00d0\u00c9\u0191\u011c\u0124\u00ce\u0134\u0136\u013b\u1e40\u00d1\u00d6\u00de\u01ea\u0154\u0160\u0162\u00db\u1e7c\u0174\u1e8a\u00dd\u017d"
    "\u00e5\u0180\u00e7\u00f0\u00e9\u0192\u011d\u0125\u00ee\u0135\u0137\u013c\u0271\u00f1\u00f6\u00fe\u01eb\u0155\u0161\u0163\u00fb\u1e7d\u0175\u1e8b\u00fd\u017e"))
PSEUDO_COUNTING_WORDS = ("one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                         "fifteen sixteen seventeen eighteen nineteen twenty")
# What an argument or a fixed value weighs in a text's length, whatever it turns into.
PSEUDO_VALUE_WEIGHT = 4


def pseudo_runs(seq):
    """Merges neighbouring literal pieces (not fixed values) into one run each."""
    out = []
    for node in seq:
        if type(node) is Lit and out and type(out[-1]) is Lit:
            out[-1] = Lit(out[-1].text + node.text)
        else:
            out.append(node)
    return out


def pseudo_map_seq(seq, convert):
    """`seq` with every literal run, also inside plural branches and select cases, through `convert`."""
    out = []
    for node in pseudo_runs(seq):
        if type(node) is Lit:
            out.append(Lit(convert(node.text)))
        elif isinstance(node, Plural):
            out.append(Plural(node.index, {b: pseudo_map_seq(s, convert) for b, s in node.branches.items()}))
        elif isinstance(node, Select):
            out.append(Select(node.index, [(k, pseudo_map_seq(s, convert)) for k, s in node.cases],
                              pseudo_map_seq(node.other, convert)))
        else:
            out.append(node)
    return out


def pseudo_length(seq):
    """L: literal characters (UTF-16 units) plus a fixed weight per value; a plural or select
    counts with its "other" branch alone."""
    n = 0
    for node in seq:
        if type(node) is Lit:
            n += len(units(node.text))
        elif isinstance(node, (Arg, Fixed)):
            n += PSEUDO_VALUE_WEIGHT
        elif isinstance(node, Plural):
            n += pseudo_length(node.branches["other"])
        elif isinstance(node, Select):
            n += pseudo_length(node.other)
    return n


def pseudo_pad(length):
    """The counting words cut to max(1, ceil(0.4 L) - 1) characters, without a trailing space."""
    k = max(1, -(-2 * length // 5) - 1)
    return PSEUDO_COUNTING_WORDS[:k].rstrip(" ")


def pseudo_accent(text):
    return "".join(PSEUDO_ACCENTS.get(c, c) for c in text)


def pseudo_reverse(text):
    """Reverses by characters, keeping a base letter with its combining marks."""
    import unicodedata
    clusters = []
    for c in text:
        if clusters and unicodedata.combining(c):
            clusters[-1] += c
        else:
            clusters.append(c)
    return "".join(reversed(clusters))


def pseudo_accent_entry(e):
    """en_XA: letters accented, the whole text in brackets with a pad of counting words."""
    pad = " " + pseudo_pad(pseudo_length(e.body)) + "]"
    if not e.is_message:
        return Entry(e.key, None, [Lit("[" + pseudo_accent(e.body[0].text) + pad)], e.lineno)
    return Entry(e.key, e.params, [Lit("[")] + pseudo_map_seq(e.body, pseudo_accent) + [Lit(pad)], e.lineno)


def pseudo_reverse_entry(e):
    """ar: every literal run reversed in place; values keep their places."""
    if not e.is_message:
        return Entry(e.key, None, [Lit(pseudo_reverse(e.body[0].text))], e.lineno)
    return Entry(e.key, e.params, pseudo_map_seq(e.body, pseudo_reverse), e.lineno)


PSEUDO_RULES = {"accent": pseudo_accent_entry, "reverse": pseudo_reverse_entry}


def pseudo_locales(pairs, ref_path, ref, has_file):
    """Reads LOCALE=RULE pairs and derives each locale's entries from the reference."""
    out = {}
    for pair in pairs:
        loc, _, rule = pair.partition("=")
        if rule not in PSEUDO_RULES:
            raise TextsError(f"--pseudo {pair}: the rule is one of " + ", ".join(sorted(PSEUDO_RULES)))
        if loc in has_file:
            raise TextsError(f"--pseudo {pair}: {loc} also has a table file; its texts come from the rule only")
        out[loc] = (ref_path, {k: PSEUDO_RULES[rule](e) for k, e in ref.items()})
    return out


def table_of(loc, tables, parents, reference):
    """The locale whose table `loc` uses: itself, or the nearest parent that has one."""
    seen = set()
    while loc not in tables:
        if loc in seen:
            raise TextsError(f"parent locales loop at {loc}")
        seen.add(loc)
        loc = parents.get(loc, reference)
    return loc


# ---------------------------------------------------------------------------
# Serbian in Latin script: made from the Cyrillic table when the app is built, letter
# by letter, so the two never drift apart and nothing is converted at run time.
# Arguments and fixed values ({product}, U+XXXX) are values, not text: they stay as given.

SERBIAN_LATIN = dict(zip(
    "АБВГДЂЕЖЗИЈКЛМНОПРСТЋУФХЦЧШабвгдђежзијклмнопрстћуфхцчш",
    "ABVGDĐEŽZIJKLMNOPRSTĆUFHCČŠabvgdđežzijklmnoprstćufhcčš"))
SERBIAN_LATIN.update({"Љ": "Lj", "Њ": "Nj", "Џ": "Dž", "љ": "lj", "њ": "nj", "џ": "dž"})


def serbian_latin(text):
    """Cyrillic letters to Serbian Latin; every other character passes through."""
    return "".join(SERBIAN_LATIN.get(c, c) for c in text)


def serbian_latin_locales(pairs, tables, parents, reference):
    """Parses LOCALE=SOURCE pairs; each locale gets SOURCE's entries (or those of the table
    SOURCE falls back to) in Latin script."""
    parent_of = dict(p.split("=", 1) for p in parents)
    out = {}
    for pair in pairs:
        loc, _, src = pair.partition("=")
        if not loc or not src:
            raise TextsError(f"--serbian-latin {pair}: expected LOCALE=SOURCE")
        if loc in tables:
            raise TextsError(f"--serbian-latin {pair}: {loc} also has a table; its texts come from {src} only")
        path, entries = tables[table_of(src, tables, parent_of, reference)][:2]
        out[loc] = (path, {k: Entry(e.key, e.params, pseudo_map_seq(e.body, serbian_latin), e.lineno)
                           for k, e in entries.items()})
    return out


# ---------------------------------------------------------------------------
# Encoding. Each key's text is a run of UTF-16 code units. A plain text is stored
# as is; a message is a small node program (see message_runtime.cpp).

OP_LIT, OP_ARG, OP_NUM, OP_PLURAL, OP_SELECT = 1, 2, 3, 4, 5
ABSENT = 0xFFFF


def units(text):
    b = text.encode("utf-16-le")
    return [b[i] | (b[i + 1] << 8) for i in range(0, len(b), 2)]


def encode_seq(seq, path, key):
    out = []
    pending = []

    def flush():
        if pending:
            u = units("".join(pending))
            out.extend([OP_LIT, check_len(len(u), path, key)] + u)
            pending.clear()

    for node in seq:
        if isinstance(node, Lit):
            pending.append(node.text)
            continue
        flush()
        if isinstance(node, Arg):
            out.extend([OP_NUM if node.number else OP_ARG, node.index - 1])
        elif isinstance(node, Plural):
            bodies = [encode_seq(node.branches[b], path, key) if b in node.branches else None for b in PLURAL_BRANCHES]
            out.extend([OP_PLURAL, node.index - 1] + [ABSENT if b is None else check_len(len(b), path, key) for b in bodies])
            for b in bodies:
                if b is not None:
                    out.extend(b)
        elif isinstance(node, Select):
            out.extend([OP_SELECT, node.index - 1, len(node.cases)])
            for k, b in node.cases:
                ku = units(k)
                eb = encode_seq(b, path, key)
                out.extend([check_len(len(ku), path, key)] + ku + [check_len(len(eb), path, key)] + eb)
            eo = encode_seq(node.other, path, key)
            out.extend([check_len(len(eo), path, key)] + eo)
    flush()
    return out


def check_len(n, path, key):
    if n >= ABSENT:
        fail(path, 0, key, "text too long")
    return n


def encode_entry(e, path):
    if not e.is_message:
        return units(e.body[0].text)
    return encode_seq(e.body, path, e.key)


# ---------------------------------------------------------------------------
# C++ output

HEX = set("0123456789abcdefABCDEF")


def cxx_u16_literal(codes, width=96):
    lines = []
    cur = []
    cur_len = 0
    prev_hex_escape = False
    for c in codes:
        if 0x20 <= c < 0x7F and chr(c) not in '"\\?':
            ch = chr(c)
            if prev_hex_escape and ch in HEX:
                cur.append('" u"')
            cur.append(ch)
            prev_hex_escape = False
            cur_len += 1
        else:
            cur.append("\\x%x" % c)
            prev_hex_escape = True
            cur_len += 6
        if cur_len >= width:
            lines.append('u"' + "".join(cur) + '"')
            cur, cur_len, prev_hex_escape = [], 0, False
    if cur or not lines:
        lines.append('u"' + "".join(cur) + '"')
    return "\n    ".join(lines)


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


ARG_DECL = {
    "int": "qint64 a{n}",
    "num": "double a{n}",
    "double": "double a{n}",
    "String": "const QString &a{n}",
    "Object": "const QVariant &a{n}",
}


def ident_suffix(locale):
    return re.sub(r"[^A-Za-z0-9]", "_", locale)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                # Newer than the inputs, so the build does not run us again.
                os.utime(path)
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def generate(args, ref_locale, ref_order, ref, locales):
    ns = args.namespace
    cls = args.class_name
    guard_include = args.header
    header_path = os.path.join(args.out_dir, args.header)
    out_dir = os.path.dirname(header_path)
    base = os.path.splitext(os.path.basename(args.header))[0]
    keys = ref_order

    h = []
    h.append("// Generated by tools/l10n_gen from the text tables. Do not edit.")
    h.append("#pragma once\n")
    h.append("#include <QtCore/QString>")
    h.append("#include <QtCore/QStringList>")
    h.append("#include <QtCore/QVariant>\n")
    if args.with_scope:
        h.append("class QObject;\n")
    h.append("namespace vantery::l10n {\nstruct TextTableData;\nclass LocaleRules;\n}  // namespace vantery::l10n\n")
    h.append(f"namespace {ns} {{\n")
    # The accessors are declared in one class per accessor file, each deriving from the one
    # before: g++ searches a class it is still reading member by member for every name it meets
    # there, and one class of four thousand accessors cost 0.8 s of CPU in every compile that
    # includes the header (a ninth of that in eight classes).
    chunk = max(1, -(-len(keys) // args.shards))
    state = f"{cls}State"
    h.append(f"class {state} {{")
    h.append("protected:")
    h.append(f"    {state}(const QString &localeName, const l10n::TextTableData *data, const l10n::LocaleRules *rules)")
    h.append("        : _localeName(localeName), _data(data), _rules(rules) {}")
    h.append("    QString _localeName;")
    h.append("    const l10n::TextTableData *_data;")
    h.append("    const l10n::LocaleRules *_rules;")
    h.append("};\n")
    above = state
    for shard in range(args.shards):
        part = f"{cls}Keys{shard}"
        h.append(f"class {part} : public {above} {{")
        h.append("public:")
        for k in keys[shard * chunk:(shard + 1) * chunk]:
            e = ref[k]
            if e.is_message:
                params = ", ".join(ARG_DECL[t].format(n=i + 1) for i, t in enumerate(e.params))
                h.append(f"    QString {k}({params}) const;")
            else:
                h.append(f"    QString {k}() const;")
        h.append("\nprotected:")
        h.append(f"    using {above}::{above};")
        h.append("};\n")
        above = part
    h.append("// One text per key for one locale. `int` arguments are counts (qint64), `num` and `double`")
    h.append("// real numbers (double), `String` arguments are inserted verbatim, `Object` arguments by")
    h.append("// their text form (QVariant::toString).")
    h.append(f"class {cls} : public {above} {{")
    h.append("public:")
    h.append("    // Throws std::invalid_argument when `localeName` names no table.")
    h.append(f"    explicit {cls}(const QString &localeName);")
    h.append("    const QString &localeName() const { return _localeName; }")
    h.append("    // Every locale name that has a table.")
    h.append("    static QStringList localeNames();")
    h.append("    static int keyCount();")
    h.append("    // Keys by position, for code that works on shown texts without knowing their key (the")
    h.append("    // re-translation of open windows on a language change). The kinds of key `index`'s")
    h.append("    // arguments: null for a plain text, else one letter per argument: i (int), d (num,")
    h.append("    // double), s (String), o (Object).")
    h.append("    static const char *argumentKinds(int index);")
    h.append("    // Key `index` with its arguments as texts (numbers are read from them).")
    h.append("    QString textAt(int index, const QStringList &args = {}) const;")
    if args.with_scope:
        h.append("    // The table of the nearest L10nScope at or above `context`.")
        h.append(f"    static {cls} of(const QObject *context);")
    h.append("};\n")
    last_part = above
    h.append(f"}}  // namespace {ns}")
    write_if_changed(header_path, "\n".join(h) + "\n")

    generated = [header_path]
    # A fixed number of accessor files, so the build knows the outputs before it runs us.
    for shard in range(args.shards):
        start = shard * chunk
        part = f"{cls}Keys{shard}"
        c = []
        c.append("// Generated by tools/l10n_gen. Do not edit.")
        c.append(f'#include "{guard_include}"\n')
        c.append('#include "vantery/core/l10n/message_runtime.h"\n')
        c.append(f"namespace {ns} {{\n")
        c.append("using l10n::MessageArg;\n")
        for idx in range(start, min(start + chunk, len(keys))):
            k = keys[idx]
            e = ref[k]
            if e.is_message:
                params = ", ".join(ARG_DECL[t].format(n=i + 1) for i, t in enumerate(e.params))
                n = len(e.params)
                if n:
                    argl = ", ".join(f"MessageArg(a{i + 1})" for i in range(n))
                    c.append(f"QString {part}::{k}({params}) const {{ const MessageArg a[] = {{{argl}}}; return l10n::formatMessage(*_data, *_rules, {idx}, a, {n}); }}")
                else:
                    c.append(f"QString {part}::{k}() const {{ return l10n::formatMessage(*_data, *_rules, {idx}, nullptr, 0); }}")
            else:
                c.append(f"QString {part}::{k}() const {{ return l10n::tableText(*_data, {idx}); }}")
        c.append(f"\n}}  // namespace {ns}")
        p = os.path.join(out_dir, f"{base}_keys_{shard}.cpp")
        write_if_changed(p, "\n".join(c) + "\n")
        generated.append(p)

    # Data: one array per locale that has a file.
    for loc, (path, entries) in locales.items():
        codes = []
        offsets = [0]
        for k in keys:
            codes.extend(encode_entry(entries[k], path))
            offsets.append(len(codes))
        sym = f"k{cls}Data_{ident_suffix(loc)}"
        d = []
        d.append("// Generated by tools/l10n_gen. Do not edit.")
        d.append('#include "vantery/core/l10n/message_runtime.h"\n')
        d.append(f"namespace {ns} {{\n")
        # Named per locale: the data files of a library share one translation unit.
        units, offs = f"kUnits_{ident_suffix(loc)}", f"kOffsets_{ident_suffix(loc)}"
        d.append("namespace {")
        d.append(f"const char16_t {units}[] =\n    {cxx_u16_literal(codes)};")
        d.append(f"const quint32 {offs}[] = {{")
        for i in range(0, len(offsets), 16):
            d.append("    " + ", ".join(str(o) for o in offsets[i:i + 16]) + ",")
        d.append("};")
        d.append("}  // namespace\n")
        d.append(f"extern const l10n::TextTableData {sym};")
        d.append(f"const l10n::TextTableData {sym}{{{units}, {offs}, {len(keys)}}};")
        d.append(f"\n}}  // namespace {ns}")
        p = os.path.join(out_dir, f"{base}_data_{ident_suffix(loc)}.cpp")
        write_if_changed(p, "\n".join(d) + "\n")
        generated.append(p)

    # Table registry: each declared locale maps to its own data or its parent's.
    names = list(args.all_locales) if args.all_locales else list(locales.keys())
    for loc in locales:
        if loc not in names:
            names.append(loc)
    parents = dict(p.split("=", 1) for p in args.parent)
    for loc in parents:
        if loc not in names:
            names.append(loc)

    def data_of(loc):
        return table_of(loc, locales, parents, ref_locale)

    r = []
    r.append("// Generated by tools/l10n_gen. Do not edit.")
    r.append(f'#include "{guard_include}"\n')
    r.append('#include "vantery/core/l10n/message_runtime.h"\n')
    r.append("#include <stdexcept>")
    r.append("#include <vector>\n")
    r.append(f"namespace {ns} {{\n")
    for loc in locales:
        r.append(f"extern const l10n::TextTableData k{cls}Data_{ident_suffix(loc)};")
    r.append("\nnamespace {")
    r.append("const l10n::TextTableData *dataFor(const QString &name) {")
    for loc in names:
        src = data_of(loc)
        note = "" if src == loc else f"  // no table file yet: {src}'s texts"
        r.append(f'    if (name == QLatin1String("{loc}")) return &k{cls}Data_{ident_suffix(src)};{note}')
    r.append("    return nullptr;")
    r.append("}")
    r.append("}  // namespace\n")
    r.append(f"{cls}::{cls}(const QString &localeName) : {last_part}(localeName, dataFor(localeName), nullptr) {{")
    r.append("    if (!_data) {")
    r.append(f'        throw std::invalid_argument("no text table for locale " + localeName.toStdString());')
    r.append("    }")
    r.append("    _rules = &l10n::LocaleRules::forLocaleName(localeName);")
    r.append("}\n")
    r.append(f"QStringList {cls}::localeNames() {{")
    r.append("    return {" + ", ".join(f'QStringLiteral("{n}")' for n in names) + "};")
    r.append("}\n")
    r.append(f"int {cls}::keyCount() {{ return {len(keys)}; }}\n")
    kind_letter = {"int": "i", "num": "d", "double": "d", "String": "s", "Object": "o"}
    r.append("namespace {")
    r.append("const char *const kArgumentKinds[] = {")
    for k in keys:
        e = ref[k]
        if e.is_message:
            r.append('    "' + "".join(kind_letter[t] for t in e.params) + '",')
        else:
            r.append("    nullptr,")
    r.append("};")
    r.append("}  // namespace\n")
    r.append(f"const char *{cls}::argumentKinds(int index) {{")
    r.append(f"    return index >= 0 && index < {len(keys)} ? kArgumentKinds[index] : nullptr;")
    r.append("}\n")
    r.append(f"QString {cls}::textAt(int index, const QStringList &args) const {{")
    r.append(f"    if (index < 0 || index >= {len(keys)}) return {{}};")
    r.append("    const char *kinds = kArgumentKinds[index];")
    r.append("    if (!kinds) return l10n::tableText(*_data, index);")
    r.append("    const int n = int(qstrlen(kinds));")
    r.append("    if (args.size() != n) return {};")
    r.append("    std::vector<QVariant> objects(n);")
    r.append("    std::vector<l10n::MessageArg> a;")
    r.append("    a.reserve(n);")
    r.append("    for (int i = 0; i < n; ++i) {")
    r.append("        switch (kinds[i]) {")
    r.append("            case 'i': a.emplace_back(args[i].toLongLong()); break;")
    r.append("            case 'd': a.emplace_back(args[i].toDouble()); break;")
    r.append("            case 's': a.emplace_back(args[i]); break;")
    r.append("            default: objects[i] = args[i]; a.emplace_back(objects[i]); break;")
    r.append("        }")
    r.append("    }")
    r.append("    return l10n::formatMessage(*_data, *_rules, index, a.data(), n);")
    r.append("}\n")
    r.append(f"}}  // namespace {ns}")
    p = os.path.join(out_dir, f"{base}_tables.cpp")
    write_if_changed(p, "\n".join(r) + "\n")
    generated.append(p)
    return generated


# ---------------------------------------------------------------------------


def locale_of(filename):
    m = re.match(r"app_([A-Za-z]+(?:_[A-Za-z0-9]+)*)((?:\.[A-Za-z0-9_]+)?)\.texts\Z", filename)
    return m.group(1) if m else None


def load(args):
    consts = {"product": args.product, "supportEmail": args.support_email}
    files = {}
    for path in args.inputs:
        loc = locale_of(os.path.basename(path))
        if loc is None:
            raise TextsError(f"{path}: a table file is named app_<locale>.texts or app_<locale>.<part>.texts")
        files.setdefault(loc, []).append(path)
    if args.reference not in files:
        raise TextsError(f"no file for the reference locale {args.reference}")
    locales = {}
    for loc, paths in files.items():
        merged = {}
        order = []
        first = None
        for path in sorted(paths):
            entries, o = parse_file(path, consts)
            for k in o:
                if k in merged:
                    fail(path, entries[k].lineno, k, "key also given in another file of this locale")
                merged[k] = entries[k]
                merged[k].path = path
            order.extend(o)
            first = first or path
        locales[loc] = (first, merged, order)
    ref_path, ref, ref_order = locales[args.reference]
    for loc, (path, entries, _) in locales.items():
        if loc != args.reference:
            check_locale(ref_path, ref, path, entries)
    ordered = {args.reference: (ref_path, ref)}
    for loc in sorted(locales):
        if loc != args.reference:
            ordered[loc] = locales[loc][:2]
    ordered.update(pseudo_locales(args.pseudo, ref_path, ref, locales))
    ordered.update(serbian_latin_locales(args.serbian_latin, ordered, args.parent, args.reference))
    return ref_order, ref, ordered


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("inputs", nargs="+", help="app_<locale>.texts files")
    ap.add_argument("--reference", default="en")
    ap.add_argument("--out-dir", help="root of the generated include tree")
    ap.add_argument("--header", default="vantery/l10n/app_localizations.h", help="header path under --out-dir")
    ap.add_argument("--class-name", default="AppLocalizations")
    ap.add_argument("--namespace", default="vantery")
    ap.add_argument("--product", default="Vantery")
    ap.add_argument("--support-email", default="")
    ap.add_argument("--all-locales", nargs="*", default=[], help="every locale name the table answers to")
    ap.add_argument("--parent", action="append", default=[], help="LOCALE=PARENT for a locale without its own file")
    ap.add_argument("--pseudo", action="append", default=[],
                    help="LOCALE=RULE: a pseudo-locale made from the reference (rules: accent, reverse)")
    ap.add_argument("--serbian-latin", action="append", default=[],
                    help="LOCALE=SOURCE: a table in Serbian Latin script made from the Cyrillic SOURCE table")
    ap.add_argument("--shards", type=int, default=8, help="number of accessor source files")
    ap.add_argument("--with-scope", action="store_true", help="declare the static of(QObject*)")
    ap.add_argument("--check", action="store_true", help="only parse and check")
    args = ap.parse_args(argv)
    try:
        ref_order, ref, locales = load(args)
        if args.check:
            return 0
        if not args.out_dir:
            ap.error("--out-dir is required")
        generate(args, args.reference, ref_order, ref, locales)
    except TextsError as e:
        print(f"l10n_gen: error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"l10n_gen: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
