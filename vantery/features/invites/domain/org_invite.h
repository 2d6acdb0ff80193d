#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/l10n/app_language.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

class AppLocalizations;

enum class InviteState { pending, expired };

// An open invitation of the organisation's "invites" table.
struct OrgInvite {
    QString id;
    QString email;
    OrgRole role = OrgRole::guest;
    std::optional<QString> invitedBy;
    QDateTime expiresAt;
    std::optional<AppLanguage> locale;

    // Throws std::invalid_argument for a row that breaks the column rules.
    static OrgInvite fromRow(const QJsonObject &row);
    // Expired from the exact instant of `expiresAt` on.
    InviteState stateAt(const QDateTime &now) const {
        return expiresAt > now ? InviteState::pending : InviteState::expired;
    }
};

// "Expires in 3 days", "Expired 1 minute ago", ...
QString describeExpiry(const AppLocalizations &l10n, const QDateTime &expiresAt, const QDateTime &now);

}  // namespace vantery
