#!/usr/bin/env python3
"""Checks that the text table generator refuses what the notation does not allow and
every locale table that differs from the reference, naming the file, line and key."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "l10n_gen.py")

EN = """# reference
`commonCancel`: "Cancel"
`pollsVoteCount`(int {1}): plural on {1}: =0: "No votes yet"; one: {1:n} " vote"; other: {1:n} " votes"
`orgsRole`(String {1}): select on {1}: "owner": "Owner"; "admin": "Admin"; other: "Member"
`reactionsSummary`(int {1}, String {2}): {2} " and " [plural on {1}: one: {1:n} " other"; other: {1:n} " others"]
"""

FR_OK = """`commonCancel`: "Annuler"
`pollsVoteCount`(int {1}): plural on {1}: =0: "Aucun vote"; one: {1:n} " vote"; other: {1:n} " votes"
`orgsRole`(String {1}): select on {1}: "admin": "Admin"; "owner": "Propriétaire"; other: "Membre"
`reactionsSummary`(int {1}, String {2}): [plural on {1}: one: {2} " et " {1:n} " autre"; few: "x"; other: {2} " et " {1:n} " autres"]
"""


def run(files, extra=()):
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, text in files.items():
            p = os.path.join(d, name)
            with open(p, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(p)
        out = os.path.join(d, "out")
        r = subprocess.run([sys.executable, GEN, "--out-dir", out, *extra, *paths], capture_output=True, text=True)
        generated = sorted(os.listdir(os.path.join(out, "vantery", "l10n"))) if r.returncode == 0 else []
        return r.returncode, r.stderr, generated


def fr_with(key_line_replacements):
    lines = FR_OK.splitlines()
    out = []
    for line in lines:
        key = line.split("`")[1]
        if key in key_line_replacements:
            if key_line_replacements[key] is not None:
                out.append(key_line_replacements[key])
        else:
            out.append(line)
    return "\n".join(out) + "\n"


class LocaleChecks(unittest.TestCase):
    def test_a_matching_locale_generates_its_data(self):
        rc, err, generated = run({"app_en.texts": EN, "app_fr.texts": FR_OK})
        self.assertEqual(rc, 0, err)
        self.assertIn("app_localizations_data_fr.cpp", generated)
        self.assertIn("app_localizations.h", generated)

    def test_differences_from_the_reference_fail_naming_the_key(self):
        cases = [
            ({"pollsVoteCount": None}, "`pollsVoteCount`: missing key"),
            ({"commonCancel": '`commonCancel`: "Annuler"\n`commonExtra`: "En trop"'}, "`commonExtra`: key not in the reference"),
            ({"commonCancel": '`commonCancel`(String {1}): "Annuler " {1}'}, "`commonCancel`: parameters (String {1}) differ from the reference plain text"),
            ({"orgsRole": '`orgsRole`(Object {1}): select on {1}: "owner": "P"; "admin": "A"; other: "M"'}, "`orgsRole`: parameters (Object {1}) differ"),
            ({"reactionsSummary": '`reactionsSummary`(int {1}): {1:n} " autres"'}, "`reactionsSummary`: parameters (int {1}) differ"),
            ({"pollsVoteCount": '`pollsVoteCount`(int {1}): plural on {1}: one: {1:n} " vote"; other: {1:n} " votes"'}, "`pollsVoteCount`: plural branches or select cases differ"),
            ({"orgsRole": '`orgsRole`(String {1}): select on {1}: "owner": "P"; other: "M"'}, "`orgsRole`: plural branches or select cases differ"),
            ({"orgsRole": '`orgsRole`(String {1}): select on {1}: "owner": "P"; "admin": "A"; "guest": "I"; other: "M"'}, "`orgsRole`: plural branches or select cases differ"),
        ]
        for replacements, message in cases:
            with self.subTest(message=message):
                rc, err, _ = run({"app_en.texts": EN, "app_fr.texts": fr_with(replacements)})
                self.assertEqual(rc, 1)
                self.assertIn("app_fr.texts", err)
                self.assertIn(message, err)


class NotationChecks(unittest.TestCase):
    def test_malformed_lines_fail_with_file_line_and_key(self):
        cases = [
            ('`a`: "unterminated', ":2: `a`: unterminated quoted text"),
            ('`a`: "x" "y"', ":2: `a`: unexpected text after the body"),
            ('`a`(int {1}): "n " {2}', ":2: `a`: {2} is not a parameter"),
            ('`a`(int {2}): "x"', ":2: `a`: parameters must be numbered in order"),
            ('`a`(long {1}): "x"', ":2: `a`: a parameter is int"),
            ('`a`(String {1}): plural on {1}: one: "x"; other: "y"', ":2: `a`: plural on {1} needs an int"),
            ('`a`(int {1}): select on {1}: other: "y"', ":2: `a`: select on {1} needs a String"),
            ('`a`(int {1}): plural on {1}: one: "x"', ":2: `a`: a plural needs an 'other' branch"),
            ('`a`(int {1}): plural on {1}: other: "x"; one: "y"', ":2: `a`: plural branches go in the order"),
            ('`a`(int {1}): plural on {1}: two: "x"; other: "y"', ":2: `a`: a plural branch is =0, one, few or other"),
            ('`a`(String {1}): select on {1}: "x": "X"', ":2: `a`: a select needs an 'other' case"),
            ('`a`(String {1}): select on {1}: other: "O"; "x": "X"', ":2: `a`: 'other' must be the last select case"),
            ('`a`(String {1}): {1:n}', ":2: `a`: {1:n} needs a number"),
            ('`a`(): "x" {unknown}', ":2: `a`: unknown placeholder"),
            ('`a`(): "x\\n"', ":2: `a`: only"),
            ('`a`(): ', ":2: `a`: expected a text here"),
            ('`a`(): U+D800', ":2: `a`: U+D800 is not a character"),
            ('`Bad`: "x"', ":2: `Bad`: a key is a camelCase identifier"),
            ('a: "x"', ":2: a line must start with a key"),
            ('`delete`: "x"', ":2: `delete`: this name is reserved"),
            ('`localeName`: "x"', ":2: `localeName`: this name is reserved"),
            ('`commonCancel`: "again"', ":2: `commonCancel`: key given twice (first on line 1)"),
        ]
        for line, message in cases:
            with self.subTest(line=line):
                rc, err, _ = run({"app_en.texts": '`commonCancel`: "Cancel"\n' + line + "\n"})
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)

    def test_what_the_notation_allows_is_accepted(self):
        text = "\n".join([
            "# comment",
            "",
            '`a`: "Say \\"hi\\" \\\\ «ok» …"',
            '`b`(): "PR " U+E000 " merged " {product} " " {supportEmail}',
            '`c`(int {1}): plural on {1}: one: {1:n} "h"; other: {1:n} "h" ({1} is always 72)',
            '`d`(Object {1}, String {2}): {2} " " {1} " " [select on {2}: "x.y": "XY"; other: "O"]',
            '`e`(num {1}, double {2}): {1:n} " of " {2:n}',
        ]) + "\n"
        rc, err, generated = run({"app_en.texts": text}, ["--support-email", "help@example.com"])
        self.assertEqual(rc, 0, err)
        self.assertIn("app_localizations_keys_0.cpp", generated)



class PseudoLocales(unittest.TestCase):
    def test_pseudo_locales_get_their_own_data_from_the_reference(self):
        rc, err, generated = run({"app_en.texts": EN}, ["--pseudo", "en_XA=accent", "--pseudo", "ar=reverse"])
        self.assertEqual(rc, 0, err)
        self.assertIn("app_localizations_data_en_XA.cpp", generated)
        self.assertIn("app_localizations_data_ar.cpp", generated)

    def test_a_pseudo_locale_is_refused_with_an_unknown_rule_or_a_table_file(self):
        cases = [
            ({"app_en.texts": EN}, ["--pseudo", "en_XA=mirror"], "--pseudo en_XA=mirror: the rule is one of"),
            ({"app_en.texts": EN, "app_fr.texts": FR_OK}, ["--pseudo", "fr=accent"], "fr also has a table file"),
        ]
        for files, extra, message in cases:
            with self.subTest(extra=extra):
                rc, err, _ = run(files, extra)
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)


class SerbianLatin(unittest.TestCase):
    SR = ('`commonCancel`: "Откажи"\n'
          '`pollsVoteCount`(int {1}): plural on {1}: =0: "Нема гласова"; one: {1:n} " глас"; few: {1:n} " гласа"; other: {1:n} " гласова"\n'
          '`orgsRole`(String {1}): select on {1}: "owner": "Власник"; "admin": "Администратор"; other: "Члан"\n'
          '`reactionsSummary`(int {1}, String {2}): {2} " и " [plural on {1}: one: {1:n} " други"; few: {1:n} " друга"; other: {1:n} " других"]\n')

    def test_the_latin_table_is_made_from_its_source_or_the_table_it_falls_back_to(self):
        for files in ({"app_en.texts": EN, "app_sr.texts": self.SR}, {"app_en.texts": EN}):
            with self.subTest(files=sorted(files)):
                rc, err, generated = run(files, ["--serbian-latin", "sr_Latn=sr"])
                self.assertEqual(rc, 0, err)
                self.assertIn("app_localizations_data_sr_Latn.cpp", generated)

    def test_a_latin_table_with_its_own_file_is_refused(self):
        files = {"app_en.texts": EN, "app_sr.texts": self.SR, "app_sr_Latn.texts": self.SR}
        rc, err, _ = run(files, ["--serbian-latin", "sr_Latn=sr"])
        self.assertEqual(rc, 1, err)
        self.assertIn("sr_Latn also has a table", err)

if __name__ == "__main__":
    unittest.main()
