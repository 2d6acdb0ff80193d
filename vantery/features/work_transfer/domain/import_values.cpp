/*
 * Turns the text of single cells into dates, numbers, lists and priorities, and gives file text
 * the form in which it is compared. The parsers trim with the csv helpers first and return none
 * for text they cannot read, leaving it to the caller to report that. Date parsing is strict about
 * the chosen format, and matchingDateFormats relies on this by trying each format on a whole
 * column. The functions keep no state beyond constant tables and compiled patterns.
 */
#include "vantery/features/work_transfer/domain/import_values.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <charconv>
#include <cmath>

#include "vantery/core/models/csv/csv_parser.h"

namespace vantery::work_transfer {

using csv::csvTrimmed;
using csv::isCsvSpace;

QString importDateFormatName(ImportDateFormat f) {
    switch (f) {
    case ImportDateFormat::iso: return QStringLiteral("iso");
    case ImportDateFormat::dayMonthYear: return QStringLiteral("dayMonthYear");
    case ImportDateFormat::monthDayYear: return QStringLiteral("monthDayYear");
    case ImportDateFormat::jira: return QStringLiteral("jira");
    }
    return {};
}

// parseImportDate does not use these patterns and accepts more than they show, such as one-digit
// days, other separators and, for jira, four-digit years.
QString importDatePattern(ImportDateFormat f) {
    switch (f) {
    case ImportDateFormat::iso: return QStringLiteral("yyyy-MM-dd");
    case ImportDateFormat::dayMonthYear: return QStringLiteral("dd/MM/yyyy");
    case ImportDateFormat::monthDayYear: return QStringLiteral("MM/dd/yyyy");
    case ImportDateFormat::jira: return QStringLiteral("dd/MMM/yy");
    }
    return {};
}

QString normalizeImportValue(const QString &text) {
    const QString trimmed = csvTrimmed(text).toLower();
    QString out;
    out.reserve(trimmed.size());
    // Remembers a run of white space until the next visible character, so a run becomes one blank:
    // "In \t Progress" gives "in progress".
    bool space = false;
    for (const QChar c : trimmed) {
        if (isCsvSpace(c)) {
            space = true;
            continue;
        }
        if (space) out += QLatin1Char(' ');
        space = false;
        out += c;
    }
    return out;
}

namespace {

int year(const QString &digits) {
    const int y = digits.toInt();
    // The number of digits decides, not the value: "69" gives 2069 and "70" gives 1970, while
    // "0069" stays year 69. The patterns let through just two or four digits.
    if (digits.size() == 2) return y < 70 ? 2000 + y : 1900 + y;
    return y;
}

std::optional<QString> dateText(int y, int m, int d) {
    // QDate knows month lengths and leap years, so 31 April and 29 February 2023 give none instead
    // of rolling over into the next month.
    if (m < 1 || m > 12 || d < 1 || d > 31 || !QDate::isValid(y, m, d)) return std::nullopt;
    return QDate(y, m, d).toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

// Reads the calendar date as written. A time after it is ignored and no zone is applied, so
// "2024-03-05T23:00:00Z" stays on 5 March.
std::optional<QString> parseImportDate(const QString &text, ImportDateFormat format) {
    const QString t = csvTrimmed(text);
    if (t.isEmpty()) return std::nullopt;
    // The tail has to start with T or a blank, so "2024-03-05x" fails. The dot option lets the
    // tail span line breaks, which a quoted CSV cell can contain.
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})[-/.]([0-9]{1,2})[-/.]([0-9]{1,2})(?:[T ].*)?$"),
                                        QRegularExpression::DotMatchesEverythingOption);
    // The year is two or four digits followed by the end or a tail, so a three-digit year such as
    // "024" does not match.
    static const QRegularExpression numeric(
        QStringLiteral("^([0-9]{1,2})[-/.]([0-9]{1,2})[-/.]([0-9]{2}|[0-9]{4})(?:[ ,T].*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    // Captures the first three letters of the month and skips the rest, so "Mar", "march" and
    // "Mar." all give "mar".
    static const QRegularExpression jira(
        QStringLiteral("^([0-9]{1,2})[-/ ]([A-Za-z]{3})[A-Za-z]*\\.?[-/ ]([0-9]{2}|[0-9]{4})(?:[ ,T].*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    switch (format) {
    case ImportDateFormat::iso: {
        const auto m = iso.match(t);
        if (!m.hasMatch()) return std::nullopt;
        return dateText(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    }
    case ImportDateFormat::dayMonthYear:
    case ImportDateFormat::monthDayYear: {
        const auto m = numeric.match(t);
        if (!m.hasMatch()) return std::nullopt;
        const int a = m.captured(1).toInt(), b = m.captured(2).toInt();
        // The pattern is the same for both orders; just the roles of the first two numbers swap.
        // "05/03/24" is 5 March day-first and 3 May month-first.
        return format == ImportDateFormat::dayMonthYear ? dateText(year(m.captured(3)), b, a)
                                                        : dateText(year(m.captured(3)), a, b);
    }
    case ImportDateFormat::jira: {
        const auto m = jira.match(t);
        if (!m.hasMatch()) return std::nullopt;
        static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
        // indexOf gives -1 for an unknown name, which becomes 0 here and is refused below; "Mrz"
        // ends that way.
        const int month = int(months.indexOf(m.captured(2).toLower())) + 1;
        if (month == 0) return std::nullopt;
        return dateText(year(m.captured(3)), month, m.captured(1).toInt());
    }
    }
    return std::nullopt;
}

// Returns the formats that read every non-blank value, in the order of allImportDateFormats. With
// nothing to test, each format passes and all four come back.
QList<ImportDateFormat> matchingDateFormats(const QStringList &values) {
    // Blank cells are dropped first, since parseImportDate gives none for them and a single one
    // would rule out all formats.
    QStringList kept;
    for (const QString &v : values)
        if (!csvTrimmed(v).isEmpty()) kept.append(v);
    QList<ImportDateFormat> out;
    for (ImportDateFormat f : allImportDateFormats) {
        bool all = true;
        for (const QString &v : kept) {
            if (!parseImportDate(v, f)) {
                all = false;
                break;
            }
        }
        if (all) out.append(f);
    }
    return out;
}

std::optional<ImportNumber> parseImportNumber(const QString &text) {
    QString t = csvTrimmed(text);
    // Blanks may group digits, so "1 000" is 1000.
    t.remove(QLatin1Char(' '));
    if (t.isEmpty()) return std::nullopt;
    // Allows one separator at most, and a comma is a decimal sign: "1,000" reads as 1.0 and
    // "1,000.5" as none.
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)$"));
    if (!number.match(t).hasMatch()) return std::nullopt;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    // "7." has no decimals, so without its point it takes the integer path below.
    if (t.endsWith(QLatin1Char('.'))) t.chop(1);
    const QByteArray latin = t.toLatin1();
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    const char *begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const char *end = latin.constData() + latin.size();
    if (!t.contains(QLatin1Char('.'))) {
        qint64 whole = 0;
        const auto r = std::from_chars(begin, end, whole);
        // Overflow sets r.ec, so twenty nines fall through to the double below and give about
        // 1e20.
        if (r.ec == std::errc() && r.ptr == end) return ImportNumber{true, whole, double(whole)};
        // Past 64 bits the text reads as a double rather than wrapping.
    }
    double value = 0;
    const auto r = std::from_chars(begin, end, value);
    // A text too large for a double is none, not a wrapped or infinite value.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) return std::nullopt;
    return ImportNumber{false, 0, value};
}

// Splits at commas and semicolons alike, drops blank items and keeps order and repeats: "a, b;c,,
// " gives a, b, c.
QStringList splitImportList(const QString &text) {
    QStringList out;
    for (const QString &piece : text.split(QLatin1Char(',')))
        for (const QString &part : piece.split(QLatin1Char(';'))) {
            const QString item = csvTrimmed(part);
            if (!item.isEmpty()) out.append(item);
        }
    return out;
}

std::optional<work::WorkPriority> suggestPriority(const QString &text) {
    using work::WorkPriority;
    // Keys have to be in the form normalizeImportValue produces, lower case with single blanks, or
    // the lookup below cannot find them. The whole cell must match, so "blocker!" gives none. The
    // words "none" and "no priority" return WorkPriority::none, which differs from finding no
    // word.
    static const QHash<QString, WorkPriority> words{
        {"none", WorkPriority::none},     {"no priority", WorkPriority::none}, {"urgent", WorkPriority::urgent},
        {"highest", WorkPriority::urgent}, {"critical", WorkPriority::urgent}, {"blocker", WorkPriority::urgent},
        {"p0", WorkPriority::urgent},     {"high", WorkPriority::high},        {"major", WorkPriority::high},
        {"p1", WorkPriority::high},       {"medium", WorkPriority::medium},    {"normal", WorkPriority::medium},
        {"moderate", WorkPriority::medium}, {"p2", WorkPriority::medium},      {"low", WorkPriority::low},
        {"minor", WorkPriority::low},     {"lowest", WorkPriority::low},       {"trivial", WorkPriority::low},
        {"p3", WorkPriority::low},        {"p4", WorkPriority::low}};
    const auto it = words.find(normalizeImportValue(text));
    if (it == words.end()) return std::nullopt;
    return *it;
}

}  // namespace vantery::work_transfer
