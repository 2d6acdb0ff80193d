#!/usr/bin/env python3
"""A second, independent reading of the message grammar's inline rules, for differential testing.

Written straight from the rules (no memo tables, no precomputed indexes), so it is slow on long
texts and meant for short inputs. Texts are lists of UTF-16 code units. `compare_inline.py` runs
it against the C++ parser over fuzz corpora.
"""
import sys

WS = set(range(0x09, 0x0E)) | {0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF} | set(range(0x2000, 0x200B))
MARKUP = set(map(ord, '*_`|~'))
PUNCT = set(range(0x21, 0x30)) | set(range(0x3A, 0x41)) | set(range(0x5B, 0x61)) | set(range(0x7B, 0x7F))
URL_TRAILING = set(map(ord, ".,;:!?'\"*_|~"))


def is_word(cp):
    if cp is None:
        return False
    if cp < 0x80:
        return chr(cp).isascii() and (chr(cp).isalnum() or cp == 0x5F)
    ranges = [(0x80, 0xBF), (0xD7, 0xD7), (0xF7, 0xF7), (0x1680, 0x1680), (0x2000, 0x2BFF), (0x3000, 0x303F),
              (0xE000, 0xF8FF), (0xFE00, 0xFE0F), (0xFE30, 0xFE6F), (0xFEFF, 0xFEFF), (0xFF00, 0xFF0F),
              (0xFF1A, 0xFF20), (0xFF3B, 0xFF40), (0xFF5B, 0xFF65)]
    if cp >= 0x1F000 or any(a <= cp <= b for a, b in ranges):
        return False
    return True


def lower(c):
    return c + 32 if 0x41 <= c <= 0x5A else c


def starts_ci(s, at, limit, lit):
    return at + len(lit) <= limit and all(lower(s[at + k]) == ord(lit[k]) for k in range(len(lit)))


def is_lower_uuid_at(s, at):
    if at < 0 or at + 36 > len(s):
        return False
    for k in range(36):
        c = s[at + k]
        if k in (8, 13, 18, 23):
            if c != 0x2D:
                return False
        elif not (0x30 <= c <= 0x39 or 0x61 <= c <= 0x66):
            return False
    return True


