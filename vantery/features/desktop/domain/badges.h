#pragma once

// How much waits for the user: a total for the tray and the launcher, and one badge per
// organisation, from the server's summary with the current organisation's local figures.

#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

namespace vantery {

struct OrgBadge {
    qint64 badge = 0;
    bool unread = false;
    friend bool operator==(const OrgBadge &, const OrgBadge &) = default;
};

struct BadgeConversation {
    QString conversationId;
    QString level;  // "all", "mentions", "none"
    bool isDm = false;
    qint64 unreadCount = 0;
    qint64 mentionCount = 0;
};

struct BadgeThreadTotals {
    qint64 followedUnread = 0;
    qint64 counted = 0;
    qint64 mentions = 0;
};

OrgBadge orgBadgeFromTotals(const QList<BadgeConversation> &conversations,
                            const QHash<QString, BadgeThreadTotals> &threads, qint64 workUnread);

struct BadgeSummary {
    static constexpr qint64 kMaxTotal = qint64(1) << 31;
    qint64 total = 0;
    QHash<QString, OrgBadge> orgs;

    static std::optional<BadgeSummary> tryParse(const QJsonValue &value);
    OrgBadge of(const QString &orgId) const { return orgs.value(orgId.toLower()); }
    // Sums in 64 bits and keeps the total within 0 and 2^31.
    BadgeSummary withOrg(const QString &orgId, const OrgBadge &badge) const;
    bool hasUnread() const;
    friend bool operator==(const BadgeSummary &, const BadgeSummary &) = default;
};

}  // namespace vantery
