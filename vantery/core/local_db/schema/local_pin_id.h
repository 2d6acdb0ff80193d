#pragma once

#include <QtCore/QString>

namespace vantery::local_db {

// The id of a pin row written from the backend's confirmation of a pin, before the server's
// own pin row arrives; that row has the same message and another id, so the mirror's natural
// key replaces this one with it.
inline QString localPinId(const QString &messageId) { return QStringLiteral("local-pin:") + messageId; }

}  // namespace vantery::local_db
