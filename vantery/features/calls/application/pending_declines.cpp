#include "vantery/features/calls/application/pending_declines.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QDebug>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/calls/data/call_repository.h"

namespace vantery::calls {

namespace {

QString jsonText(const QString &s) {
    // A JSON string literal of `s`.
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

QDateTime PendingDeclines::now() const { return (_now ? _now() : QDateTime::currentDateTimeUtc()).toUTC(); }

std::vector<PendingDecline> PendingDeclines::read() const {
    std::vector<PendingDecline> out;
    const std::optional<QString> stored = _prefs ? _prefs->getString(QString::fromLatin1(kKey)) : std::nullopt;
    if (!stored || stored->isEmpty()) return out;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isArray()) return {};
    const QDateTime at = now();
    for (const QJsonValue &value : doc.array()) {
        if (!value.isObject()) return {};
        const QJsonObject o = value.toObject();
        const QJsonValue device = o.value(QLatin1String("device"));
        if (!device.isString() && !device.isNull() && !device.isUndefined()) return {};
        // An empty id names no call the backend could decline.
        if (!o.value(QLatin1String("id")).isString() || o.value(QLatin1String("id")).toString().isEmpty()) continue;
        const QJsonValue atValue = o.value(QLatin1String("at"));
        const QString atText = atValue.isString() ? atValue.toString() : atValue.toVariant().toString();
        QDateTime queued = QDateTime::fromString(atText, Qt::ISODateWithMs);
        if (!queued.isValid()) continue;
        if (queued.secsTo(at) >= kTtlSeconds) continue;
        out.push_back({queued.toUTC(), o.value(QLatin1String("id")).toString(),
                       device.isString() ? std::optional<QString>(device.toString()) : std::nullopt});
    }
    return out;
}

// await-safe: each branch ends at its one wait: members are read only before it
QCoro::Task<void> PendingDeclines::write(std::vector<PendingDecline> list) {
    const QString key = QString::fromLatin1(kKey);
    if (list.empty()) {
        auto task = _prefs->remove(key);
        co_await std::move(task);
        co_return;
    }
    // Keys in the stored order: "id", "device", "at".
    QStringList items;
    for (const auto &d : list) {
        items << QStringLiteral("{\"id\":%1,\"device\":%2,\"at\":%3}")
                     .arg(jsonText(d.callId), d.deviceId ? jsonText(*d.deviceId) : QStringLiteral("null"),
                          jsonText(d.at.toUTC().toString(Qt::ISODateWithMs)));
    }
    auto task = _prefs->setString(key, QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']'));
    co_await std::move(task);
}

QCoro::Task<void> PendingDeclines::add(QString callId, std::optional<QString> deviceId) {
    std::vector<PendingDecline> list = read();
    for (const auto &d : list)
        if (d.callId == callId) co_return;
    list.push_back({now(), callId, deviceId});
    auto task = write(std::move(list));
    co_await std::move(task);
}

QCoro::Task<void> PendingDeclines::remove(QString callId) {
    std::vector<PendingDecline> list = read();
    std::erase_if(list, [&](const PendingDecline &d) { return d.callId == callId; });
    auto task = write(std::move(list));
    co_await std::move(task);
}

QCoro::Task<bool> PendingDeclines::sendOne(std::shared_ptr<CallRepository> repository, QString callId,
                                           std::optional<QString> deviceId) {
    std::exception_ptr failure;
    try {
        auto task = repository->declineCall(callId, deviceId.value_or(QString()));
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logSafe(QStringLiteral("calls: decline of ") + callId + QStringLiteral(" not sent yet"), failure);
        co_return false;
    }
    qDebug().noquote() << QStringLiteral("calls: decline of ") + callId + QStringLiteral(" sent");
    auto task = remove(callId);
    co_await std::move(task);
    co_return true;
}

QCoro::Task<bool> PendingDeclines::send(std::shared_ptr<CallRepository> repository, QString callId,
                                        std::optional<QString> deviceId) {
    auto queued = add(callId, deviceId);
    co_await std::move(queued);
    auto sent = sendOne(std::move(repository), callId, deviceId);
    const bool ok = co_await std::move(sent);
    co_return ok;
}

QCoro::Task<bool> PendingDeclines::flush(std::shared_ptr<CallRepository> repository) {
    bool failed = false;
    for (const PendingDecline &d : read()) {
        auto sent = sendOne(repository, d.callId, d.deviceId);
        const bool ok = co_await std::move(sent);
        failed = failed || !ok;
    }
    // Drops what expired meanwhile, keeps what failed.
    auto task = write(read());
    co_await std::move(task);
    co_return !failed;
}

}  // namespace vantery::calls
