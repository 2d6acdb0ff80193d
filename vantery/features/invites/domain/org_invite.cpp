/*
 * Turns a table row into an invitation and words the time left until it ends or gone since it
 * ended. fromRow reads its required columns through two helpers that throw std::invalid_argument
 * with the column's name, so a malformed row yields no half-filled object. describeExpiry works on
 * plain times and needs no invitation.
 */
#include "vantery/features/invites/domain/org_invite.h"

#include <stdexcept>

#include "vantery/core/models/time/timestamps.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

QString requiredText(const QJsonObject &row, const char *column) {
    const QJsonValue v = row.value(QLatin1String(column));
    if (!v.isString()) {
        throw std::invalid_argument(std::string("invite row: ") + column + " is not a text");
    }
    return v.toString();
}

QDateTime requiredTime(const QJsonObject &row, const char *column) {
    const QString text = requiredText(row, column);
    try {
        return local_db::fromMicros(local_db::parseTimestampMicros(text));
    } catch (const std::exception &) {
        throw std::invalid_argument(std::string("invite row: ") + column + " is not a time");
    }
}

}  // namespace

OrgInvite OrgInvite::fromRow(const QJsonObject &row) {
    // Checked but not kept: a row must carry both columns, although OrgInvite has no field for
    // them.
    requiredText(row, "org_id");
    requiredTime(row, "created_at");
    OrgInvite invite;
    invite.id = requiredText(row, "id");
    invite.email = requiredText(row, "email");
    invite.role = orgRoleFromText(row.value(QLatin1String("role")).toString());
    const QJsonValue by = row.value(QLatin1String("invited_by"));
    if (by.isString()) {
        invite.invitedBy = by.toString();
    }
    invite.expiresAt = requiredTime(row, "expires_at");
    invite.locale = appLanguage::fromTag(row.value(QLatin1String("locale")).toString());
    return invite;
}

QString describeExpiry(const AppLocalizations &l10n, const QDateTime &expiresAt, const QDateTime &now) {
    const qint64 secs = now.secsTo(expiresAt);
    // Milliseconds decide, because secs truncates: 400 ms before the end it is 0, yet the
    // invitation is still open.
    const bool expired = now.msecsTo(expiresAt) <= 0;
    const qint64 magnitude = secs < 0 ? -secs : secs;
    if (const qint64 days = magnitude / 86400; days >= 1) {
        return expired ? l10n.invitesExpiredDaysAgo(days) : l10n.invitesExpiresInDays(days);
    }
    if (const qint64 hours = magnitude / 3600; hours >= 1) {
        return expired ? l10n.invitesExpiredHoursAgo(hours) : l10n.invitesExpiresInHours(hours);
    }
    // Less than a minute counts as one: 59 / 60 is 0, raised to 1.
    const qint64 minutes = qMax<qint64>(1, magnitude / 60);
    return expired ? l10n.invitesExpiredMinutesAgo(minutes) : l10n.invitesExpiresInMinutes(minutes);
}

}  // namespace vantery
