#include "vantery/core/notifications/freedesktop_notifier.h"

#include <QCoroDBus>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusServiceWatcher>
#include <limits>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"

namespace vantery {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The ids kept across runs: enough for what a notification centre holds.
constexpr qsizetype kKeptMax = 200;
// The key of what the app itself tells (`tell`): no tag, so no read or withdrawal takes it.
const QString kToldKey = QStringLiteral("app:told");

// What a notification's click needs, without what it said (titles, texts, names).
QString keptData(const QString &payloadJson) {
    QJsonObject data = QJsonDocument::fromJson(payloadJson.toUtf8()).object();
    for (const char *key : {"title", "body", "snippet", "actor_name", "conversation_name"})
        data.remove(QLatin1String(key));
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

// When a process started, in clock ticks since boot: a pid taken again is another process.
QString startOf(uint pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which may hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

// The notification server now on the bus: the bus's own id, the server's connection name, its
// process and that process's start. A server started again (a new session, whose bus may hand
// out the same connection names) numbers its notifications anew, so what was kept under
// another is void.
QString currentServer() {
    QDBusConnectionInterface *names = QDBusConnection::sessionBus().interface();
    if (!names) return {};
    const QDBusReply<QString> owner = names->serviceOwner(kService);
    if (!owner.isValid() || owner.value().isEmpty()) return {};
    const QDBusReply<QString> bus = names->call(QStringLiteral("GetId"));
    const QDBusReply<uint> pid = names->servicePid(kService);
    if (!bus.isValid() || !pid.isValid()) return {};
    return bus.value() + QLatin1Char('/') + owner.value() + QLatin1Char('/') + QString::number(pid.value()) +
           QLatin1Char('/') + startOf(pid.value());
}

QDBusMessage closeCall(uint id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    return call;
}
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

FreedesktopLocalNotifier::FreedesktopLocalNotifier(QString appName, QString desktopEntry, QString icon,
                                                   QString openLabel, QString keptPath)
    : _appName(std::move(appName)),
      _desktopEntry(std::move(desktopEntry)),
      _iconPath(std::move(icon)),
      _openLabel(std::move(openLabel)),
      _keptPath(std::move(keptPath)) {}

FreedesktopLocalNotifier::~FreedesktopLocalNotifier() = default;

bool FreedesktopLocalNotifier::init() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    // A service that comes or goes (a desktop without one, a crashed one) decides between the
    // desktop's notifications and the app's banner.
    auto *watcher = new QDBusServiceWatcher(
        kService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &FreedesktopLocalNotifier::onServerChanged);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &FreedesktopLocalNotifier::onServerChanged);
    onServerChanged();
    loadKept();
    // However the app ends (also not through the tray's quit), what it shows goes with it.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &FreedesktopLocalNotifier::closeAtExit);
    return true;
}

void FreedesktopLocalNotifier::onServerChanged() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *names = bus.interface();
    bool present = names && names->isServiceRegistered(kService);
    if (!present && names) {
        const QDBusReply<QStringList> activatable = names->activatableServiceNames();
        present = activatable.isValid() && activatable.value().contains(kService);
    }
    if (present != _serverPresent)
        logSafe(present ? QStringLiteral("push: notification service present")
                        : QStringLiteral("push: no notification service; banners instead"));
    _serverPresent = present;
    _lastFailed = false;
    // Another server (or none): what the old one showed went with it, and its ids may now
    // name another program's notifications. Its capabilities are asked again.
    const QString server = currentServer();
    if (server == _server) return;
    const bool hadIds = !_order.isEmpty() || !_keptOrder.isEmpty();
    if (!_server.isEmpty() || server.isEmpty()) {
        _shown.clear();
        _order.clear();
        _kept.clear();
        _keptOrder.clear();
    }
    _server = server;
    _capabilities.reset();
    if (hadIds && _kept.isEmpty()) saveKept();
}

QCoro::Task<std::optional<QStringList>> FreedesktopLocalNotifier::capabilities() {
    // A copy: what is returned is moved from.
    if (_capabilities && !_server.isEmpty()) co_return std::optional<QStringList>(_capabilities);
    QPointer<FreedesktopLocalNotifier> self(this);
    const QString asked = _server;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    QDBusPendingReply<QStringList> reply = QDBusConnection::sessionBus().asyncCall(call, 5000);
    co_await reply;
    if (reply.isError()) co_return std::nullopt;
    // Kept for the server asked; one activated by this call is asked again once it is known.
    const QStringList said = reply.value();
    if (self && !asked.isEmpty() && self->_server == asked) self->_capabilities = said;
    co_return said;
}

