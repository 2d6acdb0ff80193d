/*
 * Converts mentions between the stored body, where one is a link such as "[@Ann](mention:ABC-1)",
 * and the composer, which shows "@Ann" and keeps the id in a chip beside the text.
 * composerTextOf() goes one way and composerBody() the other. Plain "@name" mentions are found by
 * segmentMentions(), which composerTextOf() and bodyMentions() share. The rest finds the query
 * being typed at the caret and ranks the entries offered for it. Offsets count UTF-16 units and no
 * state is kept between calls.
 */
#include "vantery/core/models/chat/mentions.h"

#include <algorithm>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/message_text.h"

namespace vantery {

namespace {

// What trimming removes: the grammar's blanks and U+0085.
bool isSpaceChar(QChar c) { return c.unicode() == 0x85 || isMdWhitespace(c.unicode()); }

// Needs i < s.size(). A surrogate without its partner is returned as it is.
char32_t codePointAt(const QString &s, int i) {
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(s[i], s[i + 1]);
    }
    return s[i].unicode();
}

// Needs i >= 1. It joins a surrogate pair that ends just before i, so a letter outside the basic
// plane is seen as a letter and not as half a pair.
char32_t codePointBefore(const QString &s, int i) {
    if (s[i - 1].isLowSurrogate() && i - 2 >= 0 && s[i - 2].isHighSurrogate()) {
        return QChar::surrogateToUcs4(s[i - 2], s[i - 1]);
    }
    return s[i - 1].unicode();
}

bool isWordChar(char32_t cp) { return cp == '_' || QChar::isLetterOrNumber(cp); }

// ASCII only. matchMentionLink() reads ids with this test and composerBody() checks them with it
// before writing, so an id written there can be read back.
bool isIdChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
}

// For "[@Ann](mention:ABC-1)" at 0 the label is 1-5 with its "@", the id 15-20, and end is 21,
// just past the ")".
struct LinkMatch {
    int labelStart, labelEnd, idStart, idEnd, end;
};

// "\[(@[^\[\]\n]+)\]\(mention:([A-Za-z0-9-]+)\)" anchored at `at`, "mention:" in any case.
std::optional<LinkMatch> matchMentionLink(const QString &s, int at) {
    const int n = int(s.size());
    if (at + 2 >= n || s[at] != QLatin1Char('[') || s[at + 1] != QLatin1Char('@')) {
        return std::nullopt;
    }
    int b = at + 2;
    while (b < n && s[b] != QLatin1Char('[') && s[b] != QLatin1Char(']') && s[b] != QLatin1Char('\n')) {
        ++b;
    }
    // The order matters: b + 1 < n has to hold before the slice at b + 2 is taken, which is then
    // at most the length of the string.
    if (b == at + 2 || b >= n || s[b] != QLatin1Char(']') || b + 1 >= n || s[b + 1] != QLatin1Char('(') ||
        !QStringView(s).sliced(b + 2).startsWith(QLatin1String("mention:"), Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    // 10 is the length of "](mention:", two for the brackets and eight for the scheme.
    int i = b + 10;
    while (i < n && isIdChar(s[i])) {
        ++i;
    }
    if (i == b + 10 || i >= n || s[i] != QLatin1Char(')')) {
        return std::nullopt;
    }
    return LinkMatch{at + 1, b, b + 10, i, i + 1};
}

// Both arguments must already be in lower case. For "ann lee", "an" gives 0 (start of the name),
// "le" gives 1 (start of a later word), "ee" gives 2 (inside a word) and "x" gives -1, which drops
// the entry. An empty query gives 0 for every name.
int rankOf(const QString &name, const QString &q) {
    if (q.isEmpty() || name.startsWith(q)) {
        return 0;
    }
    int i = 0;
    const int n = int(name.size());
    while (i < n) {
        while (i < n && isSpaceChar(name[i])) {
            ++i;
        }
        if (i < n && QStringView(name).sliced(i).startsWith(q)) {
            return 1;
        }
        while (i < n && !isSpaceChar(name[i])) {
            ++i;
        }
    }
    return name.contains(q) ? 2 : -1;
}

QList<MentionCandidate> ranked(QList<MentionCandidate> entries, const QString &query, qsizetype limit) {
    const QString q = query.toLower();
    struct Scored {
        int rank;
        QString lower;
        MentionCandidate entry;
    };
    QList<Scored> scored;
    for (MentionCandidate &e : entries) {
        QString lower = e.name.toLower();
        const int r = rankOf(lower, q);
        if (r >= 0) {
            scored.append(Scored{r, std::move(lower), std::move(e)});
        }
    }
    // Names compare by their lowered text, not by locale. Entries equal in rank and name keep
    // their input order. The limit is applied only after sorting, so it cuts the worst matches.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.lower < b.lower;
    });
    QList<MentionCandidate> out;
    for (qsizetype i = 0; i < scored.size() && i < limit; ++i) {
        out.append(scored[i].entry);
    }
    return out;
}

}  // namespace

