#pragma once

// The shared records of the organisation feature: roles, the user's memberships, the
// members of an organisation and presence. Immutable values; no database rows or backend
// maps leave the feature.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <stdexcept>

namespace vantery {

class AppLocalizations;

enum class OrgRole { owner, admin, member, guest };

// The name the backend and the local databases store ("owner", ...).
QString orgRoleName(OrgRole role);
// The role whose name equals `value` exactly; anything else (another case, a number,
// a missing value) is guest.
OrgRole parseOrgRole(const QJsonValue &value);
OrgRole orgRoleFromText(const QString &text);
QString orgRoleLabel(const AppLocalizations &texts, OrgRole role);

// A backend row that cannot be read as a record.
class OrgRowException : public std::runtime_error {
public:
    explicit OrgRowException(const char *what) : std::runtime_error(what) {}
};

// A required id of a backend row; OrgRowException when missing or not a text.
QString requiredRowText(const QJsonValue &v);

// One organisation of the signed-in user.
struct OrgMembership {
    QString orgId;
    QString name;
    OrgRole role = OrgRole::member;
    std::optional<QString> avatarKey;
    std::optional<QString> themeColor;  // as stored; normalised where it is applied

    bool operator==(const OrgMembership &) const = default;

    // A row of org_members with its organisation embedded under "orgs".
    static OrgMembership fromRow(const QJsonObject &row);
};

// One member of one organisation.
struct MemberProfile {
    QString orgId;
    QString userId;
    OrgRole role = OrgRole::guest;
    bool active = true;
    QString displayName;  // trimmed, "?" when blank
    std::optional<QString> avatarKey;
    std::optional<QString> email;
    std::optional<QString> timeZone;
    std::optional<QDateTime> joinedAt;

    // A row of org_member_profiles.
    static MemberProfile fromRow(const QJsonObject &row);
};

// The backend-shaped row of one member, for the local mirror.
QJsonObject memberViewRow(const MemberProfile &profile);

// The name shown for a member: trimmed, "?" when blank.
QString memberDisplayName(const std::optional<QString> &name);

enum class PresenceStatus { online, away, offline };

QString presenceName(PresenceStatus status);
QString presenceLabel(const AppLocalizations &texts, PresenceStatus status);

// initialsOf (the letters standing in for a missing picture) lives with the avatar views.

}  // namespace vantery
