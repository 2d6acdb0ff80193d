/*
 * Pins how cell text is read, mostly as tables of input and expected result in which std::nullopt
 * means the text is refused. Each table runs in one loop that prints the failing text, so a new
 * case needs just one more line.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_transfer/domain/import_values.h"

using namespace vantery::work_transfer;
using F = ImportDateFormat;

TEST(ImportValues, DatesReadInTheirFormat) {
    // The same text stands under two formats where the order matters: "05/03/24" is March
    // day-first and May month-first. The years 69 and 70 mark the two sides of the century switch.
    const QList<std::tuple<const char *, F, std::optional<QString>>> cases{
        {"2024-3-5", F::iso, "2024-03-05"},
        {"2024/03/05T10:00:00Z", F::iso, "2024-03-05"},
        {"24-03-05", F::iso, std::nullopt},
        {"05/03/24", F::dayMonthYear, "2024-03-05"},
        {"05/03/24", F::monthDayYear, "2024-05-03"},
        {"13/05/2024", F::monthDayYear, std::nullopt},
        {"12/Mar/24 3:45 PM", F::jira, "2024-03-12"},
        {"12-march-2024", F::jira, "2024-03-12"},
        {"12/Mrz/24", F::jira, std::nullopt},
        {"31/04/2024", F::dayMonthYear, std::nullopt},
        {"29/02/2023", F::dayMonthYear, std::nullopt},
        {"29/02/2024", F::dayMonthYear, "2024-02-29"},
        {"01/01/69", F::dayMonthYear, "2069-01-01"},
        {"01/01/70", F::dayMonthYear, "1970-01-01"},
        {"01/01/024", F::dayMonthYear, std::nullopt},
        {"  ", F::iso, std::nullopt},
        {"٢٠٢٤-03-05", F::iso, std::nullopt},  // only ASCII digits
    };
    // fromUtf8 is needed for the case with non-Latin digits.
    for (const auto &[text, format, result] : cases)
        EXPECT_EQ(parseImportDate(QString::fromUtf8(text), format), result) << text << " " << importDateFormatName(format).toStdString();
    // The empty string must not rule out a format; the date itself fits both numeric orders.
    EXPECT_EQ(matchingDateFormats({"01/02/2024", ""}), (QList<F>{F::dayMonthYear, F::monthDayYear}));
    EXPECT_EQ(matchingDateFormats({}), allImportDateFormats);
}

TEST(ImportValues, NumbersReadWithADecimalCommaOrPoint) {
    // Equality compares all three members of ImportNumber, so the expected integer has to fill the
    // double as well, and the expected real has to leave whole at 0.
    auto integer = [](qint64 v) { return std::optional<ImportNumber>(ImportNumber{true, v, double(v)}); };
    auto real = [](double v) { return std::optional<ImportNumber>(ImportNumber{false, 0, v}); };
    const QList<std::pair<const char *, std::optional<ImportNumber>>> cases{
        {"1,5", real(1.5)},   {"1 000", integer(1000)}, {"7.", integer(7)},    {",5", real(0.5)},
        {"+3", integer(3)},   {"-2", integer(-2)},       {"3.0", real(3.0)},    {"1,000", real(1.0)},
        {"", std::nullopt},   {"abc", std::nullopt},     {"1.2.3", std::nullopt}, {"1,000.5", std::nullopt},
        {"$5", std::nullopt},
        // Past 64 bits an integer text reads as a double instead of wrapping.
        {"99999999999999999999", real(1e20)},
    };
    for (const auto &[text, result] : cases) EXPECT_EQ(parseImportNumber(QString::fromUtf8(text)), result) << text;
    // 400 nines exceed even a double, so the result is none rather than infinity.
    EXPECT_EQ(parseImportNumber(QString(400, QLatin1Char('9'))), std::nullopt);
}

TEST(ImportValues, ListsPrioritiesAndComparisonForm) {
    EXPECT_EQ(splitImportList(QStringLiteral("a, b;c,, ")), (QStringList{"a", "b", "c"}));
    // Repeats are kept; splitting does not remove duplicates.
    EXPECT_EQ(splitImportList(QStringLiteral("a,a")), (QStringList{"a", "a"}));
    EXPECT_EQ(suggestPriority(QStringLiteral("  Highest ")), vantery::work::WorkPriority::urgent);
    EXPECT_EQ(suggestPriority(QStringLiteral("P4")), vantery::work::WorkPriority::low);
    EXPECT_EQ(suggestPriority(QStringLiteral("blocker!")), std::nullopt);
    // The trailing no-break space counts as white space and is trimmed, and the inner run shrinks
    // to one blank.
    EXPECT_EQ(normalizeImportValue(QStringLiteral(" In   Progress\u00A0")), QStringLiteral("in progress"));
}