QString TextSegment::debugText() const {
    return userId ? QStringLiteral("Mention(") + text + QStringLiteral(", ") + *userId + QLatin1Char(')')
                  : QStringLiteral("Text(") + text + QLatin1Char(')');
}

QString MentionQuery::debugText() const {
    // The query goes in last: a "%1" typed by the user would otherwise be taken as a place for the
    // next argument.
    return QStringLiteral("MentionQuery(%1, %2, \"%3\")").arg(start).arg(cursor).arg(query);
}

QString mentionLinkLabel(const QString &name) {
    QString cleaned = name;
    for (QChar &c : cleaned) {
        // A backslash goes too: a trailing one would escape the label's closing "]".
        if (c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('\\') || isSpaceChar(c)) {
            c = QLatin1Char(' ');
        }
    }
    // Blanks inside the name are kept, so "Ann [QA]" becomes "@Ann  QA" with two of them. A name
    // of blanks only leaves a bare "@", which matchMentionLink() does not accept as a label.
    return QLatin1Char('@') + cleaned.trimmed();
}

// The id is written unchanged; it must consist of characters isIdChar() accepts for the link to be
// read back.
QString mentionLinkMarkdown(const QString &name, const QString &id) {
    return QLatin1Char('[') + mentionLinkLabel(name) + QStringLiteral("](mention:") + id + QLatin1Char(')');
}

// Works in two passes: links first, then plain names in the text that results. "hi
// [@Ann](mention:ABC-1)" becomes "hi @Ann" with a link chip 3-7 whose id keeps the body's
// spelling, "ABC-1".
ComposerText composerTextOf(const QString &body, const QHash<QString, QString> &names) {
    ComposerText out;
    int p = 0;
    // A mention link cannot be written without "](", so other bodies skip the parse.
    if (body.contains(QLatin1String("]("))) {
        const MdDocument doc = parseMarkdown(body);
        QList<int> offsets;
        for (const MdBlock &block : doc.blocks) {
            for (const MdRun &r : block.runs) {
                // The closing marker and any format markers in the label carry the same link, so
                // only the run that starts at "[" marks where a link begins.
                if (r.kind == MdRunKind::marker && r.link && isMentionLink(*r.link) &&
                    body[r.start] == QLatin1Char('[')) {
                    offsets.append(r.start);
                }
            }
        }
        std::sort(offsets.begin(), offsets.end());
        for (const int at : offsets) {
            // Skips an offset inside a link that was already consumed.
            if (at < p) {
                continue;
            }
            const std::optional<LinkMatch> m = matchMentionLink(body, at);
            // p stays where it was, so the unmatched source is copied as plain text by the next
            // append.
            if (!m) {
                continue;
            }
            out.text.append(QStringView(body).sliced(p, at - p));
            // Measured in the output, not the body: each earlier link has made the text shorter.
            const int start = int(out.text.size());
            out.text.append(QStringView(body).sliced(m->labelStart, m->labelEnd - m->labelStart));
            out.chips.append(ComposerMention{start, int(out.text.size()), body.mid(m->idStart, m->idEnd - m->idStart),
                                             true});
            p = m->end;
        }
    }
    out.text.append(QStringView(body).sliced(p));
    if (!names.isEmpty() && out.text.contains(QLatin1Char('@'))) {
        // A copy of the link chips, because the loop appends to out.chips. Checking against links
        // is enough, since the segments never overlap each other.
        const QList<ComposerMention> links = out.chips;
        int offset = 0;
        for (const TextSegment &seg : segmentMentions(out.text, names)) {
            // The segments cover the text without gaps, so adding up their lengths gives each
            // one's offset.
            const int s = offset;
            const int e = offset + int(seg.text.size());
            offset = e;
            if (!seg.userId) {
                continue;
            }
            // A link's label is itself "@" and a name, so the second pass can find it again;
            // without this test it would get a second chip.
            const bool overlaps = std::any_of(links.begin(), links.end(),
                                              [&](const ComposerMention &c) { return c.start < e && c.end > s; });
            if (!overlaps && !isInCodeAt(out.text, s)) {
                out.chips.append(ComposerMention{s, e, *seg.userId, false});
            }
        }
    }
    // Plain chips were appended after all links, so the promised order by start has to be
    // restored.
    std::stable_sort(out.chips.begin(), out.chips.end(),
                     [](const ComposerMention &a, const ComposerMention &b) { return a.start < b.start; });
    return out;
}

