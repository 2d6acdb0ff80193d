#pragma once

// The organisation feature's one access path to its data: the user's organisations and
// the member directories, read from the backend and mirrored on the device.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/orgs/data/local_query.h"
#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

class SupabaseClient;
namespace local_db {
class UserDatabase;
class OrgDatabase;
class OrgListAnswers;
}  // namespace local_db

class OrgRepository {
public:
    virtual ~OrgRepository() = default;
    // Active memberships with their organisation, sorted by lower-cased name.
    virtual QCoro::Task<QList<OrgMembership>> fetchMyOrgs(QString userId) = 0;
    // Every member of the organisation, active or not.
    virtual QCoro::Task<QList<MemberProfile>> fetchMembers(QString orgId) = 0;
};

// Reads org_members and org_member_profiles; every failure is raised as an AppException.
class SupabaseOrgRepository final : public OrgRepository {
public:
    explicit SupabaseOrgRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<QList<OrgMembership>> fetchMyOrgs(QString userId) override;
    QCoro::Task<QList<MemberProfile>> fetchMembers(QString orgId) override;

private:
    SupabaseClient *_client;
};

// Sorts by lower-cased name in code-unit order.
void sortByName(QList<OrgMembership> &orgs);

// The repository the app uses: asks the backend, stores the answer in the user's and the
// organisation's databases while the same user is still signed in, and answers the
// watches from those databases.
class LocalOrgRepository final : public OrgRepository {
public:
    struct Deps {
        std::shared_ptr<OrgRepository> backend;
        std::function<std::shared_ptr<local_db::UserDatabase>()> userDb;
        std::function<std::shared_ptr<local_db::OrgDatabase>(const QString &orgId)> orgDb;
        std::function<std::optional<QString>()> userId;
        NowFn now;
        // Where each stored org-list answer is noted for the reconciler (none in some tests).
        std::shared_ptr<local_db::OrgListAnswers> answers;
    };
    explicit LocalOrgRepository(Deps deps) : _d(std::move(deps)) {}

    QCoro::Task<QList<OrgMembership>> fetchMyOrgs(QString userId) override;
    QCoro::Task<QList<MemberProfile>> fetchMembers(QString orgId) override;

    // Stored organisations without empty names, by sort order then lower-cased name; equal
    // consecutive lists are not repeated. The user id is unused: the database is the user's.
    LocalQuery<QList<OrgMembership>> watchMyOrgs(const QString &userId) const;
    // Stored members of the organisation by user id.
    LocalQuery<QList<MemberProfile>> watchMembers(const QString &orgId) const;

    // Keeps the stored memberships in step with a row change of the user's org_members: a
    // change to "active" updates the role of an existing row, any other status deletes it.
    QCoro::Task<void> applyMembershipChange(QString userId, DbChange change);

    // The orgs generation (tests).
    int generation() const { return _generation; }

private:
    bool userSwitched(const std::optional<QString> &before, const std::optional<QString> &expected) const;
    static QCoro::Task<void> storeOrgs(std::shared_ptr<local_db::UserDatabase> db, QList<OrgMembership> orgs,
                                       qint64 fetchedAt);
    static QCoro::Task<void> storeMembers(std::shared_ptr<local_db::OrgDatabase> db, QString orgId,
                                          QList<MemberProfile> members, QDateTime fetchedAt);

    Deps _d;
    int _generation = 0;
    // Gone with the repository: an answer arriving after that touches nothing of it.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// Runs one local write and logs any failure as "orgs: <name> not stored on this device".
QCoro::Task<void> guardLocalWrite(QString name, QCoro::Task<void> write);

extern const Provider<std::shared_ptr<LocalOrgRepository>> orgRepositoryProvider;

}  // namespace vantery