QCoro::Task<void> FreedesktopLocalNotifier::show(PushPayload payload) {
    QPointer<FreedesktopLocalNotifier> self(this);
    const QString key = payload.notificationKey();
    const QString tag = payload.tag();
    const QString json = payload.dataJson();
    auto pending =
        std::make_shared<Pending>(Pending{Shown{key, tag, pushKindIsWork(payload.kind) ? QStringLiteral("work") : tag,
                                                json, payload.orgId.toLower(), payload.createdAt}});
    _pending.append(pending);
    // However this ends, it is no longer waited on.
    struct Done {
        QPointer<FreedesktopLocalNotifier> self;
        std::shared_ptr<Pending> pending;
        ~Done() {
            if (self) self->_pending.removeOne(pending);
        }
    } done{self, pending};
    auto asking = capabilities();
    const std::optional<QStringList> caps = co_await std::move(asking);
    if (!self) co_return;
    if (pending->withdrawn) {
        _lastFailed = false;
        co_return;
    }
    // A body goes as text until the server has said it does not render markup: a member's tags
    // would otherwise be links and pictures there. A server without bodies gets it in the summary.
    const bool escape = !caps || caps->contains(QStringLiteral("body-markup"));
    const bool bodies = !caps || caps->contains(QStringLiteral("body"));
    // Direction controls in what a person wrote would turn it round on the screen, and a break
    // in a name would start a line of its own there that reads as the app's.
    QString summary = singleLineText(payload.title);
    QString body = singleLineText(payload.body);
    if (!bodies && !body.isEmpty()) {
        summary = summary.isEmpty() ? body : summary + QStringLiteral(": ") + body;
        body.clear();
    }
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
    const QString openLabel = _openLabel.isEmpty() ? QStringLiteral("Open") : _openLabel;
    call << _appName << replaces << _iconPath << summary << (escape ? escapeNotificationBody(body) : body)
         << QStringList{QStringLiteral("default"), openLabel} << hints << -1;
    const QString server = _server;
    // Waited for however long it takes: an answer given up on would leave a notification on the
    // desktop that nothing can close, and a banner besides.
    QDBusPendingReply<uint> reply = QDBusConnection::sessionBus().asyncCall(call, std::numeric_limits<int>::max());
    co_await reply;
    if (!self) co_return;
    if (reply.isError()) {
        logSafe(QStringLiteral("push: showing a notification failed: ") + reply.error().name());
        // This one becomes a banner (unless it was withdrawn meanwhile); the next is offered to
        // the service again.
        _lastFailed = !pending->withdrawn;
        co_return;
    }
    _lastFailed = false;
    const uint id = reply.value();
    if (replaces != 0 && replaces != id) forget(replaces);
    // Read, deleted or signed out of while the server took its time: it goes at once.
    if (pending->withdrawn || server != _server) {
        if (pending->withdrawn) QDBusConnection::sessionBus().send(closeCall(id));
        forget(id);
        co_return;
    }
    if (!_shown.contains(id)) _order.append(id);
    _shown.insert(id, pending->what);
    _keptOrder.removeAll(id);
    _keptOrder.append(id);
    _kept.insert(id, keptData(json));
    while (_keptOrder.size() > kKeptMax) _kept.remove(_keptOrder.takeFirst());
    saveKept();
}

