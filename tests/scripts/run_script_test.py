#!/usr/bin/env python3
"""The argument handling of scripts/run.sh: what each command line means, and the ones it
refuses before anything is installed, built or started.

    run_script_test.py RUN_SH
"""

import os
import subprocess
import sys
import unittest

RUN_SH = sys.argv.pop(1) if len(sys.argv) > 1 else None


def run(*args):
    env = dict(os.environ, VANTERY_RUN_CHECK_ARGS="1")
    done = subprocess.run([RUN_SH, *args], env=env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.strip(), done.stderr


class RunScriptArguments(unittest.TestCase):
    def test_understood(self):
        cases = [
            ([], "backend= anon_key= fresh=0 as= port= app_args="),
            (["--fresh"], "backend= anon_key= fresh=1 as= port= app_args="),
            (["--as", "ben"], "backend= anon_key= fresh=0 as=ben port= app_args="),
            (["--local"], "backend= anon_key= fresh=0 as= port= app_args="),
            (["--backend", "https://b.example"], "backend=https://b.example anon_key= fresh=0 as= port= app_args="),
            (["--backend", "https://b.example", "--anon-key", "k1"],
             "backend=https://b.example anon_key=k1 fresh=0 as= port= app_args="),
            # Options the script does not know, and all after --, go to the app.
            (["--multi-window"], "backend= anon_key= fresh=0 as= port= app_args=--multi-window"),
            (["--as", "ben", "--", "--fresh"], "backend= anon_key= fresh=0 as=ben port= app_args=--fresh"),
            (["--port", "54321"], "backend= anon_key= fresh=0 as= port=54321 app_args="),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, expected)

    def test_refused(self):
        cases = [
            (["--anon-key", "k1"], "--anon-key goes with --backend"),
            (["--backend", "https://b.example", "--fresh"], "not with --backend"),
            (["--backend", "https://b.example", "--as", "ben"], "not with --backend"),
            (["--as", "nobody"], 'no user "nobody" (it has: ada ben carol)'),
            (["--as"], "scripts/run.sh --as ben"),
            (["--backend"], "scripts/run.sh --backend URL"),
            (["--port"], "scripts/run.sh --port N"),
            (["--port", "web"], "--port takes a port number"),
            (["--port", "70000"], "--port takes a port number"),
            (["--backend", "https://b.example", "--port", "5000"], "not with --backend"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
