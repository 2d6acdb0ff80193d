#!/usr/bin/env python3
"""The reader ping's own record (atspi_ping.py): a connection that stops answering shows as slow
pings, whether its calls time out or fail at once; a window not shown yet is no failure."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_ping  # noqa: E402


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class PingTest(unittest.TestCase):
    def record(self, answers, window="w"):
        """Pings once per answer: a number is the seconds it takes, an exception class one raised
        after a second (as a timed-out call is)."""
        clock = Clock()

        def ask(target):
            self.assertEqual(target, window)
            answer = answers[pings.pings]
            if isinstance(answer, type):
                clock.now += 1.0
                raise answer("no answer")
            clock.now += answer

        pings = atspi_ping.Pings(lambda: window, ask, clock=clock, wall=clock)
        for _ in answers:
            pings.once()
        return pings.result()

    def test_answers_fast_and_slow(self):
        got = self.record([0.01, 0.02, 0.7, 0.01])
        self.assertEqual((got["pings"], got["failed"], got["over_half_s"], got["slowest_ms"]), (4, 0, 1, 700))

    def test_a_stalled_connection_is_slow(self):
        # A call that times out, one that fails at once, each is a ping without an answer.
        for error in (TimeoutError, ConnectionError):
            got = self.record([0.01, error, error, error])
            self.assertEqual(got["pings"], 4, error)
            self.assertEqual(got["failed"], 3, error)
            self.assertEqual(got["over_half_s"], 3, error)
            self.assertGreaterEqual(got["slowest_ms"], atspi_ping.FAILED_MS, error)

    def test_window_not_shown_yet_then_gone(self):
        shown = [None, None, "w", None]
        clock = Clock()
        pings = atspi_ping.Pings(lambda: shown.pop(0), lambda target: None, clock=clock, wall=clock)
        for _ in range(2):
            pings.once()
        self.assertEqual(pings.result()["pings"], 0)
        pings.once()
        self.assertEqual((pings.result()["pings"], pings.result()["failed"]), (1, 0))
        # The window found again after it answered no more: gone is no answer either.
        pings.target = None
        pings.once()
        self.assertEqual((pings.result()["failed"], pings.result()["over_half_s"]), (1, 1))


if __name__ == "__main__":
    unittest.main()
