#!/usr/bin/env python3
"""Compares the pseudo-locale texts the generator makes from the English table with
the quoted texts of a fixture (one row per quote).

Fixture rows: locale, key, branch, kind, quote. The locale is en_XA, ar, or auto (either).
The branch names a plural branch or select case ("" for the whole text, "*" for
every branch). The kind is
"full" (the quote is the text) or "fragment" (the quote is one piece of it). A quote joins
pieces with " + ": "literal", ⟨n⟩ (argument n), ⟨*⟩ (the plural or select),
`Vantery`, U+E000, ⟨mail⟩ (the support address), ⟨email⟩/⟨name⟩/... (some argument),
and bare numbers (a count or fixed number as shown).

Usage: pseudo_quotes_test.py <app_en.texts> <pseudo_quotes.tsv>
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import l10n_gen as gen  # noqa: E402

MAIL = "⟨mail⟩"
PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"|(⟨[^⟩]+⟩)|`(Vantery)`|(U\+E000)|(\d[\d,]*(?:\.\d+)?)')


def fixed_arguments(path):
    """{key: {n: value}} from the notes "({n} is always X)" after English entries."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"`([^`]+)`", line)
            note = re.search(r"\((\{\d\} is always [^)]*)\)\s*$", line)
            if not (m and note):
                continue
            for n, value in re.findall(r'\{(\d)\} is always ("[^"]*"|\d+)', note.group(1)):
                out.setdefault(m.group(1), {})[int(n)] = value.strip('"')
    return out


def render(seq, fixed):
    """A sequence as text, arguments as ⟨n⟩ unless fixed, a plural or select as ⟨*⟩."""
    out = []
    for node in seq:
        if isinstance(node, gen.Lit):
            out.append(node.text)
        elif isinstance(node, gen.Arg):
            out.append(fixed.get(node.index, f"⟨{node.index}⟩"))
        else:
            out.append("⟨*⟩")
    return "".join(out)


def choice_of(seq):
    for node in seq:
        if isinstance(node, gen.Plural):
            return list(node.branches.items())
        if isinstance(node, gen.Select):
            return list(node.cases) + [("other", node.other)]
    return []


def texts_of(entry, fixed):
    """{branch: text} plus "" for the whole text; with a choice, also each finished text."""
    whole = render(entry.body, fixed)
    out = {"": [whole]}
    for name, seq in choice_of(entry.body):
        b = render(seq, fixed)
        out[name] = [b]
        out[""].append(whole.replace("⟨*⟩", b))
    return out


def quote_pattern(quote):
    parts = []
    pos = 0
    for m in PIECE.finditer(quote):
        between = quote[pos:m.start()]
        if between.strip(" +"):
            raise ValueError(f"unreadable quote near {between!r}")
        pos = m.end()
        lit, token, product, marker, number = m.groups()
        if lit is not None:
            parts.append(re.escape(lit.replace('\\"', '"')))
        elif product:
            parts.append("Vantery")
        elif marker:
            parts.append("\ue000")
        elif number:
            parts.append(f"(?:{re.escape(number)}|⟨\\d⟩)")
        elif token in ("⟨*⟩", MAIL) or re.fullmatch(r"⟨\d⟩", token):
            parts.append(re.escape(token))
        else:
            parts.append("⟨\\d⟩")
    if quote[pos:].strip(" +"):
        raise ValueError(f"unreadable quote near {quote[pos:]!r}")
    return re.compile("".join(parts) + r"\Z")


class PseudoQuotes(unittest.TestCase):
    EN = None
    FIXTURE = None

    def test_every_quote_equals_the_generated_text(self):
        consts = {"product": "Vantery", "supportEmail": MAIL}
        ref, _ = gen.parse_file(self.EN, consts)
        fixed = fixed_arguments(self.EN)
        tables = {"en_XA": gen.pseudo_accent_entry, "ar": gen.pseudo_reverse_entry}
        rows = 0
        with open(self.FIXTURE, encoding="utf-8") as f:
            for lineno, line in enumerate(f, 1):
                if line.startswith("#") or not line.strip():
                    continue
                locale, key, branch, kind, quote = line.rstrip("\n").split("\t")
                rows += 1
                with self.subTest(line=lineno, key=key, locale=locale, branch=branch):
                    self.assertTrue(key in ref, "no such key in the English table")
                    pattern = quote_pattern(quote)
                    candidates = []
                    for loc in (["en_XA", "ar"] if locale == "auto" else [locale]):
                        texts = texts_of(tables[loc](ref[key]), fixed.get(key, {}))
                        if branch == "*":
                            # Branches that read alike: every one of them must equal the quote.
                            branches = [t[0] for b, t in texts.items() if b]
                            self.assertTrue(branches and all(pattern.match(t) for t in branches), f"{quote}: {branches}")
                            candidates += branches
                            continue
                        name = "=0" if branch == "zero" else branch
                        self.assertTrue(name in texts, f"{key} has no branch {branch!r}")
                        candidates += texts[name]
                    if kind == "fragment":
                        found = any(pattern.pattern[:-2] and re.search(pattern.pattern[:-2], c) for c in candidates)
                    else:
                        found = any(pattern.match(c) for c in candidates)
                    self.assertTrue(found,
                                    f"\n quote:     {quote}\n generated: " + "\n            ".join(candidates))
        self.assertGreater(rows, 0)


if __name__ == "__main__":
    PseudoQuotes.EN, PseudoQuotes.FIXTURE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
