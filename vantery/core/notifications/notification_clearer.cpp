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

void NotificationClearer::noteShown(const ClearTarget &target, quint32 id) {
    QList<quint32> &ids = _shown[target.tag()];
    if (!ids.contains(id)) ids.append(id);
}

void NotificationClearer::clearRead(const ClearTarget &target) {
    const QList<quint32> ids = _shown.take(target.tag());
    for (quint32 id : ids) close(id);
    clearTarget(target);
}

const Provider<std::shared_ptr<NotificationClearer>> notificationClearerProvider(
    QStringLiteral("notificationClearerProvider"),
    [](Ref &) -> std::shared_ptr<NotificationClearer> { return std::make_shared<NoDesktopNotificationClearer>(); });

}  // namespace vantery