// Only link chips are written as links; plain mentions are already complete as text. Chips with an
// empty range or one outside the text are dropped, which the slices below rely on.
QString composerBody(const QString &text, const QList<ComposerMention> &chips) {
    QList<ComposerMention> kept;
    for (const ComposerMention &c : chips) {
        if (c.link && c.start >= 0 && c.start < c.end && c.end <= text.size()) {
            kept.append(c);
        }
    }
    if (kept.isEmpty()) {
        return text;
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ComposerMention &a, const ComposerMention &b) { return a.start < b.start; });
    QString out;
    int p = 0;
    for (const ComposerMention &c : kept) {
        // Of overlapping chips the one that starts first is kept; with equal starts, the one given
        // first.
        if (c.start < p) {
            continue;
        }
        out.append(QStringView(text).sliced(p, c.start - p));
        // A label that gained a bracket or a line feed would end the link early: those become spaces.
        QString label = text.mid(c.start, c.end - c.start);
        for (QChar &ch : label) {
            if (ch == QLatin1Char('[') || ch == QLatin1Char(']') || ch == QLatin1Char('\n')) {
                ch = QLatin1Char(' ');
            }
        }
        const bool idOk = !c.id.isEmpty() && std::all_of(c.id.begin(), c.id.end(), isIdChar);
        // A label without "@" and a further character, or an id that could not be read back,
        // leaves the original text in place of a link.
        if (label.size() < 2 || label[0] != QLatin1Char('@') || !idOk) {
            out.append(QStringView(text).sliced(c.start, c.end - c.start));
        } else {
            out.append(QLatin1Char('[') + label + QStringLiteral("](mention:") + c.id + QLatin1Char(')'));
        }
        p = c.end;
    }
    out.append(QStringView(text).sliced(p));
    return out;
}

// A link chip needs only a valid range that begins with "@", as its id does not depend on the
// name. A plain chip must also stand free of word characters on both sides: "@Ann" at 0-4 is no
// longer intact once the text reads "@Anna".
bool isComposerMentionIntact(const QString &text, const ComposerMention &chip) {
    if (chip.start < 0 || chip.end > text.size() || chip.start >= chip.end || text[chip.start] != QLatin1Char('@')) {
        return false;
    }
    if (chip.link) {
        return true;
    }
    if (chip.start > 0 && isWordChar(codePointBefore(text, chip.start))) {
        return false;
    }
    return !(chip.end < text.size() && isWordChar(codePointAt(text, chip.end)));
}

QList<TextSegment> segmentMentions(const QString &text, const QHash<QString, QString> &names) {
    if (!text.contains(QLatin1Char('@')) || names.isEmpty()) {
        // An empty text therefore gives one empty segment, not an empty list.
        return {TextSegment{text, std::nullopt}};
    }
    QList<std::pair<QString, QString>> sorted;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // An empty name would turn a lone "@" into a mention.
        if (!it.value().isEmpty()) {
            sorted.append({it.key(), it.value()});
        }
    }
    // Longer names come first so that "@Ann Lee" is not taken as "Ann". Names of equal length are
    // ordered by id, because the order of a hash is not fixed and two members may share a name.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.second.size() != b.second.size() ? a.second.size() > b.second.size() : a.first < b.first;
    });
    QList<TextSegment> out;
    // b is where the search goes on, c the first character not yet put out. A rejected "@" moves
    // only b, so it ends up in the next plain segment.
    int b = 0;
    int c = 0;
    const int n = int(text.size());
    for (;;) {
        const int at = int(text.indexOf(QLatin1Char('@'), b));
        if (at < 0) {
            break;
        }
        // Keeps the "@" of an address such as "joe@ann" from starting a mention.
        if (at > 0 && isWordChar(codePointBefore(text, at))) {
            b = at + 1;
            continue;
        }
        const std::pair<QString, QString> *match = nullptr;
        for (const auto &entry : sorted) {
            const int len = int(entry.second.size());
            if (at + 1 + len > n ||
                QStringView(text).sliced(at + 1, len).compare(entry.second, Qt::CaseInsensitive) != 0) {
                continue;
            }
            // "Ann" does not match in "@Anna"; the loop goes on to the remaining names.
            if (at + 1 + len < n && isWordChar(codePointAt(text, at + 1 + len))) {
                continue;
            }
            match = &entry;
            break;
        }
        if (!match) {
            b = at + 1;
            continue;
        }
        if (at > c) {
            out.append(TextSegment{text.mid(c, at - c), std::nullopt});
        }
        const int end = at + 1 + int(match->second.size());
        // The segment keeps the case typed in the text, not that of the name.
        out.append(TextSegment{text.mid(at, end - at), match->first});
        b = c = end;
    }
    if (c < n) {
        out.append(TextSegment{text.mid(c), std::nullopt});
    }
    return out;
}

