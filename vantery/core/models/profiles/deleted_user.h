#pragma once

#include <QtCore/QString>

namespace vantery {

// The id that stands for a person whose account was deleted.
inline const QString kDeletedUserId = QStringLiteral("00000000-0000-4000-8000-00000000dead");
inline bool isDeletedUser(const QString &id) { return id == kDeletedUserId; }

}  // namespace vantery
