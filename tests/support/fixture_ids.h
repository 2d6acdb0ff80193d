#pragma once

// Readable fixture names as the uuids the service's id columns take: one name is always one id,
// so a test can name its rows and still be answered as the real service answers.

#include <QtCore/QString>
#include <QtCore/QUuid>

namespace vantery::test {

inline QString fixtureId(const QString &name) {
    static const QUuid space = QUuid::fromString(QStringLiteral("6f1d4c3e-8a57-4f0b-9a2e-3c5b7d9e1f20"));
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces);
}

}  // namespace vantery::test
