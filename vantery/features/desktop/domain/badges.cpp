/*
 * Counts what waits for the user in two ways: locally, from one organisation's conversations,
 * threads and unread work, and from the server's JSON summary. withOrg then puts a local figure
 * into a parsed summary, and hasUnread reads the result. Organisation ids are lower-cased on the
 * way in, as of() looks them up that way.
 */
#include "vantery/features/desktop/domain/badges.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <algorithm>

namespace vantery {

namespace {
// Takes a number or numeric text, so "7" gives 7; a negative, missing or non-numeric value gives
// 0.
qint64 countOf(const QJsonValue &v) {
    qint64 n = 0;
    if (v.isDouble()) {
        n = qint64(v.toDouble());
    } else if (v.isString()) {
        bool ok = false;
        n = v.toString().trimmed().toLongLong(&ok);
        if (!ok) n = 0;
    }
    return std::max<qint64>(0, n);
}
}  // namespace

OrgBadge orgBadgeFromTotals(const QList<BadgeConversation> &conversations,
                            const QHash<QString, BadgeThreadTotals> &threads, qint64 workUnread) {
    OrgBadge b;
    QHash<QString, QString> levels;
    for (const BadgeConversation &c : conversations) {
        // Stored before the skip, so the thread loop can leave out conversations at level none.
        levels.insert(c.conversationId, c.level);
        if (c.level == QLatin1String("none")) continue;
        if ((c.isDm && c.unreadCount > 0) || c.mentionCount > 0 ||
            (c.level == QLatin1String("all") && c.unreadCount > 0)) {
            // A conversation adds 1 however many messages wait: a DM with 5 unread adds 1, while a
            // thread entry adds its whole count.
            b.badge += 1;
        }
        if (c.unreadCount > 0 || c.mentionCount > 0) b.unread = true;
    }
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        if (levels.value(it.key()) == QLatin1String("none")) continue;
        b.badge += it->counted;
        if (it->followedUnread > 0 || it->mentions > 0) b.unread = true;
    }
    if (workUnread > 0) {
        b.badge += workUnread;
        b.unread = true;
    }
    if (b.badge > 0) b.unread = true;
    return b;
}

std::optional<BadgeSummary> BadgeSummary::tryParse(const QJsonValue &value) {
    if (!value.isObject() || !value.toObject().value(QLatin1String("orgs")).isArray()) return std::nullopt;
    const QJsonObject map = value.toObject();
    BadgeSummary s;
    qint64 sum = 0;
    for (const QJsonValue &e : map.value(QLatin1String("orgs")).toArray()) {
        if (!e.isObject()) continue;
        const QJsonObject o = e.toObject();
        const QString orgId = o.value(QLatin1String("org_id")).toString();
        if (orgId.isEmpty()) continue;
        const qint64 badge = countOf(o.value(QLatin1String("badge")));
        s.orgs.insert(orgId.toLower(), {badge, o.value(QLatin1String("has_unread")) == QJsonValue(true) || badge > 0});
    }
    // Summed from the hash, so an id listed twice counts once: 3 then 5 gives 5.
    for (const OrgBadge &b : std::as_const(s.orgs)) sum += b.badge;
    // A total that is present but not a number gives 0, not the sum.
    s.total = map.contains(QLatin1String("total")) ? countOf(map.value(QLatin1String("total"))) : sum;
    return s;
}

BadgeSummary BadgeSummary::withOrg(const QString &orgId, const OrgBadge &badge) const {
    BadgeSummary next = *this;
    const QString key = orgId.toLower();
    // Swaps the old figure for the new: 10 with 3 becoming 5 gives 12. An unknown organisation had
    // 0.
    const qint64 sum = total + badge.badge - orgs.value(key).badge;
    next.total = std::clamp<qint64>(sum, 0, kMaxTotal);
    next.orgs.insert(key, badge);
    return next;
}

bool BadgeSummary::hasUnread() const {
    return total > 0 || std::any_of(orgs.cbegin(), orgs.cend(), [](const OrgBadge &b) { return b.unread; });
}

}  // namespace vantery
