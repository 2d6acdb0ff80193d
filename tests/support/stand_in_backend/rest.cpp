/*
 * Answers table requests in the manner of PostgREST over the in-memory World, with refusals thrown
 * as PgError. handle() opens a World transaction, calls run() and commits only once run() has
 * returned, so a refusal halfway through leaves nothing committed. run() turns the query into
 * select items and a tree of conditions, finds rows through readRows() and shapes the answer with
 * project(), which calls embedded() for related rows and then itself for their columns. Writes
 * pass checkWrite() and the table rules first, and a change of an existing row goes through
 * updateRow(). The work is charged to _budget, which run() resets; _embedFilters is filled just
 * while a read's answer is projected.
 */
#include "tests/support/stand_in_backend/rest.h"

#include <QtCore/QDate>
#include <QtCore/QJsonDocument>
#include <QtCore/QScopeGuard>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <algorithm>
#include <numeric>

#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/input_bounds.h"
#include "tests/support/stand_in_backend/page_rules.h"
#include "tests/support/stand_in_backend/project_rules.h"
#include "tests/support/stand_in_backend/reaction_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/schedule_rules.h"
#include "tests/support/stand_in_backend/table_rules.h"
#include "tests/support/stand_in_backend/work_rules.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// Splits at commas outside parentheses and double quotes.
QStringList splitTop(const QString &text) {
    // Quotes and backslashes stay in the items for unquote() to resolve later: a,b(c,d),"e,f"
    // gives the three items a, b(c,d) and "e,f" with its quotes.
    QStringList out;
    QString cur;
    int depth = 0;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            cur += c;
            // Inside quotes a backslash takes the next character along, so an escaped quote does
            // not end the quoted part and a comma after it does not split.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                cur += text[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            out.append(cur.trimmed());
            cur.clear();
            continue;
        }
        cur += c;
    }
    // An empty remainder is dropped while an empty item between commas is kept: "a," gives one
    // item, "a,,b" gives three. An empty text gives none.
    if (!cur.trimmed().isEmpty()) {
        out.append(cur.trimmed());
    }
    return out;
}

// Text that is not enclosed in quotes comes back unchanged. The size test keeps a lone quote from
// counting as both the opening and the closing one; inside, "a\"b" gives a"b.
QString unquote(const QString &v) {
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
        QString out;
        for (int i = 1; i < v.size() - 1; ++i) {
            if (v[i] == QLatin1Char('\\') && i + 1 < v.size() - 1) {
                ++i;
            }
            out += v[i];
        }
        return out;
    }
    return v;
}

PgError badQuery(const QString &message) { return PgError(400, QStringLiteral("PGRST100"), message); }

// A limit or an offset: a whole number of rows, written in digits, that a bigint holds. A
// negative limit is a range error of its own; anything else that is no such number fails to parse.
qint64 rangeParameter(const QString &key, const QString &value) {
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    // toLongLong() alone would accept a sign, as in "+5", and digits alone could run past 64 bits,
    // so a value has to pass both tests.
    const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // "limit=-1" ends here with PGRST103. "offset=-1" passes on and fails the digit test below, as
    // a parse error.
    if (ok && n < 0 && key == QLatin1String("limit")) {
        throw PgError(400, QStringLiteral("PGRST103"),
                      QStringLiteral("Limit should be greater than or equal to zero."));
    }
    if (!ok || !digits) {
        throw badQuery(QStringLiteral("\"failed to parse %1 parameter (%2)\"").arg(key, value));
    }
    return n;
}

// Refuses a list whose parentheses nest deeper than `depth` or that holds more than `items`
// commas, read once and before any of it is parsed: the parsers below recurse per level.
void checkNesting(const QString &text, int depth, int items, const char *what) {
    // Commas are counted over all levels together, and quotes are read as splitTop() reads them,
    // so a parenthesis or comma inside a quoted value does not count. The text a(b(c)) has a
    // deepest level of 2.
    int level = 0;
    int deepest = 0;
    int commas = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('\\')) ++i;
            else if (c == QLatin1Char('"')) quoted = false;
            continue;
        }
        if (c == QLatin1Char('"')) quoted = true;
        else if (c == QLatin1Char('(')) deepest = std::max(deepest, ++level);
        else if (c == QLatin1Char(')')) --level;
        else if (c == QLatin1Char(',')) ++commas;
    }
    // n commas separate n + 1 items, hence the >=: with a bound of 3, "a,b,c" has two commas and
    // passes, "a,b,c,d" has three and is refused.
    if (deepest > depth || commas >= items) {
        throw badQuery(QStringLiteral("\"%1 nested deeper than %2 or longer than %3 items\"")
                           .arg(QLatin1String(what)).arg(depth).arg(items));
    }
}

// The items a parameter's lists hold: its commas outside quotes, and one.
qint64 listItems(const QString &text) {
    // A parameter costs at least one, even when empty. Commas count wherever they stand outside
    // quotes, also in a plain value: "eq.a,b" counts as two.
    qint64 commas = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            ++commas;
        }
    }
    return commas + 1;
}

// Reads a filter's value once in each way a row may need it, as text, double, integer and time, so
// that testing many rows does not parse it again for each.
FilterValue readValue(const QString &text) {
    FilterValue f;
    f.text = text;
    f.d = text.toDouble(&f.number);
    f.n = text.toLongLong(&f.integer);
    // "+5" would read as the integer 5. It is left as a text, just as compareText() leaves a
    // stored "+5", so that both sides are read alike.
    f.integer = f.integer && !text.startsWith(QLatin1Char('+'));
    f.time = World::parseTimestamp(text);
    return f;
}

// The items of a JSON array's text at its top level (0 for any other text), without parsing it.
qsizetype arrayItems(const QByteArray &json) {
    // Counts the commas at depth 1 and adds one: [{"a":1,"b":[2,3]},{}] has a single comma there
    // and gives 2. The result is an estimate made before parsing, and malformed text is left for
    // the JSON parser to refuse.
    qsizetype at = 0;
    while (at < json.size() && QChar::isSpace(uchar(json[at]))) ++at;
    // A single object counts as 0 here, so run() counts the rows once more after parsing.
    if (at == json.size() || json[at] != '[') return 0;
    qsizetype items = 0;
    int depth = 0;
    bool quoted = false;
    bool any = false;
    for (; at < json.size(); ++at) {
        const char c = json[at];
        if (quoted) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        else if (c == ',' && depth == 1)
            ++items;
        // Tells [] from [1], neither of which has a comma. The bracket that closes [] brings the
        // depth back to 0 and does not count, while the inner pair of [[]] leaves the depth at 1
        // and does.
        if (depth >= 1 && c != '[' && !QChar::isSpace(uchar(c))) any = true;
    }
    return any ? items + 1 : 0;
}

