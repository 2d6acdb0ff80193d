#pragma once

// The app's one door to the desktop's notifications: show one for a payload, take those of a
// tag or of a read target away, list what is still shown, and report clicks as payloads.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <utility>

#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

struct DeliveredNotification {
    QString tag;
    std::optional<QString> orgId;
    std::optional<QDateTime> sentAt;
    QString toString() const {
        return QStringLiteral("DeliveredNotification(") + tag + QStringLiteral(", org: ") + orgId.value_or(QString()) +
               QLatin1Char(')');
    }
};

class LocalNotifier : public QObject {
    Q_OBJECT
public:
    virtual bool showsSystemNotifications() const = 0;
    // The last `show` did not reach the desktop: that one needs the app's own banner.
    virtual bool lastShowFailed() const { return false; }
    virtual QCoro::Task<void> show(PushPayload payload) = 0;
    virtual QCoro::Task<void> cancel(QString tag) = 0;
    // Never fails: a failure is logged.
    virtual QCoro::Task<void> clearRead(ClearTarget target) = 0;
    // The target's notifications of what was sent up to `readAt` (a read position): those of
    // later messages stay.
    virtual QCoro::Task<void> clearReadUpTo(ClearTarget, QDateTime) { co_return; }
    virtual QList<DeliveredNotification> delivered() const = 0;
    // A message deleted or edited: its notification (also one still being shown) goes, so that
    // what it first said does not stay on the desktop.
    virtual QCoro::Task<void> withdrawMessage(QString) { co_return; }
    // At quit: what this run shows is taken away (nothing would answer its clicks).
    virtual QCoro::Task<void> closeAll() { co_return; }
    // The app's own word to its user on the desktop, in its own voice (something they asked for
    // while its window was away failed): replaces the one it said before, goes with `closeAll`, and
    // its click opens the window. False when the desktop did not take it.
    virtual QCoro::Task<bool> tell(QString, QString) { co_return false; }
    // The label of a notification's click action, in the app's language.
    virtual void setOpenLabel(const QString &) {}
    void setBadge(qint64 count) { _badge = count < 0 ? 0 : count; }
    qint64 badge() const { return _badge; }
    // The last click that came while nothing listened to `tapped` (the app still starting up):
    // the app takes it once it listens, so that click still opens what it names.
    std::optional<PushPayload> takeEarlyTap() { return std::exchange(_earlyTap, std::nullopt); }

Q_SIGNALS:
    // A clicked notification whose data parses.
    void tapped(const PushPayload &payload);

protected:
    // `tapped`, or kept for `takeEarlyTap` while nothing listens yet.
    void reportTap(const PushPayload &payload);

private:
    qint64 _badge = 0;
    std::optional<PushPayload> _earlyTap;
};

class NoopLocalNotifier final : public LocalNotifier {
public:
    bool showsSystemNotifications() const override { return false; }
    QCoro::Task<void> show(PushPayload) override { co_return; }
    QCoro::Task<void> cancel(QString) override { co_return; }
    QCoro::Task<void> clearRead(ClearTarget) override { co_return; }
    QList<DeliveredNotification> delivered() const override { return {}; }
};

extern const Provider<std::shared_ptr<LocalNotifier>> localNotifierProvider;

}  // namespace vantery