class Inline:
    def __init__(self, s):
        self.s = s
        self.runs = []

    def emit(self, a, b, kind, flags, spoiler, link):
        if b > a:
            self.runs.append((a, b, kind, flags, spoiler, link))

    def has_text(self, a, b):
        return any(self.s[i] not in WS and self.s[i] not in MARKUP for i in range(a, b))

    def cp_at(self, i, limit):
        c = self.s[i]
        if 0xD800 <= c <= 0xDBFF and i + 1 < limit and 0xDC00 <= self.s[i + 1] <= 0xDFFF:
            return 0x10000 + ((c - 0xD800) << 10) + (self.s[i + 1] - 0xDC00)
        return c

    def cp_before(self, i, floor):
        c = self.s[i - 1]
        if 0xDC00 <= c <= 0xDFFF and i - 2 >= floor and 0xD800 <= self.s[i - 2] <= 0xDBFF:
            return 0x10000 + ((self.s[i - 2] - 0xD800) << 10) + (c - 0xDC00)
        return c

    def code_span(self, p, to):
        s = self.s
        o = p
        while o < to and s[o] == 0x60:
            o += 1
        n = o - p
        i = o
        while i < to and s[i] != 0x0A:
            if s[i] != 0x60:
                i += 1
                continue
            e = i
            while e < to and s[e] == 0x60:
                e += 1
            if e - i == n:
                cs, ce = o, i
                if i - o >= 2 and s[o] == 0x20 and s[i - 1] == 0x20 and any(s[k] not in WS for k in range(o, i)):
                    cs, ce = o + 1, i - 1
                return (True, o, cs, ce, i + n)
            i = e
        return (False, o, 0, 0, 0)

    def url_end(self, p, frm, to):
        s = self.s
        if s[p] not in map(ord, 'hHwW'):
            return 0
        if starts_ci(s, p, to, 'https://'):
            L, web = 8, False
        elif starts_ci(s, p, to, 'http://'):
            L, web = 7, False
        elif starts_ci(s, p, to, 'www.'):
            L, web = 4, True
        else:
            return 0
        if p > frm:
            b = self.cp_before(p, frm)
            if b < 0x80 and (chr(b).isascii() and chr(b).isalnum() or chr(b) in './@_'):
                return 0
        h0 = p + L

        def host_ok(limit):
            i, dot = h0, False
            while i < limit and not (s[i] in WS or chr(s[i]) in '"#/:<>?'):
                dot = dot or s[i] == 0x2E
                i += 1
            return i > h0 and dot

        if not web and not host_ok(to):
            return 0
        e = h0
        while e < to and not (s[e] in WS or chr(s[e]) in '"<>'):
            e += 1
        counts = None
        while e > h0:
            last = s[e - 1]
            if last in URL_TRAILING:
                e -= 1
                continue
            pairs = {0x29: 0x28, 0x5D: 0x5B, 0x7D: 0x7B}
            if last not in pairs:
                break
            if counts is None:
                counts = {c: sum(1 for i in range(p, e) if s[i] == c) for c in list(pairs) + list(pairs.values())}
            if counts[last] > counts[pairs[last]]:
                counts[last] -= 1
                e -= 1
                continue
            break
        if e == h0 or (not web and not host_ok(e)):
            return 0
        return e

    def emoji_link(self, p, to):
        s = self.s
        if not (p + 1 < to and s[p] == 0x5B and s[p + 1] == 0x3A):
            return None
        i = p + 2
        while i < to and (0x61 <= s[i] <= 0x7A or 0x30 <= s[i] <= 0x39 or s[i] == 0x5F):
            i += 1
        if not 2 <= i - (p + 2) <= 32:
            return None
        lit = ':](emoji:'
        if not (i + len(lit) <= to and all(s[i + k] == ord(lit[k]) for k in range(len(lit)))):
            return None
        u = i + 9
        if u + 36 >= to or not is_lower_uuid_at(s[:to], u) or s[u + 36] != 0x29:
            return None
        return (i + 1, i + 3, u + 36, u + 37)  # bracket, target start, target end, end

    def mention_link(self, p, to):
        s = self.s
        if not (p + 2 < to and s[p + 1] == 0x40):
            return None
        b = p + 2
        while b < to and s[b] not in (0x5D, 0x0A, 0x5B):
            b += 1
        if b >= to or s[b] != 0x5D or b == p + 2 or b + 1 >= to or s[b + 1] != 0x28 or not starts_ci(s, b + 2, to, 'mention:'):
            return None
        i = b + 10
        while i < to and (chr(s[i]).isascii() and chr(s[i]).isalnum() or s[i] == 0x2D):
            i += 1
        if i == b + 10 or i >= to or s[i] != 0x29:
            return None
        return (b, b + 2, i, i + 1)

    def masked_link(self, p, to):
        m = self.mention_link(p, to)
        if m:
            return m
        s = self.s
        b = p + 1
        while b < to and s[b] not in (0x5D, 0x0A, 0x5B):
            b += 1
        if b >= to or s[b] != 0x5D or not self.has_text(p + 1, b) or b + 1 >= to or s[b + 1] != 0x28:
            return None
        angle = b + 2 < to and s[b + 2] == 0x3C
        u = b + 3 if angle else b + 2
        if starts_ci(s, u, to, 'https://'):
            L = 8
        elif starts_ci(s, u, to, 'http://'):
            L = 7
        else:
            return None
        i, level = u, 0
        while True:
            if i >= to:
                return None
            c = s[i]
            if c in WS:
                return None
            if angle:
                if c == 0x3E:
                    if i + 1 < to and s[i + 1] == 0x29:
                        url_end, end = i, i + 2
                        break
                    return None
                if c == 0x3C:
                    return None
            else:
                if c in (0x3C, 0x3E):
                    return None
                if c == 0x28:
                    level += 1
                elif c == 0x29:
                    if level == 0:
                        url_end, end = i, i + 1
                        break
                    level -= 1
            i += 1
        h = u + L
        if h >= url_end or s[h] in (0x2F, 0x3F, 0x23):
            return None
        return (b, u, url_end, end)

    def skip_atom(self, i, to):
        s = self.s
        if s[i] == 0x5B:
            e = self.emoji_link(i, to)
            return e[3] if e else i + 1
        if s[i] == 0x60:
            cs = self.code_span(i, to)
            return cs[4] if cs[0] else cs[1]
        u = self.url_end(i, 0, to)
        return u if u > 0 else i + 1

    def pair(self, p, d, to, close_test):
        s = self.s
        f = p + 2
        i = f
        while i < to:
            if i > f and s[i] == d and i + 1 < to and s[i + 1] == d and close_test(i + 2):
                return i if self.has_text(f, i) else None
            if s[i] == 0x5C and i + 1 < to and s[i + 1] in PUNCT:
                i += 2
            else:
                i = self.skip_atom(i, to)
        return None

    def em_star(self, p, to):
        s = self.s
        a = p + 1
        if a >= to or s[a] in WS:
            return None
        j, step = a, 0
        while True:
            if step >= 1 and j < to and s[j] == 0x2A and not (j + 1 < to and s[j + 1] == 0x2A):
                return j if self.has_text(a, j) else None
            step += 1
            if j >= to:
                return None
            if s[j] == 0x2A and j + 1 < to and s[j + 1] == 0x2A:
                j += 2
            elif s[j] == 0x5C:
                if j + 1 >= to:
                    return None
                j += 2
            elif s[j] in WS:
                while j < to and s[j] in WS:
                    j += 1
                if j >= to:
                    return None
                if s[j] == 0x2A and j + 1 < to and s[j + 1] == 0x2A:
                    j += 2
                elif s[j] == 0x5C:
                    if j + 1 >= to:
                        return None
                    j += 2
                elif s[j] == 0x2A:
                    return None
                else:
                    j = self.skip_atom(j, to)
            elif s[j] == 0x2A:
                return None
            else:
                j = self.skip_atom(j, to)

    def em_underscore(self, p, frm, to):
        s = self.s
        if p > frm and is_word(self.cp_before(p, frm)):
            return None
        a = p + 1
        i, step = a, 0
        while True:
            if step >= 1 and i < to and s[i] == 0x5F:
                after = self.cp_at(i + 1, to) if i + 1 < to else None
                if after is None or not is_word(after):
                    return i if self.has_text(a, i) else None
            step += 1
            if i >= to:
                return None
            if s[i] == 0x5F and i + 1 < to and s[i + 1] == 0x5F:
                i += 2
            elif s[i] == 0x5C:
                if i + 1 >= to:
                    return None
                i += 2
            elif s[i] == 0x5F:
                return None
            else:
                i = self.skip_atom(i, to)

    def delimited(self, p, frm, to):
        s = self.s
        c = s[p]
        pair_at = p + 1 < to and s[p + 1] == c
        if c in (0x2A, 0x5F):
            pc = self.pair(p, c, to, lambda k: not (k < to and s[k] == c)) if pair_at else None
            em = self.em_star(p, to) if c == 0x2A else self.em_underscore(p, frm, to)
            if pc is not None and (em is None or em < pc + 2):
                return (2, pc, 2, 1 if c == 0x2A else 4, False)
            if em is not None:
                return (1, em, 1, 2, False)
            return None
        if c in (0x7E, 0x7C) and pair_at:
            pc = self.pair(p, c, to, lambda k: True)
            if pc is not None:
                return (2, pc, 2, 8 if c == 0x7E else 0, c == 0x7C)
        return None

    def parse(self, frm, to, flags, spoiler, link):
        s = self.s
        q = p = frm
        while p < to:
            c = s[p]
            if c == 0x5C:
                if p + 1 < to and s[p + 1] in PUNCT:
                    self.emit(q, p, 't', flags, spoiler, link)
                    self.emit(p, p + 1, 'm', flags, spoiler, link)
                    q, p = p + 1, p + 2
                else:
                    p += 1
                continue
            if c == 0x60:
                closed, run_end, cs, ce, end = self.code_span(p, to)
                if not closed:
                    p = run_end
                    continue
                self.emit(q, p, 't', flags, spoiler, link)
                self.emit(p, cs, 'm', flags, spoiler, link)
                self.emit(cs, ce, 'c', flags, spoiler, link)
                self.emit(ce, end, 'm', flags, spoiler, link)
                q = p = end
                continue
            u = self.url_end(p, frm, to)
            if u > 0:
                p = u
                continue
            if c == 0x5B and link is None:
                e = self.emoji_link(p, to)
                if e:
                    target = ''.join(map(chr, s[e[1]:e[2]]))
                    self.emit(q, p, 't', flags, spoiler, link)
                    self.emit(p, p + 1, 'm', flags, spoiler, target)
                    self.emit(p + 1, e[0], 't', flags, spoiler, target)
                    self.emit(e[0], e[3], 'm', flags, spoiler, target)
                    q = p = e[3]
                    continue
                m = self.masked_link(p, to)
                if m:
                    target = tuple(s[m[1]:m[2]])
                    self.emit(q, p, 't', flags, spoiler, link)
                    self.emit(p, p + 1, 'm', flags, spoiler, target)
                    self.parse(p + 1, m[0], flags, spoiler, target)
                    self.emit(m[0], m[3], 'm', flags, spoiler, target)
                    q = p = m[3]
                    continue
            d = self.delimited(p, frm, to) if c in (0x2A, 0x5F, 0x7E, 0x7C) else None
            if d is None:
                p += 1
                continue
            opn, cstart, clen, bit, is_spoiler = d
            self.emit(q, p, 't', flags, spoiler, link)
            self.emit(p, p + opn, 'm', flags, spoiler, link)
            self.parse(p + opn, cstart, flags | bit, p if is_spoiler else spoiler, link)
            self.emit(cstart, cstart + clen, 'm', flags, spoiler, link)
            q = p = cstart + clen
        self.emit(q, to, 't', flags, spoiler, link)


