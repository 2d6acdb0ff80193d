/*
 * Separates the access request calls from the backend behind them: callers hold the abstract
 * repository, and the Supabase class implements it over a client it asks for through a function.
 */
#pragma once

#include <QCoroTask>
#include <functional>

#include "vantery/features/apps/domain/app_access.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::apps {

class AppAccessRepository {
public:
    virtual ~AppAccessRepository() = default;
    virtual QCoro::Task<QList<AppAccessRequest>> requests(QString orgId) = 0;
    // True only when the backend changed the request.
    virtual QCoro::Task<bool> confirm(QString appId, QString conversationId, bool allow) = 0;
};

class SupabaseAppAccessRepository final : public AppAccessRepository {
public:
    explicit SupabaseAppAccessRepository(std::function<SupabaseClient *()> client) : _client(std::move(client)) {}
    QCoro::Task<QList<AppAccessRequest>> requests(QString orgId) override;
    QCoro::Task<bool> confirm(QString appId, QString conversationId, bool allow) override;

private:
    // A function rather than a pointer, so the repository doesn't fix one client when it is built.
    // The client it returns is not owned here.
    std::function<SupabaseClient *()> _client;
};

}  // namespace vantery::apps
