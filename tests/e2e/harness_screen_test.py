#!/usr/bin/env python3
"""The journeys' screen reading: a dump read from the X server's screen file holds what `xwd`
of the root window gives, pixel for pixel, its pixels read alone agree with ImageMagick's, a
reading (OCR) of a dump equals the reading of its PNG, and a server leaves no screen file
behind.

    harness_screen_test.py
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sign_in_e2e import IMAGEMAGICK, Display, read_edited, wait_for, write_picture, xwd_pixel, xwd_pixels  # noqa: E402

BACKGROUND = "336699"
WORD = "HARBOUR"


def pixels_of(dump):
    """The pixel bytes of a dump, past its header and colour table."""
    header_size = int.from_bytes(dump[0:4], "big")
    colours = int.from_bytes(dump[76:80], "big")
    return dump[header_size + colours * 12:]


class ScreenReading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.window = subprocess.Popen(
            ["xmessage", "-geometry", "+40+60", "-bg", "#" + BACKGROUND, "-fg", "white", WORD + " 42"], env=cls.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: cls.display.pixel(44, 64) == BACKGROUND, 60, "the message window")
        wait_for(cls.display.settled, 60, "the message window to settle")

    @classmethod
    def tearDownClass(cls):
        cls.window.kill()
        cls.window.wait()
        screens = cls.display.framebuffer_dir
        cls.display.stop()
        assert not os.path.exists(screens), "the screen file's folder outlived its server"

    def test_dump_is_the_root_windows(self):
        # With the pointer off the window and resting on its text (which `xwd` leaves out).
        for point in [(600, 600), (70, 75)]:
            with self.subTest(pointer=point):
                self.display.run("xdotool", "mousemove", *(str(v) for v in point))
                wait_for(lambda: self.display.xwd() == self.display.xwd_of_root(), 30, "the same dumps")
                dump = self.display.xwd()
                done = subprocess.run(["xwd", "-root", "-silent"], env=self.display.env(), capture_output=True,
                                      check=True)
                self.assertEqual(pixels_of(dump), pixels_of(done.stdout))

    def test_pixels_agree_with_imagemagick(self):
        dump = self.display.xwd()
        # Corners of the screen, the window's ground, its edge and the text.
        for x, y in [(0, 0), (1279, 899), (44, 64), (40, 60), (39, 59), (60, 75), (300, 700)]:
            with self.subTest(x=x, y=y):
                txt = subprocess.run([IMAGEMAGICK, "xwd:-", "-crop", "1x1+%d+%d" % (x, y), "+repage", "-depth", "8",
                                      "txt:-"], input=dump, capture_output=True, check=True).stdout.decode()
                expected = txt.splitlines()[1].split("#")[1][:6].lower()
                self.assertEqual(xwd_pixel(dump, x, y), expected)
                self.assertEqual(self.display.pixel(x, y), expected)
        self.assertEqual(xwd_pixels(dump, 38, 64, 4), [xwd_pixel(dump, x, 64) for x in range(38, 42)])
        for x, y, count in [(1280, 0, 1), (1279, 0, 2), (0, 900, 1), (-1, 0, 1), (0, 0, 0)]:
            with self.subTest(x=x, y=y, count=count), self.assertRaises(ValueError):
                xwd_pixels(dump, x, y, count)

    def test_a_dump_reads_as_its_picture(self):
        dump = self.display.xwd()
        scratch = os.path.join(self.display.framebuffer_dir + "-read")
        picture = scratch + ".png"
        write_picture(dump, picture)
        try:
            # Light text on the window's ground, read negated.
            edits = ["-crop", "140x40+40+60", "+repage", "-colorspace", "Gray", "-negate", "-resize", "300%"]
            from_dump = read_edited(dump, edits, ["--psm", "6"], scratch=scratch)
            from_picture = read_edited(picture, edits, ["--psm", "6"])
        finally:
            os.remove(picture)
        self.assertIn(WORD, from_dump)
        self.assertEqual(from_dump, from_picture)
        self.assertFalse(os.path.exists(scratch + ".ocr.pgm"), "the edited picture was left behind")

    def test_a_written_picture_holds_the_dumps_pixels(self):
        # PNGs are written without ImageMagick, which must still read them as the dump.
        dump = self.display.xwd()
        picture = self.display.framebuffer_dir + "-picture.png"
        write_picture(dump, picture)
        try:
            def rgb(source, data=None):
                return subprocess.run([IMAGEMAGICK, source, "-depth", "8", "rgb:-"], input=data, capture_output=True,
                                      check=True).stdout
            self.assertEqual(rgb(picture), rgb("xwd:-", dump))
        finally:
            os.remove(picture)

    def test_no_screen_file_while_it_runs(self):
        # The file is open, its name gone: a run killed half way leaves nothing in memory.
        self.assertFalse(os.path.exists(self.display.framebuffer_dir))


if __name__ == "__main__":
    unittest.main()
