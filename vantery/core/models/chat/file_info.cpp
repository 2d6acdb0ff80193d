#include "vantery/core/models/chat/file_info.h"

namespace vantery {

FileStatus parseFileStatus(const std::optional<QString> &value) {
    return value == std::optional<QString>(QStringLiteral("ready")) ? FileStatus::ready : FileStatus::pending;
}

}  // namespace vantery
