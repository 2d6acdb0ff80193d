/*
 * Sends the access requests and their answers as backend procedure calls and turns the JSON
 * replies into values. Both calls hand mapAppsError to the call helper for their failures.
 */
#include "vantery/features/apps/data/app_access_repository.h"

#include <QtCore/QJsonObject>

#include "vantery/core/supabase/procedure_call.h"
#include "vantery/features/apps/data/apps_errors.h"

namespace vantery::apps {

QCoro::Task<QList<AppAccessRequest>> SupabaseAppAccessRepository::requests(QString orgId) {
    auto run = callProcedure(_client, QStringLiteral("app_access_requests"), {{QStringLiteral("p_org"), orgId}}, &mapAppsError);
    const QJsonValue answer = co_await std::move(run);
    co_return appAccessRequestsFrom(answer);
}

QCoro::Task<bool> SupabaseAppAccessRepository::confirm(QString appId, QString conversationId, bool allow) {
    auto run = callProcedure(_client, QStringLiteral("confirm_app_access"),
                             {{QStringLiteral("p_app"), appId}, {QStringLiteral("p_conversation"), conversationId},
                              {QStringLiteral("p_allow"), allow}},
                             &mapAppsError);
    const QJsonValue answer = co_await std::move(run);
    // Only a JSON true counts: {"changed": true} gives true, while {"changed": "true"}, a missing
    // key or a reply that isn't an object gives false without an error.
    co_return answer.isObject() && answer.toObject().value(QLatin1String("changed")) == QJsonValue(true);
}

}  // namespace vantery::apps
