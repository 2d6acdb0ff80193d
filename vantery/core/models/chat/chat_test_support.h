/*
 * Gives the chat tests fixed en-US formats, short ways to read JSON literals, and the isolate
 * marks that expected names carry.
 */
#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::test {

inline AppFormats englishFormats() {
    const Locale locale = Locale::fromTag(QStringLiteral("en-US"));
    return AppFormats(lookupAppLocalizations(locale), locale);
}

inline QJsonObject jsonObject(const char *json) { return QJsonDocument::fromJson(json).object(); }
// QJsonDocument reads an object or array at the top, so the value is wrapped in an array and taken
// out again. This lets a test pass a bare string such as "joined".
inline QJsonValue jsonValue(const char *json) {
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first();
}

// FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE around a name.
inline QString iso(const QString &name) { return QChar(0x2068) + name + QChar(0x2069); }

}  // namespace vantery::test
