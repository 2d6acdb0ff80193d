#include "vantery/core/notifications/freedesktop_notifier.h"

#include <QCoroDBus>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingReply>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

QString escapeNotificationBody(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&')) {
            out += QStringLiteral("&amp;");
        } else if (c == QLatin1Char('<')) {
            out += QStringLiteral("&lt;");
        } else if (c == QLatin1Char('>')) {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

FreedesktopLocalNotifier::FreedesktopLocalNotifier(QString appName, QString desktopEntry, QString iconPath)
    : _appName(std::move(appName)), _desktopEntry(std::move(desktopEntry)), _iconPath(std::move(iconPath)) {}

FreedesktopLocalNotifier::~FreedesktopLocalNotifier() = default;

bool FreedesktopLocalNotifier::init() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    return true;
}

QCoro::Task<void> FreedesktopLocalNotifier::show(PushPayload payload) {
    QPointer<FreedesktopLocalNotifier> self(this);
    const QString key = payload.notificationKey();
    const QString tag = payload.tag();
    // A notification without a message id replaces the one before it of the same tag.
    uint replaces = 0;
    if (key == tag) {
        for (auto it = _shown.cbegin(); it != _shown.cend(); ++it) {
            if (it->key == key) replaces = it.key();
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), _desktopEntry},
                            {QStringLiteral("category"), pushKindIsWork(payload.kind) ? QStringLiteral("presence")
                                                                                      : QStringLiteral("im.received")}};
    call << _appName << replaces << _iconPath << payload.title << escapeNotificationBody(payload.body)
         << QStringList{QStringLiteral("default"), QString()} << hints << -1;
    QDBusPendingReply<uint> reply = QDBusConnection::sessionBus().asyncCall(call);
    co_await reply;
    if (!self) co_return;
    if (reply.isError()) {
        logSafe(QStringLiteral("push: showing a notification failed: ") + reply.error().name());
        co_return;
    }
    const uint id = reply.value();
    if (replaces != 0 && replaces != id) {
        _shown.remove(replaces);
        _order.removeAll(replaces);
    }
    if (!_shown.contains(id)) _order.append(id);
    _shown.insert(id, Shown{key, tag, pushKindIsWork(payload.kind) ? QStringLiteral("work") : tag, payload.dataJson(),
                            payload.orgId.toLower(), payload.createdAt});
}

QCoro::Task<void> FreedesktopLocalNotifier::closeIds(QList<uint> ids) {
    QPointer<FreedesktopLocalNotifier> self(this);
    for (const uint id : ids) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        call << id;
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
        co_await pending;
        if (!self) co_return;
        // The service forgets closed notifications whether or not it confirms.
        _shown.remove(id);
        _order.removeAll(id);
    }
}

QCoro::Task<void> FreedesktopLocalNotifier::cancel(QString tag) {
    QList<uint> ids;
    for (const uint id : std::as_const(_order)) {
        const Shown &s = _shown[id];
        if (s.tag == tag || s.threadId == tag) ids << id;
    }
    co_await closeIds(ids);
}

QCoro::Task<void> FreedesktopLocalNotifier::clearRead(ClearTarget target) {
    const QStringList tags = target.tags();
    QList<uint> ids;
    for (const uint id : std::as_const(_order)) {
        const Shown &s = _shown[id];
        if (tags.contains(s.tag) || tags.contains(s.threadId)) ids << id;
    }
    co_await closeIds(ids);
}

QList<DeliveredNotification> FreedesktopLocalNotifier::delivered() const {
    QList<DeliveredNotification> out;
    for (const uint id : _order) {
        const Shown &s = _shown[id];
        out << DeliveredNotification{s.tag, s.orgId, s.sentAt};
    }
    return out;
}

void FreedesktopLocalNotifier::onActionInvoked(uint id, const QString &action) {
    const auto it = _shown.constFind(id);
    if (it == _shown.cend() || action != QLatin1String("default")) return;
    if (const std::optional<PushPayload> payload = PushPayload::fromJson(it->payloadJson)) Q_EMIT tapped(*payload);
}

void FreedesktopLocalNotifier::onNotificationClosed(uint id, uint) {
    _shown.remove(id);
    _order.removeAll(id);
}

}  // namespace vantery
