#!/usr/bin/env python3
"""Checks the Serbian text tables: the fixed Serbian wordings in testdata/sr_quotes.tsv
against app_sr.texts, the Serbian plural branches, and the Latin table that the
generator makes from the Cyrillic one."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "l10n_gen"))

import l10n_gen as g  # noqa: E402

sys.path.insert(0, HERE)
import locale_texts_check as check  # noqa: E402

CONSTS = {"product": "Vantery", "supportEmail": "{supportEmail}"}
EN_PATH = os.path.join(HERE, "app_en.texts")
SR_PATH = os.path.join(HERE, "app_sr.texts")
QUOTES_PATH = os.path.join(HERE, "testdata", "sr_quotes.tsv")
CYRILLIC = re.compile("[\u0400-\u04ff]")


def load(path):
    return g.parse_file(path, CONSTS)[0]


def canonical(seq, choice):
    """The pieces of `seq` with `choice` taken in every plural and select, neighbouring
    literals merged; an argument counts by its position, formatted or not."""
    out = []

    def walk(s):
        for node in s:
            if isinstance(node, g.Lit):
                if out and isinstance(out[-1], str):
                    out[-1] += node.text
                else:
                    out.append(node.text)
            elif isinstance(node, g.Arg):
                out.append(node.index)
            elif isinstance(node, g.Plural):
                if choice not in node.branches:
                    raise KeyError(f"no plural branch {choice!r}")
                walk(node.branches[choice])
            elif isinstance(node, g.Select):
                cases = dict(node.cases)
                if choice in cases:
                    walk(cases[choice])
                elif choice == "other":
                    walk(node.other)
                else:
                    raise KeyError(f"no select case {choice!r}")

    walk(seq)
    return [p for p in out if p != ""]


def parse_pieces(text):
    p = g.LineParser(QUOTES_PATH, 0, text, CONSTS)
    p.params = ["String"] * 9
    seq = p.parse_seq(stops=())
    return seq


def literals(seq):
    out = []
    check.walk(seq, lambda node: out.append(node.text) if type(node) is g.Lit else None)
    return out


def plurals(seq):
    out = []
    check.walk(seq, lambda node: out.append(node) if isinstance(node, g.Plural) else None)
    return out


class SerbianTablesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.en = load(EN_PATH)
        cls.sr = load(SR_PATH)
        tables = {"en": (EN_PATH, cls.en), "sr": (SR_PATH, cls.sr)}
        cls.latn = g.serbian_latin_locales(["sr_Latn=sr"], tables, [], "en")["sr_Latn"][1]

    def test_every_fixed_wording_is_the_tables(self):
        rows = 0
        with open(QUOTES_PATH, encoding="utf-8") as f:
            for lineno, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                key, choice, text = line.split("\t")
                rows += 1
                with self.subTest(line=lineno, key=key, choice=choice):
                    self.assertIn(key, self.sr)
                    want = canonical(parse_pieces(text), choice)
                    got = canonical(self.sr[key].body, choice)
                    self.assertEqual(got, want)
        self.assertGreater(rows, 0)

    def test_every_key_has_a_serbian_text(self):
        self.assertEqual(set(self.sr), set(self.en))
        for key, e in self.sr.items():
            with self.subTest(key=key):
                self.assertNotEqual(literals(e.body), [], "a text with no words of its own")

    def test_plurals_have_one_few_and_other_and_zero_where_english_has_it(self):
        for key, e in self.sr.items():
            english = plurals(self.en[key].body)
            for i, p in enumerate(plurals(e.body)):
                with self.subTest(key=key):
                    want = {"one", "few", "other"} | ({"=0"} if "=0" in english[i].branches else set())
                    self.assertEqual(set(p.branches), want)

    def test_typography(self):
        alphabet = set("АБВГДЂЕЖЗИЈКЛЉМНЊОПРСТЋУФХЦЧЏШабвгдђежзијклљмнњопрстћуфхцчџш")
        ends = ".?…:!"
        for key, e in self.sr.items():
            for text in set(check.texts_of(e.body)):
                with self.subTest(key=key, text=text):
                    self.assertEqual({c for c in CYRILLIC.findall(text)} - alphabet, set(), "not a Serbian letter")
                    self.assertNotIn("...", text)
                    self.assertIsNone(re.search("['\u2019\u00a0\u202f]", text), "apostrophe or no-break space")
                    self.assertEqual(text.count("„"), text.count("“") + text.count("”"), "unpaired quotation mark")
                    if '"' in text:
                        self.assertIn("vantery-mcp", text, "straight quotes only around a terminal command")
            english = self.en[key]
            if not english.is_message:
                with self.subTest(key=key):
                    want = english.body[0].text.rstrip()[-1:]
                    got = e.body[0].text.rstrip()[-1:]
                    self.assertEqual(got if got in ends else "", want if want in ends else "", "end mark")

    def test_transliteration_letter_by_letter(self):
        cases = {
            "Људи": "Ljudi", "Његове": "Njegove", "Љубичаста": "Ljubičasta", "Наранџаста": "Narandžasta",
            "емоџи": "emodži", "подешавањима": "podešavanjima", "Ћилибарна": "Ćilibarna",
            "пронађена": "pronađena", "Жута": "Žuta", "Чека": "Čeka", "Шаљи": "Šalji", "Циљ": "Cilj",
            "Спољни ИД": "Spoljni ID", "64 КБ": "64 KB", "АГЕНТ": "AGENT", "уз ознаку АПЛ": "uz oznaku APL",
            "А–Ш": "A–Š", "GIF-ове": "GIF-ove", "„Није послато“": "„Nije poslato“",
            "Повезивање…": "Povezivanje…", "Софтвер · Скрам": "Softver · Skram",
            "Подешавања → Апликације": "Podešavanja → Aplikacije", "−Табела \ue000 ⋯ × ›": "−Tabela \ue000 ⋯ × ›",
        }
        for cyrillic, latin in cases.items():
            with self.subTest(text=cyrillic):
                self.assertEqual(g.serbian_latin(cyrillic), latin)
        alphabet = "АБВГДЂЕЖЗИЈКЛЉМНЊОПРСТЋУФХЦЧЏШабвгдђежзијклљмнњопрстћуфхцчџш"
        self.assertIsNone(CYRILLIC.search(g.serbian_latin(alphabet)))

    def test_latin_table_has_no_cyrillic_letter_and_keeps_every_value_in_place(self):
        for key, e in self.latn.items():
            with self.subTest(key=key):
                for text in literals(e.body):
                    self.assertIsNone(CYRILLIC.search(text), text)
                cyr = self.sr[key]
                self.assertEqual(e.params, cyr.params)
                choices = {"other"} | {b for p in plurals(cyr.body) for b in p.branches}
                for choice in sorted(choices):
                    try:
                        want = [g.serbian_latin(p) if isinstance(p, str) else p for p in canonical(cyr.body, choice)]
                    except KeyError:
                        continue
                    self.assertEqual(canonical(e.body, choice), want)


if __name__ == "__main__":
    unittest.main()
