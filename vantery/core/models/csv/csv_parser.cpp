/*
 * Turns raw bytes into a CsvTable in two stages. The byte stage checks the size, drops a leading
 * mark and decodes UTF-8; the text stage picks the delimiter and pulls records from a reader until
 * none are left. The reader knows only cells and line numbers, while header, blank lines, row
 * numbers and limits on records are settled by the loop that calls it. A refusal leaves as a
 * CsvException, so a table that is returned has a header with some text in it.
 */
#include "vantery/core/models/csv/csv_parser.h"

#include <QtCore/QSet>
#include <QtCore/QStringDecoder>

namespace vantery::csv {

QChar delimiterCharacter(CsvDelimiter d) { return d == CsvDelimiter::semicolon ? QLatin1Char(';') : QLatin1Char(','); }

const char *csvErrorName(CsvErrorCode code) {
    switch (code) {
    case CsvErrorCode::tooLarge: return "tooLarge";
    case CsvErrorCode::tooManyRows: return "tooManyRows";
    case CsvErrorCode::tooManyColumns: return "tooManyColumns";
    case CsvErrorCode::notUtf8: return "notUtf8";
    case CsvErrorCode::empty: return "empty";
    case CsvErrorCode::unterminatedQuote: return "unterminatedQuote";
    }
    return "unknown";
}

// The three public fields are declared before _what, so they are set by the time text() reads them
// here. Moving _what in front of them would build the message from unset fields.
CsvException::CsvException(CsvErrorCode code_, std::optional<int> row_, std::optional<int> line_)
    : code(code_), row(row_), line(line_), _what(text().toUtf8()) {}

QString CsvException::text() const {
    QString out = QStringLiteral("CsvException(") + QLatin1String(csvErrorName(code));
    if (row) out += QStringLiteral(", row ") + QString::number(*row);
    if (line) out += QStringLiteral(", line ") + QString::number(*line);
    return out + QLatin1Char(')');
}

QString CsvRecord::text() const {
    return QStringLiteral("CsvRecord(row ") + QString::number(row) + QStringLiteral(": ") + cells.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

// Wider than Qt's own idea of a space: U+FEFF is a format character, so QString::trimmed would
// leave it in place.
bool isCsvSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString csvTrimmed(const QString &text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isCsvSpace(text[start])) ++start;
    while (end > start && isCsvSpace(text[end - 1])) --end;
    // Text of white space alone ends with start == end and gives an empty string.
    return (start == 0 && end == text.size()) ? text : text.mid(start, end - start);
}

QStringList CsvTable::column(int index) const {
    QStringList out;
    out.reserve(records.size());
    // The bound is checked for each record, since ragged records differ in length. A negative
    // index gives one empty string per record.
    for (const CsvRecord &r : records) out.append(index >= 0 && index < r.cells.size() ? r.cells[index] : QString());
    return out;
}

QStringList CsvTable::distinctValues(int index) const {
    QStringList out;
    QSet<QString> seen;
    for (const QString &cell : column(index)) {
        const QString v = csvTrimmed(cell);
        // Values are compared after trimming but with their case, so " x" repeats "x" while "X" is
        // a new value.
        if (v.isEmpty() || seen.contains(v)) continue;
        seen.insert(v);
        out.append(v);
    }
    return out;
}

CsvTable CsvParser::parseBytes(const QByteArray &bytes) {
    // The mark counts towards the size, and a file of exactly csvMaxBytes passes.
    if (bytes.size() > csvMaxBytes) throw CsvException(CsvErrorCode::tooLarge);
    QByteArrayView view(bytes);
    if (view.size() >= 3 && view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    // A second mark stays a U+FEFF character, which the text reader drops once.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The decoding runs as the result becomes a QString, so the error flag can be asked for only
    // after this line.
    const QString text = decoder.decode(view);
    if (decoder.hasError()) throw CsvException(CsvErrorCode::notUtf8);
    return parseString(text);
}

// Counts both delimiters outside quotes up to the first line end: "a,b;c;d" has one comma and two
// semicolons and reads as semicolons. A tie, also zero to zero, reads as commas. A doubled quote
// flips the flag twice and so changes nothing.
CsvDelimiter CsvParser::detectDelimiter(const QString &text) {
    bool quoted = false;
    int commas = 0, semicolons = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) break;
            if (c == QLatin1Char(',')) ++commas;
            else if (c == QLatin1Char(';')) ++semicolons;
        }
    }
    return semicolons > commas ? CsvDelimiter::semicolon : CsvDelimiter::comma;
}

