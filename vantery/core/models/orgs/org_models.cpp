/*
 * Turns backend rows into membership and member records, writes a member back as a row, and maps
 * roles and presence to their stored names and translated labels. Reading is strict about ids,
 * where a wrong type throws OrgRowException, and lenient about roles and names, which fall back to
 * guest and "?". The stored name is the hub for roles: parsing compares against it and the label
 * lookup is keyed by it, so changing one changes what is read, written and shown.
 */
#include "vantery/core/models/orgs/org_models.h"

#include <QtCore/QStringList>

#include "vantery/core/models/orgs/visible_name.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// An absent key and an explicit null both mean none. A value of another type, such as a number,
// throws and so refuses the whole row instead of passing as absent.
std::optional<QString> optionalText(const QJsonValue &v) {
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    if (!v.isString()) {
        throw OrgRowException("not a text");
    }
    return v.toString();
}

}  // namespace

// The type is checked first because Qt's `toString` gives an empty text for any other type, which
// would then travel on as an id. A text that is itself empty is accepted.
QString requiredRowText(const QJsonValue &v) {
    if (!v.isString()) {
        throw OrgRowException("id missing or not a text");
    }
    return v.toString();
}

// Guest leaves the switch and shares the final return, so every path gives a name.
QString orgRoleName(OrgRole role) {
    switch (role) {
        case OrgRole::owner:
            return QStringLiteral("owner");
        case OrgRole::admin:
            return QStringLiteral("admin");
        case OrgRole::member:
            return QStringLiteral("member");
        case OrgRole::guest:
            break;
    }
    return QStringLiteral("guest");
}

OrgRole parseOrgRole(const QJsonValue &value) {
    return value.isString() ? orgRoleFromText(value.toString()) : OrgRole::guest;
}

// Candidates are compared through orgRoleName, so reading cannot drift from writing. Guest is not
// in the list because it is already the fallback: "guest" and an unknown text end at the same
// return.
OrgRole orgRoleFromText(const QString &text) {
    for (OrgRole r : {OrgRole::owner, OrgRole::admin, OrgRole::member}) {
        if (text == orgRoleName(r)) {
            return r;
        }
    }
    return OrgRole::guest;
}

QString orgRoleLabel(const AppLocalizations &texts, OrgRole role) { return texts.orgsRole(orgRoleName(role)); }

OrgMembership OrgMembership::fromRow(const QJsonObject &row) {
    // A missing or null "orgs" becomes an empty object, so the id then comes from "org_id" and the
    // name becomes "?".
    const QJsonObject org = row.value(QLatin1String("orgs")).toObject();
    OrgMembership m;
    // Presence of the key decides, not its value: an embedded "id" that is null is still chosen,
    // and then throws below, without trying "org_id".
    const QJsonValue id =
        org.contains(QLatin1String("id")) ? org.value(QLatin1String("id")) : row.value(QLatin1String("org_id"));
    m.orgId = requiredRowText(id);
    const QJsonValue name = org.value(QLatin1String("name"));
    // Only a name that is not a text becomes "?"; an empty text is kept.
    m.name = name.isString() ? name.toString() : QStringLiteral("?");
    m.avatarKey = optionalText(org.value(QLatin1String("avatar_key")));
    m.themeColor = optionalText(org.value(QLatin1String("theme_color")));
    m.role = parseOrgRole(row.value(QLatin1String("role")));
    return m;
}

QString memberDisplayName(const std::optional<QString> &name) {
    // No name is treated like an empty one, so both end as "?".
    const QString trimmed = name.value_or(QString()).trimmed();
    // Stored by an older service or written past its rules: a name of only direction or format
    // controls would leave an empty sender beside the app's words.
    return hasVisibleText(trimmed) ? trimmed : QStringLiteral("?");
}

MemberProfile MemberProfile::fromRow(const QJsonObject &row) {
    MemberProfile p;
    p.orgId = requiredRowText(row.value(QLatin1String("org_id")));
    p.userId = requiredRowText(row.value(QLatin1String("user_id")));
    p.role = parseOrgRole(row.value(QLatin1String("role")));
    const QJsonValue status = row.value(QLatin1String("status"));
    // A row without a status counts as active. Once the key is there, only the exact text "active"
    // does; null or any other text makes the member inactive.
    p.active = status.isUndefined() || status == QJsonValue(QStringLiteral("active"));
    const QJsonValue name = row.value(QLatin1String("display_name"));
    // A name of the wrong type is passed on as none and shows as "?", whereas the optional texts
    // below throw.
    p.displayName = memberDisplayName(name.isString() ? std::optional<QString>(name.toString()) : std::nullopt);
    p.avatarKey = optionalText(row.value(QLatin1String("avatar_key")));
    p.email = optionalText(row.value(QLatin1String("email")));
    p.timeZone = optionalText(row.value(QLatin1String("time_zone")));
    if (const auto joined = optionalText(row.value(QLatin1String("joined_at")))) {
        p.joinedAt = local_db::fromMicros(local_db::parseTimestampMicros(*joined));
    }
    return p;
}

// Writes the same keys MemberProfile::fromRow reads, so a mirrored row can be read back. Missing
// values are written as explicit nulls, which optionalText reads as none.
QJsonObject memberViewRow(const MemberProfile &p) {
    auto textOrNull = [](const std::optional<QString> &t) { return t ? QJsonValue(*t) : QJsonValue(QJsonValue::Null); };
    return QJsonObject{
        {QStringLiteral("org_id"), p.orgId},
        {QStringLiteral("user_id"), p.userId},
        {QStringLiteral("role"), orgRoleName(p.role)},
        {QStringLiteral("status"), p.active ? QStringLiteral("active") : QStringLiteral("deactivated")},
        {QStringLiteral("display_name"), p.displayName},
        {QStringLiteral("avatar_key"), textOrNull(p.avatarKey)},
        {QStringLiteral("email"), textOrNull(p.email)},
        {QStringLiteral("time_zone"), textOrNull(p.timeZone)},
        {QStringLiteral("joined_at"),
         p.joinedAt ? QJsonValue(p.joinedAt->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null)},
    };
}

QString presenceName(PresenceStatus status) {
    switch (status) {
        case PresenceStatus::online:
            return QStringLiteral("online");
        case PresenceStatus::away:
            return QStringLiteral("away");
        case PresenceStatus::offline:
            break;
    }
    return QStringLiteral("offline");
}

QString presenceLabel(const AppLocalizations &texts, PresenceStatus status) {
    return texts.orgsPresence(presenceName(status));
}

}  // namespace vantery
