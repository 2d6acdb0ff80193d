/*
 * Turns tags into targets and back, and closes a target's notifications once it is read.
 * `noteShown` files ids and the newest sent time under `ClearTarget::tag`, and the clearing
 * methods look them up by that same key. Noted ids go through `close`, while `clearTarget` and
 * `clearTargetUpTo` let a subclass remove others.
 */
#include "vantery/core/notifications/notification_clearer.h"

#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

std::optional<ClearTarget> ClearTarget::parse(const QString &tag) {
    if (tag.isEmpty()) return std::nullopt;
    const qsizetype colon = tag.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        if (!PushLink::isUuid(tag)) return std::nullopt;
        return conversation(tag);
    }
    const QString prefix = tag.left(colon);
    const QString id = tag.mid(colon + 1);
    if (!PushLink::isUuid(id)) return std::nullopt;
    if (prefix == QLatin1String("conv") || prefix == QLatin1String("conversation")) return conversation(id);
    if (prefix == QLatin1String("thread")) return thread(id);
    if (prefix == QLatin1String("work")) return workItem(id);
    return std::nullopt;
}

QString ClearTarget::tag() const { return tags().constFirst(); }

QStringList ClearTarget::tags() const {
    // Work item wins over thread and thread over conversation, so a thread that also names its
    // conversation is kept under `thread:` alone, in line with `operator==`.
    if (workItemId) return {QStringLiteral("work:") + *workItemId};
    if (rootId) return {QStringLiteral("thread:") + *rootId};
    const QString id = conversationId.value_or(QString());
    return {QStringLiteral("conv:") + id, id, QStringLiteral("conversation:") + id};
}

QString ClearTarget::toString() const {
    if (workItemId) return QStringLiteral("work item ") + *workItemId;
    if (rootId) return QStringLiteral("thread ") + *rootId;
    return QStringLiteral("conversation ") + conversationId.value_or(QString());
}

void NotificationClearer::noteShown(const ClearTarget &target, quint32 id, const std::optional<QDateTime> &sentAt) {
    const QString tag = target.tag();
    QList<quint32> &ids = _shown[tag];
    if (!ids.contains(id)) ids.append(id);
    if (!sentAt || !sentAt->isValid()) return;
    const auto known = _sentAt.constFind(tag);
    if (known == _sentAt.cend()) {
        _sentAt.insert(tag, *sentAt);
        _sentOrder.append(tag);
    } else if (*known < *sentAt) {
        // With 10:00 stored, 10:05 replaces it and 09:55 changes nothing. The tag is already in
        // `_sentOrder`, which must hold it once.
        _sentAt.insert(tag, *sentAt);
    }
    // The 501st tag drops the time of the one recorded first; its ids stay in `_shown`.
    if (_sentOrder.size() > kShownCap) _sentAt.remove(_sentOrder.takeFirst());
}

void NotificationClearer::clearRead(const ClearTarget &target) {
    const QString tag = target.tag();
    // Both drop the tag together: an entry left in `_sentOrder` could later evict a newer time of
    // the same tag.
    if (_sentAt.remove(tag) > 0) _sentOrder.removeOne(tag);
    const QList<quint32> ids = _shown.take(tag);
    for (quint32 id : ids) close(id);
    clearTarget(target);
}

void NotificationClearer::clearReadUpTo(const ClearTarget &target, const QDateTime &readAt) {
    const std::optional<QDateTime> shown = shownSentAt(target);
    // Shown 10:05 and read to 10:00, the noted ids and time stay; read to exactly 10:05,
    // `clearRead` takes everything.
    if (shown && readAt < *shown) {
        clearTargetUpTo(target, readAt);
        return;
    }
    if (!shown) {
        // None shown here with a time: those go; the desktop's (an earlier run's too) by theirs.
        for (quint32 id : _shown.take(target.tag())) close(id);
        clearTargetUpTo(target, readAt);
        return;
    }
    clearRead(target);
}

// Also empty when only undated notifications were noted or the time was evicted.
std::optional<QDateTime> NotificationClearer::shownSentAt(const ClearTarget &target) const {
    const auto it = _sentAt.constFind(target.tag());
    if (it == _sentAt.cend()) return std::nullopt;
    return *it;
}

const Provider<std::shared_ptr<NotificationClearer>> notificationClearerProvider(
    QStringLiteral("notificationClearerProvider"),
    [](Ref &) -> std::shared_ptr<NotificationClearer> { return std::make_shared<NoDesktopNotificationClearer>(); });

}  // namespace vantery
