#include "vantery/features/calls/application/incoming_call_coordinator.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

IncomingCallCoordinator::IncomingCallCoordinator(std::shared_ptr<PrefsStore> prefs, NowFn now)
    : _prefs(std::move(prefs)), _now(std::move(now)), _anchor(std::make_unique<QObject>()) {}

IncomingCallCoordinator::~IncomingCallCoordinator() = default;

void IncomingCallCoordinator::start() {
    if (_started) {
        return;
    }
    _started = true;
    // Incoming-call UI events come from the calls backend, which is not part of the app yet.
    try {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QObject::connect(app, &QGuiApplication::applicationStateChanged, _anchor.get(),
                             [this](Qt::ApplicationState state) {
                                 if (state == Qt::ApplicationActive) {
                                     sendPendingDeclines();
                                 }
                             });
        }
    } catch (...) {
        // A resume listener that cannot be registered is not needed to take calls.
    }
    sendPendingDeclines();
}

std::vector<PendingDecline> IncomingCallCoordinator::pendingDeclines() const {
    std::vector<PendingDecline> result;
    if (!_prefs) {
        return result;
    }
    const std::optional<QString> stored = _prefs->getString(QString::fromLatin1(kPendingDeclinesKey));
    if (!stored) {
        return result;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isArray()) {
        return result;
    }
    const QDateTime now = _now ? _now() : QDateTime::currentDateTimeUtc();
    for (const QJsonValue &value : doc.array()) {
        const QJsonObject o = value.toObject();
        const QString id = o.value(QStringLiteral("id")).toString();
        const QDateTime at = QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
        if (id.isEmpty() || !at.isValid()) {
            continue;
        }
        // Expired at 10 minutes of age; a time in the future stays.
        if (at.secsTo(now) >= kDeclineTtlSeconds) {
            continue;
        }
        PendingDecline d{id, std::nullopt, at.toUTC()};
        if (o.value(QStringLiteral("device")).isString()) {
            d.deviceId = o.value(QStringLiteral("device")).toString();
        }
        result.push_back(std::move(d));
    }
    return result;
}

void IncomingCallCoordinator::sendPendingDeclines() {
    if (!_sender) {
        return;  // no calls backend yet: the declines stay queued
    }
    std::vector<PendingDecline> declines = pendingDeclines();
    if (declines.empty()) {
        return;
    }
    auto send = [](DeclineSender sender, std::vector<PendingDecline> list) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> task = sender(std::move(list));
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logSafe(QStringLiteral("calls: pending declines not sent"), failure);
        }
    };
    send(_sender, std::move(declines));
}

const Provider<std::shared_ptr<IncomingCallCoordinator>> incomingCallCoordinatorProvider(
    QStringLiteral("incomingCallCoordinatorProvider"),
    [](Ref &ref) {
        return std::make_shared<IncomingCallCoordinator>(ref.watch(prefsStoreProvider), ref.watch(clockProvider));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
