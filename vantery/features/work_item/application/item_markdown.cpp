/*
 * Turns item text into blocks and the text of a line into styled runs. The two passes are
 * separate: parseItemMarkdown goes over the lines once and leaves inline marks untouched in the
 * block texts, and parseItemInline handles those marks. Inline parsing first swaps backslash
 * escapes for placeholders and builds lookup tables from right to left, then walks the text
 * recursively, each nested span adding its style to the one around it. A mark that finds no
 * partner stays in the output as ordinary text.
 */
#include "vantery/features/work_item/application/item_markdown.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>
#include <algorithm>
#include <map>
#include <vector>

#include "vantery/core/models/chat/markdown.h"

namespace vantery::work {

// Styles only add up: a flag already set cannot be switched off, so italic inside bold gives both.
// A given href replaces the inherited one, and without one the outer link is kept.
MdInline MdInline::with(QString newText, bool bold_, bool italic_, bool strike_, bool code_,
                        std::optional<QString> href_) const {
    MdInline out;
    out.text = std::move(newText);
    out.bold = bold || bold_;
    out.italic = italic || italic_;
    out.strike = strike || strike_;
    out.code = code || code_;
    out.href = href_ ? href_ : href;
    return out;
}

bool isStoredFileReference(const QString &target) {
    static const QRegularExpression re(QStringLiteral(
        "^file:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return re.match(target).hasMatch();
}

// ---- blocks

namespace {

// Two columns make one level and a tab counts as two, so three spaces give 3 / 2 = 1, and a tab
// with two spaces gives 4 / 2 = 2.
int depthOf(const QString &indent) {
    int width = 0;
    for (const QChar c : indent) width += c == QLatin1Char('\t') ? 2 : 1;
    return width / 2;
}

bool startsWithFence(const QString &trimmed) { return trimmed.startsWith(QLatin1String("```")); }

QStringList tableCells(const QString &trimmed) {
    // A pipe after a backslash does not split. The backslash stays in the cell, where the inline
    // pass can still resolve the escape.
    static const QRegularExpression pipe(QStringLiteral("(?<!\\\\)\\|"));
    QStringList cells = trimmed.split(pipe);
    for (QString &c : cells) c = c.trimmed();
    // The outer pipes leave one empty cell at each end: "| a | b |" splits into "", "a", "b", "".
    // Only one is removed per side, so a cell left empty next to the border survives.
    if (!cells.isEmpty() && cells.first().isEmpty()) cells.removeFirst();
    if (!cells.isEmpty() && cells.last().isEmpty()) cells.removeLast();
    return cells;
}

}  // namespace

QList<MdBlock> parseItemMarkdown(const QString &text) {
    static const QRegularExpression divider(
        QStringLiteral("^\\|?(\\s*:?-{3,}:?\\s*\\|)*\\s*:?-{3,}:?\\s*\\|?$"));
    // The back-reference wants the same mark three times or more, with spaces allowed between: "*
    // * *" matches, "*-*" does not.
    static const QRegularExpression rule(QStringLiteral("^\\s*([-*_])(\\s*\\1){2,}\\s*$"));
    static const QRegularExpression dropped(QStringLiteral("^\\s*\\|?\\s*:?-{3,}"));
    static const QRegularExpression heading(QStringLiteral("^(#{1,6})\\s+(.*)$"));
    static const QRegularExpression quote(QStringLiteral("^>\\s?"));
    static const QRegularExpression bullet(QStringLiteral("^(\\s*)[-*+]\\s+(.*)$"));
    static const QRegularExpression task(QStringLiteral("^\\[([ xX])\\]\\s+(.*)$"));
    static const QRegularExpression numbered(QStringLiteral("^(\\s*)([0-9]{1,9})[.)]\\s+(.*)$"));

    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = normal.split(QLatin1Char('\n'));
    QList<MdBlock> blocks;
    QStringList pending;
    // Ends the open paragraph. Each branch that adds a block calls this first, otherwise the
    // paragraph would land after the block that follows it.
    const auto flush = [&] {
        if (pending.isEmpty()) return;
        // A line the user ended with Enter stays a line: a break inside the paragraph, not a space.
        blocks.append(MdParagraph{pending.join(QChar(QChar::LineSeparator))});
        pending.clear();
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const QString t = line.trimmed();
        if (startsWithFence(t)) {
            flush();
            QString language = t.mid(3).trimmed();
            // Only the first word after the fence is the language: "```cpp title" gives "cpp", and
            // a bare fence gives none.
            const qsizetype space = language.indexOf(QRegularExpression(QStringLiteral("\\s")));
            if (space >= 0) language.truncate(space);
            QStringList code;
            qsizetype j = i + 1;
            // Code lines are taken untrimmed, so their indentation survives. Without a closing
            // fence the block runs to the end of the text.
            for (; j < lines.size() && !startsWithFence(lines[j].trimmed()); ++j) code.append(lines[j]);
            blocks.append(MdCode{code.join(QLatin1Char('\n')),
                                 language.isEmpty() ? std::nullopt : std::optional<QString>(language)});
            i = j;  // the closing fence, or past the end
            continue;
        }
        if (t.isEmpty()) {
            flush();
            continue;
        }
        if (t.startsWith(QLatin1Char('|'))) {
            flush();
            MdTable table;
            qsizetype j = i;
            for (; j < lines.size(); ++j) {
                const QString row = lines[j].trimmed();
                if (!row.startsWith(QLatin1Char('|'))) break;
                if (divider.match(row).hasMatch()) {
                    // A divider makes a header only when exactly one row precedes it. Elsewhere in
                    // the table it is skipped and never becomes a row.
                    if (table.rows.size() == 1) table.header = true;
                    continue;
                }
                table.rows.append(tableCells(row));
            }
            if (!table.rows.isEmpty()) blocks.append(table);
            // Row j is the first line outside the table; the loop's own ++i moves on to it.
            i = j - 1;
            continue;
        }
        // The line rules below each need a mark as the first character that is not a space: a
        // line of words skips them all.
        const QChar lead = t.front();
        const bool dash = lead == QLatin1Char('-');
        // Has to come before the bullet rule, because "- - -" would also match as a list item.
        if ((dash || lead == QLatin1Char('*') || lead == QLatin1Char('_')) && rule.match(line).hasMatch()) {
            flush();
            blocks.append(MdRule{});
            continue;
        }
        // A leftover divider such as ":---|---" vanishes without a flush, so the lines around it
        // stay in one paragraph.
        if ((dash || lead == QLatin1Char('|') || lead == QLatin1Char(':')) && dropped.match(line).hasMatch()) continue;
        // The pattern runs only when the first character fits; a default match object reports no
        // match. "#5" lacks the space and stays paragraph text.
        if (const auto m = lead == QLatin1Char('#') ? heading.match(t) : QRegularExpressionMatch(); m.hasMatch()) {
            flush();
            blocks.append(MdHeading{int(m.capturedLength(1)), m.captured(2)});
            continue;
        }
        if (t.startsWith(QLatin1Char('>'))) {
            flush();
            // One level is removed per line, so ">> a" becomes "> a". Each quoted line makes a
            // block of its own.
            QString body = t;
            body.remove(quote);
            blocks.append(MdQuote{body});
            continue;
        }
        // Matched against the untrimmed line, because the captured indent decides the depth.
        if (const auto m = dash || lead == QLatin1Char('*') || lead == QLatin1Char('+') ? bullet.match(line)
                                                                                        : QRegularExpressionMatch();
            m.hasMatch()) {
            flush();
            MdListItem item;
            item.depth = depthOf(m.captured(1));
            const QString rest = m.captured(2);
            // The box needs whitespace after it: "- [x] done" is a ticked task, while "- [x]"
            // stays a bullet with the text "[x]".
            if (const auto box = task.match(rest); box.hasMatch()) {
                item.marker = box.captured(1) == QLatin1String(" ") ? MdMarker::open : MdMarker::done;
                item.text = box.captured(2);
            } else {
                item.marker = MdMarker::bullet;
                item.text = rest;
            }
            blocks.append(item);
            continue;
        }
        if (const auto m = lead.isDigit() ? numbered.match(line) : QRegularExpressionMatch(); m.hasMatch()) {
            flush();
            // The written number is kept, not recounted. The pattern's limit of nine digits means
            // the conversion cannot overflow.
            blocks.append(MdListItem{MdMarker::number, m.captured(3), depthOf(m.captured(1)), m.captured(2).toLongLong()});
            continue;
        }
        pending.append(t);
    }
    flush();
    return blocks;
}

// ---- inline

namespace {

// These two enclose an index into `escaped`, so an escaped character looks like no mark to the
// scanning code.
constexpr char16_t kPlaceOpen = 0xE000;
constexpr char16_t kPlaceClose = 0xE001;
constexpr char16_t kReplacement = 0xFFFD;

// ASCII only, and the underscore counts as a word character. An accented letter before a star
// therefore does not stop emphasis from opening.
bool isWord(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// Before any other character the backslash is ordinary text, so "C:\temp" keeps it.
bool isEscapable(QChar c) {
    static const QString set = QStringLiteral("\\`*_{}[]()#+-.!|~>");
    return set.contains(c);
}

// The values index `next`; closerKinds is their count and must stay last.
enum Closer { closeBold, closeUnderBold, closeStrike, closeStar, closeUnder, closerKinds };

class InlineParser {
public:
    explicit InlineParser(const QString &source) {
        // Private-use characters of our placeholders that the text already holds would name
        // escapes that do not exist.
        QString clean = source;
        for (QChar &c : clean)
            if (c.unicode() == kPlaceOpen || c.unicode() == kPlaceClose) c = QChar(kReplacement);
        s.reserve(clean.size());
        for (qsizetype i = 0; i < clean.size(); ++i) {
            // For "\*a" this stores '*' as entry 0 and writes open, "0", close, "a". Skipping the
            // second character keeps an escaped backslash from escaping what comes after it.
            if (clean[i] == QLatin1Char('\\') && i + 1 < clean.size() && isEscapable(clean[i + 1])) {
                s += QChar(kPlaceOpen);
                s += QString::number(escaped.size());
                s += QChar(kPlaceClose);
                escaped.append(clean[i + 1]);
                ++i;
            } else {
                s += clean[i];
            }
        }
        n = int(s.size());
        build();
    }

    // Moves the result out, so a parser is good for one run.
    QList<MdInline> run() {
        walk(0, n, MdInline{});
        return std::move(out);
    }

private:
    // Bounded by the whole text, not by the current range, so callers also test i + 1 < e. space()
    // has no check and needs a valid index.
    QChar at(int i) const { return i >= 0 && i < n ? s[i] : QChar(); }
    bool space(int i) const { return s[i].isSpace(); }

    // Whether a closer of `kind` at j is valid when the text ends at `e` (lookahead sees the end).
    bool closerAt(int kind, int j, int e) const {
        const int len = (kind == closeStar || kind == closeUnder) ? 1 : 2;
        if (j < 1 || j + len > e) return false;
        const QChar d = kind == closeBold || kind == closeStar ? QLatin1Char('*')
                        : kind == closeStrike                  ? QLatin1Char('~')
                                                               : QLatin1Char('_');
        for (int k = 0; k < len; ++k)
            if (s[j + k] != d) return false;
        // A mark after whitespace cannot close, so in "*a * b*" the middle star is passed over.
        if (space(j - 1)) return false;
        const int after = j + len;
        if (after >= e) return true;
        const QChar a = s[after];
        switch (kind) {
        case closeUnderBold: return !isWord(a);
        case closeStar: return !isWord(a) && a != QLatin1Char('*');
        case closeUnder: return !isWord(a);  // '_' is a word character
        default: return true;
        }
    }

    // Filled from right to left, since each entry builds on its right neighbour. The value n
    // stands for "none", and the extra slots let j + 1 be read at the last character.
    void build() {
        for (auto &v : next) v.assign(n + 2, n);
        nextBracket.assign(n + 2, n);
        nextParen.assign(n + 2, n);
        nextQuote.assign(n + 2, n);
        nextStop.assign(n + 2, n);
        ticks.assign(n + 1, 0);
        for (int j = n - 1; j >= 0; --j) {
            for (int k = 0; k < closerKinds; ++k) next[k][j] = closerAt(k, j, n) ? j : next[k][j + 1];
            const QChar c = s[j];
            nextBracket[j] = c == QLatin1Char(']') ? j : nextBracket[j + 1];
            nextParen[j] = c == QLatin1Char(')') ? j : nextParen[j + 1];
            nextQuote[j] = c == QLatin1Char('"') ? j : nextQuote[j + 1];
            nextStop[j] = c == QLatin1Char(')') || c.isSpace() ? j : nextStop[j + 1];
            // Length of the backtick run from j onwards: three in a row give 3, 2, 1.
            ticks[j] = c == QLatin1Char('`') ? ticks[j + 1] + 1 : 0;
        }
        for (int j = 0; j < n; ++j)
            if (ticks[j] > 0 && (j == 0 || ticks[j - 1] == 0)) runs.push_back(j);
    }

    // The first closer of `kind` at or after p that ends by e, or -1.
    int closer(int kind, int p, int e) const {
        const int len = (kind == closeStar || kind == closeUnder) ? 1 : 2;
        if (p >= e) return -1;
        const int j = next[kind][p];
        if (j + len <= e) return j;
        // The table was built against the end of the whole text. A shorter range changes the
        // answer only for a closer that ends exactly at e, so that one position is tested again.
        // In "__a _b___" the inner range ends at 7: the table skips the underscore at 6 because
        // another follows, but here it closes the italic.
        const int edge = e - len;
        return edge >= p && closerAt(kind, edge, e) ? edge : -1;
    }

    // Table lookup limited to a range: a hit at or past e, including the "none" value n, becomes
    // -1.
    static int bounded(const std::vector<int> &table, int p, int e) {
        if (p >= e) return -1;
        const int j = table[p];
        return j < e ? j : -1;
    }

    // The first position q >= p with at least `count` backticks ending by e, or -1.
    int ticksFrom(int p, int count, int e) {
        if (p >= e) return -1;
        if (ticks[p] >= count) return p + count <= e ? p : -1;
        // Position p was just ruled out, so the search goes on with the first run that starts
        // after it.
        const auto lower = std::upper_bound(runs.begin(), runs.end(), p);
        std::size_t r = std::size_t(lower - runs.begin());
        auto failed = failedFrom.find(count);
        if (failed != failedFrom.end() && r >= failed->second) return -1;
        for (std::size_t k = r; k < runs.size(); ++k) {
            const int q = runs[k];
            // Stopped by the range, not by a lack of runs. This must not be remembered as a
            // failure, since a wider range may still find a match.
            if (q + count > e) return -1;
            if (ticks[q] >= count) return q;
        }
        // No run from r onwards is long enough, which holds for any later start and any range.
        // Remembering the lowest such r spares repeated scans of text with many unmatched
        // backticks.
        failedFrom[count] = std::min(r, failed == failedFrom.end() ? r : failed->second);
        return -1;
    }

    // Puts the escaped characters back. In code the backslash returns as well, because escapes
    // have no effect there: "a\*b" reads "a*b" as text and "a\*b" as code.
    QString restore(int from, int to, bool code) const {
        QString t;
        t.reserve(to - from);
        for (int i = from; i < to; ++i) {
            if (s[i].unicode() != kPlaceOpen) {
                t += s[i];
                continue;
            }
            int j = i + 1;
            while (j < to && s[j].isDigit()) ++j;
            bool ok = false;
            const int index = j < to && s[j].unicode() == kPlaceClose ? QStringView(s).mid(i + 1, j - i - 1).toInt(&ok) : -1;
            // A placeholder with no closing mark or no valid index shows the replacement character
            // instead of reading outside `escaped`.
            if (!ok || index < 0 || index >= escaped.size()) {
                t += QChar(kReplacement);
                continue;
            }
            if (code) t += QLatin1Char('\\');
            t += escaped[index];
            i = j;
        }
        return t;
    }

    void text(int from, int to, const MdInline &style) {
        if (to > from) out.append(style.with(restore(from, to, false)));
    }

    // Reduces an image target to its address: "<a b>" gives "a b", and an address followed by a
    // title loses the title.
    static QString cleanTarget(QString target) {
        target = target.trimmed();
        if (target.startsWith(QLatin1Char('<'))) {
            const qsizetype close = target.indexOf(QLatin1Char('>'));
            return close < 0 ? target.mid(1) : target.mid(1, close - 1);
        }
        const qsizetype ws = target.indexOf(QRegularExpression(QStringLiteral("\\s")));
        return ws < 0 ? target : target.left(ws);
    }

    // One match at i, walked into `out`; the end of the match, or -1.
    int matchAt(int i, int start, int e, const MdInline &style) {
        const QChar c = s[i];
        if (c == QLatin1Char('`')) {
            const int run = std::min(ticks[i], e - i);
            // Tries the widest opening first. For "``a`" two ticks find no partner, then one tick
            // closes at index 3 and the code is "`a". The + 1 demands at least one character of
            // content, which is not searched for other marks.
            for (int count = run; count >= 1; --count) {
                const int q = ticksFrom(i + count + 1, count, e);
                if (q < 0) continue;
                MdInline code = style.with(restore(i + count, q, true), false, false, false, true);
                out.append(code);
                return q + count;
            }
            return -1;
        }
        if (c == QLatin1Char('!') && at(i + 1) == QLatin1Char('[') && i + 1 < e) {
            const int k = bounded(nextBracket, i + 2, e);
            if (k >= 0 && k + 1 < e && s[k + 1] == QLatin1Char('(')) {
                const int m = bounded(nextParen, k + 2, e);
                if (m >= 0) {
                    const QString alt = restore(i + 2, k, false);
                    const QString target = cleanTarget(restore(k + 2, m, false));
                    // Such an image becomes its alt text without a link, or nothing at all when
                    // that is empty. Other images become links, with the address as the label when
                    // the alt text is blank.
                    if (target.isEmpty() || isStoredFileReference(target)) {
                        if (!alt.isEmpty()) out.append(style.with(alt));
                    } else if (alt.trimmed().isEmpty()) {
                        out.append(style.with(target, false, false, false, false, target));
                    } else {
                        walk(i + 2, k, style.with({}, false, false, false, false, target));
                    }
                    return m + 1;
                }
            }
        }
        if (c == QLatin1Char('[')) {
            const int k = bounded(nextBracket, i + 1, e);
            if (k >= 0 && k + 1 < e && s[k + 1] == QLatin1Char('(')) {
                // The address ends at the first whitespace or closing parenthesis. After
                // whitespace only a quoted title directly followed by ")" is accepted, and it is
                // dropped; "[a](b c)" is therefore no link.
                const int m = k + 2 < e ? bounded(nextStop, k + 2, e) : -1;
                int end = -1;
                if (m >= 0 && s[m] == QLatin1Char(')')) {
                    end = m + 1;
                } else if (m >= 0) {
                    int w = m;
                    while (w < e && s[w].isSpace()) ++w;
                    if (w < e && s[w] == QLatin1Char('"')) {
                        const int q = bounded(nextQuote, w + 1, e);
                        if (q >= 0 && q + 1 < e && s[q + 1] == QLatin1Char(')')) end = q + 2;
                    }
                }
                if (end >= 0) {
                    const QString target = restore(k + 2, m, false);
                    // A mention keeps its label as one run, so marks inside the label stay
                    // literal; other labels are parsed for nested styles.
                    if (isMentionLink(target)) {
                        out.append(style.with(restore(i + 1, k, false), false, false, false, false, target));
                    } else {
                        walk(i + 1, k, style.with({}, false, false, false, false, target));
                    }
                    return end;
                }
            }
        }
        // Content must not begin with whitespace and holds at least one character, as the closer
        // is sought from content + 1. The flags come in the order bold, strike, italic here,
        // unlike in MdInline::with.
        const auto span = [&](int open, int kind, bool bold, bool strike, bool italic) -> int {
            const int content = i + open;
            if (content >= e || s[content].isSpace()) return -1;
            const int j = closer(kind, content + 1, e);
            if (j < 0) return -1;
            walk(content, j, style.with({}, bold, italic, strike));
            return j + ((kind == closeStar || kind == closeUnder) ? 1 : 2);
        };
        // The character to the left counts only inside the current range. In "__*a*__" the star
        // opens although an underscore, a word character, stands before it.
        const QChar before = i > start ? s[i - 1] : QChar();
        // Double marks are tried before single ones, and a failed pair may still open as a single:
        // "**a*" gives an italic "*a". Stars can open bold inside a word; underscores cannot, so
        // names like a__b__ stay as they are.
        if (c == QLatin1Char('*') && at(i + 1) == QLatin1Char('*') && i + 1 < e) {
            if (const int end = span(2, closeBold, true, false, false); end >= 0) return end;
        }
        if (c == QLatin1Char('_') && at(i + 1) == QLatin1Char('_') && i + 1 < e && !(i > start && isWord(before))) {
            if (const int end = span(2, closeUnderBold, true, false, false); end >= 0) return end;
        }
        if (c == QLatin1Char('~') && at(i + 1) == QLatin1Char('~') && i + 1 < e) {
            if (const int end = span(2, closeStrike, false, true, false); end >= 0) return end;
        }
        if (c == QLatin1Char('*') && !(i > start && (isWord(before) || before == QLatin1Char('*')))) {
            if (const int end = span(1, closeStar, false, false, true); end >= 0) return end;
        }
        if (c == QLatin1Char('_') && !(i > start && isWord(before))) {
            if (const int end = span(1, closeUnder, false, false, true); end >= 0) return end;
        }
        return -1;
    }

    // `plain` marks the start of text not yet emitted. A failed match only moves i on, so the mark
    // joins that text.
    void walk(int start, int e, const MdInline &style) {
        int plain = start;
        int i = start;
        while (i < e) {
            const QChar c = s[i];
            if (c != QLatin1Char('`') && c != QLatin1Char('!') && c != QLatin1Char('[') && c != QLatin1Char('*') &&
                c != QLatin1Char('_') && c != QLatin1Char('~')) {
                ++i;
                continue;
            }
            // The text before a match goes before the match's runs.
            const qsizetype before = out.size();
            const int end = matchAt(i, start, e, style);
            if (end < 0) {
                ++i;
                continue;
            }
            // Only now is it known that the plain text ends here, and the match has already added
            // its runs. For "hi **x**" the bold run is at index 0 and "hi " is inserted in front
            // of it.
            if (i > plain) out.insert(before, style.with(restore(plain, i, false)));
            i = end;
            plain = end;
        }
        text(plain, e, style);
    }

    QString s;
    int n = 0;
    QList<QChar> escaped;
    // next[kind][j] is the first valid closer of that kind at or after j.
    std::vector<int> next[closerKinds];
    std::vector<int> nextBracket, nextParen, nextQuote, nextStop;
    std::vector<int> ticks;
    std::vector<int> runs;
    // Keyed by the number of backticks; the value is an index into `runs`, not a text position.
    std::map<int, std::size_t> failedFrom;
    QList<MdInline> out;
};

}  // namespace

// A backslash or a placeholder character also needs the parser, even with no style mark present.
// Empty text gives no runs.
QList<MdInline> parseItemInline(const QString &text) {
    // Most lines hold no marker at all: one plain run, without building the parser's tables.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'`': case u'!': case u'[': case u'*': case u'_': case u'~': case u'\\': case kPlaceOpen: case kPlaceClose:
            return InlineParser(text).run();
        default: break;
        }
    }
    if (text.isEmpty()) return {};
    return {MdInline{}.with(text)};
}

}  // namespace vantery::work
