#pragma once

// Row maps of the work area and the one way its records read them. A row map comes from the
// backend (times as ISO text), from the local database (times as integer microseconds, list
// and map columns decoded or still JSON text) or from code; the readers accept all of them.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vantery::work {

using Json = nlohmann::ordered_json;
// A map from column name to value; always an object.
using WorkRow = Json;
// An instant as microseconds since the Unix epoch, UTC.
using WorkTime = qint64;

// A value of the wrong shape where a record needs a given one ("title: expected text, got null").
class WorkFormatException : public std::runtime_error {
public:
    explicit WorkFormatException(QString message_)
        : std::runtime_error("work format error"), message(std::move(message_)) {}
    QString message;
};

// A value of a type a reader never accepts (a number where a list of texts is read).
class WorkTypeException : public std::runtime_error {
public:
    explicit WorkTypeException(QString message_)
        : std::runtime_error("work type error"), message(std::move(message_)) {}
    QString message;
};

// A timestamp outside what a date-time can hold.
class WorkRangeException : public std::out_of_range {
public:
    explicit WorkRangeException(QString message_) : std::out_of_range("work range error"), message(std::move(message_)) {}
    QString message;
};

// The text form of a value in reader messages: text as it stands, absent as "null".
QString jsonTextForm(const Json &value);
QString toQString(const Json &value);  // a string value's text; empty for anything else
Json fromQString(const QString &text);
Json fromOptional(const std::optional<QString> &text);
Json fromStrings(const QStringList &list);

// The column names of one result set, converted once for all its rows.
class WorkColumns {
public:
    explicit WorkColumns(const QStringList &names);
    int size() const { return static_cast<int>(names_.size()); }
    // The column's position, or -1; `hint` is where the search starts (readers mostly ask in
    // column order, so a search usually ends at its first comparison). Keys are string literals:
    // a key found once is known by its address for the rest of the result, so later rows skip
    // the text comparison.
    int indexOf(const char *key, int hint) const;

private:
    std::vector<std::string> names_;
    mutable std::vector<const char *> resolved_;
};

// One stored value as a database row holds it (the same alternatives as the local store's
// values, so a result row is read in place).
using WorkCell = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;

// What the readers below read: a row map, or one result row beside its columns (no map is
// built, which matters when thousands of rows are read at once). Rows of stored cells are read
// without any JSON for plain columns; only JSON text columns are decoded.
class WorkRowRef {
public:
    WorkRowRef(const WorkRow &row) : row_(&row) {}  // NOLINT: every row map is a row
    WorkRowRef(const WorkColumns &columns, const std::vector<Json> &values) : columns_(&columns), values_(&values) {}
    WorkRowRef(const WorkColumns &columns, const std::vector<WorkCell> &cells) : columns_(&columns), cells_(&cells) {}
    const Json &value(const char *key) const;
    // Whether the row names the column at all (null or not).
    bool has(const char *key) const;
    bool hasCells() const { return cells_ != nullptr; }
    // The stored cell of a column (only for rows of cells); none when the row lacks it.
    const WorkCell *cell(const char *key) const;

private:
    int indexOf(const char *key, int n) const;
    const WorkRow *row_ = nullptr;
    const WorkColumns *columns_ = nullptr;
    const std::vector<Json> *values_ = nullptr;
    const std::vector<WorkCell> *cells_ = nullptr;
    mutable int next_ = 0;
    // Cells asked for as JSON, each kept in place for as long as the reference lives (an empty
    // vector allocates nothing, and most references never convert a cell).
    mutable std::vector<std::unique_ptr<Json>> converted_;
};

// The value under `key`, null when the row lacks it or is not an object.
const Json &rowValue(const WorkRowRef &row, const char *key);

// Text whose first non-blank character is "{" or "[" decoded as JSON (a malformed text throws
// WorkFormatException); every other value unchanged.
Json rowJson(const WorkRowRef &row, const char *key);
Json decodeJsonText(const Json &value);
QString rowString(const WorkRowRef &row, const char *key);
std::optional<QString> rowStringOrNull(const WorkRowRef &row, const char *key);
std::optional<qint64> rowIntOrNull(const WorkRowRef &row, const char *key);
qint64 rowInt(const WorkRowRef &row, const char *key, qint64 fallback = 0);
std::optional<double> rowDoubleOrNull(const WorkRowRef &row, const char *key);
bool rowBool(const WorkRowRef &row, const char *key, bool fallback = false);
std::optional<QStringList> rowStringsOrNull(const WorkRowRef &row, const char *key);
// What rowStringsOrNull reads from a stored text cell of column `key`.
std::optional<QStringList> stringsOfText(const QString &text, const char *key);
// What rowJsonMap reads from a stored text cell.
Json jsonMapOfCellText(const QString &text);
// Whether rowTimeOrNull takes a stored integer cell as it stands.
bool isStoredTimeInRange(qint64 micros);
QStringList rowStrings(const WorkRowRef &row, const char *key);
// Never absent: anything but an object gives an empty map.
Json rowJsonMap(const WorkRowRef &row, const char *key);
std::optional<WorkTime> rowTimeOrNull(const WorkRowRef &row, const char *key);
// A stored cell of text or null, read as it stands (a missing column reads as null); null for
// anything else and for rows of maps, which go the JSON way with the same results and errors.
const WorkCell *textOrNullCell(const WorkRowRef &row, const char *key);
// The estimate_values column: numbers and numeric texts, everything else dropped.
QList<double> rowDoubles(const WorkRowRef &row, const char *key = "estimate_values");

std::optional<WorkTime> parseWorkTime(const Json &value);
WorkTime parseWorkTime(const QDateTime &value);
// "2023-11-14T22:13:20.000000Z".
QString formatWorkTime(WorkTime micros);
Json writeWorkTime(const std::optional<WorkTime> &value);

// Lists element-wise in order, objects by key regardless of order, numbers by value.
bool deepEquals(const Json &a, const Json &b);
size_t deepHash(const Json &value);

// A whole decimal as an integer (3.0 is 3), other numbers as they are.
Json writeNumber(double value);

}  // namespace vantery::work
