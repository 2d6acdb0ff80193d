#include "vantery/core/notifications/notification_clearer.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

QString ClearTarget::tag() const {
    if (workItemId) return QStringLiteral("work_item:") + *workItemId;
    QString tag = QStringLiteral("conversation:") + conversationId.value_or(QString());
    if (rootId) tag += QStringLiteral(":thread:") + *rootId;
    return tag;
}

void NotificationClearer::noteShown(const ClearTarget &target, quint32 id) {
    QList<quint32> &ids = _shown[target.tag()];
    if (!ids.contains(id)) ids.append(id);
}

void NotificationClearer::clearRead(const ClearTarget &target) {
    const QList<quint32> ids = _shown.take(target.tag());
    for (quint32 id : ids) close(id);
}

const Provider<std::shared_ptr<NotificationClearer>> notificationClearerProvider(
    QStringLiteral("notificationClearerProvider"),
    [](Ref &) -> std::shared_ptr<NotificationClearer> { return std::make_shared<NoDesktopNotificationClearer>(); });

}  // namespace vantery
