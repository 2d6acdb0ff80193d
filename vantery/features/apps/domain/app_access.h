#pragma once

// An app in a channel that may not read the channel's messages asks the channel for read access;
// the backend lists the organisation's asks that are pending or were refused.

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

namespace vantery::apps {

enum class AppAccessState { pending, denied };

struct AppAccessRequest {
    QString conversationId;
    QString appId;
    AppAccessState state = AppAccessState::pending;
    std::optional<QDateTime> askedAt;
    std::optional<QString> decidedBy;

    // None unless an object with text "conversation_id" and "app_id" and a "state" of exactly
    // "pending" or "denied".
    static std::optional<AppAccessRequest> fromJson(const QJsonValue &value);
    friend bool operator==(const AppAccessRequest &, const AppAccessRequest &) = default;
};

// The rows that read, in the backend's order.
QList<AppAccessRequest> appAccessRequestsFrom(const QJsonValue &rows);
// The first ask of the app in the channel, if any.
std::optional<AppAccessRequest> appAccessIn(const QList<AppAccessRequest> &requests, const QString &conversationId,
                                            const QString &appId);

}  // namespace vantery::apps
