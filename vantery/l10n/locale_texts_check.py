#!/usr/bin/env python3
"""Checks the translated text tables against the English one, key by key.

    locale_texts_check.py --texts-dir DIR [--locale LOC --quotes FILE]...

Without --locale it checks the shape of every `app_<locale>.texts` in DIR (all parts
of a split table together) against `app_en.texts`. With --locale it checks that table,
then every fixed text of its quotes file (key, branch, text in the .texts notation;
see testdata/es_quotes.tsv), then the typography rules of its language (TYPOGRAPHY).

The generator already refuses other parameters, plurals and select cases; this check
is stricter where a translation can go wrong unnoticed: the exact plural branches,
the order of select cases, whether each number is formatted or written as plain
digits, and the fixed names the English text holds.
"""

import argparse
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "l10n_gen"))

import l10n_gen as gen  # noqa: E402

PRODUCT = "Vantery"
CONSTS = {"product": PRODUCT, "supportEmail": "support@vantery.invalid"}
# Languages whose plurals have exactly the English branches (no `few`, `one` kept).
SAME_BRANCHES = {"es", "fr"}
REFERENCE = "en"


def table_files(texts_dir, locale):
    files = sorted(glob.glob(os.path.join(texts_dir, f"app_{locale}.texts")))
    files += sorted(glob.glob(os.path.join(texts_dir, f"app_{locale}.*.texts")))
    return files


def locales_in(texts_dir):
    found = set()
    for path in glob.glob(os.path.join(texts_dir, "app_*.texts")):
        m = re.match(r"app_([A-Za-z]+(?:_[A-Za-z0-9]+)*)(?:\.[A-Za-z0-9_]+)?\.texts$", os.path.basename(path))
        if m and m.group(1) != REFERENCE:
            found.add(m.group(1))
    return sorted(found)


def load(texts_dir, locale):
    entries = {}
    for path in table_files(texts_dir, locale):
        part, _ = gen.parse_file(path, CONSTS)
        for key, e in part.items():
            if key in entries:
                raise gen.TextsError(f"{path}:{e.lineno}: `{key}`: key given in two parts of the table")
            e.path = path
            entries[key] = e
    return entries


# ---------------------------------------------------------------------------
# Walking a message


def walk(seq, on_node):
    for node in seq:
        on_node(node)
        if isinstance(node, gen.Plural):
            for b in node.branches.values():
                walk(b, on_node)
        elif isinstance(node, gen.Select):
            for _, b in node.cases:
                walk(b, on_node)
            walk(node.other, on_node)


def arg_uses(seq):
    """{index: set of formatted flags} over the whole message."""
    uses = {}

    def on(node):
        if isinstance(node, gen.Arg):
            uses.setdefault(node.index, set()).add(node.number)

    walk(seq, on)
    return uses


def choices(seq):
    out = []

    def on(node):
        if isinstance(node, gen.Plural):
            out.append(("plural", node.index, tuple(b for b in gen.PLURAL_BRANCHES if b in node.branches)))
        elif isinstance(node, gen.Select):
            out.append(("select", node.index, tuple(k for k, _ in node.cases)))

    walk(seq, on)
    return sorted(out)


def literal_text(seq):
    parts = []

    def on(node):
        if isinstance(node, gen.Lit):
            parts.append(node.text)

    walk(seq, on)
    return "".join(parts)


def texts_of(seq):
    """Every full text the message can produce, its arguments left out: one string per
    combination of branches and cases, so a sentence is checked as a whole."""
    outs = [""]
    for node in seq:
        if isinstance(node, gen.Lit):
            outs = [o + node.text for o in outs]
        elif isinstance(node, gen.Arg):
            outs = [o + "\x00" for o in outs]
        else:
            alts = list(node.branches.values()) if isinstance(node, gen.Plural) else [b for _, b in node.cases] + [node.other]
            outs = [o + t for o in outs for alt in alts for t in texts_of(alt)]
    return outs


def canonical(seq):
    """A comparable form of a message: adjacent literals merged."""
    out = []
    for node in seq:
        if isinstance(node, gen.Lit):
            if out and out[-1][0] == "lit":
                out[-1] = ("lit", out[-1][1] + node.text)
            else:
                out.append(("lit", node.text))
        elif isinstance(node, gen.Arg):
            out.append(("arg", node.index, node.number))
        elif isinstance(node, gen.Plural):
            out.append(("plural", node.index, tuple((b, canonical(s)) for b, s in node.branches.items())))
        else:
            out.append(("select", node.index, tuple((k, canonical(s)) for k, s in node.cases), canonical(node.other)))
    return tuple(o for o in out if o != ("lit", ""))


# ---------------------------------------------------------------------------
# Shapes


