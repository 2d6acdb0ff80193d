/*
 * Checks the path from device tags to the resolved language and locale, and the app language
 * lookups that resolution rests on. Most resolution rules sit in one table whose rows are turned
 * into locales, resolved and compared as whole values. The later tests look at single functions,
 * where a failure is easier to place.
 */
#include "vantery/core/l10n/locale_resolution.h"

#include <gtest/gtest.h>

#include "vantery/core/l10n/app_language.h"

namespace vantery {
namespace {

// Keeps the order of the tags, which matters because resolution takes the first device locale that
// matches.
QList<Locale> locales(std::initializer_list<const char *> tags) {
    QList<Locale> out;
    for (const char *t : tags) {
        out.append(Locale::fromTag(QString::fromLatin1(t)));
    }
    return out;
}

// One row: the inputs first, then the expected language and locale. The expected locale is written
// as text and parsed when the row is checked.
struct ResolveCase {
    std::initializer_list<const char *> device;
    std::optional<AppLanguage> override;
    bool pseudo;
    AppLanguage language;
    const char *locale;
};

// Rows come in near pairs that differ in one input, such as "en-XA" with pseudo-locales off and
// on, so a failing row points to the rule that changed. A new rule is best added the same way.
TEST(ResolveLocale, DeviceLocalesAndOverride) {
    const ResolveCase cases[] = {
        {{"de-DE", "fr-BE"}, std::nullopt, false, AppLanguage::french, "fr_BE"},
        {{"de-DE"}, std::nullopt, false, AppLanguage::english, "en"},
        {{}, std::nullopt, false, AppLanguage::english, "en"},
        {{"en-GB"}, std::nullopt, false, AppLanguage::english, "en_GB"},
        {{"sr-Latn-RS"}, std::nullopt, false, AppLanguage::serbianLatin, "sr_Latn"},
        {{"sh"}, std::nullopt, false, AppLanguage::serbianLatin, "sr_Latn"},
        {{"sr"}, std::nullopt, false, AppLanguage::serbianCyrillic, "sr"},
        {{"sr-Cyrl"}, std::nullopt, false, AppLanguage::serbianCyrillic, "sr"},
        {{"sr-Cyrl-ME"}, std::nullopt, false, AppLanguage::serbianCyrillic, "sr"},
        {{"ar-EG", "es-MX"}, std::nullopt, false, AppLanguage::spanish, "es_MX"},
        {{"en-XA"}, std::nullopt, false, AppLanguage::english, "en"},
        {{"en-XA"}, std::nullopt, true, AppLanguage::pseudoLong, "en_XA"},
        {{"ar-XB"}, std::nullopt, false, AppLanguage::english, "en"},
        {{"ar-XB"}, std::nullopt, true, AppLanguage::pseudoRtl, "ar_XB"},
        {{"fr"}, std::nullopt, false, AppLanguage::french, "fr"},
        // An override takes the first device locale of its own language, else its own locale.
        {{"en-US"}, AppLanguage::spanish, false, AppLanguage::spanish, "es"},
        {{"en-US", "es-AR"}, AppLanguage::spanish, false, AppLanguage::spanish, "es_AR"},
        {{"fr-CH"}, AppLanguage::serbianLatin, false, AppLanguage::serbianLatin, "sr_Latn"},
        {{"de-DE", "en-AU"}, AppLanguage::english, false, AppLanguage::english, "en_AU"},
        // A stored pseudo choice is ignored while pseudo-locales are off.
        {{"fr-BE"}, AppLanguage::pseudoLong, false, AppLanguage::french, "fr_BE"},
        {{}, AppLanguage::pseudoRtl, false, AppLanguage::english, "en"},
        {{"fr-BE"}, AppLanguage::pseudoLong, true, AppLanguage::pseudoLong, "en_XA"},
    };
    for (const auto &c : cases) {
        // The pseudo flag goes before the override in this call, although the row stores them the
        // other way round.
        const ResolvedLocale r = resolveLocale(locales(c.device), c.pseudo, c.override);
        // The underscores in the expected text are accepted by fromTag, so "fr_BE" and "fr-BE"
        // build equal locales. The comparison covers both language and locale, hence a right
        // language with a wrong region still fails.
        const ResolvedLocale expected{c.language, Locale::fromTag(QString::fromLatin1(c.locale))};
        EXPECT_EQ(r, expected) << r.toString().toStdString() << " expected " << expected.toString().toStdString();
    }
}

TEST(ResolveLocale, LanguageOfADeviceLocale) {
    // Even with pseudo-locales on, Arabic needs the region XB to count as a language.
    EXPECT_EQ(languageOf(Locale::fromTag(QStringLiteral("ar")), true), std::nullopt);
    EXPECT_EQ(languageOf(Locale::fromTag(QStringLiteral("de-DE")), false), std::nullopt);
    EXPECT_EQ(languageOf(Locale::fromTag(QStringLiteral("sr-Latn")), false), AppLanguage::serbianLatin);
    // A script that is neither Latin nor Cyrillic still falls to the Cyrillic table.
    EXPECT_EQ(languageOf(Locale::fromTag(QStringLiteral("sr-Arab")), false), AppLanguage::serbianCyrillic);
    EXPECT_EQ(languageOf(Locale::fromTag(QStringLiteral("es-419")), false), AppLanguage::spanish);
}

TEST(ResolveLocale, TextForms) {
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((ResolvedLocale{AppLanguage::english, Locale::fromTag(QStringLiteral("en-GB"))}).toString(),
              QStringLiteral("ResolvedLocale(en, en_GB)"));
    EXPECT_EQ(appLanguage::toString(AppLanguage::serbianLatin), QStringLiteral("AppLanguage.serbianLatin"));
}

TEST(AppLanguages, TagsLabelsAndPseudoHandling) {
    // List equality includes the order, so moving a language fails here as surely as removing one.
    EXPECT_EQ(appLanguage::available(false),
              (QList<AppLanguage>{AppLanguage::english, AppLanguage::spanish, AppLanguage::french,
                                  AppLanguage::serbianCyrillic, AppLanguage::serbianLatin}));
    EXPECT_EQ(appLanguage::available(true).size(), 7);
    // Each tag must lead back to its own language, which also means that no two languages may
    // share a tag.
    for (AppLanguage l : appLanguage::available(true)) {
        EXPECT_EQ(appLanguage::fromTag(appLanguage::tag(l)), l);
    }
    // This lookup is stricter than Locale::fromTag: it takes neither the bare "es" nor the
    // upper-case "ES-419".
    EXPECT_EQ(appLanguage::fromTag(QStringLiteral("es")), std::nullopt);
    EXPECT_EQ(appLanguage::fromTag(QStringLiteral("ES-419")), std::nullopt);
    EXPECT_EQ(appLanguage::label(AppLanguage::serbianCyrillic), QStringLiteral("Српски (ћирилица)"));
    EXPECT_EQ(appLanguage::label(AppLanguage::spanish), QStringLiteral("Español (Latinoamérica)"));
    // A pseudo language is replaced by a real one for the server, while a real one such as French
    // maps to itself.
    EXPECT_EQ(appLanguage::serverLanguage(AppLanguage::pseudoRtl), AppLanguage::english);
    EXPECT_EQ(appLanguage::serverLanguage(AppLanguage::french), AppLanguage::french);
    EXPECT_EQ(appLanguage::locale(AppLanguage::pseudoRtl), Locale::fromTag(QStringLiteral("ar-XB")));
}

}  // namespace
}  // namespace vantery
