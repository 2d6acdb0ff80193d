/*
 * Declares one interface for channel changes and two implementations meant to be stacked. The
 * inner one talks to the backend through a client reader; the outer one holds another
 * ChannelRepository and adds a check before and a refresh after each call. Every change is a
 * coroutine, so a failure, the offline refusal included, arrives when the returned task is
 * awaited.
 */
#pragma once

// Channel administration: each change is one backend procedure, online only. The app uses
// the online wrapper, which refuses while offline and refreshes the local copy after a change.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/connectivity_state.h"

namespace vantery {
// Forward declarations are enough here, since one type appears only as a declared return type and
// the other only behind a pointer. Code that calls mapChannelError needs the full AppException.
class AppException;
class SupabaseClient;
}  // namespace vantery

namespace vantery::channels {

// The parameters are taken by value on purpose of lifetime: a coroutine can outlast the caller's
// strings, and a reference would dangle after the first suspension.
class ChannelRepository {
public:
    virtual ~ChannelRepository() = default;
    // A field without a value reaches the backend as null, which is not the same as an empty text.
    virtual QCoro::Task<void> update(QString conversationId, std::optional<QString> name,
                                     std::optional<QString> description) = 0;
    virtual QCoro::Task<void> setPrivate(QString conversationId, bool isPrivate) = 0;
    virtual QCoro::Task<void> setOrgWide(QString conversationId, bool orgWide) = 0;
    virtual QCoro::Task<void> setArchived(QString conversationId, bool archived) = 0;
    virtual QCoro::Task<void> remove(QString conversationId, QString confirmName) = 0;  // delete
    virtual QCoro::Task<void> leave(QString conversationId) = 0;
    // Gives the ids the backend reports as added, which need not be all of userIds.
    virtual QCoro::Task<QStringList> addMembers(QString conversationId, QStringList userIds) = 0;
    virtual QCoro::Task<void> removeMember(QString conversationId, QString userId) = 0;
    virtual QCoro::Task<void> setManager(QString conversationId, QString userId, bool manager) = 0;
};

// Makes no connection check of its own; errors leave it already mapped to user texts.
class SupabaseChannelRepository final : public ChannelRepository {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    explicit SupabaseChannelRepository(ClientReader client) : _client(std::move(client)) {}

    QCoro::Task<void> update(QString conversationId, std::optional<QString> name,
                             std::optional<QString> description) override;
    QCoro::Task<void> setPrivate(QString conversationId, bool isPrivate) override;
    QCoro::Task<void> setOrgWide(QString conversationId, bool orgWide) override;
    QCoro::Task<void> setArchived(QString conversationId, bool archived) override;
    QCoro::Task<void> remove(QString conversationId, QString confirmName) override;
    QCoro::Task<void> leave(QString conversationId) override;
    QCoro::Task<QStringList> addMembers(QString conversationId, QStringList userIds) override;
    QCoro::Task<void> removeMember(QString conversationId, QString userId) override;
    QCoro::Task<void> setManager(QString conversationId, QString userId, bool manager) override;

private:
    QCoro::Task<QJsonValue> call(QString procedure, QJsonObject params);
    // A function and not a stored pointer, so this class does not tie itself to one client object.
    ClientReader _client;
};

// After a change: `mine` is false for leaving and deleting (the channel goes away), true else.
using AfterChannelChange = std::function<QCoro::Task<void>(QString conversationId, bool mine)>;

// Holds the remote through the interface, so it can wrap any implementation, for example one used
// in a test.
class OnlineChannelRepository final : public ChannelRepository {
public:
    // An empty connectivity function skips the offline check and an empty afterChange skips the
    // refresh. The remote must not be null, because each change goes through it without a test.
    OnlineChannelRepository(std::shared_ptr<ChannelRepository> remote, std::function<ConnectivityState()> connectivity,
                            AfterChannelChange afterChange)
        : _remote(std::move(remote)), _connectivity(std::move(connectivity)), _afterChange(std::move(afterChange)) {}

    QCoro::Task<void> update(QString conversationId, std::optional<QString> name,
                             std::optional<QString> description) override;
    QCoro::Task<void> setPrivate(QString conversationId, bool isPrivate) override;
    QCoro::Task<void> setOrgWide(QString conversationId, bool orgWide) override;
    QCoro::Task<void> setArchived(QString conversationId, bool archived) override;
    QCoro::Task<void> remove(QString conversationId, QString confirmName) override;
    QCoro::Task<void> leave(QString conversationId) override;
    QCoro::Task<QStringList> addMembers(QString conversationId, QStringList userIds) override;
    QCoro::Task<void> removeMember(QString conversationId, QString userId) override;
    QCoro::Task<void> setManager(QString conversationId, QString userId, bool manager) override;

private:
    void requireOnline() const;
    // To be awaited only after the remote change has succeeded; it logs its own failures and does
    // not pass them on.
    QCoro::Task<void> refreshed(QString conversationId, bool mine);
    std::shared_ptr<ChannelRepository> _remote;
    std::function<ConnectivityState()> _connectivity;
    AfterChannelChange _afterChange;
};

// The user text of a failed channel procedure.
AppException mapChannelError(const std::exception_ptr &error);

}  // namespace vantery::channels
