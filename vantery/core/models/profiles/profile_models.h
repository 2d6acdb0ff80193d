#pragma once

// The signed-in user's profile, their per-organisation overrides, the push preview setting,
// the display-name rule and the deleted-user helpers.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/profiles/deleted_user.h"

namespace vantery {

class AppLocalizations;

struct MyProfile {
    QString id;
    QString displayName;  // empty when absent
    std::optional<QString> avatarKey;
    bool operator==(const MyProfile &) const = default;
    static MyProfile fromRow(const QJsonObject &row);
};

struct OrgOverride {
    QString orgId;
    std::optional<QString> displayName;  // none: the global name is shown
    std::optional<QString> avatarKey;    // none: the global picture is shown
    bool operator==(const OrgOverride &) const = default;
    static OrgOverride fromRow(const QJsonObject &row);
};

struct ProfileState {
    MyProfile profile;
    QList<OrgOverride> overrides;  // the current organisation's first
    std::optional<OrgOverride> override_() const {
        return overrides.isEmpty() ? std::nullopt : std::optional<OrgOverride>(overrides.first());
    }
};

enum class PushPreview { full, sender, none };
QString wireName(PushPreview value);
// "sender" and "none"; anything else (no row, null, "full", another text) is full.
PushPreview parsePushPreview(const QJsonValue &value);

// deletedUserId / isDeletedUser are kDeletedUserId / isDeletedUser of the avatar views.
inline const QString &deletedUserId() { return kDeletedUserId; }

// The error text of a display name, or none when it is acceptable: 1 to 100 UTF-16 units
// after trimming.
std::optional<QString> validateDisplayName(const AppLocalizations &texts, const std::optional<QString> &value);

// The name shown for a person id: the deleted-user text for the deleted user, else the
// member's display name, else none.
std::optional<QString> memberName(const AppLocalizations &texts, const QHash<QString, MemberProfile> *members,
                                  const std::optional<QString> &userId);

}  // namespace vantery