def inline_runs(units):
    inl = Inline(units)
    inl.parse(0, len(units), 0, None, None)
    return inl.runs


# --- Block level -------------------------------------------------------------------------------
# Lines, fences, quotes, line shapes and paragraphs, read straight from the block rules; the
# inline runs of each block come from `inline_runs` above.

LF, CR, SP, TAB = 0x0A, 0x0D, 0x20, 0x09


def _line_table(s):
    starts = [0] + [i + 1 for i, c in enumerate(s) if c == LF]
    ends = [starts[i + 1] - 1 for i in range(len(starts) - 1)] + [len(s)]
    return starts, ends


def _bare(s, a, b):
    return s[a:b - 1] if b > a and s[b - 1] == CR else s[a:b]


def fence_opening(t):
    """(fence units, indent, language or None) for an opening fence line, else None."""
    i = 0
    while i < len(t) and t[i] == SP:
        i += 1
    if i > 3 or i >= len(t) or t[i] not in (0x60, 0x7E):
        return None
    c, j = t[i], i
    while j < len(t) and t[j] == c:
        j += 1
    if j - i < 3 or (c == 0x60 and 0x60 in t[j:]):
        return None
    info = list(t[j:])
    while info and info[0] in (SP, TAB):
        info.pop(0)
    while info and info[-1] in (SP, TAB):
        info.pop()
    language = None
    if info:
        import re
        language = re.split(r'\s+', ''.join(map(chr, info)))[0]
    return (t[i:j], i, language)