def shape_problems(ref, entries, locale):
    problems = []
    language = locale.split("_")[0]
    for key in sorted(set(entries) - set(ref)):
        problems.append(f"`{key}`: not a key of the English table")
    for key, r in ref.items():
        e = entries.get(key)
        if e is None:
            problems.append(f"`{key}`: missing")
            continue
        where = f"{os.path.basename(e.path)}:{e.lineno}: `{key}`"
        if r.params != e.params:
            problems.append(f"{where}: parameters {e.params} differ from English {r.params}")
            continue
        rc, ec = choices(r.body), choices(e.body)
        if language not in SAME_BRANCHES:
            rc = [(k, i, tuple(b for b in br if b not in ("one", "few")) if k == "plural" else br) for k, i, br in rc]
            ec = [(k, i, tuple(b for b in br if b not in ("one", "few")) if k == "plural" else br) for k, i, br in ec]
        if rc != ec:
            problems.append(f"{where}: plurals and selects {ec} differ from English {rc}")
        ru, eu = arg_uses(r.body), arg_uses(e.body)
        for index, flags in eu.items():
            want = ru.get(index)
            if want is None:
                continue  # English never shows it; a translation may
            if flags - want:
                how = "formats" if True in flags - want else "writes plain digits of"
                problems.append(f"{where}: {how} {{{index}}} unlike English")
        for name, value in CONSTS.items():
            if value in literal_text(r.body) and value not in literal_text(e.body):
                problems.append(f"{where}: drops the {name} {value}")
    return problems


# ---------------------------------------------------------------------------
# Fixed texts


def read_quotes(path, ref):
    """Reads a quotes file into (line, key, branch, message body) rows; the body is
    parsed with the English key's parameters."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            key, branch, text = line.split("\t")
            r = ref.get(key)
            if r is None:
                raise gen.TextsError(f"{path}:{lineno}: `{key}` is not a key of the English table")
            # A plain text may be quoted in pieces (around a character token).
            params = ", ".join(f"{t} {{{i + 1}}}" for i, t in enumerate(r.params or []))
            entry_line = f"`{key}`({params}): {text}"
            body = gen.LineParser(path, lineno, entry_line, CONSTS).parse_entry().body
            rows.append((lineno, key, branch, body))
    return rows


def part_of(body, branch):
    """The plural branch or select case `branch` of a message, or None."""
    found = []

    def on(node):
        if isinstance(node, gen.Plural) and branch in node.branches:
            found.append(node.branches[branch])
        elif isinstance(node, gen.Select):
            for k, s in node.cases:
                if k == branch:
                    found.append(s)
            if branch == "other":
                found.append(node.other)

    walk(body, on)
    return found[0] if len(found) == 1 else None


def quote_problems(quotes_path, ref, entries):
    problems = []
    for lineno, key, branch, want in read_quotes(quotes_path, ref):
        e = entries.get(key)
        where = f"{os.path.basename(quotes_path)}:{lineno}: `{key}`" + (f" ({branch})" if branch else "")
        if e is None:
            problems.append(f"{where}: missing from the table")
            continue
        got = part_of(e.body, branch) if branch else e.body
        if got is None:
            problems.append(f"{where}: the table has no single branch or case of that name")
        elif canonical(got) != canonical(want):
            problems.append(f"{where}:\n    table: {canonical(got)}\n    fixed: {canonical(want)}")
    return problems


# ---------------------------------------------------------------------------
# Typography, per language


def spanish_typography(key, text):
    problems = []
    if "!" in text or "¡" in text:
        problems.append("has an exclamation mark")
    if "..." in text:
        problems.append('has "..." instead of "…"')
    if "\u00a0" in text or "\u202f" in text:
        problems.append("has a no-break space")
    if "'" in text or "\u2019" in text:
        problems.append("has an apostrophe")
    if re.search(r" [:;?]", text):
        problems.append("has a space before punctuation")
    # A question opens with "¿" (a URL or a command in straight quotes aside).
    plain = re.sub(r'"[^"]*"|https?://\S+', "", text)
    if plain.count("?") != plain.count("¿"):
        problems.append('a "?" without its "¿"')
    return problems


TYPOGRAPHY = {"es": spanish_typography}


def typography_problems(locale, entries):
    rule = TYPOGRAPHY.get(locale.split("_")[0])
    if rule is None:
        return []
    problems = []
    for key, e in sorted(entries.items()):
        for text in set(texts_of(e.body)):
            for p in rule(key, text):
                problems.append(f"{os.path.basename(e.path)}:{e.lineno}: `{key}`: {p}: {text!r}")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--texts-dir", default=HERE)
    ap.add_argument("--locale")
    ap.add_argument("--quotes")
    args = ap.parse_args()
    try:
        return report(args)
    except gen.TextsError as e:
        print(e)
        return 1


def report(args):
    ref = load(args.texts_dir, REFERENCE)
    problems = []
    locales = [args.locale] if args.locale else locales_in(args.texts_dir)
    for locale in locales:
        entries = load(args.texts_dir, locale)
        if not entries:
            problems.append(f"{locale}: no table")
            continue
        problems += [f"{locale}: {p}" for p in shape_problems(ref, entries, locale)]
        if args.quotes:
            problems += [f"{locale}: {p}" for p in quote_problems(args.quotes, ref, entries)]
        problems += [f"{locale}: {p}" for p in typography_problems(locale, entries)]
    for p in problems:
        print(p)
    print(f"{len(problems)} problem(s) in {', '.join(locales) or 'no table'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
