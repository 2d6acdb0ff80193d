#pragma once

#include <QtCore/QString>

namespace vantery {

// A locale as the app resolves it: language, optional script, optional region.
// Unlike QLocale it can hold any region, including the test regions XA and XB.
class Locale {
public:
    Locale() = default;
    // Codes are stored in their canonical form: language lower case, script title case,
    // region upper case, and deprecated codes replaced (iw -> he, BU -> MM, ...).
    explicit Locale(const QString &languageCode, const QString &countryCode = {}, const QString &scriptCode = {});
    static Locale withScript(const QString &languageCode, const QString &scriptCode, const QString &countryCode = {});
    // Reads "sr-Latn-RS", "sr_Latn_RS", "en-US", "de"; extensions after the region are ignored.
    static Locale fromTag(const QString &tag);

    const QString &languageCode() const { return _language; }
    const QString &scriptCode() const { return _script; }
    const QString &countryCode() const { return _country; }

    // "sr_Latn_RS", "en_GB", "de".
    QString toString() const;
    // "sr-Latn-RS".
    QString toLanguageTag() const;

    friend bool operator==(const Locale &, const Locale &) = default;

private:
    QString _language;
    QString _script;
    QString _country;
};

}  // namespace vantery
