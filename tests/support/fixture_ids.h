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

// A uuid that spells `name` (at most 16 ASCII characters) in hex, for fixtures whose rows
// must sort by id as their names do; spelledName() reads the name back.
inline QString spelledId(QStringView name) {
    const QByteArray hex = name.toLatin1().toHex().leftJustified(32, '0', true);
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20));
}
inline QString spelledName(QString id) {
    QByteArray bytes = QByteArray::fromHex(id.remove(QLatin1Char('-')).toLatin1());
    while (bytes.endsWith('\0')) bytes.chop(1);
    return QString::fromLatin1(bytes);
}

}  // namespace vantery::test
