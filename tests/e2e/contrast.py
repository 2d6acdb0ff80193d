#!/usr/bin/env python3
"""The contrast of what a screenshot shows: each control that a screen reader lists, its ink against
its own background.

For every showing, enabled node of an AT-SPI listing (atspi_probe.py showing) whose rectangle lies
on the screenshot, the background is the colour most of the rectangle has inside its edge and the
ink the pixel that differs most from it (WCAG 2 contrast ratio). Texts (labels, page tabs) must reach 4.5:1,
everything else (icon buttons, toggles, painted rows) 3:1. A rectangle of one colour shows nothing
and is not judged; nor are disabled controls, text fields (their hint text), whole windows and
strips thinner than 12 pixels (a resize handle drawn as the panels' hairline divider).

    contrast.py SCREENSHOT.png NODES.json
        prints each node below its minimum and exits 1 when there is one.
"""

import json
import subprocess
import sys
from collections import Counter

TEXT_ROLES = {"label", "page tab", "heading", "static"}
SKIPPED_ROLES = {"frame", "window", "dialog", "application", "filler", "panel", "scroll pane", "viewport",
                 "text", "entry", "password text", "page tab list", "list", "tree", "table", "menu bar",
                 "tool bar", "status bar", "scroll bar", "separator", "unknown", "layered pane", "internal frame",
                 "root pane", "split pane", "grouping", "section"}
THINNEST = 12
TEXT_MIN = 4.5
ICON_MIN = 3.0


def _linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * _linear(r) + 0.7152 * _linear(g) + 0.0722 * _linear(b)


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


class Picture:
    """A screenshot's pixels, read once through ImageMagick."""

    def __init__(self, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                              text=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                                   capture_output=True).stdout

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def ink_contrast(self, rect):
        """(ratio, ink, background) in `rect` of the picture, or None when it shows one colour."""
        x0, y0, w, h = rect
        x1, y1 = min(self.width, x0 + w), min(self.height, y0 + h)
        x0, y0 = max(0, x0), max(0, y0)
        if x1 - x0 < 2 or y1 - y0 < 2:
            return None
        colours = Counter()
        for y in range(y0, y1):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            colours.update(zip(row[0::3], row[1::3], row[2::3]))
        if len(colours) < 2:
            return None
        # The background is read inside a 2-pixel edge: a framed button's border is one colour
        # while its shaded fill is many, and would pass for the background.
        inner = Counter()
        for y in range(y0 + 2, y1 - 2):
            row = self.data[(y * self.width + x0 + 2) * 3:(y * self.width + x1 - 2) * 3]
            inner.update(zip(row[0::3], row[1::3], row[2::3]))
        background = (inner or colours).most_common(1)[0][0]
        best = max(colours, key=lambda c: ratio(c, background))
        return ratio(best, background), best, background


def cut_edges(picture, rect, inset=0, edges=("left", "right")):
    """Which of `edges` of `rect` the text's ink runs into, `inset` pixels inside them (past a
    button's frame): a text cut by its box reaches its edge, a whole one stops short of it. Read
    across the box's middle half, where a frame's round corners do not reach."""
    found = picture.ink_contrast(rect)
    if not found:
        return set()
    background = found[2]
    x0, y0, w, h = rect
    columns = {"left": x0 + inset, "right": x0 + w - 1 - inset}
    touched = set()
    for edge in edges:
        x = columns[edge]
        if not 0 <= x < picture.width:
            continue
        rows = range(max(0, y0 + h // 4), min(picture.height, y0 + h - h // 4))
        if any(ratio(picture.pixel(x, y), background) >= 2.0 for y in rows):
            touched.add(edge)
    return touched


def minimum_for(node):
    role = node.get("role", "")
    if role in SKIPPED_ROLES:
        return None
    return TEXT_MIN if role in TEXT_ROLES else ICON_MIN


def judged(node, picture):
    states = node.get("states") or []
    rect = node.get("rect")
    if not rect or rect[2] <= 0 or rect[3] <= 0 or "enabled" not in states and "sensitive" not in states:
        return False
    if "showing" not in states or "visible" not in states:
        return False
    x, y, w, h = rect
    if min(w, h) < THINNEST:
        return False
    return x >= 0 and y >= 0 and x + w <= picture.width and y + h <= picture.height


def failures(path, nodes, within=None):
    """The nodes of `nodes` below their minimum on the screenshot at `path`, as (node, ratio,
    ink, background); `within`, a rectangle, limits the check to the nodes inside it."""
    picture = Picture(path)
    out = []
    for node in nodes:
        least = minimum_for(node)
        if least is None or not judged(node, picture):
            continue
        if within:
            x, y, w, h = node["rect"]
            if x < within[0] or y < within[1] or x + w > within[0] + within[2] or y + h > within[1] + within[3]:
                continue
        found = picture.ink_contrast(node["rect"])
        if found and found[0] < least:
            out.append((node, round(found[0], 2), "#%02x%02x%02x" % found[1], "#%02x%02x%02x" % found[2]))
    return out


def describe(failed):
    return "; ".join("%s %r at %s: %.2f:1 (%s on %s)" % (n["role"], n["name"], n["rect"], r, ink, bg)
                     for n, r, ink, bg in failed)


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        listed = json.load(f)
    found = failures(sys.argv[1], listed)
    for node, r, ink, bg in found:
        print("%s %r at %s: %.2f:1 (%s on %s)" % (node["role"], node["name"], node["rect"], r, ink, bg))
    sys.exit(1 if found else 0)
