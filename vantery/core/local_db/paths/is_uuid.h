#pragma once

#include <QtCore/QString>

#include <optional>

namespace vantery {

// True for a UUID text in either letter case (any version and variant digits).
bool isUuid(QStringView value);
inline bool isUuid(const std::optional<QString> &value) { return value && isUuid(QStringView(*value)); }

}  // namespace vantery
