/*
 * Separates the status operations from the backend that serves them: callers get the abstract
 * repository from the provider, and the final class fulfils it over Supabase. The operations are
 * coroutines that take their arguments by value, so a caller's temporaries may die while a request
 * is running.
 */
#pragma once

// The status procedures of the backend. Every failure (network, backend, or an answer of
// the wrong shape) is raised as an AppException.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/core/models/status/user_status.h"

namespace vantery {

class SupabaseClient;

class UserStatusRepository {
public:
    // The most ids sent in one request: 1200 ids go out as 500, 500 and 200.
    static constexpr int kChunk = 500;
    virtual ~UserStatusRepository() = default;
    // Gives default settings when the backend has no row for the user.
    virtual QCoro::Task<MyStatusSettings> fetchMySettings() = 0;
    // One call per 500 ids, in order; a failing chunk fails the whole read.
    virtual QCoro::Task<QHash<QString, UserStatus>> fetchStatuses(QStringList ids) = 0;
    // An unset argument is sent as null, not omitted, so pass every value that the call should
    // carry.
    virtual QCoro::Task<void> setStatus(std::optional<ManualAvailability> availability, std::optional<QString> text,
                                        std::optional<QString> emoji, std::optional<QDateTime> clearsAt) = 0;
    virtual QCoro::Task<void> setDnd(std::optional<QDateTime> until) = 0;
    virtual QCoro::Task<void> setDndSettings(std::optional<bool> followHours, std::optional<bool> promptShown) = 0;
    // Gives the ids in the order of the answer, without removing duplicates.
    virtual QCoro::Task<QStringList> pausedCallees(QString callId) = 0;
    virtual QCoro::Task<void> heartbeat(std::optional<QString> orgId, std::optional<QString> timeZone) = 0;
};

class SupabaseUserStatusRepository final : public UserStatusRepository {
public:
    // The function is called for each request, and its result is used at once, so it must return a
    // live client every time.
    explicit SupabaseUserStatusRepository(std::function<SupabaseClient *()> client) : _client(std::move(client)) {}
    QCoro::Task<MyStatusSettings> fetchMySettings() override;
    QCoro::Task<QHash<QString, UserStatus>> fetchStatuses(QStringList ids) override;
    QCoro::Task<void> setStatus(std::optional<ManualAvailability> availability, std::optional<QString> text,
                                std::optional<QString> emoji, std::optional<QDateTime> clearsAt) override;
    QCoro::Task<void> setDnd(std::optional<QDateTime> until) override;
    QCoro::Task<void> setDndSettings(std::optional<bool> followHours, std::optional<bool> promptShown) override;
    QCoro::Task<QStringList> pausedCallees(QString callId) override;
    QCoro::Task<void> heartbeat(std::optional<QString> orgId, std::optional<QString> timeZone) override;

private:
    // The shared path to the backend; it raises request failures as AppException.
    QCoro::Task<QJsonValue> call(QString name, QJsonObject params);
    std::function<SupabaseClient *()> _client;
};

extern const Provider<std::shared_ptr<UserStatusRepository>> userStatusRepositoryProvider;

}  // namespace vantery
