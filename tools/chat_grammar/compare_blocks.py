#!/usr/bin/env python3
"""Compares the C++ block parser with markdown_reference.py over random multi-line texts.

  compare_blocks.py DUMPER [COUNT] [SEED]   (DUMPER: the binary built from dump_blocks.cpp)

The texts are made of the fragments the block rules look at (fences, quote markers, heading, list
and subtext markers, blank and CR-ended lines) mixed with inline markup, so most inputs hold
several blocks.
"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from markdown_reference import parse_markdown  # noqa: E402

FRAGMENTS = ["", " ", "  ", "    ", "a", "b c", "# ", "## ", "#### ", "#", "-# ", "- ", "* ", "  - ", "        * ",
          "1. ", "12. ", "1234567890. ", "> ", ">>> ", ">", "```", "```js", "``` x`", "~~~", "~~~py x", "  ~~~",
          "    ~~~", "**", "*", "_", "__", "~~", "||", "`", "[l](https://e.x)", "https://a.b/c", "\\", "\r", "\t",
          "\u00a0", "x"]


def text(rng):
    lines = []
    for _ in range(rng.randint(1, 7)):
        lines.append("".join(rng.choice(FRAGMENTS) for _ in range(rng.randint(0, 4))))
    return "\n".join(lines)


def units(t):
    b = t.encode("utf-16-le")
    return [b[i] | (b[i + 1] << 8) for i in range(0, len(b), 2)]


def escape(u):
    return "".join(chr(c) for c in u).replace("\0", "\\0").replace("\n", "\\n").replace("\r", "\\r")


def runs_text(runs):
    out = []
    for a, b, k, f, sp, link in runs:
        p = "%s%d-%d" % (k, a, b)
        if f:
            p += "/f%d" % f
        if sp is not None:
            p += "@%d" % sp
        if link is not None:
            p += "=" + (link if isinstance(link, str) else "".join(chr(c) for c in link))
        out.append(p)
    return " ".join(out)


def describe(blocks):
    out = []
    for kind, a, b, runs, quoted, level, indent, ordered, code, language in blocks:
        head = {"P": "P", "S": "S", "C": "C"}.get(kind) or ("H%d" % level if kind == "H" else
                                                            "L%d%s" % (indent, "o" if ordered else ""))
        if quoted:
            head += "q"
        t = "%s %d-%d:" % (head, a, b)
        if runs:
            t += " " + runs_text(runs)
        if kind == "C":
            t += " {" + "".join(chr(c) for c in code) + "|" + (language if language is not None else "-") + "}"
        out.append(t)
    return escape([ord(c) for c in " | ".join(out)])


def main():
    dumper = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    texts = [units(text(rng)) for _ in range(count)]
    feed = "\n".join(" ".join("%x" % c for c in t) for t in texts) + "\n"
    got = subprocess.run([dumper], input=feed.encode(), capture_output=True, check=True).stdout.decode().split("\n")
    if len(got) < len(texts):
        print("the dumper answered %d of %d texts" % (len(got), len(texts)))
        return 1
    bad = 0
    kinds = set()
    for t, cpp in zip(texts, got):
        kinds.update(part.split(" ", 1)[0] for part in cpp.split(" | "))
        ref = describe(parse_markdown(t))
        if cpp != ref:
            bad += 1
            if bad <= 5:
                print("DIFF", escape(t), "\n  cpp", cpp[:400], "\n  ref", ref[:400])
    print("compared", len(texts), "differences", bad, "block kinds seen", " ".join(sorted(kinds)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
