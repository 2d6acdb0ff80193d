/*
 * One constant table holds the facts about each language, and the functions here answer from it.
 * Lookups by language go through info(), which uses the enum value as an index, while available()
 * and fromTag() walk the rows from the top. Nothing here changes at run time, so there is no state
 * to set up before a call.
 */
#include "vantery/core/l10n/app_language.h"

#include <array>

namespace vantery::appLanguage {

namespace {

struct Info {
    AppLanguage language;
    const char *name;
    const char *tag;
    const char16_t *label;
    const char *languageCode;
    const char *scriptCode;
    const char *countryCode;
    ReviewStatus review;
};

// Spanish, French and Serbian Cyrillic select their tables by language alone; the
// region formats come from a matching device locale when there is one.
constexpr std::array<Info, 7> kLanguages{{
    {AppLanguage::english, "english", "en", u"English", "en", "", "", ReviewStatus::reviewed},
    {AppLanguage::spanish, "spanish", "es-419", u"Español (Latinoamérica)", "es", "", "", ReviewStatus::reviewed},
    {AppLanguage::french, "french", "fr-CA", u"Français (Canada)", "fr", "", "", ReviewStatus::reviewed},
    {AppLanguage::serbianCyrillic, "serbianCyrillic", "sr-Cyrl", u"Српски (ћирилица)", "sr", "", "",
     ReviewStatus::reviewed},
    {AppLanguage::serbianLatin, "serbianLatin", "sr-Latn", u"Srpski (latinica)", "sr", "Latn", "",
     ReviewStatus::reviewed},
    {AppLanguage::pseudoLong, "pseudoLong", "en-XA", u"[Þšéûðö Éñĝļîšĥ] en-XA", "en", "", "XA", ReviewStatus::pseudo},
    {AppLanguage::pseudoRtl, "pseudoRtl", "ar-XB", u"Pseudo RTL ar-XB", "ar", "", "XB", ReviewStatus::pseudo},
}};

// The index is not checked, so the rows of kLanguages must stand in the order of the AppLanguage
// enumerators: spanish has the value 1 and must be the second row. A language added to the enum
// needs its row at the same position.
const Info &info(AppLanguage language) { return kLanguages[static_cast<size_t>(language)]; }

}  // namespace

QString tag(AppLanguage language) { return QString::fromLatin1(info(language).tag); }

QString label(AppLanguage language) { return QString::fromUtf16(info(language).label); }

Locale locale(AppLanguage language) {
    const Info &i = info(language);
    // Locale takes the country before the script, the reverse of the columns in Info. All three
    // are strings, so a swap would still compile: serbianLatin must pass "sr", "", "Latn".
    return Locale(QString::fromLatin1(i.languageCode), QString::fromLatin1(i.countryCode),
                  QString::fromLatin1(i.scriptCode));
}

ReviewStatus reviewStatus(AppLanguage language) { return info(language).review; }

QString toString(AppLanguage language) {
    return QStringLiteral("AppLanguage.") + QString::fromLatin1(info(language).name);
}

QList<AppLanguage> available(bool includePseudo) {
    QList<AppLanguage> out;
    for (const Info &i : kLanguages) {
        if (includePseudo || i.review != ReviewStatus::pseudo) {
            out.append(i.language);
        }
    }
    return out;
}

std::optional<AppLanguage> fromTag(const QString &tag) {
    for (const Info &i : kLanguages) {
        // The comparison is case-sensitive and tries no shorter form: "es-419" finds spanish, "es"
        // finds nothing. Pseudo tags match too, so callers have to filter them.
        if (tag == QLatin1String(i.tag)) {
            return i.language;
        }
    }
    return std::nullopt;
}

AppLanguage serverLanguage(AppLanguage language) {
    return reviewStatus(language) == ReviewStatus::pseudo ? AppLanguage::english : language;
}

}  // namespace vantery::appLanguage
