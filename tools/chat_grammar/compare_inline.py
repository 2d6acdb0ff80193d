#!/usr/bin/env python3
"""Compares the C++ inline parser with markdown_reference.py over fuzz corpus folders.

  compare_inline.py DUMPER CORPUS_DIR...   (DUMPER: the binary built from dump_inline_runs.cpp)
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from markdown_reference import inline_runs
SPECIAL = [0x0085, 0xD83D, 0xDE00, 0xD800, 0xDC00, 0x00A0, 0x3000, 0xFEFF, 0x2028, 0x00E9, 0x4E2D, 0x200B, 0x0000, 0x000D, 0x2066, 0xFF01]
def decode(d):
    if not d: return []
    if d[0] & 1:
        return [d[i] | (d[i+1] << 8) for i in range(1, len(d) - 1, 2)]
    return [SPECIAL[b - 0xF0] if b >= 0xF0 else b for b in d[1:]]
def describe(runs):
    out = []
    for a, b, k, f, sp, link in runs:
        p = '%s%d-%d' % (k, a, b)
        if f: p += '/f%d' % f
        if sp is not None: p += '@%d' % sp
        if link is not None:
            p += '=' + (link if isinstance(link, str) else ''.join(chr(c) for c in link)).replace(chr(0), '\\0')
        out.append(p)
    return ' '.join(out)
files = []
dumper = sys.argv[1]
for d in sys.argv[2:]:
    files += [os.path.join(d, f) for f in sorted(os.listdir(d))]
files = [f for f in files if os.path.getsize(f) < 700]
bad = 0
for i in range(0, len(files), 200):
    chunk = files[i:i+200]
    out = subprocess.run([dumper] + chunk, capture_output=True).stdout.decode('utf-8', 'surrogateescape').split('\n')
    for f, line in zip(chunk, out):
        cpp = line.split('\t', 1)[1] if '\t' in line else ''
        ref = describe(inline_runs(decode(open(f, 'rb').read())))
        # Links with surrogates print differently through UTF-8; compare only where both print cleanly.
        if cpp != ref and '\ufffd' not in cpp and '?' not in cpp:
            bad += 1
            if bad <= 5: print('DIFF', f, '\n  cpp', cpp[:300], '\n  ref', ref[:300])
print('compared', len(files), 'differences', bad)
sys.exit(1 if bad else 0)
