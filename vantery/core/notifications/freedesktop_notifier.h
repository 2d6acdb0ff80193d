#pragma once

// Notifications on the desktop's notification service (org.freedesktop.Notifications on the
// session bus). The service assigns the ids and lists nothing, so what is shown is kept here:
// server id to key, tag and payload, for replacing, cancelling, clearing and clicks. The ids and
// where each one leads are also kept in a file, so a notification left by an earlier run (one
// that ended without quitting) still opens its conversation; ids of other apps are not ours.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <functional>
#include <memory>

#include "vantery/core/notifications/local_notifier.h"

namespace vantery {

// `& < >` as entities: servers that render body markup would otherwise show links and bold
// that a message's text brought along. Only for those: a server without markup shows the text
// as it is, entities and all.
QString escapeNotificationBody(const QString &text);

class FreedesktopLocalNotifier final : public LocalNotifier {
    Q_OBJECT
public:
    // `desktopEntry` names the app's desktop file (without ".desktop"); `icon` is the
    // notification icon (a file path or an icon theme name); `openLabel` labels the click
    // action; `keptPath` is the file of the ids shown (none: nothing is kept).
    FreedesktopLocalNotifier(QString appName, QString desktopEntry, QString icon, QString openLabel = {},
                             QString keptPath = {});
    ~FreedesktopLocalNotifier() override;

    // Connects to the service's signals; false without a session bus.
    bool init();

    // While a notification service is on the bus (or can be started); otherwise the app's own
    // banner says it. A notification the service refused is shown as a banner, and the next
    // one is offered to the service again.
    bool showsSystemNotifications() const override { return _serverPresent; }
    bool lastShowFailed() const override { return _lastFailed; }
    QCoro::Task<void> closeAll() override;
    QCoro::Task<bool> tell(QString summary, QString body) override;
    void setOpenLabel(const QString &label) override { _openLabel = label; }
    QCoro::Task<void> show(PushPayload payload) override;
    QCoro::Task<void> cancel(QString tag) override;
    QCoro::Task<void> clearRead(ClearTarget target) override;
    QCoro::Task<void> clearReadUpTo(ClearTarget target, QDateTime readAt) override;
    QCoro::Task<void> withdrawMessage(QString messageId) override;
    QList<DeliveredNotification> delivered() const override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);
    void onServerChanged();
    void closeAtExit();

private:
    struct Shown {
        QString key;
        QString tag;
        QString threadId;
        QString payloadJson;
        std::optional<QString> orgId;
        std::optional<QDateTime> sentAt;
    };
    // A `show` still waiting on the server: what it shows, and whether it was withdrawn meanwhile
    // (read, deleted, closed at sign-out); a withdrawn one is not sent, or closed once it is known.
    struct Pending {
        Shown what;
        bool withdrawn = false;
    };
    // Withdraws the pending shows `which` names; closes the shown ones it names.
    QCoro::Task<void> withdraw(const std::function<bool(const Shown &)> &which);
    QCoro::Task<void> closeIds(QList<uint> ids);
    // A kept notification's data read back: its tag, organisation and sent time.
    static Shown describe(const QString &payloadJson);
    // This run's notifications, then those an earlier run left.
    QList<std::pair<uint, Shown>> everyShown() const;
    // What the server says it supports, asked once per server; none while it has not said.
    QCoro::Task<std::optional<QStringList>> capabilities();
    void forget(uint id);
    void loadKept();
    void saveKept();

    QString _appName;
    QString _desktopEntry;
    QString _iconPath;
    QString _openLabel;
    QString _keptPath;
    // Server id to the payload's data without its texts, from this run and the earlier ones.
    QHash<uint, QString> _kept;
    QList<uint> _keptOrder;
    bool _serverPresent = false;
    bool _lastFailed = false;
    // The server: its bus, connection name, process and start. Ids are its own, void under
    // another (a new desktop session's server may get the same connection name).
    QString _server;
    QList<std::shared_ptr<Pending>> _pending;
    std::optional<QStringList> _capabilities;
    QHash<uint, Shown> _shown;
    QList<uint> _order;
};

}  // namespace vantery
