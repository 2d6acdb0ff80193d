/*
 * Reduces the raw presence payloads of a channel to one status per user and to the set of users in
 * a call. Both reductions take the user from the sender stamp and pass the status through the same
 * filter, so a payload one of them skips for its stamp or status is skipped by the other too.
 */
#include "vantery/features/orgs/domain/presence.h"

#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

std::optional<PresenceStatus> sentStatus(const QJsonValue &v) {
    if (v == QJsonValue(QStringLiteral("online"))) {
        return PresenceStatus::online;
    }
    if (v == QJsonValue(QStringLiteral("away"))) {
        return PresenceStatus::away;
    }
    return std::nullopt;
}

// The member the service stamped on the presence, not the one its meta names.
QString userOf(const QJsonObject &payload) { return stampedSender(payload); }

}  // namespace

QHash<QString, PresenceStatus> presenceByUser(const QList<QJsonObject> &presences) {
    QHash<QString, PresenceStatus> out;
    for (const QJsonObject &p : presences) {
        const QString userId = userOf(p);
        const auto status = sentStatus(p.value(QLatin1String("status")));
        if (userId.isEmpty() || !status) {
            continue;
        }
        // The offline default lets a user's first payload in. Once online is stored nothing
        // replaces it, so "away" then "online" and "online" then "away" both end as online.
        if (out.value(userId, PresenceStatus::offline) != PresenceStatus::online) {
            out.insert(userId, *status);
        }
    }
    return out;
}

QSet<QString> inCallUsers(const QList<QJsonObject> &presences) {
    QSet<QString> out;
    for (const QJsonObject &p : presences) {
        const QString userId = userOf(p);
        // Compared with a JSON true, so the text "true" or the number 1 does not put anyone in a
        // call.
        if (!userId.isEmpty() && p.value(QLatin1String("in_call")) == QJsonValue(true) &&
            sentStatus(p.value(QLatin1String("status")))) {
            out.insert(userId);
        }
    }
    return out;
}

QString presenceText(const AppLocalizations &texts, PresenceStatus status, bool inCall) {
    return inCall ? texts.orgsPresenceInCall() : presenceLabel(texts, status);
}

}  // namespace vantery
