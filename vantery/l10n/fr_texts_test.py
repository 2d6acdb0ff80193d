#!/usr/bin/env python3
"""Checks the typography of the French table (app_fr.texts) that a reader notices and a
translator easily gets wrong: the space before ":", "?", ";" and "!" and inside « », the
ellipsis, the apostrophe and the quotation marks.

The space before a mark differs from text to text. The fixed texts of
testdata/fr_quotes.tsv are compared whole by locale_texts_check.py; the texts listed in
testdata/fr_spacing.tsv take the space given there; every other text takes the one a new
French text takes: a no-break space (U+00A0) before ":" and inside « », a narrow
no-break space (U+202F) before "?", "!" and ";".
"""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import locale_texts_check as check  # noqa: E402

NBSP, NNBSP = "\u00a0", "\u202f"
SPACES = {"nbsp": NBSP, "nnbsp": NNBSP, "space": " ", "none": ""}
DEFAULT = {":": "nbsp", "«": "nbsp", "»": "nbsp", "?": "nnbsp", "!": "nnbsp", ";": "nnbsp"}
ARG = "\x00"  # where texts_of() leaves an argument


def read_spacing(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, mark, kind = line.split("\t")
            rows.setdefault(key, {})[mark] = kind
    return rows


def marks_in(text):
    """(mark, the character on its spaced side) for each mark that takes a space: a colon
    ends a phrase (not inside a web address or a time), « opens and » closes a quote."""
    out = []
    for m in re.finditer(r"[:?!;«»]", text):
        mark, i = m.group(), m.start()
        if mark == ":" and i + 1 < len(text) and text[i + 1] not in " " + ARG:
            continue
        if mark == "«":
            out.append((mark, text[i + 1] if i + 1 < len(text) else ""))
        else:
            out.append((mark, text[i - 1] if i > 0 else ""))
    return out


def spacing_ok(kind, beside):
    if kind == "none":
        return beside not in (" ", NBSP, NNBSP)
    return beside == SPACES[kind]


class FrenchTypography(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ref = check.load(HERE, check.REFERENCE)
        cls.fr = check.load(HERE, "fr")
        quotes = check.read_quotes(os.path.join(HERE, "testdata", "fr_quotes.tsv"), cls.ref)
        cls.quoted = {key for _, key, _, _ in quotes}
        cls.spacing = read_spacing(os.path.join(HERE, "testdata", "fr_spacing.tsv"))
        cls.texts = {key: set(check.texts_of(e.body)) for key, e in cls.fr.items()}

    def test_spacing_rows_name_keys_and_marks_of_the_table(self):
        for key, marks in self.spacing.items():
            with self.subTest(key=key):
                self.assertIn(key, self.fr)
                found = {m for text in self.texts[key] for m, _ in marks_in(text)}
                self.assertLessEqual(set(marks), found)

    def test_space_before_each_mark(self):
        for key, texts in sorted(self.texts.items()):
            if key in self.quoted:
                continue
            rules = self.spacing.get(key, {})
            for text in texts:
                for mark, beside in marks_in(text):
                    kind = rules.get(mark, DEFAULT[mark])
                    with self.subTest(key=key, mark=mark):
                        self.assertTrue(spacing_ok(kind, beside), f"want {kind} by {mark!r} in {text!r}")

    def test_every_colon_follows_a_space(self):
        # Quoted texts included: the kind of space varies, its presence does not.
        for key, texts in sorted(self.texts.items()):
            for text in texts:
                for mark, beside in marks_in(text):
                    if mark == ":":
                        with self.subTest(key=key):
                            self.assertIn(beside, (" ", NBSP, NNBSP), repr(text))

    def test_exclamation_mark_after_a_narrow_no_break_space(self):
        for key, texts in sorted(self.texts.items()):
            for text in texts:
                for mark, beside in marks_in(text):
                    if mark == "!":
                        with self.subTest(key=key):
                            self.assertEqual(beside, NNBSP, repr(text))

    def test_ellipsis_is_one_character(self):
        for key, texts in sorted(self.texts.items()):
            for text in texts:
                with self.subTest(key=key):
                    self.assertNotIn("...", text)

    def test_one_kind_of_apostrophe_per_text(self):
        for key, texts in sorted(self.texts.items()):
            joined = "".join(texts)
            with self.subTest(key=key):
                self.assertFalse("'" in joined and "\u2019" in joined, repr(joined))

    def test_quotations_use_guillemets(self):
        for key, texts in sorted(self.texts.items()):
            for text in texts:
                with self.subTest(key=key):
                    self.assertEqual(re.findall(r'["\u201c\u201d]', text), [], repr(text))
                    self.assertEqual(text.count("«"), text.count("»"), repr(text))


if __name__ == "__main__":
    unittest.main()
