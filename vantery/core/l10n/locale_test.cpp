/*
 * Checks that tags in mixed spelling are parsed into canonical codes and written back in both text
 * forms.
 */
#include "vantery/core/l10n/locale.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

// Each row gives the tag, its three expected codes and the joined text. "my-BU" shows that
// language and region are replaced independently: "my" stays while BU becomes MM.
TEST(Locale, ParsesTagsIntoCanonicalCodes) {
    struct Case {
        const char *tag;
        const char *language, *script, *country, *text;
    } cases[] = {
        {"sr-Latn-RS", "sr", "Latn", "RS", "sr_Latn_RS"},
        {"sr_latn", "sr", "Latn", "", "sr_Latn"},
        {"en-us", "en", "", "US", "en_US"},
        {"es-419", "es", "", "419", "es_419"},
        {"iw-IL", "he", "", "IL", "he_IL"},
        {"my-BU", "my", "", "MM", "my_MM"},
        {"de", "de", "", "", "de"},
        {"en-US-u-ca-gregory", "en", "", "US", "en_US"},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) {
        const Locale l = Locale::fromTag(QString::fromLatin1(c.tag));
        EXPECT_EQ(l.languageCode(), QLatin1String(c.language)) << c.tag;
        EXPECT_EQ(l.scriptCode(), QLatin1String(c.script)) << c.tag;
        EXPECT_EQ(l.countryCode(), QLatin1String(c.country)) << c.tag;
        EXPECT_EQ(l.toString(), QLatin1String(c.text)) << c.tag;
    }
    EXPECT_EQ(Locale::fromTag(QStringLiteral("sr_Latn_RS")).toLanguageTag(), QStringLiteral("sr-Latn-RS"));
    // The constructor folds case by itself, so codes that never passed through fromTag still
    // compare equal.
    EXPECT_EQ(Locale(QStringLiteral("EN"), QStringLiteral("gb")), Locale::fromTag(QStringLiteral("en-GB")));
}

}  // namespace
}  // namespace vantery
