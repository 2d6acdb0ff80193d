/*
 * Turns typed values into CSV text in three steps: a value becomes plain text by its type, the
 * text gets its formula guard, and then quotes if it needs them. Rows are joined from such cells,
 * and the byte form adds the mark in front.
 */
#include "vantery/core/models/csv/csv_writer.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <charconv>
#include <cmath>

#include "vantery/core/models/csv/csv_parser.h"

namespace vantery::csv {

QString csvNumberText(double value) {
    // Infinity and NaN become an empty cell.
    if (!std::isfinite(value)) return {};
    // Below 9.0e15 a double holds whole numbers exactly and fits qint64, so the cast loses
    // nothing; 3.0 gives "3".
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) return QString::number(static_cast<qint64>(value));
    char buffer[64];
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, done.ptr - buffer);
}

namespace {

QString timeText(qint64 micros) {
    // Rounds down, also before the epoch, so that the rest stays between 0 and 999: -1 gives -1 ms
    // and a rest of 999.
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const int rest = static_cast<int>(micros - ms * 1000);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    QString out = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Three more digits directly after the milliseconds: a rest of 5 turns .000 into .000005.
    if (rest != 0) out += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return out + QLatin1Char('Z');
}

QString textOf(const CsvValue &value) {
    // The cases follow the order of the types in CsvValue; a change there must be made here too.
    switch (value.index()) {
    case 1: return std::get<QString>(value);
    case 2: return QString::number(std::get<qint64>(value));
    case 3: return csvNumberText(std::get<double>(value));
    case 4: return std::get<bool>(value) ? QStringLiteral("true") : QStringLiteral("false");
    case 5: return timeText(std::get<CsvTime>(value).micros);
    default: return {};
    }
}

// Lets signed numbers such as "-5" or "+3,25" stay numbers, while "-1+2" does not match and gets
// the guard.
bool plainNumber(const QString &text) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+([.,][0-9]+)?$"));
    return number.match(text).hasMatch();
}

bool trigger(QChar c) {
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
           c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

}  // namespace

QString CsvWriter::cell(const CsvValue &value) {
    QString text = textOf(value);
    if (text.isEmpty()) return text;
    // Spreadsheets skip leading blanks before they look for a formula, so " =HYPERLINK(…)" is
    // one too. Tab and CR are triggers themselves.
    qsizetype first = 0;
    while (first < text.size() && isCsvSpace(text[first]) && !trigger(text[first])) ++first;
    // The apostrophe goes before the leading blanks, not after them. This must come before the
    // quoting, or it would end up outside the quotes.
    if (first < text.size() && trigger(text[first]) && !plainNumber(text)) text.prepend(QLatin1Char('\''));
    // ";" is quoted too, so that a reader that picks the semicolon keeps the columns.
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char(';')) ||
                       text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
                       text.contains(QLatin1Char('\r')) || isCsvSpace(text.front()) || isCsvSpace(text.back());
    if (!quote) return text;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A row without cells still writes its line end.
QString CsvWriter::write(const QList<CsvRow> &rows) {
    QString out;
    for (const CsvRow &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0) out += QLatin1Char(',');
            out += cell(row[i]);
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

QByteArray CsvWriter::encode(const QList<CsvRow> &rows) { return QByteArray("\xEF\xBB\xBF") + write(rows).toUtf8(); }

}  // namespace vantery::csv
