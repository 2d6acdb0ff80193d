#pragma once

#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

namespace vantery::test {

// The service types its ids as uuids; a fixture names its rows readably and gets
// the same uuid for the same name on every run.
inline QString fixtureId(QStringView name) {
    static const QUuid space = QUuid::fromString(u"6f1c2b9e-3d4a-5b7c-8e9f-0a1b2c3d4e5f");
    return QUuid::createUuidV5(space, name.toString()).toString(QUuid::WithoutBraces);
}

// Fixture text (JSON, SQL, a request) written with readable names, each whole word of
// `names` turned into its uuid; readableIds() turns them back for the expectations.
inline QString withFixtureIds(QString text, const QStringList &names) {
    for (const QString &name : names) {
        text.replace(
            QRegularExpression(QStringLiteral("(?<![\\w-])%1(?![\\w-])").arg(QRegularExpression::escape(name))),
            fixtureId(name));
    }
    return text;
}
inline QString readableIds(QString text, const QStringList &names) {
    for (const QString &name : names) text.replace(fixtureId(name), name);
    return text;
}

}  // namespace vantery::test
