/*
 * Translates picture targets between the enum, the names used by the avatar service and the names
 * used in view references, and builds the request items and lookup texts from them. The two name
 * sets differ only for the organisation member: "org_member" on the wire, "orgMember" in a
 * reference. Lookup texts use the wire form, so that a reference and its answered item give the
 * same text.
 */
#include "vantery/features/profiles/domain/avatar_target.h"

#include <array>

namespace vantery {

namespace {
// The parsers search this list. A new enumerator has to be added here and, at its position in the
// enum, to both name tables below, which are indexed by its number.
constexpr std::array<AvatarTarget, 5> kTargets{AvatarTarget::profile, AvatarTarget::orgMember, AvatarTarget::org,
                                               AvatarTarget::conversation, AvatarTarget::app};
}

QString wireName(AvatarTarget target) {
    static const char *const names[] = {"profile", "org_member", "org", "conversation", "app"};
    return QString::fromLatin1(names[int(target)]);
}

QString refTargetName(AvatarTarget target) {
    static const char *const names[] = {"profile", "orgMember", "org", "conversation", "app"};
    return QString::fromLatin1(names[int(target)]);
}

// Case and underscore count: "org_member" is found, "orgMember" gives none.
std::optional<AvatarTarget> parseAvatarTarget(const QString &wire) {
    for (AvatarTarget t : kTargets) {
        if (wireName(t) == wire) {
            return t;
        }
    }
    return std::nullopt;
}

std::optional<AvatarTarget> targetOf(const AvatarRef &ref) {
    for (AvatarTarget t : kTargets) {
        if (refTargetName(t) == ref.target) {
            return t;
        }
    }
    return std::nullopt;
}

AvatarRef avatarRef(AvatarTarget target, QString id, std::optional<QString> userId, std::optional<QString> key) {
    return AvatarRef{refTargetName(target), std::move(id), userId.value_or(QString()), std::move(key)};
}

QJsonObject avatarItemJson(const AvatarRef &ref) {
    const std::optional<AvatarTarget> target = targetOf(ref);
    // A target text that is not known is sent as it stands.
    QJsonObject item{{QStringLiteral("target"), target ? wireName(*target) : ref.target},
                     {QStringLiteral("id"), ref.id}};
    if (target == AvatarTarget::orgMember && !ref.userId.isEmpty()) {
        item.insert(QStringLiteral("user_id"), ref.userId);
    }
    return item;
}

QString avatarLookupText(const QString &wireTarget, const QString &id, const QString &userId) {
    return wireTarget + QLatin1Char(':') + id + QLatin1Char(':') + userId;
}

// A member reference with id "o1" and user "u1" gives "org_member:o1:u1"; a profile "u1" gives
// "profile:u1:".
QString avatarLookupText(const AvatarRef &ref) {
    const std::optional<AvatarTarget> target = targetOf(ref);
    return avatarLookupText(target ? wireName(*target) : ref.target, ref.id, ref.userId);
}

bool avatarKeptInOrg(const AvatarRef &ref, const QString &orgId) {
    const std::optional<AvatarTarget> target = targetOf(ref);
    // For these two targets the reference's id is the organisation; for a member the user is in
    // userId.
    if (target == AvatarTarget::org || target == AvatarTarget::orgMember) {
        return ref.id == orgId;
    }
    return true;
}

}  // namespace vantery
