#pragma once

// The current organisation's local counts for the badge, read in one statement so that
// conversations, threads, the work inbox and the last sync agree with each other.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/features/desktop/domain/badges.h"

namespace vantery {

struct BadgeSnapshot {
    QList<BadgeConversation> conversations;
    QHash<QString, BadgeThreadTotals> threads;
    qint64 workUnread = 0;
    std::optional<QDateTime> syncedAt;

    // ?1 = the user the database was opened for (NULL: no work entries), ?2 = the organisation.
    static QString sql();
    static QSet<QString> tables();
    static BadgeSnapshot fromRows(const local_db::SqlResultSet &rows);
    // The organisation's badge; work entries count only with projects on.
    OrgBadge badge(bool projectsOn) const { return orgBadgeFromTotals(conversations, threads, projectsOn ? workUnread : 0); }
};

}  // namespace vantery
