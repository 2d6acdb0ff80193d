#pragma once

// Notifications on the desktop's notification service (org.freedesktop.Notifications on the
// session bus). The service assigns the ids and lists nothing, so what is shown is kept here:
// server id to key, tag and payload, for replacing, cancelling, clearing and clicks.

#include <QtCore/QHash>
#include <QtCore/QPointer>

#include "vantery/core/notifications/local_notifier.h"

namespace vantery {

// `& < >` as entities: servers that render body markup would otherwise show links and bold
// that a message's text brought along.
QString escapeNotificationBody(const QString &text);

class FreedesktopLocalNotifier final : public LocalNotifier {
    Q_OBJECT
public:
    // `desktopEntry` names the app's desktop file (without ".desktop"); `iconPath` is the
    // notification icon or empty.
    FreedesktopLocalNotifier(QString appName, QString desktopEntry, QString iconPath);
    ~FreedesktopLocalNotifier() override;

    // Connects to the service's signals; false without a session bus.
    bool init();

    bool showsSystemNotifications() const override { return true; }
    QCoro::Task<void> show(PushPayload payload) override;
    QCoro::Task<void> cancel(QString tag) override;
    QCoro::Task<void> clearRead(ClearTarget target) override;
    QList<DeliveredNotification> delivered() const override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        QString key;
        QString tag;
        QString threadId;
        QString payloadJson;
        std::optional<QString> orgId;
        std::optional<QDateTime> sentAt;
    };
    QCoro::Task<void> closeIds(QList<uint> ids);

    QString _appName;
    QString _desktopEntry;
    QString _iconPath;
    QHash<uint, Shown> _shown;
    QList<uint> _order;
};

}  // namespace vantery
