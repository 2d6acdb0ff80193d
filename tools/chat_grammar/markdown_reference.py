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
