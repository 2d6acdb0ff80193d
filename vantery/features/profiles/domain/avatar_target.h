#pragma once

// What a picture belongs to, and how a picture reference travels to the avatar service.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/profiles/avatar_ref.h"

namespace vantery {

enum class AvatarTarget { profile, orgMember, org, conversation, app };

// "profile", "org_member", "org", "conversation", "app".
QString wireName(AvatarTarget target);
// Exact wire names only.
std::optional<AvatarTarget> parseAvatarTarget(const QString &wire);
// The target of a view's reference ("profile", "orgMember", "org", "conversation", "app").
std::optional<AvatarTarget> targetOf(const AvatarRef &ref);
QString refTargetName(AvatarTarget target);
AvatarRef avatarRef(AvatarTarget target, QString id, std::optional<QString> userId, std::optional<QString> key);

// {"target", "id"} plus "user_id" for an organisation member with a user id; never the key.
QJsonObject avatarItemJson(const AvatarRef &ref);
// "target:id:userId" (the last part empty without a user id); results are matched by it.
QString avatarLookupText(const AvatarRef &ref);
QString avatarLookupText(const QString &wireTarget, const QString &id, const QString &userId);

// Whether the organisation's local file cache may serve the picture: organisation and member
// pictures of that organisation only; profile, conversation and app pictures always.
bool avatarKeptInOrg(const AvatarRef &ref, const QString &orgId);

}  // namespace vantery
