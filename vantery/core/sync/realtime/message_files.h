#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

namespace vantery::sync {

// The file ids a server message row refers to: its "file_id", then the file of each entry of
// its photo list, without repeats.
QStringList messageFileIds(const QJsonObject &row);

}  // namespace vantery::sync