namespace {

// Reads records one at a time; a record is cut off after its 1,001st cell.
class RecordReader {
public:
    RecordReader(const QString &text, QChar delimiter) : _text(text), _d(delimiter) {}
    // Fills one record and the line it starts on, and returns false once the text is used up,
    // leaving both arguments as they were.
    bool next(QStringList &cells, int &startLine) {
        const qsizetype n = _text.size();
        if (_pos >= n) return false;
        cells.clear();
        startLine = _line;
        const QChar *s = _text.constData();
        while (true) {
            QString cell;
            // A quote opens a quoted cell only as its first character; later in a cell it is plain
            // text.
            if (_pos < n && s[_pos] == QLatin1Char('"')) {
                const int quoteLine = _line;
                ++_pos;
                while (true) {
                    // The line reported is where the quote opened, which may be far above the end
                    // of the text.
                    if (_pos >= n) throw CsvException(CsvErrorCode::unterminatedQuote, std::nullopt, quoteLine);
                    const QChar c = s[_pos];
                    if (c == QLatin1Char('"')) {
                        if (_pos + 1 < n && s[_pos + 1] == QLatin1Char('"')) {
                            cell += QLatin1Char('"');
                            _pos += 2;
                            continue;
                        }
                        ++_pos;
                        break;
                    }
                    cell += c;
                    // CRLF inside quotes counts as one line, on its LF; a lone CR counts by
                    // itself.
                    if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && !(_pos + 1 < n && s[_pos + 1] == QLatin1Char('\n'))))
                        ++_line;
                    ++_pos;
                }
            }
            // Reads a whole unquoted cell, or what follows a closing quote, so "ab" in quotes and
            // then cd gives abcd.
            const qsizetype from = _pos;
            while (_pos < n && s[_pos] != _d && s[_pos] != QLatin1Char('\r') && s[_pos] != QLatin1Char('\n')) ++_pos;
            if (_pos > from) cell += QStringView(s + from, _pos - from);
            cells.append(cell);
            // Jumping to the end stops a huge row from filling memory. The caller must check the
            // cell count and refuse the record, because the rest of the text is lost.
            if (cells.size() > csvMaxCells) {
                _pos = n;
                return true;
            }
            if (_pos < n && s[_pos] == _d) {
                ++_pos;
                // A delimiter as the last character still opens a cell: "1,2," gives "1", "2" and
                // an empty one.
                if (_pos >= n) {
                    cells.append(QString());
                    return true;
                }
                continue;
            }
            if (_pos < n) {
                if (s[_pos] == QLatin1Char('\r') && _pos + 1 < n && s[_pos + 1] == QLatin1Char('\n')) _pos += 2;
                else ++_pos;
                ++_line;
            }
            return true;
        }
    }

private:
    // Held by reference, so the text must outlive the reader.
    const QString &_text;
    QChar _d;
    qsizetype _pos = 0;
    int _line = 1;
};

// True as well for a line such as " , , ", which has delimiters but no content.
bool blank(const QStringList &cells) {
    for (const QString &c : cells)
        for (const QChar ch : c)
            if (!isCsvSpace(ch)) return false;
    return true;
}

}  // namespace

CsvTable CsvParser::parseString(const QString &input) {
    const QString text = input.startsWith(QChar(0xFEFF)) ? input.mid(1) : input;
    RecordReader reader(text, delimiterCharacter(detectDelimiter(text)));
    CsvTable table;
    bool haveHeader = false;
    int counter = 0;
    QStringList cells;
    int line = 0;
    while (reader.next(cells, line)) {
        ++counter;
        // Checked before the blank test, so a row of delimiters alone is refused too. Until the
        // header is found the counter includes blank lines, hence the fixed row 1.
        if (cells.size() > csvMaxCells) throw CsvException(CsvErrorCode::tooManyColumns, haveHeader ? counter : 1, line);
        if (!haveHeader) {
            if (blank(cells)) continue;
            for (const QString &c : cells) table.header.append(csvTrimmed(c));
            haveHeader = true;
            // The header becomes row 1 whatever came before it. Blank records after it still
            // advance the counter: a header, a record, a blank line and a record number the two
            // records 2 and 4.
            counter = 1;
            continue;
        }
        if (blank(cells)) continue;
        if (table.records.size() >= csvMaxRecords) throw CsvException(CsvErrorCode::tooManyRows, counter, line);
        // A ragged record is kept with the cells it has; just its row number is noted.
        if (cells.size() != table.header.size()) table.raggedRows.append(counter);
        table.records.append(CsvRecord{counter, cells});
    }
    if (!haveHeader) throw CsvException(CsvErrorCode::empty);
    return table;
}

}  // namespace vantery::csv
