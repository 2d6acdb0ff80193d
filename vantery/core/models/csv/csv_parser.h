#pragma once

// Reads the bytes of a CSV file into a header and its records: UTF-8 with or without a
// byte-order mark, "," or ";" (chosen by the header line), quoted cells with doubled quotes and
// line breaks, CR, LF or CRLF line ends, blank lines anywhere. Files that are too large, not
// UTF-8, empty, too wide, too long or hold a quote that never ends are refused with a code.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <exception>
#include <optional>

namespace vantery::csv {

enum class CsvDelimiter { comma, semicolon };
QChar delimiterCharacter(CsvDelimiter d);

// The order is the wizard's message table index.
enum class CsvErrorCode { tooLarge, tooManyRows, tooManyColumns, notUtf8, empty, unterminatedQuote };
const char *csvErrorName(CsvErrorCode code);

inline constexpr qsizetype csvMaxBytes = 5242880;
inline constexpr int csvMaxCells = 1000;
inline constexpr int csvMaxRecords = 5000;

class CsvException : public std::exception {
public:
    explicit CsvException(CsvErrorCode code, std::optional<int> row = std::nullopt, std::optional<int> line = std::nullopt);
    CsvErrorCode code;
    std::optional<int> row;
    std::optional<int> line;
    QString text() const;
    const char *what() const noexcept override { return _what.constData(); }

private:
    QByteArray _what;
};

struct CsvRecord {
    int row = 0;
    QStringList cells;  // as read: untrimmed, any length
    QString text() const;
    friend bool operator==(const CsvRecord &, const CsvRecord &) = default;
};

struct CsvTable {
    QStringList header;  // trimmed
    QList<CsvRecord> records;
    QList<int> raggedRows;

    // One entry per record: its cell at `index` as read, empty when missing.
    QStringList column(int index) const;
    // The trimmed non-empty cells of a column, without repeats, in order of first appearance.
    QStringList distinctValues(int index) const;
};

// White space as the import trims it: the Unicode White_Space characters and U+FEFF.
bool isCsvSpace(QChar c);
QString csvTrimmed(const QString &text);

class CsvParser {
public:
    static CsvTable parseBytes(const QByteArray &bytes);
    static CsvTable parseString(const QString &text);
    static CsvDelimiter detectDelimiter(const QString &text);
};

}  // namespace vantery::csv
