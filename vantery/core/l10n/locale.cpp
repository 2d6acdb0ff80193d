/*
 * Builds locale values from separate codes or from a tag and writes them back as text.
 * Construction from codes goes through the three canonical functions, so tag parsing only has to
 * split and classify the parts, and two locales can be compared by their stored strings. The two
 * text forms share one join and differ only in the separator.
 */
#include "vantery/core/l10n/locale.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

namespace vantery {

namespace {

QString canonicalLanguage(const QString &code) {
    const QString c = code.toLower();
    // Deprecated ISO 639 codes as the platform replaces them.
    static const QHash<QString, QString> replaced{
        {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("tl"), QStringLiteral("fil")},
    };
    // The lower-cased code is both key and fallback: "IW" gives "he", while "DE" has no entry and
    // comes back as "de".
    return replaced.value(c, c);
}

QString canonicalRegion(const QString &code) {
    const QString c = code.toUpper();
    static const QHash<QString, QString> replaced{
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    return replaced.value(c, c);
}

QString canonicalScript(const QString &code) {
    if (code.isEmpty()) {
        return code;
    }
    return code.left(1).toUpper() + code.mid(1).toLower();
}

bool isAlpha(const QString &s) {
    // Tests ASCII ranges because QChar::isLetter would also accept letters of other scripts. An
    // empty string passes, so fromTag checks the length first.
    for (QChar c : s) {
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) && !(c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) {
            return false;
        }
    }
    return true;
}

bool isDigits(const QString &s) {
    for (QChar c : s) {
        if (!c.isDigit()) {
            return false;
        }
    }
    return true;
}

}  // namespace

Locale::Locale(const QString &languageCode, const QString &countryCode, const QString &scriptCode)
    : _language(canonicalLanguage(languageCode)),
      _script(canonicalScript(scriptCode)),
      _country(canonicalRegion(countryCode)) {}

Locale Locale::withScript(const QString &languageCode, const QString &scriptCode, const QString &countryCode) {
    // The constructor takes the country before the script, the reverse of this method's order.
    return Locale(languageCode, countryCode, scriptCode);
}

Locale Locale::fromTag(const QString &tag) {
    QString t = tag;
    t.replace(QLatin1Char('_'), QLatin1Char('-'));
    // Dropping empty parts turns "" into an empty list, handled below, and makes "en--US" read
    // like "en-US".
    const QStringList parts = t.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return Locale();
    }
    QString script;
    QString region;
    int i = 1;
    // The index moves on only when a script was taken, so the region is sought at 1 in "en-US" and
    // at 2 in "sr-Latn-RS".
    if (i < parts.size() && parts[i].size() == 4 && isAlpha(parts[i])) {
        script = parts[i++];
    }
    // Two letters or three digits make a region. Another part, such as the "u" of "en-u-ca",
    // leaves it empty.
    if (i < parts.size() &&
        ((parts[i].size() == 2 && isAlpha(parts[i])) || (parts[i].size() == 3 && isDigits(parts[i])))) {
        region = parts[i];
    }
    return Locale(parts[0], region, script);
}

QString Locale::toString() const {
    QString s = _language;
    if (!_script.isEmpty()) {
        s += QLatin1Char('_') + _script;
    }
    if (!_country.isEmpty()) {
        s += QLatin1Char('_') + _country;
    }
    return s;
}

QString Locale::toLanguageTag() const {
    QString s = toString();
    s.replace(QLatin1Char('_'), QLatin1Char('-'));
    return s;
}

}  // namespace vantery
