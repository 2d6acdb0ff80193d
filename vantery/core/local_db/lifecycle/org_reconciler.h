#pragma once

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/lifecycle/user_memberships.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

class LocalDataWiper;
class LocalDatabases;
class LocalDbLocation;
class OrgListAnswers;

// Follows the signed-in user's memberships: wipes the copy of each organisation the user
// left (retrying failures with later snapshots), sweeps folders of organisations in no
// membership, and tells the registry which organisations live in memory only. An empty
// membership list is never taken as "left everything": it may be a list not loaded yet. An
// organisation missing from one list is only suspected; it is wiped when a list fetched later
// still lacks it (the sync engine wipes at once when the server's membership read confirms).
class OrgReconciler final : public std::enable_shared_from_this<OrgReconciler> {
public:
    OrgReconciler(std::shared_ptr<LocalDatabases> registry, std::shared_ptr<LocalDbLocation> location, QString userId,
                  std::shared_ptr<LocalDataWiper> wiper, std::shared_ptr<const OrgListAnswers> answers);

    // Applies `snapshot` after the ones queued before it.
    void add(OrgsOnDevice snapshot);
    void dispose() { _disposed = true; }
    // Completes when every snapshot added so far has been applied (tests).
    QCoro::Task<void> idle();

private:
    static QCoro::Task<bool> applyAfter(std::shared_ptr<OrgReconciler> self, SharedTask<bool> previous,
                                        OrgsOnDevice next);
    QCoro::Task<void> apply(OrgsOnDevice next);
    QCoro::Task<bool> wipe(QString orgId);
    // Whether the organisation, absent from the memberships, is missing from two org-list
    // answers a fetch apart.
    bool confirmedMissing(const QString &orgId) const;
    // Missing once: the list is asked for again, once per organisation, for the answer that
    // confirms it (or lists it again).
    void askAgainFor(const QString &orgId);

    std::shared_ptr<LocalDatabases> _registry;
    std::shared_ptr<LocalDbLocation> _location;
    QString _userId;
    std::shared_ptr<LocalDataWiper> _wiper;
    std::optional<OrgsOnDevice> _previous;
    QSet<QString> _failed;
    std::shared_ptr<const OrgListAnswers> _answers;
    // Organisations that left the memberships and are not confirmed gone yet.
    QSet<QString> _suspected;
    QSet<QString> _askedAgain;
    SharedTask<bool> _chain;
    bool _disposed = false;
};

// While a user is signed in with a user database, one OrgReconciler over its memberships.
extern const Provider<bool> localDataReconciliationProvider;

}  // namespace vantery::local_db
