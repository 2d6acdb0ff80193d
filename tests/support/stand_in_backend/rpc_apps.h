#pragma once

// The organisation's bot apps on the stand-in: the admin procedures (each needs an owner or
// admin of the organisation whose session is at aal2), adding apps to channels, tokens and
// signing secrets (handed out once, kept only as hashes and for signing), the webhook check and
// the delivery of app events with their log. What only admins see (webhook URL, events, secrets,
// tokens, the logs) stays here, outside the mirrored tables. Apps call the app API with their
// token: it refuses what the service refuses and logs every call an app's token made.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>

#include "tests/support/stand_in_backend/app_webhooks.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

class RpcRegistry;
class FunctionRegistry;
class World;

struct AppEventRow {
    QString id;
    QString type;
    QString status = QStringLiteral("pending");  // pending, delivered, dead, dropped
    qint64 createdAt = 0;                        // microseconds
    int attempts = 0;
    QString error;
    QJsonObject payload;
};

struct AppTokenRow {
    QString id;
    QByteArray hash;
    QString hint;
    QString status = QStringLiteral("active");
    qint64 createdAt = 0;
    qint64 expiresAt = 0;  // 0: none; set on the old token of a rotation
    qint64 lastUsedAt = 0;
    qint64 resumedAt = 0;  // a resumed token's idle time starts again
};

// One row of an app's API call log; like calls of the same minute add to `repeats`.
struct AppCallRow {
    QString id;
    QString endpoint;
    qint64 at = 0;  // microseconds, the minute the call fell in
    int status = 0;
    QString errorCode;
    int durationMs = 0;
    QStringList targets;
    int repeats = 1;
};

struct AppAdminState {
    QStringList events;
    QString delivery = QStringLiteral("webhook");
    QString webhookUrl;
    qint64 webhookVerifiedAt = 0;
    QString pausedReason;
    QByteArray secret;  // empty: none
    qint64 secretCreatedAt = 0;
    qint64 secretRotatedAt = 0;
    QByteArray previousSecret;
    qint64 previousUntil = 0;
    qint64 lastSuccessAt = 0;
    QList<AppTokenRow> tokens;
    QList<AppEventRow> log;  // oldest first, the last 14 days and at most kKeptEvents
    static constexpr qsizetype kKeptEvents = 2000;
    QList<AppCallRow> calls;  // oldest first, the latest kKeptCalls
    static constexpr qsizetype kKeptCalls = 1000;
};

struct AppsSettings {
    WebhookSettings webhooks;
    int attempts = 3;           // tries before an event is "dead"
    int retryAfterMs = 500;     // between tries (the service backs off far longer)
    int appLimit = 10;
    QHash<QString, AppAdminState> apps;      // app id
    QHash<QString, bool> orgAppsOff;         // org id -> apps switched off
    // The app API an app calls with its token ("/functions/v1/app-api"; set by registerAppCalls).
    std::function<StandInReply(const StandInRequest &)> api;
    // Whether a request's head bears a token of an app (set by registerAppCalls).
    std::function<bool(const StandInRequest &head)> apiTokenKnown;
    // Runs `fn` after the current request has answered (set by the backend).
    std::function<void(int delayMs, std::function<void()> fn)> later;
};

void registerAppCalls(RpcRegistry &rpcs, FunctionRegistry &functions, World &world, AppsSettings &settings);

}  // namespace vantery::test
