/*
 * Reads the backend's rows of channel access requests into records and finds the one for a given
 * channel and app. A row that can't be read is dropped by itself, so one bad entry doesn't cost
 * the rest of the list.
 */
#include "vantery/features/apps/domain/app_access.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include "vantery/features/apps/domain/apps_admin_records.h"

namespace vantery::apps {

std::optional<AppAccessRequest> AppAccessRequest::fromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue conversation = o.value(QLatin1String("conversation_id"));
    const QJsonValue app = o.value(QLatin1String("app_id"));
    const QString state = o.value(QLatin1String("state")).toString();
    if (!conversation.isString() || !app.isString()) return std::nullopt;
    // An unknown state rejects the row rather than counting as pending, so the choice further down
    // has just two cases left.
    if (state != QLatin1String("pending") && state != QLatin1String("denied")) return std::nullopt;
    AppAccessRequest r;
    r.conversationId = conversation.toString();
    r.appId = app.toString();
    r.state = state == QLatin1String("denied") ? AppAccessState::denied : AppAccessState::pending;
    // Optional, unlike the ids and state: an unreadable time leaves askedAt empty and keeps the
    // row.
    r.askedAt = appTime(o.value(QLatin1String("asked_at")));
    const QJsonValue decided = o.value(QLatin1String("decided_by"));
    if (decided.isString()) r.decidedBy = decided.toString();
    return r;
}

QList<AppAccessRequest> appAccessRequestsFrom(const QJsonValue &rows) {
    QList<AppAccessRequest> out;
    // A value that is no array gives an empty list.
    for (const QJsonValue &row : rows.toArray())
        if (const auto r = AppAccessRequest::fromJson(row)) out << *r;
    return out;
}

std::optional<AppAccessRequest> appAccessIn(const QList<AppAccessRequest> &requests, const QString &conversationId,
                                            const QString &appId) {
    for (const AppAccessRequest &r : requests)
        if (r.conversationId == conversationId && r.appId == appId) return r;
    return std::nullopt;
}

}  // namespace vantery::apps
