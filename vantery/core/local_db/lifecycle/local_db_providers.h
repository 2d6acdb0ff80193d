#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

class FilesDatabase;
class OrgDatabase;
class QueryWatch;
class UserDatabase;

// The signed-in user's id, none when signed out. The app binds it to its sign-in state.
extern const Provider<std::optional<QString>> localDataUserIdProvider;
// The organisation the app shows, none without one. The app binds it to its selection.
extern const Provider<std::optional<QString>> localDataCurrentOrgIdProvider;

// The only ways to a local database. A database object opens at its first statement and is
// closed by the registry invalidating its provider; a holder of a closed object gets
// LocalDbClosed. The user database is null while signed out; organisation and file cache
// databases then live in memory.
extern const Provider<std::shared_ptr<UserDatabase>> userDbProvider;
extern const ProviderFamily<std::shared_ptr<OrgDatabase>, QString> orgDbProvider;
extern const ProviderFamily<std::shared_ptr<FilesDatabase>, QString> filesDbProvider;

// Whether the user chose to keep nothing of organisation `orgId` on this device: the device
// keeps nothing, or the organisation allows no offline days. Missing rows and NULLs keep.
QCoro::Task<bool> orgKeepsNothingOnDevice(UserDatabase &userDb, QString orgId);

// The same answer, re-read whenever the settings or memberships change; none until the first
// read. Without a user database the answer is false.
class OrgKeepsNothingWatch final : public Controller<std::optional<bool>> {
    Q_OBJECT
public:
    OrgKeepsNothingWatch(std::shared_ptr<UserDatabase> userDb, const QString &orgId);
    ~OrgKeepsNothingWatch() override;

private:
    void onResult();
    std::shared_ptr<UserDatabase> _userDb;
    std::unique_ptr<QueryWatch> _watch;
};
extern const ProviderFamily<std::shared_ptr<OrgKeepsNothingWatch>, QString> orgInMemoryProvider;

// Ties the registry to the current organisation and its keep-nothing choice, and opens the
// user database early. Read once at start-up; it lives as long as the container.
extern const Provider<bool> localDataLifecycleProvider;

}  // namespace vantery::local_db
