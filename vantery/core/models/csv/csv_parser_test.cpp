/*
 * Checks the parser from the outside, through its bytes entry point for the most part. Tables of
 * cases pin down the refusals with their row and line, and the accepted forms with their cells and
 * row numbers. A last test feeds random mixtures of the characters that steer the parser and
 * compares the time for a small and a large file. The helper that reads bytes turns an exception
 * into a plain value, so that one loop can check success and refusal alike.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <QtCore/QElapsedTimer>
#include <random>

#include "vantery/core/models/csv/csv_parser.h"

using namespace vantery::csv;

namespace {

// Holds either an error with its place or a table; with an error the table stays empty.
struct Outcome {
    std::optional<CsvErrorCode> error;
    std::optional<int> row, line;
    CsvTable table;
};

// Catches only CsvException, so an exception of another type fails the test that let it through.
Outcome read(const QByteArray &bytes) {
    Outcome o;
    try {
        o.table = CsvParser::parseBytes(bytes);
    } catch (const CsvException &e) {
        o.error = e.code;
        o.row = e.row;
        o.line = e.line;
    }
    return o;
}

QByteArray repeat(const QByteArray &piece, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// Row and line are compared even when no error is expected, and then both must be absent.
TEST(CsvParser, RefusalsCarryTheirCodeAndPlace) {
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<CsvErrorCode> error;
        std::optional<int> row, line;
    };
    // The header line "h\n" takes two bytes, so the file is exactly csvMaxBytes long and one more
    // byte tips it over.
    QByteArray exact = "h\n" + repeat("x", csvMaxBytes - 2);
    // A thousand cells with a comma after each, then one more, make 1,001; the next line makes
    // exactly 1,000.
    QByteArray wide = repeat("a,", 1000) + "a\n";
    QByteArray widest = repeat("a,", 999) + "a\n";
    // In the wide data record, "h" is row 1, the blank line row 2, "x" row 3 and the wide one row
    // 4. No quoted line breaks occur, so row and line agree. The same holds for the 5,001st
    // record: the header in front of it makes it row 5,002.
    const QList<Case> cases{
        {"exactly 5 MiB is read", exact, std::nullopt, {}, {}},
        {"one byte more is refused", exact + "x", CsvErrorCode::tooLarge, {}, {}},
        {"latin-1 accent", QByteArray("name\ncaf\xE9\n"), CsvErrorCode::notUtf8, {}, {}},
        {"blank lines only", QByteArray("\n  \n , , \n\r\n"), CsvErrorCode::empty, {}, {}},
        {"spaces and semicolons", QByteArray(" ; ;\n;"), CsvErrorCode::empty, {}, {}},
        {"quote on line 3", QByteArray("h\nok\n\"abc"), CsvErrorCode::unterminatedQuote, {}, 3},
        {"header of 1,001 cells", wide, CsvErrorCode::tooManyColumns, 1, 1},
        {"header of 1,000 cells", widest, std::nullopt, {}, {}},
        {"data record of 1,001 cells", "h\n\nx\n" + wide, CsvErrorCode::tooManyColumns, 4, 4},
        {"5,001st record", "h\n" + repeat("x\n", 5001), CsvErrorCode::tooManyRows, 5002, 5002},
        {"5,000 records and blanks", "h\n" + repeat("x\n\n", 5000), std::nullopt, {}, {}},
    };
    for (const Case &c : cases) {
        const Outcome o = read(c.bytes);
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(o.row, c.row) << c.name;
        EXPECT_EQ(o.line, c.line) << c.name;
    }
}

// Rows lists the number of each record and ragged the numbers of those whose cell count differs
// from the header's.
TEST(CsvParser, ReadsDelimitersQuotesAndRows) {
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList header;
        QList<QStringList> records;
        QList<int> rows;
        QList<int> ragged;
    };
    // With three marks, the byte stage drops one and the text stage another. The third stays in
    // front of the quote, so the quote no longer starts the cell and the comma splits it; trimming
    // the header then removes the mark but not the quotes.
    const QList<Case> cases{
        {"semicolons", "a;b;c\n1;2;3", {"a", "b", "c"}, {{"1", "2", "3"}}, {2}, {}},
        {"one comma, two semicolons", "a,b;c;d\n1", {"a,b", "c", "d"}, {{"1"}}, {2}, {2}},
        {"a tie reads commas", "a,b;c\n1,2", {"a", "b;c"}, {{"1", "2"}}, {2}, {}},
        {"quoted semicolon does not count", "\"a;b;c\",d\n1,2", {"a;b;c", "d"}, {{"1", "2"}}, {2}, {}},
        {"three marks, then a quote", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF\"a,b\",c\n1,2",
         {"\"a", "b\"", "c"}, {{"1", "2"}}, {2}, {2}},
        {"two marks both go", "\xEF\xBB\xBF\xEF\xBB\xBFh\nv", {"h"}, {{"v"}}, {2}, {}},
        {"quoted delimiter, doubled quote, text after the quote", "h,i,j\n\"a,b\",\"x\"\"y\",\"ab\"cd",
         {"h", "i", "j"}, {{"a,b", "x\"y", "abcd"}}, {2}, {}},
        {"quote inside an unquoted cell", "h\nab\"c", {"h"}, {{"ab\"c"}}, {2}, {}},
        {"line break inside quotes is one row", "h\n\"a\nb\"\nc", {"h"}, {{"a\nb"}, {"c"}}, {2, 3}, {}},
        {"CR, LF and CRLF mixed, final line end", "h\ra\nb\r\nc\r\n", {"h"}, {{"a"}, {"b"}, {"c"}}, {2, 3, 4}, {}},
        {"trailing delimiter gives an empty cell", "h,i,j\n1,2,", {"h", "i", "j"}, {{"1", "2", ""}}, {2}, {}},
        {"blank lines counted after the header, not before", "\n\n h ,i\n1,2\n\n3,4",
         {"h", "i"}, {{"1", "2"}, {"3", "4"}}, {2, 4}, {}},
        {"data cells keep their spaces", "h\n\xC2\xA0 x ", {"h"}, {{"\u00A0 x "}}, {2}, {}},
    };
    for (const Case &c : cases) {
        const Outcome o = read(c.bytes);
        // The message is evaluated only on failure, so the empty optional is not read when the
        // case passes.
        ASSERT_FALSE(o.error) << c.name << " " << csvErrorName(*o.error);
        EXPECT_EQ(o.table.header, c.header) << c.name;
        QList<QStringList> cells;
        QList<int> rows;
        for (const CsvRecord &r : o.table.records) {
            cells.append(r.cells);
            rows.append(r.row);
        }
        EXPECT_EQ(cells, c.records) << c.name;
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(o.table.raggedRows, c.ragged) << c.name;
    }
}

// The record "y" has no second cell, and the indexes -1 and 5 lie outside all records. The first
// column holds " x ", "y", " x" and "x ", which trim down to two values.
TEST(CsvParser, ColumnsReadMissingCellsAsEmpty) {
    const CsvTable t = CsvParser::parseString(QStringLiteral("a,b\n x ,1\ny\n x,2\nx ,3"));
    EXPECT_EQ(t.column(1), (QStringList{"1", "", "2", "3"}));
    EXPECT_EQ(t.column(-1), (QStringList{"", "", "", ""}));
    EXPECT_EQ(t.distinctValues(0), (QStringList{"x", "y"}));
    EXPECT_EQ(t.distinctValues(5), QStringList());
}

// Random inputs over the characters that matter: every input ends in one outcome, the limits
// hold and the time stays linear in the size.
TEST(CsvParser, RandomInputsEndInOneOutcomeWithinTheLimits) {
    // Complete sequences stand beside a byte that is not valid in UTF-8 and a lead byte without
    // its follower, so both decoding errors and parsed tables come up.
    const QList<QByteArray> pieces{"\"", ",", ";", "\r", "\n", "\r\n", "\xEF\xBB\xBF", "\xC2\xA0", "\xF0\x9D\x84\x9E",
                                   "\xFF", "\xC3", "a", "bc", " ", "\"\""};
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 random(86);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        const int length = std::uniform_int_distribution<int>(0, 60)(random);
        for (int i = 0; i < length; ++i)
            bytes += pieces[std::uniform_int_distribution<int>(0, int(pieces.size()) - 1)(random)];
        const Outcome o = read(bytes);
        if (o.error) continue;
        EXPECT_LE(o.table.records.size(), csvMaxRecords);
        EXPECT_LE(o.table.header.size(), csvMaxCells);
        // The header is row 1, so the first record must be 2 or higher, and the numbers must rise
        // strictly from there.
        int last = 1;
        for (const CsvRecord &r : o.table.records) {
            // Printed as hex because the input may hold control characters or broken UTF-8.
            EXPECT_GT(r.row, last) << bytes.toHex().constData();
            last = r.row;
        }
    }
    // Linear: a file 8 times larger takes at most about 8 times as long (with room for noise).
    // The fastest of several parses: a busy machine stretches some of them, never all.
    auto timeOf = [](int records) {
        QByteArray bytes = "a,b,c\n";
        // Each record passes through the quoted path, with a delimiter and doubled quotes inside,
        // and through the unquoted one.
        for (int i = 0; i < records; ++i) bytes += "\"x, \"\"y\"\"\",\xF0\x9D\x84\x9E z,1\r\n";
        qint64 fastest = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 9; ++i) {
            QElapsedTimer t;
            t.start();
            (void)CsvParser::parseBytes(bytes);
            fastest = std::min(fastest, t.nsecsElapsed());
        }
        return fastest;
    };
    // At least 1, so that a clock too coarse to see the small file does not turn the limit below
    // into zero.
    const qint64 small = std::max<qint64>(timeOf(600), 1);
    const qint64 large = timeOf(4800);
    // Linear growth gives about 8 and quadratic growth about 64, so 40 tells them apart with a
    // margin for noise.
    EXPECT_LT(large, small * 40);
}
