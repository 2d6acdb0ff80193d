/*
 * Runs the message evaluator through a small set of fixture texts in several languages. Most tests
 * call a fixture method and compare the finished sentence, so branch choice, number format and
 * joining of pieces are checked together. The last test goes to the locale rules directly, for
 * what the sentences can't show.
 */
#include "vantery/core/l10n/message_runtime.h"

#include <gtest/gtest.h>

#include "vantery/core/l10n/fixture_texts.h"

namespace vantery {
namespace {

using test::FixtureTexts;

const QChar kNnbsp(0x202F);  // French groups digits with a narrow no-break space

struct PluralCase {
    const char *locale;
    qint64 count;
    QString expected;
};

// Each expected text shows two results at once: the word form tells which branch ran, and the
// digits tell how the number was grouped. Serbian 1234 needs both, the `few` form because it ends
// in 34, and "1.234" with a dot.
TEST(MessageRuntime, PluralBranchFollowsExactValuesThenTheLocalesCategory) {
    const PluralCase cases[] = {
        // English: one only for exactly 1; 0 without =0 reads other.
        {"en", 0, QStringLiteral("0 items")},
        {"en", 1, QStringLiteral("1 item")},
        {"en", 21, QStringLiteral("21 items")},
        {"en", 1234, QStringLiteral("1,234 items")},
        // French: 0 reads `one` when there is no =0; multiples of a million are "many" -> other.
        {"fr", 0, QStringLiteral("0 élément")},
        {"fr", 1, QStringLiteral("1 élément")},
        {"fr", 2, QStringLiteral("2 éléments")},
        {"fr", 1000000, QStringLiteral("1") + kNnbsp + QStringLiteral("000") + kNnbsp + QStringLiteral("000 éléments")},
        // Serbian: one for ...1 but not ...11, few for ...2-4 but not ...12-14.
        {"sr", 1, QStringLiteral("1 ставка")},
        {"sr", 21, QStringLiteral("21 ставка")},
        {"sr", 22, QStringLiteral("22 ставке")},
        {"sr", 12, QStringLiteral("12 ставки")},
        {"sr", 11, QStringLiteral("11 ставки")},
        {"sr", 104, QStringLiteral("104 ставке")},
        {"sr", 5, QStringLiteral("5 ставки")},
        {"sr", 1234, QStringLiteral("1.234 ставке")},
        // The Latin table uses Serbian rules too (its texts fall back to sr here).
        {"sr_Latn", 22, QStringLiteral("22 ставке")},
        // Spanish: 0 reads other; 1,000,000 is "many" and takes other.
        {"es", 0, QStringLiteral("0 elementos")},
        {"es", 1, QStringLiteral("1 elemento")},
        {"es", 1000000, QStringLiteral("1.000.000 elementos")},
    };
    // The locale and the count are printed on failure, since all rows share one assertion.
    for (const auto &c : cases) {
        const FixtureTexts t(QString::fromLatin1(c.locale));
        EXPECT_EQ(t.fixtureItems(c.count), c.expected) << c.locale << " " << c.count;
    }
}

// In French the category of 0 is `one`, and in Serbian it is `other`, so neither text could appear
// if the category were asked first. The count of 3 shows that other values still follow the
// category.
TEST(MessageRuntime, ExactZeroBranchWinsOverTheCategory) {
    EXPECT_EQ(FixtureTexts(QStringLiteral("en")).fixtureVotes(0), QStringLiteral("No votes yet"));
    EXPECT_EQ(FixtureTexts(QStringLiteral("fr")).fixtureVotes(0), QStringLiteral("Aucun vote"));
    EXPECT_EQ(FixtureTexts(QStringLiteral("sr")).fixtureVotes(0), QStringLiteral("Нема гласова"));
    EXPECT_EQ(FixtureTexts(QStringLiteral("sr")).fixtureVotes(3), QStringLiteral("3 гласа"));
}

TEST(MessageRuntime, RealCountsCountAsIntegersWhenWhole) {
    const FixtureTexts en(QStringLiteral("en"));
    // The value 1.0 is whole, so it takes the exact branch for 1 and prints without a decimal
    // part.
    EXPECT_EQ(en.fixturePoints(1.0), QStringLiteral("1 pt"));
    // A fraction skips the exact branches and is classified as it stands, which gives `other` in
    // English.
    EXPECT_EQ(en.fixturePoints(1.5), QStringLiteral("1.5 pts"));
    EXPECT_EQ(en.fixturePoints(0.0), QStringLiteral("0 pts"));
    // A whole real number also follows the locale's integer rules: 2.0 is `few` in Serbian.
    EXPECT_EQ(FixtureTexts(QStringLiteral("sr")).fixturePoints(2.0), QStringLiteral("2 поена"));
}

TEST(MessageRuntime, SelectTriesExactKeyThenTheNameAfterTheLastDotThenOther) {
    const FixtureTexts en(QStringLiteral("en"));
    EXPECT_EQ(en.fixtureRole(QStringLiteral("owner")), QStringLiteral("Owner"));
    EXPECT_EQ(en.fixtureRole(QStringLiteral("OrgRole.admin")), QStringLiteral("Admin"));
    // The tail starts after the last dot. Cutting at the first would give "b.admin" and end in the
    // fallback.
    EXPECT_EQ(en.fixtureRole(QStringLiteral("a.b.admin")), QStringLiteral("Admin"));
    // An exact key is preferred to a key that only matches the tail.
    EXPECT_EQ(en.fixtureRole(QStringLiteral("OrgRole.guest")), QStringLiteral("Exact guest"));
    // No exact key exists for this name, so the same tail "guest" now decides.
    EXPECT_EQ(en.fixtureRole(QStringLiteral("Other.guest")), QStringLiteral("Guest"));
    EXPECT_EQ(en.fixtureRole(QStringLiteral("superuser")), QStringLiteral("Member"));
    // A trailing dot leaves an empty tail, and the part before the dot is never tried alone.
    EXPECT_EQ(en.fixtureRole(QStringLiteral("admin.")), QStringLiteral("Member"));
    EXPECT_EQ(en.fixtureRole(QString()), QStringLiteral("Member"));
    EXPECT_EQ(en.fixtureKind(QVariant(QStringLiteral("Kind.admin"))), QStringLiteral("Admin"));
    // The number becomes the text "42", which has no matching key and no dot, so the fallback
    // branch runs.
    EXPECT_EQ(en.fixtureKind(QVariant(42)), QStringLiteral("Other"));
}

TEST(MessageRuntime, PiecesPlaceholdersAndConstants) {
    const FixtureTexts en(QStringLiteral("en"));
    EXPECT_EQ(en.fixtureHello(), QStringLiteral("Hello"));
    EXPECT_EQ(en.fixtureQuote(), QStringLiteral("Say \"hi\" \\ now"));
    // The same count picks the word and fills the number, here `one` for 1 and a grouped 2,500
    // below.
    EXPECT_EQ(en.fixtureOthers(1, QStringLiteral("Ann")), QStringLiteral("Ann and 1 other"));
    EXPECT_EQ(en.fixtureOthers(2500, QStringLiteral("Ann")), QStringLiteral("Ann and 2,500 others"));
    // {1} is plain digits, never grouped.
    EXPECT_EQ(en.fixtureCode(123456), QStringLiteral("Code 123456"));
    EXPECT_EQ(en.fixtureAbout(), QStringLiteral("About Vantery · " VANTERY_SUPPORT_EMAIL_TEXT " ") + QChar(0xE000));
    // Numbers inside a QVariant are still grouped by the locale, while the strings in the next
    // check pass through unchanged.
    EXPECT_EQ(en.fixtureValue(QVariant(1234), QVariant(2.5)), QStringLiteral("1,234 / 2.5"));
    EXPECT_EQ(en.fixtureValue(QVariant(QStringLiteral("n/a")), QVariant(QStringLiteral("x"))),
              QStringLiteral("n/a / x"));
    EXPECT_EQ(FixtureTexts(QStringLiteral("sr")).fixtureOthers(22, QStringLiteral("Ана")),
              QStringLiteral("Ана и 22 друга"));
}

TEST(MessageRuntime, UnknownLocaleNameHasNoTable) {
    // An unsupported name is refused on construction, so no text method can be reached without a
    // table.
    EXPECT_THROW(FixtureTexts(QStringLiteral("de")), std::invalid_argument);
}

TEST(MessageRuntime, PseudoRegionsUseTheirLanguagesRules) {
    EXPECT_EQ(l10n::icuLocaleIdFor(QStringLiteral("en_XA")), QByteArray("en"));
    EXPECT_EQ(l10n::icuLocaleIdFor(QStringLiteral("ar_XB")), QByteArray("ar@numbers=latn"));
    EXPECT_EQ(l10n::icuLocaleIdFor(QStringLiteral("sr_Latn")), QByteArray("sr_Latn"));
    const auto &arabic = l10n::LocaleRules::forLocaleName(QStringLiteral("ar_XB"));
    // The cast picks the whole-number overload. A plain int converts equally well to qint64 and to
    // double, and the call would be ambiguous.
    EXPECT_EQ(arabic.category(qint64(2)), l10n::PluralCategory::Two);
    EXPECT_EQ(arabic.category(qint64(11)), l10n::PluralCategory::Many);
    // Equal addresses prove that the second request returned the cached object and did not build
    // another.
    EXPECT_EQ(&arabic, &l10n::LocaleRules::forLocaleName(QStringLiteral("ar_XB")));
}

}  // namespace
}  // namespace vantery
