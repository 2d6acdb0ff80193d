#pragma once

#include <QtCore/QString>
#include <optional>

namespace vantery {

// Whose picture: a profile, an organisation member, an organisation or an app, and the
// storage key of the picture (none when there is no picture).
struct AvatarRef {
    QString target;  // "profile", "orgMember", "org", "app"
    QString id;
    QString userId;
    std::optional<QString> key;
    bool operator==(const AvatarRef &) const = default;
};

}  // namespace vantery
