/*
 * Compares single cells with their exact text, then checks whole files byte for byte and by
 * reading them back through the parser.
 */
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include "vantery/core/models/csv/csv_parser.h"
#include "vantery/core/models/csv/csv_writer.h"

using namespace vantery::csv;

TEST(CsvWriter, GuardsFormulasAndQuotes) {
    // 09:30 at two hours ahead of UTC is 07:30, which shows that times are written in UTC.
    const QDateTime eastern(QDate(2026, 3, 1), QTime(9, 30), QTimeZone(2 * 3600));
    // A lone "-" is not a number and gets the guard, while "-5" passes untouched. The HYPERLINK
    // case needs everything at once: the apostrophe before the blank, outer quotes and doubled
    // inner ones. The last two cases differ by 5 microseconds, which adds three digits.
    const QList<std::pair<CsvValue, QString>> cases{
        {QStringLiteral("=1+1"), QStringLiteral("'=1+1")},
        {QStringLiteral("+x"), QStringLiteral("'+x")},
        {QStringLiteral("@a"), QStringLiteral("'@a")},
        {QStringLiteral("-"), QStringLiteral("'-")},
        {QStringLiteral("\tx"), QStringLiteral("'\tx")},
        {QStringLiteral(" =HYPERLINK(\"x\")"), QStringLiteral("\"' =HYPERLINK(\"\"x\"\")\"")},
        {QStringLiteral("-5"), QStringLiteral("-5")},
        {QStringLiteral("+3.25"), QStringLiteral("+3.25")},
        {QStringLiteral("12"), QStringLiteral("12")},
        {QStringLiteral("1,5"), QStringLiteral("\"1,5\"")},
        {QStringLiteral("a;b"), QStringLiteral("\"a;b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral(" lead"), QStringLiteral("\" lead\"")},
        {QStringLiteral("line\nbreak"), QStringLiteral("\"line\nbreak\"")},
        {std::monostate{}, QString()},
        {qint64(42), QStringLiteral("42")},
        {3.0, QStringLiteral("3")},
        {2.5, QStringLiteral("2.5")},
        {true, QStringLiteral("true")},
        {CsvTime{eastern.toMSecsSinceEpoch() * 1000}, QStringLiteral("2026-03-01T07:30:00.000Z")},
        {CsvTime{eastern.toMSecsSinceEpoch() * 1000 + 5}, QStringLiteral("2026-03-01T07:30:00.000005Z")},
    };
    for (const auto &[value, text] : cases) EXPECT_EQ(CsvWriter::cell(value), text) << text.toStdString();
}

TEST(CsvWriter, FilesStartWithTheMarkAndEndEveryRowWithCrLf) {
    // The empty middle row must leave a bare line end, and the guarded title needs no quotes,
    // since an apostrophe does not call for them.
    const QByteArray bytes = CsvWriter::encode({{QStringLiteral("Key"), QStringLiteral("=Title")}, {}, {QStringLiteral("a;b"), qint64(1)}});
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBFKey,'=Title\r\n\r\n\"a;b\",1\r\n"));
    // What it writes reads back with the same cells, also when a semicolon would win.
    const CsvTable back = CsvParser::parseBytes(CsvWriter::encode({{QStringLiteral("a;b;c"), QStringLiteral("d")}, {QStringLiteral("x,y"), QStringLiteral("z")}}));
    // The two semicolons are inside quotes and do not count, so the single comma wins. Unquoted,
    // they would have split the header at the wrong places.
    EXPECT_EQ(back.header, (QStringList{"a;b;c", "d"}));
    EXPECT_EQ(back.records.value(0).cells, (QStringList{"x,y", "z"}));
}
