#pragma once

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::local_db {

class OrgDatabase;
class Transaction;

// The one way to remove local data. Files and key items are deleted only while the registry
// keeps the databases concerned closed; what is already gone is skipped.
class LocalDataWiper {
public:
    virtual ~LocalDataWiper() = default;

    // Marks the organisation removed, drops its membership row when `userId` is signed in,
    // then wipeOrgFiles.
    virtual QCoro::Task<void> wipeOrg(QString userId, QString orgId) = 0;
    // Marks the organisation removed and deletes its databases, keys, set-aside copies with
    // their keys, upload files, exported outbox rows, temporary copies and video leftovers.
    virtual QCoro::Task<void> wipeOrgFiles(QString userId, QString orgId) = 0;
    // Every key and the whole folder of the user, its temporary copies and video leftovers.
    virtual QCoro::Task<void> wipeUser(QString userId) = 0;
    // Wipes every user on disk but `keep`; with none, the whole local data root goes.
    virtual QCoro::Task<void> wipeLeftovers(std::optional<QString> keep) = 0;
    // Deletes every local row of the conversation (the conversations row stays), then prunes
    // the organisation's file cache and the signed-in user's temporary copies of it.
    virtual QCoro::Task<void> purgeConversation(OrgDatabase &db, QString conversationId) = 0;
    // Completes once no wipe of this wiper is under way (at once when none is).
    virtual QCoro::Task<void> whenIdle();
};

// Counts the wipes under way; `idle` when the last one ends.
class WipeActivity final : public QObject {
    Q_OBJECT
public:
    int running() const { return _running; }
    void begin() { ++_running; }
    void end() {
        if (--_running == 0) Q_EMIT idle();
    }

Q_SIGNALS:
    void idle();

private:
    int _running = 0;
};

// What other services keep of local data that a wipe also clears. The app binds them to the
// file cache, the temporary copies and the video compressions; an empty function does nothing.
struct LocalDataCompanions {
    using ForUser = std::function<QCoro::Task<void>(QString userId, std::optional<QString> orgId)>;
    ForUser cancelVideoCompressions;
    ForUser deleteTempCopies;
    // The temporary copies of every user but the given one (none: of every user).
    std::function<QCoro::Task<void>(std::optional<QString> keepUserId)> deleteTempCopiesExcept;
    std::function<QCoro::Task<void>()> deleteVideoTempLeftovers;
    // Removes the organisation's cached files that no row refers to any more.
    std::function<QCoro::Task<void>(QString orgId)> pruneFileCache;
    // Writes down what the editors hold on timers of their own, before what waited in a copy is
    // counted: words typed a moment before the copy goes are named with it, not lost unsaid.
    std::function<QCoro::Task<void>()> writeTyped;
};
extern const Provider<std::shared_ptr<const LocalDataCompanions>> localDataCompanionsProvider;

class DeviceLocalDataWiper final : public LocalDataWiper {
public:
    // Reads every service from `container` at the moment of each step. A quit may destroy the
    // container while a wipe waits: the wipe then ends where it is, and the next start's checks
    // take what is left.
    explicit DeviceLocalDataWiper(ProviderContainer &container);

    QCoro::Task<void> wipeOrg(QString userId, QString orgId) override;
    QCoro::Task<void> wipeOrgFiles(QString userId, QString orgId) override;
    QCoro::Task<void> wipeUser(QString userId) override;
    QCoro::Task<void> wipeLeftovers(std::optional<QString> keep) override;
    QCoro::Task<void> purgeConversation(OrgDatabase &db, QString conversationId) override;
    QCoro::Task<void> whenIdle() override;

private:
    QPointer<ProviderContainer> _container;
    std::shared_ptr<WipeActivity> _activity = std::make_shared<WipeActivity>();
};

// Deletes every local row of the conversation in one transaction (a savepoint of `outer` when
// the caller holds one): on error nothing goes.
QCoro::Task<void> purgeConversationRows(OrgDatabase &db, QString conversationId, Transaction *outer = nullptr);
// The organisation's databases, keys, set-aside copies and upload files (while they are
// closed), its exported outbox rows, temporary copies and video leftovers.
QCoro::Task<void> deleteOrgFiles(ProviderContainer &container, QString userId, QString orgId);
// Deletes the organisation's files for a switch to memory-only mode, handing its queued writes,
// their blobs and drafts to the in-memory database that opens next (through the registry).
// Upload files of queued writes stay.
QCoro::Task<void> moveOrgIntoMemory(ProviderContainer &container, QString userId, QString orgId);

extern const Provider<std::shared_ptr<LocalDataWiper>> localDataWiperProvider;

}  // namespace vantery::local_db
