#!/usr/bin/env python3
"""Checks that locale_texts_check.py finds the faults a translation can hide from the
generator: a number formatted unlike English, a missing or extra plural branch, select
cases in another order, a dropped product name, a fixed text that differs, and the
Spanish typography."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "locale_texts_check.py")

EN = """`commonCancel`: "Cancel"
`pollsVoteCount`(int {1}): plural on {1}: =0: "No votes yet"; one: {1:n} " vote"; other: {1:n} " votes"
`projectSettingsDays`(int {1}): plural on {1}: one: {1} " day"; other: {1} " days"
`orgsRole`(String {1}): select on {1}: "owner": "Owner"; "admin": "Admin"; other: "Member"
`appsStatusPlatformDisabled`(): "Turned off by " {product}
`appsDeleteTitle`(String {1}): "Delete " {1} "?"
"""

ES_OK = """`commonCancel`: "Cancelar"
`pollsVoteCount`(int {1}): plural on {1}: =0: "Aún no hay votos"; one: {1:n} " voto"; other: {1:n} " votos"
`projectSettingsDays`(int {1}): plural on {1}: one: {1} " día"; other: {1} " días"
`orgsRole`(String {1}): select on {1}: "owner": "Propietario"; "admin": "Administrador"; other: "Miembro"
`appsStatusPlatformDisabled`(): "Desactivada por " {product}
`appsDeleteTitle`(String {1}): "¿Eliminar " {1} "?"
"""

QUOTES = """# key, branch, text
commonCancel\t\t"Cancelar"
pollsVoteCount\t=0\t"Aún no hay votos"
orgsRole\tadmin\t"Administrador"
"""


def es_with(replacements):
    out = []
    for line in ES_OK.splitlines():
        key = line.split("`")[1]
        out.append(replacements.get(key, line))
    return "\n".join(out) + "\n"


def run(es, quotes=QUOTES, locale="es"):
    with tempfile.TemporaryDirectory() as d:
        for name, text in (("app_en.texts", EN), (f"app_{locale}.texts", es), ("quotes.tsv", quotes)):
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        r = subprocess.run(
            [sys.executable, CHECK, "--texts-dir", d, "--locale", locale, "--quotes", os.path.join(d, "quotes.tsv")],
            capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


class LocaleTextsCheck(unittest.TestCase):
    def test_a_faithful_table_passes(self):
        rc, out = run(ES_OK)
        self.assertEqual(rc, 0, out)

    def test_faults_are_named_by_key(self):
        cases = [
            ("formats a count English writes plainly",
             {"projectSettingsDays": '`projectSettingsDays`(int {1}): plural on {1}: one: {1:n} " día"; other: {1:n} " días"'},
             "`projectSettingsDays`: formats {1}"),
            ("writes plainly a count English formats",
             {"pollsVoteCount": '`pollsVoteCount`(int {1}): plural on {1}: =0: "Aún no hay votos"; one: {1} " voto"; other: {1} " votos"'},
             "`pollsVoteCount`: writes plain digits of {1}"),
            ("drops the one branch",
             {"projectSettingsDays": '`projectSettingsDays`(int {1}): plural on {1}: other: {1} " días"'},
             "`projectSettingsDays`: plurals and selects"),
            ("adds a few branch",
             {"projectSettingsDays": '`projectSettingsDays`(int {1}): plural on {1}: one: {1} " día"; few: {1} " días"; other: {1} " días"'},
             "`projectSettingsDays`: plurals and selects"),
            ("reorders select cases",
             {"orgsRole": '`orgsRole`(String {1}): select on {1}: "admin": "Administrador"; "owner": "Propietario"; other: "Miembro"'},
             "`orgsRole`: plurals and selects"),
            ("drops the product name",
             {"appsStatusPlatformDisabled": '`appsStatusPlatformDisabled`(): "Desactivada por la plataforma"'},
             "`appsStatusPlatformDisabled`: drops the product Vantery"),
            ("changes a fixed text",
             {"commonCancel": '`commonCancel`: "Anular"'},
             "`commonCancel`:\n    table"),
            ("changes a fixed plural branch",
             {"pollsVoteCount": '`pollsVoteCount`(int {1}): plural on {1}: =0: "Sin votos"; one: {1:n} " voto"; other: {1:n} " votos"'},
             "`pollsVoteCount` (=0)"),
            ("uses an exclamation mark",
             {"appsDeleteTitle": '`appsDeleteTitle`(String {1}): "¡Eliminar " {1} "!"'},
             "`appsDeleteTitle`: has an exclamation mark"),
            ("writes three dots",
             {"appsDeleteTitle": '`appsDeleteTitle`(String {1}): "¿Eliminar " {1} "?..."'},
             "has \"...\" instead of \"…\""),
            ("leaves a question without its opening mark",
             {"appsDeleteTitle": '`appsDeleteTitle`(String {1}): "Eliminar " {1} "?"'},
             "a \"?\" without its \"¿\""),
            ("puts a no-break space before a colon",
             {"appsDeleteTitle": '`appsDeleteTitle`(String {1}): "¿Eliminar" U+00A0 ": " {1} "?"'},
             "has a no-break space"),
        ]
        for what, replacements, expected in cases:
            with self.subTest(what):
                rc, out = run(es_with(replacements))
                self.assertNotEqual(rc, 0, out)
                self.assertIn(expected, out)

    def test_a_missing_key_and_a_stray_key_are_reported(self):
        es = es_with({"commonCancel": '`commonDismiss`: "Descartar"'})
        rc, out = run(es, quotes="")
        self.assertNotEqual(rc, 0)
        self.assertIn("`commonCancel`: missing", out)
        self.assertIn("`commonDismiss`: not a key of the English table", out)

    def test_a_quote_for_an_unknown_key_is_an_error(self):
        rc, out = run(ES_OK, quotes='noSuchKey\t\t"x"\n')
        self.assertNotEqual(rc, 0)
        self.assertIn("`noSuchKey` is not a key of the English table", out)


if __name__ == "__main__":
    unittest.main()