def _closes(t, fence):
    i = 0
    while i < len(t) and t[i] == SP:
        i += 1
    if i > 3:
        return False
    j = i
    while j < len(t) and t[j] == fence[0]:
        j += 1
    return j - i >= len(fence) and all(c in (SP, TAB) for c in t[j:])


def _has_content(s, a, b):
    return any(s[i] not in WS for i in range(a, b))


def _shape(s, a, b):
    """(kind, level, indent, ordered, marker_end, content_start) or None."""
    n = 0
    while a + n < b and n < 4 and s[a + n] == 0x23:
        n += 1
    if 1 <= n <= 3 and a + n < b and s[a + n] == SP and _has_content(s, a + n + 1, b):
        return ('H', n, 0, False, a + n + 1, a + n + 1)
    if b - a >= 3 and s[a:a + 3] == [0x2D, 0x23, SP] and _has_content(s, a + 3, b):
        return ('S', 0, 0, False, a + 3, a + 3)
    sp = 0
    while a + sp < b and s[a + sp] == SP:
        sp += 1
    indent = min(sp // 2, 3)
    p = a + sp
    if p + 1 < b and s[p] in (0x2D, 0x2A) and s[p + 1] == SP and _has_content(s, p + 2, b):
        return ('L', 0, indent, False, p + 2, p + 2)
    d = 0
    while p + d < b and 0x30 <= s[p + d] <= 0x39:
        d += 1
    if 1 <= d <= 9 and p + d + 1 < b and s[p + d] == 0x2E and s[p + d + 1] == SP and _has_content(s, p + d + 2, b):
        return ('L', 0, indent, True, p, p)
    return None


def _shifted(runs, by):
    return [(a + by, b + by, k, f, None if sp is None else sp + by, link) for a, b, k, f, sp, link in runs]


def parse_markdown(s):
    """Blocks as (kind, start, end, runs, quoted, level, indent, ordered, code_text, language)."""
    starts, ends = _line_table(s)
    count = len(starts)
    segments, codes = [], []
    seg, j = 0, 0
    while j < count:
        opening = fence_opening(_bare(s, starts[j], ends[j]))
        if opening is None:
            j += 1
            continue
        k = next((k for k in range(j + 1, count) if _closes(_bare(s, starts[k], ends[k]), opening[0])), None)
        if k is None:
            break
        segments.append((seg, j))
        codes.append((j, k, opening))
        seg, j = k + 1, k + 1
    segments.append((seg, count))
    blocks = []
    state = {'long': False}

    def code_block(j, k, opening):
        runs = [(starts[j], starts[j + 1], 'm', 0, None, None)]
        if j + 1 < k:
            runs.append((starts[j + 1], ends[k - 1], 'c', 0, None, None))
            runs.append((ends[k - 1], starts[k], 'm', 0, None, None))
        runs.append((starts[k], ends[k], 'm', 0, None, None))
        lines = []
        for i in range(j + 1, k):
            t = _bare(s, starts[i], ends[i])
            cut = 0
            while cut < opening[1] and cut < len(t) and t[cut] == SP:
                cut += 1
            lines.append(t[cut:])
        text = []
        for n, t in enumerate(lines):
            if n:
                text.append(LF)
            text += t
        blocks.append(('C', starts[j], ends[k], [r for r in runs if r[1] > r[0]], False, 0, 0, False, text,
                       opening[2]))

    def flush(pending, quoted):
        if not pending:
            return
        buf, spans = [], []
        for n, (ls, cs, le) in enumerate(pending):
            if n:
                buf.append(LF)
            spans.append((len(buf), cs, le - cs + (0 if n == len(pending) - 1 else 1)))
            buf += s[cs:le]

        def to_source(o):
            for bs, cs, length in spans:
                if bs <= o < bs + length:
                    return cs + o - bs
            bs, cs, length = spans[-1]
            return cs + o - bs

        per_line = [[] for _ in pending]
        for a, b, k, f, sp, link in inline_runs(buf):
            msp = None if sp is None else to_source(sp)
            for n, (bs, cs, length) in enumerate(spans):
                x, y = max(a, bs), min(b, bs + length)
                if y > x:
                    per_line[n].append((cs + x - bs, cs + y - bs, k, f, msp, link))
        runs = []
        for n, (ls, cs, le) in enumerate(pending):
            if cs > ls:
                runs.append((ls, cs, 'm', 0, None, None))
            runs += per_line[n]
        blocks.append(('P', pending[0][0], pending[-1][2], [r for r in runs if r[1] > r[0]], quoted, 0, 0, False, [],
                       None))

    def text_lines(a, b):
        if codes:
            while a < b and not _bare(s, starts[a], ends[a]):
                a += 1
            while b > a and not _bare(s, starts[b - 1], ends[b - 1]):
                b -= 1
            if not any(_has_content(s, starts[i], ends[i]) for i in range(a, b)):
                return
        pending, quoted = [], False
        for i in range(a, b):
            ls, le = starts[i], ends[i]
            if state['long']:
                q, cs = True, ls
            elif s[ls:ls + 4] == [0x3E, 0x3E, 0x3E, SP] and ls + 4 <= le:
                state['long'] = True
                q, cs = True, ls + 4
            elif s[ls:ls + 2] == [0x3E, SP] and ls + 2 <= le:
                q, cs = True, ls + 2
            else:
                q, cs = False, ls
            shape = _shape(s, cs, le)
            if shape is None:
                if pending and quoted != q:
                    flush(pending, quoted)
                    pending = []
                pending.append((ls, cs, le))
                quoted = q
                continue
            flush(pending, quoted)
            pending = []
            kind, level, indent, ordered, marker_end, content = shape
            runs = [(ls, marker_end, 'm', 0, None, None)] + _shifted(inline_runs(s[content:le]), content)
            blocks.append((kind, ls, le, [r for r in runs if r[1] > r[0]], q, level, indent, ordered, [], None))
        flush(pending, quoted)

    for n, (a, b) in enumerate(segments):
        text_lines(a, b)
        if n < len(codes):
            code_block(*codes[n])
    return blocks
