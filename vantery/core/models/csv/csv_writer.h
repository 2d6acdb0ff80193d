#pragma once

// Writes CSV for every export: a UTF-8 byte-order mark, "," between cells, "\r\n" after every
// row. A cell a spreadsheet would run as a formula gets an apostrophe in front.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <variant>

namespace vantery::csv {

// A point in time, written in UTC with milliseconds (and microseconds when there are some).
struct CsvTime {
    qint64 micros = 0;  // since the epoch
};

using CsvValue = std::variant<std::monostate, QString, qint64, double, bool, CsvTime>;
using CsvRow = QList<CsvValue>;

class CsvWriter {
public:
    static QString cell(const CsvValue &value);
    static QString write(const QList<CsvRow> &rows);
    static QByteArray encode(const QList<CsvRow> &rows);
};

// A whole number without a fraction, another in its shortest decimal form.
QString csvNumberText(double value);

}  // namespace vantery::csv
