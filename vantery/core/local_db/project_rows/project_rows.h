#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

// The scope keys of a project in work_scope_state: its configuration and items, and the
// roots of its work item threads.
QString projectScopeKey(const QString &projectId);
QString projectRootsScopeKey(const QString &projectId);

// The ids of the local projects attached to a channel.
QCoro::Task<QStringList> projectIdsOfChannel(local_db::OrgDatabase &db, QString conversationId);

// Removes the projects' synced local rows and both scope marks of each, in one transaction,
// nested in `outer` when the caller holds one. Pending and failed rows stay until the outbox
// has replayed them; rows hanging off a work item go only with their item. Messages of the
// projects' channels stay.
QCoro::Task<void> purgeProjectRows(local_db::OrgDatabase &db, QStringList projectIds,
                                   local_db::Transaction *outer = nullptr);

}  // namespace vantery::sync