namespace {
bool linksTo(const QString &body, const QString &id) {
    // Without the check, an empty id would match any mention link.
    return !id.isEmpty() && body.contains(QStringLiteral("mention:") + id, Qt::CaseInsensitive);
}
}  // namespace

bool bodyMentions(const QString &body, const QString &userId, const std::optional<QString> &name) {
    if (userId.isEmpty() || !body.contains(QLatin1Char('@'))) return false;
    if (linksTo(body, userId)) return true;
    if (!name || name->isEmpty()) return false;
    // With a single name in the table, a longer name of another member cannot take precedence
    // here.
    const QList<TextSegment> segments = segmentMentions(body, {{userId, *name}});
    return std::any_of(segments.begin(), segments.end(), [&](const TextSegment &s) { return s.userId == userId; });
}

QStringList mentionIdsBodyMayCarry(const QString &body, const QStringList &ids) {
    if (!body.contains(QLatin1Char('@'))) return {};
    return ids;
}

// Walks back from the caret to the nearest "@" and gives up at a blank. In "hi @an" with the caret
// at 6 it returns start 3, cursor 6 and query "an". A caret right after the "@" gives an empty
// query, for which rankOf() accepts every name.
std::optional<MentionQuery> activeMentionQuery(const QString &text, int caret) {
    if (caret < 0 || caret > text.size()) {
        return std::nullopt;
    }
    // 41 counts the "@" itself, so a query has at most 40 characters.
    for (int i = caret - 1; i >= 0 && caret - i <= 41; --i) {
        const QChar c = text[i];
        if (c == QLatin1Char('@')) {
            if (i > 0 && !isSpaceChar(text[i - 1])) {
                return std::nullopt;
            }
            return MentionQuery{i, caret, text.mid(i + 1, caret - i - 1)};
        }
        if (isSpaceChar(c)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QList<MentionCandidate> mentionCandidates(const QList<MentionCandidate> &members, const QString &query,
                                          const QString &currentUserId) {
    QList<MentionCandidate> pool;
    for (const MentionCandidate &m : members) {
        // Filtered before ranking, so that the viewer and inactive members do not use up any of
        // the eight places.
        if (m.active && m.id != currentUserId) {
            pool.append(m);
        }
    }
    return ranked(std::move(pool), query, 8);
}

QList<MentionCandidate> appMentionCandidates(const QList<MentionCandidate> &apps, const QString &query, int limit) {
    QList<MentionCandidate> pool;
    for (const MentionCandidate &a : apps) {
        // rankOf() accepts an empty name for an empty query, so nameless apps have to be removed
        // here.
        if (!a.name.isEmpty()) {
            pool.append(a);
        }
    }
    return ranked(std::move(pool), query, limit);
}

// Ranks through the overload above and maps the results back by id. A missing name becomes an
// empty one, which that overload drops. Ids should be unique, as byId keeps only the last app for
// an id.
QList<MentionApp> appMentionCandidates(const QList<MentionApp> &apps, const QString &query, int limit) {
    QList<MentionCandidate> entries;
    QHash<QString, MentionApp> byId;
    for (const MentionApp &a : apps) {
        entries.append(MentionCandidate{a.id, a.name.value_or(QString()), true});
        byId.insert(a.id, a);
    }
    QList<MentionApp> out;
    for (const MentionCandidate &c : appMentionCandidates(entries, query, limit)) {
        out.append(byId.value(c.id));
    }
    return out;
}

}  // namespace vantery