QCoro::Task<bool> FreedesktopLocalNotifier::tell(QString summary, QString body) {
    if (!_serverPresent) co_return false;
    QPointer<FreedesktopLocalNotifier> self(this);
    auto asking = capabilities();
    const std::optional<QStringList> caps = co_await std::move(asking);
    if (!self) co_return false;
    if (caps && !caps->contains(QStringLiteral("body"))) {
        summary += QStringLiteral(": ") + body;
        body.clear();
    }
    const bool escape = !caps || caps->contains(QStringLiteral("body-markup"));
    // One at a time: what it says now replaces what it said before.
    uint replaces = 0;
    for (auto it = _shown.cbegin(); it != _shown.cend(); ++it) {
        if (it->key == kToldKey) replaces = it.key();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QString openLabel = _openLabel.isEmpty() ? QStringLiteral("Open") : _openLabel;
    call << _appName << replaces << _iconPath << summary << (escape ? escapeNotificationBody(body) : body)
         << QStringList{QStringLiteral("default"), openLabel}
         << QVariantMap{{QStringLiteral("desktop-entry"), _desktopEntry}} << -1;
    const QString server = _server;
    QDBusPendingReply<uint> reply = QDBusConnection::sessionBus().asyncCall(call, std::numeric_limits<int>::max());
    co_await reply;
    if (!self) co_return false;
    if (reply.isError()) {
        logSafe(QStringLiteral("push: telling on the desktop failed: ") + reply.error().name());
        co_return false;
    }
    const uint id = reply.value();
    if (replaces != 0 && replaces != id) forget(replaces);
    if (server != _server) co_return true;
    if (!_shown.contains(id)) _order.append(id);
    // No payload: its click opens the window.
    _shown.insert(id, Shown{kToldKey, {}, {}, {}, std::nullopt, std::nullopt});
    co_return true;
}

void FreedesktopLocalNotifier::forget(uint id) {
    _shown.remove(id);
    _order.removeAll(id);
    if (_kept.remove(id) > 0) {
        _keptOrder.removeAll(id);
        saveKept();
    }
}

void FreedesktopLocalNotifier::loadKept() {
    if (_keptPath.isEmpty()) return;
    QFile file(_keptPath);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QString server = root.value(QLatin1String("server")).toString();
    if (server.isEmpty() || server != _server) return;
    for (const QJsonValue &entry : root.value(QLatin1String("shown")).toArray()) {
        const QJsonObject one = entry.toObject();
        const qint64 id = one.value(QLatin1String("id")).toInteger();
        const QJsonValue data = one.value(QLatin1String("data"));
        if (id <= 0 || id > qint64(std::numeric_limits<uint>::max()) || !data.isString() || _kept.contains(uint(id)))
            continue;
        _kept.insert(uint(id), data.toString());
        _keptOrder.append(uint(id));
        if (_keptOrder.size() >= kKeptMax) break;
    }
}

void FreedesktopLocalNotifier::saveKept() {
    if (_keptPath.isEmpty()) return;
    QJsonArray shown;
    for (const uint id : std::as_const(_keptOrder))
        shown.append(QJsonObject{{QStringLiteral("id"), qint64(id)}, {QStringLiteral("data"), _kept.value(id)}});
    // The server the ids are of, as known since it last changed (no bus calls for each show).
    const QJsonObject root{{QStringLiteral("server"), _server}, {QStringLiteral("shown"), shown}};
    QDir().mkpath(QFileInfo(_keptPath).absolutePath());
    QSaveFile file(_keptPath);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    if (!file.commit()) logSafe(QStringLiteral("push: keeping the shown notifications failed"));
}

void FreedesktopLocalNotifier::closeAtExit() {
    for (const std::shared_ptr<Pending> &p : std::as_const(_pending)) p->withdrawn = true;
    if (_order.isEmpty()) return;
    // The event loop is ending: the closes are sent, not waited for (a server that does not
    // answer would hold the exit up).
    for (const uint id : std::as_const(_order)) {
        QDBusConnection::sessionBus().send(closeCall(id));
        _kept.remove(id);
        _keptOrder.removeAll(id);
    }
    _shown.clear();
    _order.clear();
    saveKept();
}

QCoro::Task<void> FreedesktopLocalNotifier::closeAll() {
    // Those still being shown go as soon as the server names them.
    for (const std::shared_ptr<Pending> &p : std::as_const(_pending)) p->withdrawn = true;
    QList<uint> ids = _order;
    for (const uint id : std::as_const(_keptOrder)) {
        if (!ids.contains(id)) ids << id;
    }
    if (ids.isEmpty()) co_return;
    // All at once: the service answers in order, so the last answer says they all arrived. The
    // service forgets closed notifications whether or not it answers: so are they here at once.
    std::optional<QDBusPendingCall> last;
    for (const uint id : std::as_const(ids)) last = QDBusConnection::sessionBus().asyncCall(closeCall(id));
    _shown.clear();
    _order.clear();
    _kept.clear();
    _keptOrder.clear();
    saveKept();
    co_await *last;
}

QCoro::Task<void> FreedesktopLocalNotifier::closeIds(QList<uint> ids) {
    if (ids.isEmpty()) co_return;
    // Forgotten as they are sent (the service forgets a closed notification whether or not it
    // answers): another read of the same meanwhile closes none of them a second time.
    std::optional<QDBusPendingCall> last;
    bool kept = false;
    for (const uint id : ids) {
        _shown.remove(id);
        _order.removeAll(id);
        if (_kept.remove(id) > 0) {
            _keptOrder.removeAll(id);
            kept = true;
        }
        last = QDBusConnection::sessionBus().asyncCall(closeCall(id));
    }
    if (kept) saveKept();
    co_await *last;
}

FreedesktopLocalNotifier::Shown FreedesktopLocalNotifier::describe(const QString &payloadJson) {
    const std::optional<PushPayload> payload = PushPayload::fromJson(payloadJson);
    if (!payload) return {};
    const QString tag = payload->tag();
    return Shown{payload->notificationKey(), tag, pushKindIsWork(payload->kind) ? QStringLiteral("work") : tag,
                 payloadJson, payload->orgId.toLower(), payload->createdAt};
}

QList<std::pair<uint, FreedesktopLocalNotifier::Shown>> FreedesktopLocalNotifier::everyShown() const {
    QList<std::pair<uint, Shown>> out;
    for (const uint id : _order) out.append({id, _shown.value(id)});
    // What an earlier run showed (and did not close, having ended without quitting) is ours too.
    for (const uint id : _keptOrder) {
        if (!_shown.contains(id)) out.append({id, describe(_kept.value(id))});
    }
    return out;
}

QCoro::Task<void> FreedesktopLocalNotifier::withdraw(const std::function<bool(const Shown &)> &which) {
    for (const std::shared_ptr<Pending> &p : std::as_const(_pending)) {
        if (which(p->what)) p->withdrawn = true;
    }
    QList<uint> ids;
    for (const auto &[id, s] : everyShown()) {
        if (which(s)) ids << id;
    }
    co_await closeIds(ids);
}

QCoro::Task<void> FreedesktopLocalNotifier::cancel(QString tag) {
    co_await withdraw([&tag](const Shown &s) { return !s.tag.isEmpty() && (s.tag == tag || s.threadId == tag); });
}

QCoro::Task<void> FreedesktopLocalNotifier::clearRead(ClearTarget target) {
    const QStringList tags = target.tags();
    co_await withdraw(
        [&tags](const Shown &s) { return !s.tag.isEmpty() && (tags.contains(s.tag) || tags.contains(s.threadId)); });
}

QCoro::Task<void> FreedesktopLocalNotifier::clearReadUpTo(ClearTarget target, QDateTime readAt) {
    const QStringList tags = target.tags();
    co_await withdraw([&tags, &readAt](const Shown &s) {
        if (s.tag.isEmpty() || !(tags.contains(s.tag) || tags.contains(s.threadId))) return false;
        // Each message read up to the position goes; one sent after it stays (one of an
        // unknown time goes with any position).
        return !s.sentAt || !s.sentAt->isValid() || !(readAt < *s.sentAt);
    });
}

QCoro::Task<void> FreedesktopLocalNotifier::withdrawMessage(QString messageId) {
    if (messageId.isEmpty()) co_return;
    const QString suffix = QLatin1Char('#') + messageId.toLower();
    co_await withdraw([&suffix](const Shown &s) { return s.key.endsWith(suffix); });
}

QList<DeliveredNotification> FreedesktopLocalNotifier::delivered() const {
    QList<DeliveredNotification> out;
    for (const auto &[id, s] : everyShown()) {
        if (!s.tag.isEmpty()) out << DeliveredNotification{s.tag, s.orgId, s.sentAt};
    }
    return out;
}

void FreedesktopLocalNotifier::onActionInvoked(uint id, const QString &action) {
    if (action != QLatin1String("default")) return;
    // The service may tell every client of every click: only our ids count.
    QString json;
    if (const auto it = _shown.constFind(id); it != _shown.cend()) {
        json = it->payloadJson;
    } else if (const auto kept = _kept.constFind(id); kept != _kept.cend()) {
        json = *kept;
    } else {
        return;
    }
    if (const std::optional<PushPayload> payload = PushPayload::fromJson(json)) {
        reportTap(*payload);
    } else {
        // Ours, but where it led is not known any more: the window at least.
        reportTap(PushPayload{});
    }
}

void FreedesktopLocalNotifier::onNotificationClosed(uint id, uint) { forget(id); }

}  // namespace vantery
