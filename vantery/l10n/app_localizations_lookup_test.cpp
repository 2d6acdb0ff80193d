/*
 * Checks which table a locale gets, the error for a language without one, the language-only rule
 * of isSupported, and a few evaluated English messages.
 */
#include "vantery/l10n/app_localizations_lookup.h"

#include <gtest/gtest.h>

#include "vantery/core/l10n/locale.h"

namespace vantery {
namespace {

// Regions without a table of their own fall away: en-AU gives en. For Serbian just the Latin
// script changes the result, so sr-Cyrl-RS and plain sr share a table.
TEST(LookupAppLocalizations, PicksTheTableByScriptRegionThenLanguage) {
    const struct {
        const char *tag;
        const char *table;
    } cases[] = {
        {"en-AU", "en"},           {"en", "en"},         {"en-XA", "en_XA"}, {"sr-Latn", "sr_Latn"},
        {"sr-Latn-ME", "sr_Latn"}, {"sr-Cyrl-RS", "sr"}, {"sr", "sr"},       {"ar-XB", "ar_XB"},
        {"ar-EG", "ar"},           {"es-MX", "es"},      {"fr-CA", "fr"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lookupAppLocalizations(Locale::fromTag(QString::fromLatin1(c.tag))).localeName(),
                  QLatin1String(c.table))
            << c.tag;
    }
}

TEST(LookupAppLocalizations, UnsupportedLanguageRaisesAnErrorNamingTheLocale) {
    try {
        lookupAppLocalizations(Locale::fromTag(QStringLiteral("de-DE")));
        // Reached only if the lookup returns normally; without it a missing exception would let
        // the test pass.
        FAIL() << "no error";
    } catch (const UnsupportedLocaleError &e) {
        // The tag goes in as "de-DE" but the message spells it "de_DE", the form Locale::toString
        // gives. Matching the start leaves the advice after it free to change.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"de_DE\". ")))
            << e.what();
    }
}

TEST(LookupAppLocalizations, IsSupportedLooksAtTheLanguageOnly) {
    for (const char *yes : {"ar-SA", "sr-ME", "en", "es-419", "fr-CA"}) {
        EXPECT_TRUE(isSupported(Locale::fromTag(QString::fromLatin1(yes)))) << yes;
    }
    // "sh" is refused here even though lookupAppLocalizations accepts it.
    for (const char *no : {"de-DE", "pt-BR", "sh", ""}) {
        EXPECT_FALSE(isSupported(Locale::fromTag(QString::fromLatin1(no)))) << no;
    }
}

TEST(LookupAppLocalizations, EnglishTableEvaluatesItsMessages) {
    const AppLocalizations en = lookupAppLocalizations(Locale::fromTag(QStringLiteral("en")));
    EXPECT_EQ(en.commonCancel(), QStringLiteral("Cancel"));
    // The message groups its number by itself: 1500 becomes 1,500 with no formatting by the
    // caller.
    EXPECT_EQ(en.formatAgoMinutes(1500), QStringLiteral("1,500m"));
    EXPECT_EQ(en.orgsSwitcherBadge(0), QStringLiteral("0 unread"));
    // An unknown role falls back to "Member" and does not fail; the next check shows that a value
    // with the "OrgRole." prefix is recognised.
    EXPECT_EQ(en.orgsRole(QStringLiteral("superuser")), QStringLiteral("Member"));
    EXPECT_EQ(en.orgsRole(QStringLiteral("OrgRole.guest")), QStringLiteral("Guest"));
}

}  // namespace
}  // namespace vantery