// Compares a stored value with a filter's value; none when they cannot be compared.
std::optional<int> compareText(const QJsonValue &v, const FilterValue &f) {
    // A null compares with nothing, as in SQL. leafMatches() turns "none" into no match for each
    // comparing operator, so "neq.x" does not match a null either.
    if (v.isNull() || v.isUndefined()) {
        return std::nullopt;
    }
    if (v.isDouble()) {
        if (!f.number) {
            return std::nullopt;
        }
        return v.toDouble() < f.d ? -1 : (v.toDouble() > f.d ? 1 : 0);
    }
    // Filter text other than "true" is read as false, and false sorts before true.
    if (v.isBool()) {
        const bool b = f.text == QLatin1String("true");
        return v.toBool() == b ? 0 : (v.toBool() ? 1 : -1);
    }
    const QString s =
        v.isString() ? v.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
    // Integer keys the world keeps as text (the history's ids) compare as numbers.
    if (f.integer) {
        // As texts "9" comes after "10"; as integers it comes before. Both sides must be integers
        // for this, otherwise the comparison falls through to times and then to plain text.
        bool ok = false;
        const qint64 na = s.toLongLong(&ok);
        if (ok && !s.startsWith(QLatin1Char('+'))) {
            return na < f.n ? -1 : (na > f.n ? 1 : 0);
        }
    }
    // Two spellings of one moment compare as equal here, where their texts would differ.
    if (f.time) {
        if (const auto a = World::parseTimestamp(s)) {
            return *a < *f.time ? -1 : (*a > *f.time ? 1 : 0);
        }
    }
    // The last resort: case-sensitive, by the numeric value of the UTF-16 characters and not by a
    // locale's order.
    const int c = s.compare(f.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<int> compareText(const QJsonValue &v, const QString &text) { return compareText(v, readValue(text)); }

// Turns the right-hand value into text and hands it to compareText(), so that ordering and
// filtering share one set of rules. A null, an array or an object on the right compares with
// nothing.
std::optional<int> compareValues(const QJsonValue &a, const QJsonValue &b) {
    if (b.isString()) {
        return compareText(a, b.toString());
    }
    if (b.isDouble()) {
        // 17 significant digits are enough for a double to survive the trip through text and back
        // unchanged.
        return compareText(a, QString::number(b.toDouble(), 'g', 17));
    }
    if (b.isBool()) {
        return compareText(a, b.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return std::nullopt;
}

bool isWildcard(QChar c) { return c == QLatin1Char('%') || c == QLatin1Char('*'); }

// The request whose filters are being tested, for the pieces whose cost grows with the value.
thread_local RequestCost *tTesting = nullptr;

// Whether `piece` (where '_' is any one character) is `value` at `at`.
bool pieceAt(QStringView value, qsizetype at, QStringView piece) {
    // The negative case does occur: likeMatch() passes the value's size less the last piece's,
    // which drops below 0 for a short value.
    if (at < 0 || at + piece.size() > value.size()) return false;
    qsizetype i = 0;
    for (; i < piece.size(); ++i) {
        const QChar p = piece[i];
        if (p != QLatin1Char('_') && p != value[at + i]) break;
    }
    // Charges the characters looked at, the mismatching one included. The pointer is null outside
    // handle(), where nothing is charged; inside, compared() may throw once the request is past
    // its bound.
    if (tTesting) tTesting->compared(i + 1);
    return i == piece.size();
}

// The first place at or after `from` where piece `i` of `pattern` is, ending by `end`, or -1.
qsizetype findPiece(QStringView value, qsizetype from, qsizetype end, const LikePattern &pattern, qsizetype i) {
    const QStringView piece(pattern.pieces[i]);
    const QList<qsizetype> &prefix = pattern.prefixes[i];
    // An empty table means that the piece holds an underscore. That matches any character, so the
    // skips of the fast search would not be valid, and each place is tried in turn.
    if (prefix.isEmpty()) {
        for (qsizetype at = from; at + piece.size() <= end; ++at) {
            if (pieceAt(value, at, piece)) return at;
        }
        return -1;
    }
    // Knuth-Morris-Pratt: each character of the value is read a bounded number of times.
    qsizetype k = 0;
    // For piece "aab" (table 0, 1, 0) in "aaab": after "aa" the third character is not b, so k
    // falls from 2 to 1 and rises to 2 again on that same character. The b then completes the
    // piece, and the answer is 3 + 1 - 3 = 1.
    for (qsizetype at = from; at < end; ++at) {
        while (k > 0 && value[at] != piece[k]) k = prefix[k - 1];
        if (value[at] == piece[k]) ++k;
        if (k == piece.size()) return at + 1 - piece.size();
    }
    return -1;
}

// A like pattern matched piece by piece between its wildcards, each where it first fits (which
// is where any match can have it): the pattern made into a regular expression backtracked
// through every wildcard, so a member's filter of a few thousand of them held the stand-in.
bool likeMatch(const QString &text, const LikePattern &pattern) {
    const QList<QString> &pieces = pattern.pieces;
    // fixed is the length of all pieces together, and a shorter text cannot hold them. This is
    // also what refuses "ab%ba" on "aba", where the first and last piece would share the b.
    if (pattern.fixed > text.size()) return false;
    const QString folded = pattern.caseless ? text.toCaseFolded() : QString();
    // Both branches name existing strings, so the view points at storage that outlives it. A
    // folded temporary written directly in this expression would be gone by the next line.
    const QStringView v(pattern.caseless ? folded : text);
    // pieces.size() == 1: no wildcard. The first piece is held to the start, the last to the end.
    if (pieces.size() == 1) return v.size() == pieces[0].size() && pieceAt(v, 0, pieces[0]);
    if (!pieceAt(v, 0, pieces.first())) return false;
    // Where the last piece begins. The pieces between must fit in front of it.
    const qsizetype end = v.size() - pieces.last().size();
    if (!pieceAt(v, end, pieces.last())) return false;
    qsizetype at = pieces.first().size();
    // For "a%b%c" on "axbxc": end is 4, the search starts at 1, b is found at 2 and the next
    // search would start at 3. Taking the earliest fit leaves the most room for the pieces still
    // to come.
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        // Two wildcards in a row leave an empty piece between them, which fits anywhere.
        if (pieces[i].isEmpty()) continue;
        const qsizetype found = findPiece(v, at, end, pattern, i);
        if (found < 0) return false;
        at = found + pieces[i].size();
    }
    return at <= end;
}

}  // namespace

// Cuts the pattern at its wildcards and prepares the search tables once, for use on many rows.
// "a%b*" gives the pieces "a", "b" and "", where the empty last piece lets the text end in any
// way.
std::shared_ptr<const LikePattern> readLike(const QString &text, bool caseless) {
    auto pattern = std::make_shared<LikePattern>();
    pattern->caseless = caseless;
    // Folded here and again on each text in likeMatch(); both sides need it for a caseless match.
    const QString source = caseless ? text.toCaseFolded() : text;
    qsizetype start = 0;
    // Runs one past the end so that the piece after the last wildcard is added too. Even an empty
    // pattern therefore yields one piece, which likeMatch() relies on when it takes the first and
    // the last.
    for (qsizetype i = 0; i <= source.size(); ++i) {
        if (i == source.size() || isWildcard(source[i])) {
            pattern->pieces.append(source.sliced(start, i - start));
            start = i + 1;
        }
    }
    for (const QString &piece : std::as_const(pattern->pieces)) {
        pattern->fixed += piece.size();
        QList<qsizetype> prefix;
        // prefix[i] is the length of the longest beginning of the piece, short of the whole, that
        // also ends at i: "abab" gives 0, 0, 1, 2. After a mismatch findPiece() goes on from there
        // without stepping back in the value.
        if (!piece.contains(QLatin1Char('_')) && !piece.isEmpty()) {
            prefix.resize(piece.size());
            prefix[0] = 0;
            qsizetype k = 0;
            for (qsizetype i = 1; i < piece.size(); ++i) {
                while (k > 0 && piece[i] != piece[k]) k = prefix[k - 1];
                if (piece[i] == piece[k]) ++k;
                prefix[i] = k;
            }
        }
        // Appended for each piece, empty table or not, so that prefixes[i] belongs to pieces[i].
        pattern->prefixes.append(prefix);
    }
    return pattern;
}

namespace {

// Whether a stored value equals an item of a list, as compareText() reads each pair: numbers as
// numbers, integer texts as integers, times as times, other texts as they are.
bool inList(const QJsonValue &v, const FilterList &list) {
    if (v.isNull() || v.isUndefined()) return false;
    if (v.isDouble()) return list.numbers.contains(v.toDouble());
    // As in compareText(), an item other than "true" stands for false, so "in.(no)" matches a
    // false value.
    if (v.isBool()) return v.toBool() ? list.anyTrue : list.anyOther;
    // Other kinds are written as JSON in the same form compareText() uses, so that "in" with one
    // item and "eq" give the same answer.
    const QString s =
        v.isString() ? v.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
    bool integer = false;
    const qint64 n = s.toLongLong(&integer);
    integer = integer && !s.startsWith(QLatin1Char('+'));
    if (integer && list.integers.contains(n)) return true;
    if (const auto at = World::parseTimestamp(s); at && list.times.contains(*at)) return true;
    // An integer text meets an integer item only as a number.
    return !integer && list.texts.contains(s);
}

// The items of "(a,b)" or "{a,b}", read once; none when the list is not so enclosed.
std::shared_ptr<const FilterList> readList(const QString &value, QChar open, QChar close) {
    // Null tells the caller that the list is malformed: leafMatches() throws on it for "in" and
    // matches nothing for "cs". "()" is well formed, holds no items and matches no row.
    if (value.size() < 2 || !value.startsWith(open) || !value.endsWith(close)) return nullptr;
    auto list = std::make_shared<FilterList>();
    for (const QString &quoted : splitTop(value.mid(1, value.size() - 2))) {
        const QString item = unquote(quoted);
        list->items.append(item);
        list->texts.insert(item);
        bool ok = false;
        const qint64 n = item.toLongLong(&ok);
        // The order of compareText() is kept: an item that reads as an integer is not tried as a
        // time. "15" ends up among the texts, the integers and, below, the numbers.
        if (ok && !item.startsWith(QLatin1Char('+'))) {
            list->integers.insert(n);
        } else if (const auto at = World::parseTimestamp(item)) {
            list->times.insert(*at);
        }
        const double d = item.toDouble(&ok);
        if (ok) list->numbers.insert(d);
        (item == QLatin1String("true") ? list->anyTrue : list->anyOther) = true;
    }
    return list;
}

bool leafMatches(const Condition &c, const QJsonObject &row) {
    // A column the row does not have reads as undefined, which the tests below treat like null.
    const QJsonValue v = row.value(c.column);
    const QString &op = c.op;
    if (op == QLatin1String("is")) {
        const QString w = c.value.toLower();
        if (w == QLatin1String("null")) {
            return v.isNull() || v.isUndefined();
        }
        // Unlike "eq.false", which goes by compareText(), "is" asks for a real boolean: a text
        // "true" does not match "is.true".
        if (w == QLatin1String("true") || w == QLatin1String("false")) {
            return v.isBool() && v.toBool() == (w == QLatin1String("true"));
        }
        throw badQuery(QStringLiteral("\"failed to parse filter (is.%1)\"").arg(c.value));
    }
    if (op == QLatin1String("in")) {
        if (!c.list) {
            throw badQuery(QStringLiteral("\"failed to parse filter (in.%1)\"").arg(c.value));
        }
        return inList(v, *c.list);
    }
    if (op == QLatin1String("like") || op == QLatin1String("ilike")) {
        if (!v.isString()) return false;
        // parseCondition() prepares the pattern. The fallback serves a condition built without it
        // and would compile the pattern again for each row.
        return likeMatch(v.toString(), c.like ? *c.like : *readLike(unquote(c.value), op == QLatin1String("ilike")));
    }
    if (op == QLatin1String("cs")) {
        // Array contains: cs.{a,b}
        if (!v.isArray() || !c.list) return false;
        QSet<QString> have;
        for (const QJsonValue &e : v.toArray()) {
            if (e.isString()) have.insert(e.toString());
        }
        // All items must be present, so an empty list "{}" matches any array. Elements of the
        // array that are not texts are never matched.
        return std::all_of(c.list->items.begin(), c.list->items.end(),
                           [&](const QString &item) { return have.contains(item); });
    }
    const auto cmp = c.compared ? compareText(v, *c.compared) : compareText(v, unquote(c.value));
    if (!cmp) {
        return false;
    }
    if (op == QLatin1String("eq")) return *cmp == 0;
    if (op == QLatin1String("neq")) return *cmp != 0;
    if (op == QLatin1String("gt")) return *cmp > 0;
    if (op == QLatin1String("gte")) return *cmp >= 0;
    if (op == QLatin1String("lt")) return *cmp < 0;
    if (op == QLatin1String("lte")) return *cmp <= 0;
    throw badQuery(QStringLiteral("\"failed to parse filter (%1.%2)\"").arg(op, c.value));
}

// What a timestamptz column takes: date-times and dates as the service writes them, and the
// special words of Postgres ('infinity' is a valid timestamptz).
bool timestampColumnTakes(const QString &text) {
    static const QStringList words{
        QStringLiteral("infinity"), QStringLiteral("+infinity"), QStringLiteral("-infinity"), QStringLiteral("now"),
        QStringLiteral("today"),    QStringLiteral("tomorrow"),  QStringLiteral("yesterday"), QStringLiteral("epoch")};
    // The words are compared trimmed and in lower case, so " NOW " is taken as well.
    const QString t = text.trimmed().toLower();
    return words.contains(t) || World::parseTimestamp(text.trimmed()) ||
           QDate::fromString(t, QStringLiteral("yyyy-MM-dd")).isValid();
}

// A time a client may give a message: the service's check refuses one more than this ahead of its
// own clock (no client writes a time it has not reached; 'infinity' included).
constexpr qint64 kMessageTimeAheadMicros = 5LL * 60 * 1000000;

// The time a word of a timestamptz column stands for, as Postgres reads it on input (the
// infinities stay words: they are stored as such).
std::optional<QString> timestampWord(const World &world, const QString &text) {
    const QString t = text.trimmed().toLower();
    const qint64 day = 86400LL * 1000000;
    const qint64 now = world.nowMicros();
    // Times count from the epoch in UTC, so the remainder of a day is the time since UTC midnight:
    // at 90,000 seconds, 90,000 % 86,400 = 3,600 is taken off and 86,400 remains.
    const qint64 midnight = now - now % day;
    if (t == QLatin1String("now")) return World::timestampText(now);
    if (t == QLatin1String("today")) return World::timestampText(midnight);
    if (t == QLatin1String("tomorrow")) return World::timestampText(midnight + day);
    if (t == QLatin1String("yesterday")) return World::timestampText(midnight - day);
    if (t == QLatin1String("epoch")) return World::timestampText(0);
    return std::nullopt;
}

// The service's date column takes a year of four to seven digits (up to 5874897), not only the
// four that QDate's text form reads.
bool serviceDateTakes(const QString &text) {
    // At most seven digits are captured for the year, so toInt() cannot overflow.
    static const QRegularExpression iso(QStringLiteral("^(\\d{4,7})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch()) return false;
    const int year = m.captured(1).toInt();
    // QDate knows the length of the months: 2024-02-29 passes and 2023-02-29 does not. Year 0000
    // fits the pattern and is refused by the lower limit.
    return year >= 1 && year <= 5874897 && QDate(year, m.captured(2).toInt(), m.captured(3).toInt()).isValid();
}

// The planning tables' date columns and the sets their states are checked against.
void checkTypedColumns(const QString &table, const QJsonObject &row) {
    struct Typed {
        const char *table;
        const char *column;
        QStringList set;  // empty: a date
    };
    static const QList<Typed> typed{
        {"sprints", "starts_on", {}},
        {"sprints", "ends_on", {}},
        {"sprints", "state", {QStringLiteral("planned"), QStringLiteral("active"), QStringLiteral("completed")}},
        {"initiatives", "start_date", {}},
        {"initiatives", "target_date", {}},
        {"initiatives", "status",
         {QStringLiteral("planned"), QStringLiteral("active"), QStringLiteral("done"), QStringLiteral("canceled")}},
        {"releases", "status", {QStringLiteral("unreleased"), QStringLiteral("released"), QStringLiteral("archived")}}};
    for (const Typed &t : typed) {
        const QJsonValue v = row.value(QLatin1String(t.column));
        // Absent and null columns pass, so a patch that does not touch a date or a state is not
        // held up by this check.
        if (table != QLatin1String(t.table) || v.isNull() || v.isUndefined()) continue;
        // QJsonDocument needs an array or an object at its root, so another kind of value is
        // wrapped in an array and the brackets are cut off again: 5 becomes [5] and then 5. It
        // appears in the error text.
        const QString text = v.isString() ? v.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        if (t.set.isEmpty()) {
            const QString trimmed = text.trimmed();
            // A full timestamp is accepted for a date as well as a plain date; a JSON number is
            // not.
            const bool date = v.isString() && (serviceDateTakes(trimmed) || World::parseTimestamp(trimmed));
            if (!date) {
                throw PgError(400, QStringLiteral("22007"),
                              QStringLiteral("invalid input syntax for type date: \"%1\"").arg(text));
            }
        } else if (!v.isString() || !t.set.contains(text)) {
            // This code has an effect further on: failsStatement() knows 23514, so such a refusal
            // ends an update instead of leaving the row unmatched.
            throw PgError(400, QStringLiteral("23514"),
                          QStringLiteral("new row for relation \"%1\" violates check constraint \"%1_%2_check\"")
                              .arg(table, QLatin1String(t.column)));
        }
    }
}

// Column types hold for every writer, the service's key included.
void checkColumnTypes(const World &world, const QString &table, QJsonObject &row) {
    // A column counts as a time when its name ends in "_at" and its value is a text. The row is
    // changed in place: "now" is replaced by the actual time, so what gets stored stays fixed and
    // can be compared.
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (!it.key().endsWith(QLatin1String("_at")) || !it.value().isString()) {
            continue;
        }
        if (!timestampColumnTakes(it.value().toString())) {
            throw PgError(400, QStringLiteral("22007"),
                          QStringLiteral("invalid input syntax for type timestamp with time zone: \"%1\"")
                              .arg(it.value().toString()));
        }
        if (const auto at = timestampWord(world, it.value().toString())) it.value() = *at;
    }
    checkTypedColumns(table, row);
    if (table != QLatin1String("messages") || !row.value(QLatin1String("created_at")).isString()) {
        return;
    }
    // The infinities are still words at this point and have no time to compare with the clock, so
    // the positive ones are looked for by name. "-infinity" is not ahead and passes.
    const QString created = row.value(QLatin1String("created_at")).toString().trimmed().toLower();
    const std::optional<qint64> at = World::parseTimestamp(row.value(QLatin1String("created_at")).toString().trimmed());
    // The limit is 5 * 60 * 1,000,000 = 300,000,000 microseconds. A message dated exactly that far
    // ahead is accepted; one microsecond more is refused.
    const bool ahead = created == QLatin1String("infinity") || created == QLatin1String("+infinity") ||
                       (at && *at > world.nowMicros() + kMessageTimeAheadMicros);
    if (ahead) {
        throw PgError(400, QStringLiteral("23514"),
                      QStringLiteral("new row for relation \"messages\" violates check constraint "
                                     "\"messages_created_at_not_ahead\""));
    }
}

// Turns a table name into the stem of its reference column: "messages" gives "message", from which
// embedded() builds "message_id". A name without a final s is kept.
QString singular(const QString &table) { return table.endsWith(QLatin1Char('s')) ? table.chopped(1) : table; }

// Tables whose rows belong to the user named in "user_id".
bool ownedByUser(const QString &table) {
    // Being listed has two effects in checkWrite(): an insert that leaves out user_id gets the
    // caller's, and a row naming another user is refused.
    static const QStringList t{QStringLiteral("reactions"),
                               QStringLiteral("card_responses"),
                               QStringLiteral("conversation_user_state"),
                               QStringLiteral("thread_user_state"),
                               QStringLiteral("saved_filters"),
                               QStringLiteral("work_inbox"),
                               QStringLiteral("project_user_settings")};
    return t.contains(table);
}

bool adminTable(const QString &table) {
    return table == QLatin1String("orgs") || table == QLatin1String("org_members") || table == QLatin1String("invites");
}

// Refusals that fail the whole statement rather than leave the row unmatched: a read-only
// organisation, a broken check, a project's setup written by one who is not its admin.
bool failsStatement(const PgError &e) {
    // Read by updateRow() and by the DELETE branch, which otherwise skip a row that is refused.
    // Some tests are on the message, so a change of such a text where it is thrown has to be
    // repeated here.
    return e.message == QLatin1String("org_read_only") || e.code == QLatin1String("23514") ||
           e.message == QLatin1String("work_admins_only");
}

// P0001 is the code Postgres gives an exception raised by a procedure or trigger without a code of
// its own.
PgError raised(const QString &message) { return PgError(400, QStringLiteral("P0001"), message); }

// A membership going from `old` to `now` (either empty: a grant, a removal): an owner's part
// is an owner's to grant, change or remove, and the organisation keeps an active owner.
void checkOwnership(const World &world, const QString &userId, const QString &org, const QJsonObject &old,
                    const QJsonObject &now) {
    // An empty object has no role and so is no owner, which lets a grant (no old row) and a
    // removal (no new row) run through the same tests.
    const auto owner = [](const QJsonObject &m) { return m.value(QLatin1String("role")).toString() == QLatin1String("owner"); };
    if ((owner(old) || owner(now)) && world.orgRole(userId, org) != QLatin1String("owner")) {
        throw raised(QStringLiteral("only an owner can grant, remove or change an owner"));
    }
    const auto activeOwner = [&owner](const QJsonObject &m) {
        // A membership without a status counts as active.
        return owner(m) && m.value(QLatin1String("status")).toString(QStringLiteral("active")) == QLatin1String("active");
    };
    // This runs before the write, so the count still includes the old row: 1 means it is the last
    // active owner. With two active owners one may step down, and the other is then held.
    if (activeOwner(old) && !activeOwner(now) && world.activeOwners(org) <= 1) {
        throw raised(QStringLiteral("an org must keep at least one active owner"));
    }
}

// The membership rules a database trigger would hold for an update of `old` to `now`.
void checkMembershipChange(const World &world, const QString &userId, const QJsonObject &old, const QJsonObject &now) {
    const QString org = old.value(QLatin1String("org_id")).toString();
    // A change of other columns, such as the name a member shows, ends here and needs no owner.
    const bool changes = old.value(QLatin1String("role")) != now.value(QLatin1String("role")) ||
                         old.value(QLatin1String("status")) != now.value(QLatin1String("status"));
    if (!changes) {
        return;
    }
    // Comes before the ownership test, so an owner cannot lower their own role either, even with
    // other owners left.
    if (old.value(QLatin1String("user_id")).toString() == userId) {
        throw raised(QStringLiteral("you cannot change your own role or status"));
    }
    checkOwnership(world, userId, org, old, now);
}

// A new membership of an owner is an owner's to grant.
void checkMembershipGrant(const World &world, const QString &userId, const QJsonObject &row) {
    checkOwnership(world, userId, row.value(QLatin1String("org_id")).toString(), {}, row);
}

// A membership's removal is its change to none.
void checkMembershipRemoval(const World &world, const QString &userId, const QJsonObject &old) {
    checkOwnership(world, userId, old.value(QLatin1String("org_id")).toString(), old, {});
}

}  // namespace

namespace {
QList<SelectItem> parseSelectList(const QString &text);
}  // namespace

QList<SelectItem> parseSelect(const QString &text) {
    // Measured once for the whole text. The recursive parseSelectList() does not measure again and
    // relies on this having passed.
    checkNesting(text, bounds::kSelectDepth, bounds::kSelectItems, "select");
    return parseSelectList(text);
}

namespace {
QList<SelectItem> parseSelectList(const QString &text) {
    QList<SelectItem> items;
    // An empty list reads as "*", also inside an embed, so "messages()" selects all columns of the
    // messages.
    for (const QString &part : splitTop(text.isEmpty() ? QStringLiteral("*") : text)) {
        SelectItem item;
        QString p = part;
        const int paren = p.indexOf(QLatin1Char('('));
        QString head = paren < 0 ? p : p.left(paren);
        const int colon = head.indexOf(QLatin1Char(':'));
        // A colon followed by another is a cast and not an alias. For
        // "replies:messages!parent_id(count)" the alias is replies, the hint parent_id, the column
        // messages and the one child count; "id::text" has no alias.
        if (colon > 0 && head.mid(colon + 1, 1) != QLatin1String(":")) {
            item.alias = head.left(colon).trimmed();
            head = head.mid(colon + 1);
        }
        head = head.section(QStringLiteral("::"), 0, 0).trimmed();  // casts are ignored
        const int bang = head.indexOf(QLatin1Char('!'));
        if (bang >= 0) {
            // The hint is kept whole, join flag included, as in "some_fk!inner"; embedded() and
            // run() take out the part they need.
            item.hint = head.mid(bang + 1);
            head = head.left(bang);
        }
        item.column = head.trimmed();
        item.star = item.column == QLatin1String("*");
        if (paren >= 0) {
            if (!p.endsWith(QLatin1Char(')'))) {
                throw badQuery(QStringLiteral("\"failed to parse select parameter (%1)\"").arg(text));
            }
            item.embed = true;
            item.children = parseSelectList(p.mid(paren + 1, p.size() - paren - 2));
        }
        // The alias is the key in the answer and the name that embed filters refer to, so it is
        // never left unset: without one, "messages(id)" answers under "messages".
        if (item.alias.isEmpty()) {
            item.alias = item.column;
        }
        items.append(item);
    }
    return items;
}
}  // namespace

// Reads a filter in two forms. With a column given, as from a parameter "status=eq.open", the text
// is "eq.open"; without one, as inside a logic tree, it is "status.eq.open" and the column is cut
// off first.
Condition parseCondition(const QString &text, const QString &column) {
    Condition c;
    QString rest = text;
    if (column.isEmpty()) {
        const int dot = rest.indexOf(QLatin1Char('.'));
        if (dot <= 0) {
            throw badQuery(QStringLiteral("\"failed to parse logic tree (%1)\"").arg(text));
        }
        c.column = rest.left(dot);
        rest = rest.mid(dot + 1);
    } else {
        c.column = column;
    }
    if (rest.startsWith(QLatin1String("not."))) {
        c.negate = true;
        rest = rest.mid(4);
    }
    // Reached for a filter on an embed such as "replies.or=(...)", where the part after the alias
    // is a whole tree and not a column.
    if (c.column == QLatin1String("or") || c.column == QLatin1String("and")) {
        Condition tree = parseLogic(c.column, rest);
        tree.negate = c.negate;
        return tree;
    }
    // Only the first dot separates, so "eq.1.5" is the operator eq with the value 1.5.
    const int dot = rest.indexOf(QLatin1Char('.'));
    if (dot <= 0) {
        throw badQuery(QStringLiteral("\"failed to parse filter (%1)\"").arg(text));
    }
    c.op = rest.left(dot);
    c.value = rest.mid(dot + 1);
    // Lists, patterns and compared values are prepared here, once per filter, because
    // leafMatches() runs for each row. A malformed "in" list leaves no list and is reported when
    // the first row is tested.
    if (c.op == QLatin1String("in")) c.list = readList(c.value, QLatin1Char('('), QLatin1Char(')'));
    if (c.op == QLatin1String("cs")) c.list = readList(c.value, QLatin1Char('{'), QLatin1Char('}'));
    if (c.op == QLatin1String("like") || c.op == QLatin1String("ilike"))
        c.like = readLike(unquote(c.value), c.op == QLatin1String("ilike"));
    static const QStringList compares{QStringLiteral("eq"),  QStringLiteral("neq"), QStringLiteral("gt"),
                                      QStringLiteral("gte"), QStringLiteral("lt"),  QStringLiteral("lte")};
    if (compares.contains(c.op)) c.compared = std::make_shared<FilterValue>(readValue(unquote(c.value)));
    return c;
}

// Parses "(a.eq.1,not.or(b.eq.2,c.is.null))" into a node with two children, a leaf and a negated
// Or with two leaves of its own. Nested trees come back through here, and the bounds are checked
// before that recursion goes deeper.
Condition parseLogic(const QString &kind, const QString &tree) {
    checkNesting(tree, bounds::kLogicDepth, bounds::kLogicItems, "logic tree");
    if (!tree.startsWith(QLatin1Char('(')) || !tree.endsWith(QLatin1Char(')'))) {
        throw badQuery(QStringLiteral("\"failed to parse logic tree (%1)\"").arg(tree));
    }
    Condition c;
    c.kind = kind == QLatin1String("or") ? Condition::Kind::Or : Condition::Kind::And;
    for (const QString &part : splitTop(tree.mid(1, tree.size() - 2))) {
        QString p = part;
        bool negate = false;
        if (p.startsWith(QLatin1String("not."))) {
            negate = true;
            p = p.mid(4);
        }
        if (p.startsWith(QLatin1String("and(")) || p.startsWith(QLatin1String("or("))) {
            const int paren = p.indexOf(QLatin1Char('('));
            Condition child = parseLogic(p.left(paren), p.mid(paren));
            child.negate = negate;
            c.children.append(child);
        } else {
            Condition child = parseCondition(p);
            // A negation may stand before the column, after it, or in both places. Two cancel out:
            // "not.a.not.eq.1" matches like "a.eq.1".
            child.negate = child.negate != negate;
            c.children.append(child);
        }
    }
    return c;
}

// An And without children matches every row, which is how a request without filters reads the
// whole table; an Or without children matches none. The negation is applied last, to the node's
// own result.
bool matches(const Condition &c, const QJsonObject &row) {
    bool result = false;
    switch (c.kind) {
        case Condition::Kind::Leaf:
            result = leafMatches(c, row);
            break;
        case Condition::Kind::And:
            result =
                std::all_of(c.children.begin(), c.children.end(), [&](const Condition &x) { return matches(x, row); });
            break;
        case Condition::Kind::Or:
            result =
                std::any_of(c.children.begin(), c.children.end(), [&](const Condition &x) { return matches(x, row); });
            break;
    }
    return c.negate ? !result : result;
}

// Counts the leaves as the price of testing one row: an And of a and of an Or of b and c costs 3.
// A single child may well decide the result, but all are charged.
qint64 predicates(const Condition &c) {
    if (c.kind == Condition::Kind::Leaf) return 1;
    qint64 n = 0;
    for (const Condition &child : c.children) n += predicates(child);
    return n;
}

// Sorts the rows in place by a text such as "created_at.desc.nullslast,id", the first key deciding
// and later keys breaking ties. Without a key the rows keep the order they came in.
void orderRows(QList<QJsonObject> &rows, const QString &order) {
    struct Key {
        QString column;
        bool desc = false;
        bool nullsFirst = false;
    };
    QList<Key> keys;
    for (const QString &part : order.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList bits = part.split(QLatin1Char('.'));
        Key k;
        k.column = bits.value(0);
        k.desc = bits.contains(QStringLiteral("desc"));
        // Postgres puts nulls last ascending and first descending unless told.
        k.nullsFirst =
            bits.contains(QStringLiteral("nullsfirst")) || (k.desc && !bits.contains(QStringLiteral("nullslast")));
        keys.append(k);
    }
    if (keys.isEmpty()) {
        return;
    }
    // A text's readings as an integer and as a time are made once per row, not at each comparison.
    struct Reading {
        QJsonValue value;
        bool null = false;
        std::optional<qint64> integer;
        std::optional<qint64> time;
    };
    // readings[i][k] belongs to row i and key k. The sort moves indexes alone, so rows and
    // readings stay where they are until the end.
    QList<QList<Reading>> readings(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        readings[i].reserve(keys.size());
        for (const Key &k : keys) {
            Reading r;
            r.value = rows[i].value(k.column);
            r.null = r.value.isNull() || r.value.isUndefined();
            if (r.value.isString()) {
                const QString text = r.value.toString();
                bool ok = false;
                const qint64 n = text.toLongLong(&ok);
                if (ok && !text.startsWith(QLatin1Char('+'))) r.integer = n;
                r.time = World::parseTimestamp(text);
            }
            readings[i].append(std::move(r));
        }
    }
    // As compareValues(a, b) reads two values.
    const auto compare = [](const Reading &a, const Reading &b) {
        if (!a.value.isString() || !b.value.isString()) {
            // Values that cannot be compared count as equal, and the next key or the original
            // order decides.
            return compareValues(a.value, b.value).value_or(0);
        }
        if (a.integer && b.integer) {
            return *a.integer < *b.integer ? -1 : (*a.integer > *b.integer ? 1 : 0);
        }
        if (a.time && b.time) {
            return *a.time < *b.time ? -1 : (*a.time > *b.time ? 1 : 0);
        }
        const int c = a.value.toString().compare(b.value.toString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    QList<qsizetype> sorted(rows.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    // Stable, so rows equal under all keys keep the order in which they were read, and pages cut
    // from the result agree with one another as long as the rows do not change.
    std::stable_sort(sorted.begin(), sorted.end(), [&](qsizetype ia, qsizetype ib) {
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const Reading &a = readings[ia][k];
            const Reading &b = readings[ib][k];
            if (a.null || b.null) {
                if (a.null && b.null) {
                    continue;
                }
                // nullsFirst already takes the direction into account, so desc must not be applied
                // to a null a second time.
                return a.null ? keys[k].nullsFirst : !keys[k].nullsFirst;
            }
            const int c = compare(a, b);
            if (c != 0) {
                // A descending key turns the comparison around. Ties have been passed over by now,
                // so equal rows never count as smaller, which std::stable_sort requires.
                return keys[k].desc ? c > 0 : c < 0;
            }
        }
        return false;
    });
    QList<QJsonObject> ordered;
    ordered.reserve(rows.size());
    for (const qsizetype i : sorted) {
        ordered.append(rows[i]);
    }
    rows = std::move(ordered);
}

namespace {
// Whether a filter reads every row without a parse error (an error comes from the first row
// it is read against, so only such a filter may skip rows).
bool readsWithoutError(const Condition &c) {
    // A tree qualifies when all its leaves do. An operator that is not on the list below does not
    // qualify, so its error still shows on the first row, as it would without an index.
    if (c.kind != Condition::Kind::Leaf) {
        return std::all_of(c.children.begin(), c.children.end(), readsWithoutError);
    }
    static const QStringList plain{QStringLiteral("eq"),  QStringLiteral("neq"),  QStringLiteral("gt"),
                                   QStringLiteral("gte"), QStringLiteral("lt"),   QStringLiteral("lte"),
                                   QStringLiteral("like"), QStringLiteral("ilike"), QStringLiteral("cs")};
    if (c.op == QLatin1String("is")) {
        const QString w = c.value.toLower();
        return w == QLatin1String("null") || w == QLatin1String("true") || w == QLatin1String("false");
    }
    if (c.op == QLatin1String("in")) {
        return c.value.startsWith(QLatin1Char('(')) && c.value.endsWith(QLatin1Char(')'));
    }
    return plain.contains(c.op);
}
}  // namespace

// Looks for an equality whose index can narrow the rows to test. No value means that there is none
// and the whole table has to be read; an empty list means that no row holds the text.
std::optional<QList<QJsonObject>> rowsOfEquality(const World &world, const QString &table, const Condition &where) {
    // Just below a plain And does a failed equality rule the row out. Under an Or or a negation
    // the row might match all the same, and skipping it would lose it.
    if (where.kind != Condition::Kind::And || where.negate || !readsWithoutError(where)) {
        return std::nullopt;
    }
    for (const Condition &c : where.children) {
        if (c.kind != Condition::Kind::Leaf || c.negate || c.op != QLatin1String("eq")) {
            continue;
        }
        // A text that reads as a number or a time matches other texts too: no index for it.
        const QString text = unquote(c.value);
        // "42" also equals a stored "042", because compareText() reads both as integers, but an
        // index by exact text would miss that row.
        bool number = false;
        text.toLongLong(&number);
        if (number || World::parseTimestamp(text)) {
            continue;
        }
        // The first usable equality is enough. The rows returned are candidates, and readRows()
        // still tests them against the whole filter.
        return world.rowsHolding(table, c.column, text);
    }
    return std::nullopt;
}

// The common way to rows for reads, patches and deletes. The cost of testing is charged before the
// first row is looked at, so a request past its bound is refused without doing the work.
QList<QJsonObject> Rest::readRows(const Caller &caller, const QString &table, const Condition &where) const {
    const std::optional<QList<QJsonObject>> narrowed = rowsOfEquality(_world, table, where);
    const QList<QJsonObject> candidates = narrowed ? *narrowed : _world.rows(table);
    // The read policy is one more test of each row.
    _budget.test(candidates.size(), 1 + predicates(where));
    QList<QJsonObject> out;
    for (const QJsonObject &r : candidates) {
        // The policy is asked first: a row that the caller may not read never reaches the filter,
        // so it can cause neither a match nor a parse error.
        if (readable(caller, table, r) && matches(where, r)) {
            out.append(r);
        }
    }
    return out;
}

bool Rest::readable(const Caller &caller, const QString &table, const QJsonObject &row) const {
    return caller.service() || _world.canRead(caller.userId, table, row);
}

// Finds the rows of the table named by item.column that belong to one parent row. It first settles
// which column joins the two, from the hint or else from the names, and reports through toOne
// whether a single object or a list is meant.
QList<QJsonObject> Rest::embedded(const QString &parent, const QJsonObject &row, const SelectItem &item,
                                  const Caller &caller, bool *toOne) const {
    const QString child = item.column;
    if (!_world.hasTable(child)) {
        throw PgError(400, QStringLiteral("PGRST200"),
                      QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                          .arg(parent, child));
    }
    // Exactly one of these two is filled by the time rows are read. localColumn wins where it is
    // set, and it also decides toOne.
    QString localColumn;    // to-one: parent[localColumn] == child.id
    QString foreignColumn;  // to-many: child[foreignColumn] == parent.id
    // A constraint named "<parent>_<what>_fk" (the "!inner" join flag aside) points from the
    // parent's "<what>_item_id", "work_<what>_id" or "<what>_id" column to the child.
    const QString fk = item.hint.section(QLatin1Char('!'), 0, 0);
    // From work_items the hint "work_items_parent_fk" leaves "parent", and parent_item_id,
    // work_parent_id and parent_id are tried in this order; the first that the row has is taken.
    if (fk.endsWith(QLatin1String("_fk")) && fk.startsWith(parent + QLatin1Char('_'))) {
        const QString what = fk.chopped(3).mid(parent.size() + 1);
        const QStringList columns{what + QStringLiteral("_item_id"),
                                  QStringLiteral("work_") + what + QStringLiteral("_id"), what + QStringLiteral("_id")};
        for (const QString &column : columns) {
            if (localColumn.isEmpty() && row.contains(column)) {
                localColumn = column;
            }
        }
    }
    // These follow the default Postgres name, table_column_fkey. From messages,
    // "messages_sender_id_fkey" gives the parent's own column sender_id; a name beginning with the
    // child's table gives a column of the child.
    if (item.hint.endsWith(QLatin1String("_fkey"))) {
        const QString core = item.hint.chopped(5);
        if (core.startsWith(parent + QLatin1Char('_'))) {
            localColumn = core.mid(parent.size() + 1);
        } else if (core.startsWith(child + QLatin1Char('_'))) {
            foreignColumn = core.mid(child.size() + 1);
        }
    }
    // A hint naming a plain column of the child ("messages!parent_id"): child[hint] == parent.id.
    if (localColumn.isEmpty() && foreignColumn.isEmpty() && !fk.isEmpty() && fk != QLatin1String("inner") &&
        !fk.endsWith(QLatin1String("_fk")) && !fk.endsWith(QLatin1String("_fkey"))) {
        foreignColumn = fk;
    }
    // Without a usable hint the names decide. A message embedding conversations has a
    // conversation_id and gets one object; a parent without such a column is looked up by its own
    // name in the child, as message_id for messages.
    if (localColumn.isEmpty() && foreignColumn.isEmpty()) {
        if (row.contains(singular(child) + QStringLiteral("_id"))) {
            localColumn = singular(child) + QStringLiteral("_id");
        } else {
            foreignColumn = singular(parent) + QStringLiteral("_id");
        }
    }
    QList<QJsonObject> out;
    *toOne = !localColumn.isEmpty();
    // Only rows that may hold the parent's key are read: by index where the key is a text.
    const QJsonValue key = row.value(*toOne ? localColumn : QStringLiteral("id"));
    // No row's id is null: a to-one embed of a null key is none, without reading the table.
    if (*toOne && (key.isNull() || key.isUndefined())) return out;
    const std::optional<QList<QJsonObject>> holding =
        key.isString() ? _world.rowsHolding(child, *toOne ? QStringLiteral("id") : foreignColumn, key.toString())
                       : std::nullopt;
    const qint64 read = holding ? holding->size() : _world.rows(child).size();
    // An embed is read again for each parent row, and nested ones multiply, so the rows are added
    // up over the whole request and charged before they are visited.
    _budget.examine(read);
    // The filters of an "!inner" embed are left out here and in the loop below: run() has already
    // used them to drop parent rows.
    qint64 filters = 0;
    for (const auto &[alias, condition] : _embedFilters) {
        if (alias == item.alias && !item.hint.contains(QLatin1String("!inner"))) filters += predicates(condition);
    }
    _budget.test(read, filters);
    for (const QJsonObject &r : holding ? *holding : _world.rows(child)) {
        // Tested even after the index was used, because without one the loop runs over the whole
        // child table.
        const bool related = *toOne ? r.value(QLatin1String("id")) == row.value(localColumn)
                                    : r.value(foreignColumn) == row.value(QLatin1String("id"));
        bool kept = related && readable(caller, child, r);
        for (const auto &[alias, condition] : _embedFilters) {
            if (kept && alias == item.alias && !item.hint.contains(QLatin1String("!inner"))) {
                kept = matches(condition, r);
            }
        }
        if (kept) {
            out.append(r);
        }
    }
    return out;
}

namespace {
// About what a value takes in the answer's text.
qint64 answerBytes(const QJsonValue &v) {
    // Sizes are estimated from lengths and counts, without writing JSON: a text adds 3 for its
    // quotes and a separator, while arrays and objects count a fixed amount per member and are not
    // descended into.
    if (v.isString()) return v.toString().size() + 3;
    if (v.isArray()) return 2 + 16 * v.toArray().size();
    if (v.isObject()) return 2 + 32 * v.toObject().size();
    return 8;
}
qint64 answerBytes(const QJsonObject &row) {
    qint64 n = 2;
    for (auto it = row.begin(); it != row.end(); ++it) n += it.key().size() + 4 + answerBytes(it.value());
    return n;
}
PgError pastAnswerBound(const char *what, qint64 bound) {
    return PgError(413, QStringLiteral("54000"),
                   QStringLiteral("the answer's embeds are past their bound of %1 %2").arg(bound).arg(QLatin1String(what)),
                   QJsonValue::Null, QStringLiteral("Select fewer or shallower embeds, or fewer rows"));
}
}  // namespace

// Adds up the child rows visited for embeds. The counter is raised first, so the charge that
// crosses the bound is the one refused.
void RequestCost::examine(qint64 rows) {
    examined += rows;
    if (examined > bounds::kRowsExamined) throw pastAnswerBound("rows read", bounds::kRowsExamined);
}

void RequestCost::compared(qint64 characters) {
    comparisons += characters;
    // Converts compared characters into row tests and carries the remainder over. Were the bound
    // 100, then 250 characters would charge 2 tests and keep 50, so that many short comparisons
    // add up as well.
    if (comparisons >= bounds::kComparisonsPerTest) {
        test(comparisons / bounds::kComparisonsPerTest, 1);
        comparisons %= bounds::kComparisonsPerTest;
    }
}

void RequestCost::test(qint64 rows, qint64 each) {
    // Rows times predicates: 1,000 rows at 4 predicates add 4,000. Without any predicate a row
    // still counts as one, since reading it costs something too.
    this->tests += rows * std::max<qint64>(1, each);
    if (this->tests > bounds::kRowTests) {
        throw PgError(
            413, QStringLiteral("54000"),
            QStringLiteral("the request is past its bound of %1 rows read times predicates").arg(bounds::kRowTests),
            QJsonValue::Null, QStringLiteral("Filter by fewer predicates, or narrow the rows read"));
    }
}

// Adds up the items of all the request's parameters, so a long list cannot be split over several
// parameters to pass. It reports a parse error, where the other bounds answer 413.
void RequestCost::list(qint64 n) {
    items += n;
    if (items > bounds::kRequestItems) {
        throw badQuery(QStringLiteral("\"the request's lists hold more than %1 items\"").arg(bounds::kRequestItems));
    }
}

void RequestCost::build(const QJsonObject &object) {
    // The object count is tested first, so that once it is past no further sizes are worked out.
    if (++objects > bounds::kAnswerObjects) throw pastAnswerBound("objects", bounds::kAnswerObjects);
    bytes += answerBytes(object);
    if (bytes > bounds::kAnswerBytes) throw pastAnswerBound("bytes", bounds::kAnswerBytes);
}

// Builds the answer for one row from the select items, in their order, under their aliases. It
// calls embedded() for related rows and itself for the columns of those, as deep as parseSelect()
// allowed.
QJsonObject Rest::project(const QString &table, const QJsonObject &row, const QList<SelectItem> &items,
                          const Caller &caller) const {
    if (items.size() == 1 && items.first().star) {
        return row;  // "*": the row as it is
    }
    QJsonObject out;
    // An embedded object counts against the answer's bound before anything under it is built.
    const auto embed = [&](const QString &child, const QJsonObject &r, const QList<SelectItem> &children) {
        // The inner call returns first, so nested objects are charged ahead of the one that holds
        // them.
        QJsonObject built = project(child, r, children, caller);
        _budget.build(built);
        return built;
    };
    for (const SelectItem &item : items) {
        // A star beside other items copies all columns, and an item after it with the same alias
        // replaces the copied value.
        if (item.star) {
            for (auto it = row.begin(); it != row.end(); ++it) {
                out.insert(it.key(), it.value());
            }
        } else if (item.embed) {
            bool toOne = false;
            const QList<QJsonObject> related = embedded(table, row, item, caller, &toOne);
            // The count covers the related rows that are left after the read policy and the embed
            // filters. Three replies answer as [{"count":3}], a list with one object.
            if (!toOne && item.children.size() == 1 && !item.children.first().embed &&
                item.children.first().column == QLatin1String("count")) {
                // An aggregate embed: "replies:messages!parent_id(count)".
                out.insert(item.alias, QJsonArray{QJsonObject{{QStringLiteral("count"), related.size()}}});
            } else if (toOne) {
                // A referenced row that is absent, unreadable or filtered out answers as null; the
                // parent row itself stays.
                out.insert(item.alias, related.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                         : QJsonValue(embed(item.column, related.first(), item.children)));
            } else {
                QJsonArray list;
                for (const QJsonObject &r : related) {
                    list.append(embed(item.column, r, item.children));
                }
                out.insert(item.alias, list);
            }
        } else {
            // An unknown column is answered as null under its alias, not left out and not refused.
            out.insert(item.alias,
                       row.value(item.column).isUndefined() ? QJsonValue(QJsonValue::Null) : row.value(item.column));
        }
    }
    return out;
}

// Decides whether the caller may write this row and throws if not. With stored set, the row is the
// one already held, so its column types are not checked again; without it, the row is the new
// version. The row may be altered, as times are resolved and missing owner columns filled in for
// an insert.
void Rest::checkWrite(const Caller &caller, const QString &table, QJsonObject &row, WriteOp op, bool stored) const {
    const bool inserting = op == WriteOp::Insert;
    if (!stored) {
        checkColumnTypes(_world, table, row);
    }
    if (inserting) {
        completeWorkInsert(_world, caller.userId, table, row);
    }
    // The settings row's switches are boolean columns.
    if (table == QLatin1String("user_settings") && row.contains(QLatin1String("push_hold_while_active")) &&
        !row.value(QLatin1String("push_hold_while_active")).isBool()) {
        throw PgError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type boolean"));
    }
    // The service's key passes all rules from here on. Column types and the completion of work
    // rows above apply to it as well.
    if (caller.service()) {
        return;
    }
    const auto refuse = [&] {
        return PgError(403, QStringLiteral("42501"),
                       QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(table));
    };
    if (caller.userId.isEmpty()) {
        throw refuse();
    }
    if (inserting && !stored) checkNamedRowsSeen(_world, caller.userId, table, nullptr, row);
    // A table no rule is declared for is nobody's; what the service alone writes is not a member's.
    const TableRule *declared = findTableRule(table);
    // A new table therefore starts out closed to members, until a rule is declared for it.
    if (!declared || declared->of(op) == Writer::Service) {
        throw refuse();
    }
    const Writer writer = declared->of(op);
    if (table == QLatin1String("pages") &&
        !mayWritePages(_world, caller.userId, row.value(QLatin1String("conversation_id")).toString())) {
        throw refuse();
    }
    // Filled in before the ownership tests below, which would otherwise refuse a row that merely
    // left its owner out. An owner that was sent is not overwritten; it is tested.
    if (inserting && ownedByUser(table) && !row.contains(QLatin1String("user_id"))) {
        row.insert(QStringLiteral("user_id"), caller.userId);
    }
    if (inserting && table == QLatin1String("messages") && !row.contains(QLatin1String("sender_id"))) {
        row.insert(QStringLiteral("sender_id"), caller.userId);
    }
    if (inserting && table == QLatin1String("message_pins") && !row.contains(QLatin1String("pinned_by"))) {
        row.insert(QStringLiteral("pinned_by"), caller.userId);
    }
    // Rows that are their owner's alone.
    if (writer == Writer::Owner && row.value(declared->ownerColumn).toString() != caller.userId) {
        throw refuse();
    }
    // Some rows, such as a reaction, name a message but perhaps no organisation or conversation.
    // The message supplies both on this copy, for the organisation lookup and the read test; the
    // row to be stored does not gain them here.
    QJsonObject probe = row;
    if (const auto m = _world.row(QStringLiteral("messages"), row.value(QLatin1String("message_id")).toString())) {
        for (const char *k : {"org_id", "conversation_id"}) {
            if (!probe.contains(QLatin1String(k))) {
                probe.insert(QLatin1String(k), m->value(QLatin1String(k)));
            }
        }
    }
    const QString org = _world.orgOf(table, probe);
    if (const auto o = _world.row(QStringLiteral("orgs"), org); o && o->value(QLatin1String("read_only")).toBool()) {
        // failsStatement() looks for exactly this message. It makes an update or delete in a
        // read-only organisation fail as a whole, where another refusal would pass over the row in
        // silence.
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("org_read_only"));
    }
    const QString role = _world.orgRole(caller.userId, org);
    const bool orgAdmin = role == QLatin1String("owner") || role == QLatin1String("admin");
    if (writer == Writer::OrgAdmin && !orgAdmin) {
        throw refuse();
    }
    if (writer == Writer::ProjectAdmin) {
        // A row of no project is the organisation's setup: its admins'.
        const std::optional<QJsonObject> project = _world.projectOf(table, row);
        // A row that belongs to a project needs an admin of that project; being an admin of the
        // organisation is asked for only where there is no project.
        if (project ? !isProjectAdmin(_world, caller.userId, *project) : !orgAdmin) {
            throw PgError(400, QStringLiteral("P0001"), QStringLiteral("work_admins_only"));
        }
    }
    // A shared saved filter is seen by others; a change of it is its owner's (checkPlanningPatch
    // refuses anyone else), a delete matches only the owner's rows.
    const bool sharedFilter = !inserting && table == QLatin1String("saved_filters") &&
                              row.value(QLatin1String("shared")).toBool();
    if (ownedByUser(table) && row.value(QLatin1String("user_id")).toString() != caller.userId && !sharedFilter) {
        throw refuse();
    }
    // For an update this runs on the stored row and on the new version, so a message can neither
    // be edited by another member nor be handed to another sender.
    if (table == QLatin1String("messages") && row.value(QLatin1String("sender_id")).toString() != caller.userId) {
        throw refuse();
    }
    // Only the agent service says which app and session speak: a member's row naming them would
    // pass for the agent's own message.
    if (table == QLatin1String("messages")) {
        for (const char *column : {"app_id", "agent_session_id", "agent_session_label"}) {
            const QJsonValue v = row.value(QLatin1String(column));
            if (!v.isUndefined() && !v.isNull()) throw refuse();
        }
    }
    // A deleted message is no longer edited, as the update policy of the real table says.
    if (table == QLatin1String("messages") && !inserting && !row.value(QLatin1String("deleted_at")).isNull() &&
        !row.value(QLatin1String("deleted_at")).isUndefined()) {
        // On the stored row this makes a PATCH pass over a deleted message. On the new version it
        // refuses a member who sets deleted_at directly.
        throw refuse();
    }
    // Who sent the message decides about its mentions, and the rules below are not asked. A
    // mention whose message is not found is let through at this point.
    if (table == QLatin1String("message_mentions")) {
        const auto m = _world.row(QStringLiteral("messages"), row.value(QLatin1String("message_id")).toString());
        if (m && m->value(QLatin1String("sender_id")).toString() != caller.userId) {
            throw refuse();
        }
        return;
    }
    // A writer has to be able to read what they write. The copy with the message's organisation
    // and conversation is used, since the row itself may lack both.
    if (!_world.canRead(caller.userId, table, probe) && !(table == QLatin1String("message_mentions"))) {
        throw refuse();
    }
    checkRowOrg(caller, table, row);
    if (isScheduleTable(table)) {
        checkScheduleWrite(_world, caller.userId, table, row);
        return;
    }
    if (!ownedByUser(table) && table != QLatin1String("messages")) {
        // Guests write only work items, under the work rules (checkWorkInsert, checkWorkPatch).
        if (role == QLatin1String("guest") && table != QLatin1String("work_items")) {
            throw refuse();
        }
        // Members keep their own membership row's name and picture; the trigger rules keep
        // their role and status out of their reach.
        const bool ownMembership = table == QLatin1String("org_members") && !inserting &&
                                   row.value(QLatin1String("user_id")).toString() == caller.userId;
        // Reached for tables that are neither owned by a user nor messages. Writing to an
        // administrative table takes an owner or admin, apart from a member's update of their own
        // membership.
        if (adminTable(table) && role != QLatin1String("owner") && role != QLatin1String("admin") && !ownMembership) {
            throw refuse();
        }
    }
}

// Limits how many rows of a table may name one member. All incoming rows count as new, also those
// an upsert would merge: with a bound of 100, 98 kept and 3 sent are refused.
void Rest::checkMemberRowsKept(const Caller &caller, const QString &table, qsizetype adding) const {
    for (const QString &column : memberRowColumns(table)) {
        const std::optional<QList<QJsonObject>> holding = _world.rowsHolding(table, column, caller.userId);
        // The size of the index result is the cheap test. The exact count is made only when that
        // size is past the bound.
        if (!holding || holding->size() + adding <= bounds::kRowsPerMember) continue;
        const qsizetype kept = std::count_if(holding->begin(), holding->end(), [&](const QJsonObject &r) {
            return r.value(column).toString() == caller.userId;
        });
        if (kept + adding > bounds::kRowsPerMember) {
            throw PgError(
                400, QStringLiteral("54000"),
                QStringLiteral("%1 keeps at most %2 rows of a member").arg(table).arg(bounds::kRowsPerMember));
        }
    }
}

void Rest::checkRowOrg(const Caller &caller, const QString &table, const QJsonObject &row) const {
    // A row's organisation is one the writer is in, and that of the conversation and the message
    // it hangs off: a forged org_id would put it beside the organisation's own rows.
    const auto refuse = [&] {
        return PgError(403, QStringLiteral("42501"),
                       QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(table));
    };
    // Null is no text, so for an organisation's own row the comparisons with org_id below are all
    // skipped.
    const QJsonValue org = table == QLatin1String("orgs") ? QJsonValue() : row.value(QLatin1String("org_id"));
    if (org.isString() && !_world.orgMember(caller.userId, org.toString())) {
        throw refuse();
    }
    const QJsonValue conversationId =
        table == QLatin1String("conversations") ? QJsonValue() : row.value(QLatin1String("conversation_id"));
    // A conversation or message out of the writer's sight is left to the reference check, which
    // answers it as one that is not there.
    const auto conversation = _world.row(QStringLiteral("conversations"), conversationId.toString());
    // A conversation the writer can see but that belongs to another organisation is refused here.
    if (org.isString() && conversation && _world.canSeeConversation(caller.userId, conversationId.toString()) &&
        conversation->value(QLatin1String("org_id")) != org) {
        throw refuse();
    }
    const auto m = _world.row(QStringLiteral("messages"), row.value(QLatin1String("message_id")).toString());
    if (m && _world.canRead(caller.userId, QStringLiteral("messages"), *m)) {
        // The row must agree with the message in both organisation and conversation. A column that
        // is absent is not compared.
        if ((org.isString() && m->value(QLatin1String("org_id")) != org) ||
            (conversationId.isString() && m->value(QLatin1String("conversation_id")) != conversationId)) {
            throw refuse();
        }
    }
}

void Rest::checkNewChatRow(const Caller &caller, const QString &table, const QJsonObject &row) const {
    if (caller.service() || (table != QLatin1String("messages") && table != QLatin1String("reactions"))) {
        return;
    }
    // An archived channel is read-only: nobody posts, edits or reacts there.
    QString conversationId = row.value(QLatin1String("conversation_id")).toString();
    // A reaction is placed by its message, so the message's conversation replaces whatever the row
    // itself says.
    if (const auto m = _world.row(QStringLiteral("messages"), row.value(QLatin1String("message_id")).toString())) {
        conversationId = m->value(QLatin1String("conversation_id")).toString();
    }
    if (const auto c = _world.row(QStringLiteral("conversations"), conversationId); c && conversationArchived(*c)) {
        // updateRow() calls this outside its try block, so the refusal ends the request and the
        // row is not just left unmatched.
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("channel_archived"));
    }
    if (table == QLatin1String("reactions")) checkNewReaction(_world, caller.userId, row);
}

// Applies a patch to one row, for PATCH and for an upsert that meets a row. The stored row is
// checked first and then the merged one; after that the side effects follow. No value means that
// the caller's policy does not reach the row and nothing was changed.
std::optional<QJsonObject> Rest::updateRow(const Caller &caller, const QString &table, const QJsonObject &r,
                                           const QJsonObject &patch, bool outsideRefused) {
    // The service writes inbox rows; a member changes only the read mark of their own.
    if (table == QLatin1String("work_inbox") && !caller.service()) {
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            if (it.key() != QLatin1String("read_at")) {
                throw PgError(403, QStringLiteral("42501"),
                              QStringLiteral("permission denied for column ") + it.key() + QStringLiteral(" of work_inbox"));
            }
        }
    }
    // The row as it would be after the patch. The checks need whole rows, whereas what is written
    // further down is built from the patch.
    QJsonObject merged = r;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    try {
        if (!readable(caller, table, r)) {
            // Thrown to be caught just below, so that an unreadable row takes the same way out as
            // one that the write rules refuse.
            throw PgError(403, QStringLiteral("42501"), QStringLiteral("not readable"));
        }
        if (!caller.service() && isScheduleTable(table)) {
            checkScheduleOwner(_world, caller.userId, table, r);
        }
        // checkWrite() takes a row that it may alter, so it gets a copy and the original stays as
        // it was for the comparisons that follow.
        QJsonObject old = r;
        checkWrite(caller, table, old, WriteOp::Update, true);
    } catch (const PgError &e) {
        // A broken check constraint fails the statement; rows outside the policy are not matched.
        if (failsStatement(e)) {
            throw;
        }
        // A PATCH simply does not match a row outside the update policy (its USING part); an
        // upsert that names one is refused.
        if (outsideRefused) {
            throw PgError(
                403, QStringLiteral("42501"),
                QStringLiteral("new row violates row-level security policy (USING expression) for table \"%1\"")
                    .arg(table));
        }
        return std::nullopt;
    }
    // A row the policy reaches but whose new version it refuses (its WITH CHECK part)
    // fails the whole statement with 42501, as Postgres does: nothing is written.
    checkWrite(caller, table, merged, WriteOp::Update);
    // Then a row it names that the writer can't see is answered as one that is not there.
    if (!caller.service()) checkNamedRowsSeen(_world, caller.userId, table, &r, merged);
    checkNewChatRow(caller, table, merged);
    // Starts from the patch and gathers what the service adds, such as edited_at. It is kept apart
    // from the patch so that checkWorkPatch() judges only what the caller sent.
    QJsonObject change = patch;
    if (!caller.service()) {
        checkMemberRow(_world, _chat, table, WriteOp::Update, r, merged);
        checkMemberReferences(_world, caller.userId, table, WriteOp::Update, r, merged);
        if (table == QLatin1String("org_members")) {
            checkMembershipChange(_world, caller.userId, r, merged);
        }
        checkChannelTableWrite(_world, caller.userId, table, r, merged);
        checkWorkPatch(_world, caller.userId, table, r, patch);
        stampMemberRow(_world, table, caller.userId, WriteOp::Update, r, change);
        // An edit is stamped by the service, not by the editor.
        if (table == QLatin1String("messages") && (merged.value(QLatin1String("body")) != r.value(QLatin1String("body")) ||
                                                   merged.value(QLatin1String("code")) != r.value(QLatin1String("code")))) {
            change.insert(QStringLiteral("edited_at"), World::timestampText(_world.nowMicros()));
        }
    }
    // The table rules for work rows and then for pages get the last word on the values. From here
    // on applied is what counts, and not the patch.
    const QJsonObject applied = pageUpdate(_world, caller.userId, table, r, workUpdate(_world, table, r, change));
    const QJsonObject stored = _world.update(table, r.value(QLatin1String("id")).toString(), applied);
    // Needs the row before and after, so it comes once the update has returned the stored version.
    recordWorkEvents(_world, table, r, stored, caller.userId);
    // A new assignee hears of it in their work inbox, as the service's trigger writes it.
    if (table == QLatin1String("work_items") && applied.value(QLatin1String("assignee_id")).isString() &&
        applied.value(QLatin1String("assignee_id")) != r.value(QLatin1String("assignee_id")) &&
        applied.value(QLatin1String("assignee_id")).toString() != caller.userId) {
        writeWorkInbox(_world, r, applied.value(QLatin1String("assignee_id")).toString(), QStringLiteral("assigned"),
                       caller.userId, QJsonObject{});
    }
    // Its watchers hear of a new status.
    if (table == QLatin1String("work_items") && applied.contains(QLatin1String("status_id")) &&
        applied.value(QLatin1String("status_id")) != r.value(QLatin1String("status_id"))) {
        // Compared with the old row, so sending the same status again notifies nobody.
        notifyStatusChanged(_world, r, caller.userId);
    }
    return stored;
}

// The entry point for one request. An exception from run() leaves before commit() is reached, so
// the rows written up to then are not committed.
StandInReply Rest::handle(const StandInRequest &request, const Caller &caller) {
    World::Transaction transaction(_world);
    // The previous pointer is put back on every way out, exceptions included. Otherwise a later
    // like comparison on this thread would charge a request that is over.
    RequestCost *const outer = tTesting;
    tTesting = &_budget;
    const auto restore = qScopeGuard([outer] { tTesting = outer; });
    StandInReply reply = run(request, caller);
    transaction.commit();
    return reply;
}

StandInReply Rest::run(const StandInRequest &request, const Caller &caller) {
    // The counters belong to one request; carried over, they would refuse later requests for work
    // done earlier.
    _budget = {};
    const QString table = request.path.mid(QStringLiteral("/rest/v1/").size());
    if (!_world.hasTable(table)) {
        throw PgError(404, QStringLiteral("PGRST205"),
                      QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(table));
    }
    QList<SelectItem> select = parseSelect(QStringLiteral("*"));
    bool selectGiven = false;
    // Filters of all parameters become children of one And, which is the shape rowsOfEquality()
    // needs to use an index.
    Condition where;
    where.kind = Condition::Kind::And;
    QString order;
    QString onConflict;
    qint64 limit = -1;
    qint64 offset = 0;
    QList<QPair<QString, Condition>> embedFilters;
    for (const QByteArray &pair : request.rawQuery.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        // Split at the first "=" and decoded afterwards, so an encoded separator stays part of the
        // value: "name=eq.a%26b" gives the text eq.a&b.
        const int eq = pair.indexOf('=');
        const QString key = QUrl::fromPercentEncoding(eq < 0 ? pair : pair.left(eq));
        const QString value = QUrl::fromPercentEncoding(eq < 0 ? QByteArray() : pair.mid(eq + 1));
        // Every parameter's items count, whatever list holds them, before any is parsed.
        _budget.list(listItems(value));
        if (key == QLatin1String("select")) {
            select = parseSelect(value);
            selectGiven = true;
        } else if (key == QLatin1String("order")) {
            // A repeated order parameter adds further keys after the earlier ones.
            order = order.isEmpty() ? value : order + QLatin1Char(',') + value;
        } else if (key == QLatin1String("limit")) {
            limit = rangeParameter(key, value);
        } else if (key == QLatin1String("offset")) {
            offset = rangeParameter(key, value);
        } else if (key == QLatin1String("on_conflict")) {
            onConflict = value;
        } else if (key == QLatin1String("columns")) {
            continue;
        } else if (key == QLatin1String("or") || key == QLatin1String("and")) {
            where.children.append(parseLogic(key, value));
        } else if (key == QLatin1String("not.or") || key == QLatin1String("not.and")) {
            // The key minus its "not." is the kind of tree, so "not.or" is parsed as an Or and
            // then negated.
            Condition c = parseLogic(key.mid(4), value);
            c.negate = true;
            where.children.append(c);
        } else if (key.contains(QLatin1Char('.'))) {
            // A filter on an embedded resource: "<alias>.<column>".
            embedFilters.append(
                {key.section(QLatin1Char('.'), 0, 0), parseCondition(value, key.section(QLatin1Char('.'), 1))});
        } else {
            where.children.append(parseCondition(value, key));
        }
    }
    if ((table == QLatin1String("org_member_profiles") || table == QLatin1String("project_directory")) &&
        request.method != "GET") {
        throw PgError(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method"));
    }
    const QString prefer = QString::fromUtf8(request.header("prefer"));
    const bool representation = prefer.contains(QLatin1String("return=representation"));
    const bool single = request.header("accept").contains("vnd.pgrst.object");

    // A write reaches no more rows than its bound, refused before the first is written.
    const auto written = [](qsizetype rows) {
        // Used three times: on the raw body, on the parsed rows and on the rows a filter found.
        // Exactly the bound is still allowed.
        if (rows > bounds::kRowsWritten) {
            throw PgError(413, QStringLiteral("54000"),
                          QStringLiteral("the request is past its bound of %1 rows written").arg(bounds::kRowsWritten),
                          QJsonValue::Null, QStringLiteral("Write the rows in several requests"));
        }
    };
    // For a PATCH or DELETE the number of rows found is tested before any of them is changed.
    const auto visible = [&] {
        QList<QJsonObject> out = readRows(caller, table, where);
        if (request.method != "GET" && request.method != "HEAD") written(out.size());
        return out;
    };

    QList<QJsonObject> result;
    int status = 200;
    if (request.method == "GET" || request.method == "HEAD") {
        result = visible();
        // An "!inner" embed filtered by its own columns keeps only the rows whose embed matches.
        for (const auto &[alias, condition] : embedFilters) {
            const auto inner = std::find_if(select.begin(), select.end(), [&](const SelectItem &i) {
                return i.embed && i.alias == alias && i.hint.contains(QLatin1String("!inner"));
            });
            // A filter on an embed without "!inner" keeps all parent rows. It is applied in
            // embedded(), to the related rows alone.
            if (inner == select.end()) {
                continue;
            }
            QList<QJsonObject> kept;
            _budget.test(result.size(), predicates(condition));
            for (const QJsonObject &r : result) {
                const QJsonValue embedded = project(table, r, {*inner}, caller).value(alias);
                // A to-one embed projects to an object and a to-many embed to an array. toArray()
                // on an object is empty, so the loop adds nothing in the first case; in the
                // second, one matching element keeps the row.
                bool any = embedded.isObject() && matches(condition, embedded.toObject());
                for (const QJsonValue &e : embedded.toArray()) {
                    any = any || matches(condition, e.toObject());
                }
                if (any) {
                    kept.append(r);
                }
            }
            result = kept;
        }
        // Taken before offset and limit, so that an exact count tells how many rows there are and
        // not how many were sent.
        const int total = int(result.size());
        // A key costs a sort more than a predicate costs a read: each row's value is read and compared
        // about log n times (23 keys over 20,000 rows took 99 ms at four times a predicate's count).
        constexpr qint64 kOrderKeyCost = 4;
        // One comma fewer than keys: two keys over 100 rows are charged 100 * 4 * 2 = 800 tests.
        // Without an order nothing is multiplied, and each row costs one.
        _budget.test(result.size(), kOrderKeyCost * (order.count(QLatin1Char(',')) + (order.isEmpty() ? 0 : 1)));
        orderRows(result, order);
        if (_maxRows > 0) {
            // The server's maximum applies also when no limit was sent, and a larger limit is
            // lowered to it.
            limit = limit < 0 ? _maxRows : std::min<qint64>(limit, _maxRows);
        }
        // An offset past the end gives an empty page. With 10 rows, offset 8 and limit 5, two rows
        // remain and the header below says 8-9.
        result = result.mid(std::min<qint64>(offset, result.size()),
                            limit < 0 ? -1 : std::min<qint64>(limit, result.size()));
        StandInReply reply;
        QJsonArray list;
        // Set just around the projection, so the projection for "!inner" above runs without these
        // filters. An exception in between skips the clearing below; the next read sets the member
        // anew before it projects.
        _embedFilters = embedFilters;
        for (const QJsonObject &r : result) {
            list.append(project(table, r, select, caller));
        }
        _embedFilters.clear();
        if (single) {
            // A request for a single object fails with 406 on no row as on several, before a reply
            // is built.
            if (list.size() != 1) {
                throw PgError(406, QStringLiteral("PGRST116"),
                              QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                              QStringLiteral("The result contains %1 rows").arg(list.size()));
            }
            reply = StandInReply::json(200, list.first());
        } else {
            reply = StandInReply::json(200, list);
        }
        const QString range = result.isEmpty() ? QStringLiteral("*")
                                               : QStringLiteral("%1-%2").arg(offset).arg(offset + result.size() - 1);
        const QString count =
            prefer.contains(QLatin1String("count=exact")) ? QString::number(total) : QStringLiteral("*");
        reply.headers.append({"Content-Range", (range + QLatin1Char('/') + count).toUtf8()});
        return reply;
    }
    if (request.method == "POST") {
        // Rows are counted in the body's bytes before it is parsed: 100,000 rows took longer to
        // read than a refusal should.
        written(arrayItems(request.body));
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        QList<QJsonObject> incoming;
        if (doc.isArray()) {
            // An element that is no object becomes an empty row and is then judged by the same
            // checks as the others.
            for (const QJsonValue &v : doc.array()) {
                incoming.append(v.toObject());
            }
        } else if (doc.isObject()) {
            incoming.append(doc.object());
        } else {
            throw PgError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        }
        // Counted again now that the rows are known, since the first count was taken from raw text
        // and is 0 for a single object.
        written(incoming.size());
        if (!caller.service()) checkReactionsInRequest(table, incoming.size());
        if (!caller.service()) checkMemberRowsKept(caller, table, incoming.size());
        const bool merge = prefer.contains(QLatin1String("resolution=merge-duplicates"));
        const bool ignore = prefer.contains(QLatin1String("resolution=ignore-duplicates"));
        QStringList conflictColumns{QStringLiteral("id")};
        if (!onConflict.isEmpty()) {
            conflictColumns.clear();
            for (const QString &c : onConflict.split(QLatin1Char(','))) conflictColumns.append(c.trimmed());
        }
        // As the database takes it: only a unique key names the conflict, so that whether an
        // insert meets a row tells no more than the key's own refusal would.
        const QList<QStringList> keys = _world.uniqueKeys(table);
        // Both lists are sorted so that the order of the columns does not matter:
        // "user_id,message_id" names the same key as "message_id,user_id". The key is taken by
        // value because sorting changes it.
        const bool uniqueKey = std::any_of(keys.cbegin(), keys.cend(), [&](QStringList key) {
                                               QStringList named = conflictColumns;
                                               key.sort();
                                               named.sort();
                                               return key == named;
                                           });
        if ((merge || ignore || !onConflict.isEmpty()) && !uniqueKey) {
            throw PgError(400, QStringLiteral("42P10"),
                          QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT columns"));
        }
        for (QJsonObject row : incoming) {
            // Kept because checkWrite() fills in columns. checkServiceColumns() further down has
            // to judge what the client sent, not what was added for it.
            const QJsonObject asSent = row;
            checkWrite(caller, table, row, WriteOp::Insert);
            checkNewChatRow(caller, table, row);
            // Skipped when the id is already stored: such a row becomes an update, and updateRow()
            // applies the update's work rules instead.
            if (!caller.service() && !_world.row(table, row.value(QLatin1String("id")).toString())) {
                checkWorkInsert(_world, caller.userId, table, row);
            }
            if (table == QLatin1String("pages") && !_world.row(table, row.value(QLatin1String("id")).toString())) {
                completePageInsert(_world, caller.userId, row);
            }
            std::optional<QJsonObject> existing;
            if (merge || ignore) {
                QJsonObject key;
                for (const QString &c : conflictColumns) {
                    key.insert(c, row.value(c));
                }
                existing = _world.findRow(table, key);
            }
            if (existing) {
                // With ignore-duplicates the stored row stays as it is and does not appear in the
                // answer.
                if (ignore) {
                    continue;
                }
                // An upsert that meets a row is an update of it, under the update's rules.
                if (auto updated = updateRow(caller, table, *existing, row, true)) result.append(*updated);
            } else {
                if (!caller.service()) {
                    checkServiceColumns(table, WriteOp::Insert, std::nullopt, asSent);
                    checkMemberRow(_world, _chat, table, WriteOp::Insert, std::nullopt, row);
                    checkMemberReferences(_world, caller.userId, table, WriteOp::Insert, std::nullopt, row);
                    if (table == QLatin1String("org_members")) {
                        checkMembershipGrant(_world, caller.userId, row);
                    }
                    checkChannelTableWrite(_world, caller.userId, table, {}, row);
                    stampMemberRow(_world, table, caller.userId, WriteOp::Insert, std::nullopt, row);
                }
                // The stored version goes into the answer, with the id and whatever else the world
                // added, and the history is recorded from it.
                result.append(_world.insert(table, row));
                recordWorkEvents(_world, table, {}, result.last(), caller.userId);
            }
        }
        status = 201;
    } else if (request.method == "PATCH") {
        // A body that is not a JSON object reads as an empty patch.
        QJsonObject patch = QJsonDocument::fromJson(request.body).object();
        // Marking inbox rows: a member changes only the read mark of their own.
        if (table == QLatin1String("work_inbox") && !caller.service()) {
            // Marking rows by id: another user's row among them is refused, not skipped.
            const bool byId = std::any_of(where.children.begin(), where.children.end(), [](const Condition &c) {
                return c.kind == Condition::Kind::Leaf && !c.negate && c.column == QLatin1String("id");
            });
            // The usual read leaves out unreadable rows without a word, so the whole table is
            // searched for a match that belongs to someone else before anything is marked.
            if (byId) {
                _budget.test(_world.rows(table).size(), predicates(where));
                for (const QJsonObject &r : _world.rows(table)) {
                    if (matches(where, r) && !readable(caller, table, r)) {
                        throw PgError(403, QStringLiteral("42501"),
                                      QStringLiteral("new row violates row-level security policy for table \"work_inbox\""));
                    }
                }
            }
        }
        // The matching rows are collected before the first is changed, so a patch that alters a
        // filtered column neither skips rows nor meets one twice.
        for (const QJsonObject &r : visible()) {
            if (auto updated = updateRow(caller, table, r, patch, false)) result.append(*updated);
        }
    } else if (request.method == "DELETE") {
        if (where.children.isEmpty()) {
            throw PgError(400, QStringLiteral("21000"), QStringLiteral("DELETE requires a WHERE clause"));
        }
        for (const QJsonObject &r : visible()) {
            QJsonObject copy = r;
            try {
                checkWrite(caller, table, copy, WriteOp::Delete, true);
            } catch (const PgError &e) {
                // A read-only organisation or a missing project role ends the whole delete. Any
                // other refusal, a 23514 among them, passes over this row and the rest go on.
                if (failsStatement(e) && e.code != QLatin1String("23514")) {
                    throw;
                }
                continue;
            }
            if (!caller.service()) {
                // Messages have no delete policy: they are deleted as tombstones by the procedure.
                if (table == QLatin1String("messages")) {
                    // A member's DELETE on messages therefore removes nothing and still succeeds.
                    continue;
                }
                // Pages: their creator, or an owner or admin, as delete_page allows.
                if (table == QLatin1String("pages") && !mayDeletePage(_world, caller.userId, r)) {
                    continue;
                }
                if (table == QLatin1String("saved_filters") && r.value(QLatin1String("owner_id")).toString() != caller.userId) {
                    continue;
                }
                if (table == QLatin1String("org_members")) {
                    checkMembershipRemoval(_world, caller.userId, r);
                }
                checkChannelTableWrite(_world, caller.userId, table, r, {});
                checkProjectWrite(_world, caller.userId, table, r, std::nullopt);
            }
            // Removal comes after all checks of this row. The history and the clean-up that follow
            // work from the copy r, as the world no longer holds the row.
            _world.remove(table, r.value(QLatin1String("id")).toString());
            recordWorkEvents(_world, table, r, {}, caller.userId);
            afterProjectDelete(_world, table, r);
            result.append(r);
        }
    } else {
        throw PgError(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method"));
    }
    // Without return=representation the caller gets a status and no body: 201 after a POST, also
    // when all its rows were merged or ignored, and 204 after a PATCH or DELETE.
    if (!representation) {
        return StandInReply::text(status == 201 ? 201 : 204, {}, "application/json");
    }
    QJsonArray list;
    for (const QJsonObject &r : result) {
        QJsonObject out = project(table, r, selectGiven ? select : parseSelect(QStringLiteral("*")), caller);
        // The history's ids are integers at the service.
        if (table == QLatin1String("work_item_events") && out.value(QLatin1String("id")).isString())
            out.insert(QStringLiteral("id"), out.value(QLatin1String("id")).toString().toLongLong());
        list.append(out);
    }
    if (single) {
        // By now the rows have been written. The exception leaves handle() before its commit, so a
        // write that reached no row or several is refused as a whole.
        if (list.size() != 1) {
            throw PgError(406, QStringLiteral("PGRST116"),
                          QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                          QStringLiteral("The result contains %1 rows").arg(list.size()));
        }
        return StandInReply::json(status, list.first());
    }
    return StandInReply::json(status, list);
}

}  // namespace vantery::test
