/*
 * Fetches the user's organisations and an organisation's members from the backend and keeps a copy
 * in local databases, which the watches read. LocalOrgRepository asks its backend first, then
 * stores the answer only if the repository still exists and the same user is signed in; the caller
 * gets the fetched list either way. A store writes the answer's rows and removes those the answer
 * lacks in one transaction. Failed requests are raised as AppException, while failed local writes
 * are only logged. Single row changes are applied to the stored memberships by
 * applyMembershipChange.
 */
#include "vantery/features/orgs/data/org_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/org_list_answers.h"
#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {

using local_db::SqlResultSet;
using local_db::SqlValue;

namespace {

// Gives no value for SQL NULL and for a column that does not hold text. The index must exist: at()
// throws std::out_of_range on a shorter row.
std::optional<QString> textAt(const std::vector<SqlValue> &row, size_t i) {
    if (const auto *t = std::get_if<QString>(&row.at(i))) {
        return *t;
    }
    return std::nullopt;
}

// Reads columns by position, so the order here must match the SELECT in watchMyOrgs.
QList<OrgMembership> membershipsOf(const SqlResultSet &rs) {
    QList<OrgMembership> out;
    for (const auto &row : rs.rows) {
        OrgMembership m;
        m.orgId = textAt(row, 0).value_or(QString());
        const QString name = textAt(row, 1).value_or(QString());
        // Keeps a nameless organisation visible as "?". watchMyOrgs already filters such rows out,
        // so this matters only for a result set that did not.
        m.name = name.isEmpty() ? QStringLiteral("?") : name;
        m.avatarKey = textAt(row, 2);
        m.themeColor = textAt(row, 3);
        m.role = orgRoleFromText(textAt(row, 4).value_or(QString()));
        out.append(m);
    }
    return out;
}

// Reads columns by position in the order selected by watchMembers; a column added there in the
// middle would shift every later index here.
QList<MemberProfile> membersOf(const SqlResultSet &rs) {
    QList<MemberProfile> out;
    for (const auto &row : rs.rows) {
        MemberProfile p;
        p.orgId = textAt(row, 0).value_or(QString());
        p.userId = textAt(row, 1).value_or(QString());
        p.role = orgRoleFromText(textAt(row, 2).value_or(QString()));
        // A missing status compares unequal to the text, so a member without one counts as
        // inactive.
        p.active = textAt(row, 3) == QStringLiteral("active");
        p.displayName = memberDisplayName(textAt(row, 4));
        p.avatarKey = textAt(row, 5);
        p.email = textAt(row, 6);
        p.timeZone = textAt(row, 7);
        // Stored as an integer of microseconds; for NULL or another type joinedAt keeps its
        // default.
        if (const auto *micros = std::get_if<qint64>(&row.at(8))) {
            p.joinedAt = local_db::fromMicros(*micros);
        }
        out.append(p);
    }
    return out;
}

// Converts a JSON answer row by row, in the answer's order. An answer that is not an array gives
// an empty list, and an element that is not an object reaches fromRow as an empty object.
template <class T>
QList<T> rowsOf(const QJsonValue &answer, T (*fromRow)(const QJsonObject &)) {
    QList<T> out;
    for (const QJsonValue &row : answer.toArray()) {
        out.append(fromRow(row.toObject()));
    }
    return out;
}

[[noreturn]] void raiseApp(std::exception_ptr e) { throw *AppException::from(e); }

// A member's profile as the mirror keeps it: the list goes straight to the screens too (a name of
// 10 MB was measured whole at every tile of his).
MemberProfile memberOfAnswer(const QJsonObject &row) {
    // Cuts the row with the mapping registered for org_member_profiles, the same name storeMembers
    // passes to upsertRows, before the profile is built from it.
    return MemberProfile::fromRow(
        local_db::cutToServiceLimits(*local_db::mirrorOf(QStringLiteral("org_member_profiles")).mapping, row));
}

}  // namespace

void sortByName(QList<OrgMembership> &orgs) {
    // Stable, so names equal after lower-casing, such as "Acme" and "acme", keep the order of the
    // answer. storeOrgs saves the resulting positions as sort_order.
    std::stable_sort(orgs.begin(), orgs.end(), [](const OrgMembership &a, const OrgMembership &b) {
        return a.name.toLower() < b.name.toLower();
    });
}

QCoro::Task<QList<OrgMembership>> SupabaseOrgRepository::fetchMyOrgs(QString userId) {
    QList<OrgMembership> orgs;
    std::exception_ptr failure;
    try {
        // The query lives in this frame: execute() reads it again after its request.
        PostgrestQuery query = _client->from(QStringLiteral("org_members"));
        // orgs(...) embeds the related organisation in each membership row, so one request brings
        // the role together with name, avatar and colour.
        query.select(QStringLiteral("org_id, role, orgs(id, name, avatar_key, theme_color)"))
            .eq(QStringLiteral("user_id"), userId)
            .eq(QStringLiteral("status"), QStringLiteral("active"));
        auto running = query.execute();
        const QJsonValue answer = co_await std::move(running);
        orgs = rowsOf<OrgMembership>(answer, &OrgMembership::fromRow);
    } catch (...) {
        // Catches failures of the request and of the row conversion alike, so both leave this
        // function as an AppException.
        failure = std::current_exception();
    }
    if (failure) {
        raiseApp(failure);
    }
    sortByName(orgs);
    co_return orgs;
}

QCoro::Task<QList<MemberProfile>> SupabaseOrgRepository::fetchMembers(QString orgId) {
    QList<MemberProfile> members;
    std::exception_ptr failure;
    try {
        PostgrestQuery query = _client->from(QStringLiteral("org_member_profiles"));
        // Status is selected but not filtered on, so deactivated members are in the list as well.
        query
            .select(
                QStringLiteral("org_id, user_id, role, status, display_name, avatar_key, email, time_zone, joined_at"))
            .eq(QStringLiteral("org_id"), orgId);
        auto running = query.execute();
        const QJsonValue answer = co_await std::move(running);
        members = rowsOf<MemberProfile>(answer, &memberOfAnswer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        raiseApp(failure);
    }
    co_return members;
}

QCoro::Task<void> guardLocalWrite(QString name, QCoro::Task<void> write) {
    try {
        // An exception of the write surfaces at this await and ends here. The fetch that called it
        // therefore still returns its list when the device could not store it.
        co_await std::move(write);
    } catch (...) {
        logSafe(QStringLiteral("orgs: ") + name + QStringLiteral(" not stored on this device"),
                std::current_exception());
    }
}

bool LocalOrgRepository::userSwitched(const std::optional<QString> &before,
                                      const std::optional<QString> &expected) const {
    const std::optional<QString> now = _d.userId();
    // Signed out counts as switched, even if nobody was signed in before. With before = u1, now =
    // u1 and expected = u2 the last part is true: the list was requested for someone other than
    // the signed-in user. An empty expected skips that part.
    return !now || now != before || (expected && now != expected);
}

QCoro::Task<QList<OrgMembership>> LocalOrgRepository::fetchMyOrgs(QString userId) {
    // Taken before the request so that overlapping calls can be told apart. If call 1 is answered
    // after call 2 has started, 1 no longer equals 2 and its list is returned but not stored.
    const int generation = ++_generation;
    const std::weak_ptr<int> alive = _alive;
    const std::optional<QString> before = _d.userId();
    // Fetched before the request, so the answer can only go into the database that was current
    // when it was asked for.
    std::shared_ptr<local_db::UserDatabase> db = _d.userDb();
    const qint64 askedAt = local_db::toMicros(_d.now());
    auto fetching = _d.backend->fetchMyOrgs(userId);
    QList<OrgMembership> orgs = co_await std::move(fetching);
    // Has to come before any use of a member: the repository may have been destroyed during the
    // await, and _generation and _d would be gone with it.
    if (alive.expired()) {
        co_return orgs;
    }
    if (generation != _generation) {
        qDebug("orgs: an older org list was not stored");
    } else if (userSwitched(before, userId)) {
        qDebug("orgs: another user's org list was not stored");
    } else if (db) {
        const qint64 answeredAt = local_db::toMicros(_d.now());
        if (_d.answers) {
            // Noted before the list is stored: the reconciler that sees the stored list sees
            // this answer among the ones it judges by.
            local_db::OrgListAnswer answer{askedAt, answeredAt, {}};
            for (const OrgMembership &m : std::as_const(orgs)) {
                answer.orgIds.insert(m.orgId);
            }
            _d.answers->record(userId, std::move(answer));
        }
        auto store = storeOrgs(db, orgs, answeredAt);
        co_await guardLocalWrite(QStringLiteral("memberships"), std::move(store));
    }
    co_return orgs;
}

QCoro::Task<void> LocalOrgRepository::storeOrgs(std::shared_ptr<local_db::UserDatabase> db, QList<OrgMembership> orgs,
                                                qint64 fetchedAt) {
    // The function is static and owns its arguments, so a write under way does not depend on the
    // repository staying alive.
    co_await db->ensureOpen();
    auto tx = db->transaction();
    QStringList ids;
    for (qsizetype i = 0; i < orgs.size(); ++i) {
        const OrgMembership &m = orgs.at(i);
        ids.append(m.orgId);
        // Inserts a new organisation or overwrites the stored one, including with NULL when the
        // answer has no avatar or colour. The loop index becomes sort_order and so preserves the
        // order of the list.
        auto upsert = tx->customUpdate(
            QStringLiteral(
                "INSERT INTO memberships (org_id, name, avatar_key, theme_color, role, sort_order, fetched_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (org_id) DO UPDATE SET "
                "name = excluded.name, avatar_key = excluded.avatar_key, theme_color = excluded.theme_color, "
                "role = excluded.role, sort_order = excluded.sort_order, fetched_at = excluded.fetched_at"),
            {m.orgId, m.name, m.avatarKey ? SqlValue(*m.avatarKey) : SqlValue(nullptr),
             m.themeColor ? SqlValue(*m.themeColor) : SqlValue(nullptr), orgRoleName(m.role), qint64(i), fetchedAt});
        co_await std::move(upsert);
    }
    // Removes what the answer no longer contains: with o1, o2 and o3 stored and o1 and o3
    // answered, o2 goes. An empty answer empties the table. Passing the ids as one JSON list keeps
    // it to a single bound parameter however many there are.
    auto prune = tx->customUpdate(
        QStringLiteral("DELETE FROM memberships WHERE org_id NOT IN (SELECT value FROM json_each(?1))"),
        {local_db::jsonListArg(ids)});
    co_await std::move(prune);
    co_await tx->commit();
}

QCoro::Task<QList<MemberProfile>> LocalOrgRepository::fetchMembers(QString orgId) {
    const std::weak_ptr<int> alive = _alive;
    const std::optional<QString> before = _d.userId();
    std::shared_ptr<local_db::OrgDatabase> db = _d.orgDb(orgId);
    auto fetching = _d.backend->fetchMembers(orgId);
    QList<MemberProfile> members = co_await std::move(fetching);
    if (alive.expired()) {
        co_return members;
    }
    // No user id comes with this call, so only a change of the signed-in user since the request is
    // checked. Unlike the organisation list there is no generation here: overlapping answers are
    // each stored.
    if (userSwitched(before, std::nullopt)) {
        qDebug("orgs: another user's member list was not stored");
    } else if (db) {
        auto store = storeMembers(db, orgId, members, _d.now());
        co_await guardLocalWrite(QStringLiteral("members"), std::move(store));
    }
    co_return members;
}

QCoro::Task<void> LocalOrgRepository::storeMembers(std::shared_ptr<local_db::OrgDatabase> db, QString orgId,
                                                   QList<MemberProfile> members, QDateTime fetchedAt) {
    QList<local_db::ServerRow> rows;
    QStringList ids;
    for (const MemberProfile &m : members) {
        rows.append(memberViewRow(m));
        ids.append(m.userId);
    }
    co_await db->ensureOpen();
    auto tx = db->transaction();
    auto upsert = local_db::upsertRows(*db, QStringLiteral("org_member_profiles"), rows, fetchedAt, tx.get());
    co_await std::move(upsert);
    // Only rows of this organisation marked 'synced' are removed. A row in another local state
    // stays even when the answer lacks its user. It shares the upsert's transaction, so both take
    // effect at the commit.
    auto prune = tx->customUpdate(QStringLiteral("DELETE FROM members WHERE org_id = ?1 AND local_state = 'synced' "
                                                 "AND user_id NOT IN (SELECT value FROM json_each(?2))"),
                                  {orgId, local_db::jsonListArg(ids)});
    co_await std::move(prune);
    co_await tx->commit();
}

LocalQuery<QList<OrgMembership>> LocalOrgRepository::watchMyOrgs(const QString &) const {
    return LocalQuery<QList<OrgMembership>>(
        _d.userDb(),
        QStringLiteral("SELECT org_id, name, avatar_key, theme_color, role FROM memberships WHERE name <> '' "
                       "ORDER BY sort_order ASC, lower(name) ASC"),
        {}, {QStringLiteral("memberships")}, &membershipsOf, true);
}

LocalQuery<QList<MemberProfile>> LocalOrgRepository::watchMembers(const QString &orgId) const {
    return LocalQuery<QList<MemberProfile>>(
        _d.orgDb(orgId),
        QStringLiteral("SELECT org_id, user_id, role, status, display_name, avatar_key, email, time_zone, joined_at "
                       "FROM members WHERE org_id = ?1 ORDER BY user_id ASC"),
        {orgId}, {QStringLiteral("members")}, &membersOf, false);
}

QCoro::Task<void> LocalOrgRepository::applyMembershipChange(QString userId, DbChange change) {
    std::shared_ptr<local_db::UserDatabase> db = _d.userDb();
    if (!db) {
        co_return;
    }
    const QJsonObject row = change.newRecord;
    const QJsonValue orgId = row.value(QLatin1String("org_id"));
    // Ignores a change without a text org_id or for another user, so that someone else's
    // membership never alters this user's list.
    if (!orgId.isString() || row.value(QLatin1String("user_id")) != QJsonValue(userId)) {
        co_return;
    }
    // An active membership only updates a row already stored. The change itself is not used to
    // insert one, so a newly joined organisation enters the table through storeOrgs. A role that
    // is not text leaves the stored one alone.
    if (change.event != DbEvent::Delete && row.value(QLatin1String("status")) == QJsonValue(QStringLiteral("active"))) {
        const QJsonValue role = row.value(QLatin1String("role"));
        if (role.isString()) {
            auto update = db->customUpdate(QStringLiteral("UPDATE memberships SET role = ?2 WHERE org_id = ?1"),
                                           {orgId.toString(), role.toString()});
            co_await std::move(update);
        }
        co_return;
    }
    // Reached by deletions and by any status but "active", a missing one included. For example,
    // status "deactivated" for o1 removes o1's row; if none is stored, nothing happens.
    auto remove = db->customUpdate(QStringLiteral("DELETE FROM memberships WHERE org_id = ?1"), {orgId.toString()});
    co_await std::move(remove);
}

const Provider<std::shared_ptr<LocalOrgRepository>> orgRepositoryProvider(
    QStringLiteral("orgRepositoryProvider"),
    [](Ref &ref) {
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        NowFn now = ref.watch(clockProvider);
        ProviderContainer *container = &ref.container();
        // Answers can arrive after the container is gone (a test's, or at exit): read nothing then.
        auto live = std::make_shared<bool>(true);
        ref.onDispose([live] { *live = false; });
        LocalOrgRepository::Deps d;
        d.backend = std::make_shared<SupabaseOrgRepository>(client);
        // The database is looked up at each call rather than captured once, so after a change of
        // user the same repository gets the current one. Once disposed it yields null, which the
        // callers take as nothing to store.
        d.userDb = [container, live]() -> std::shared_ptr<local_db::UserDatabase> {
            return *live ? container->read(local_db::userDbProvider) : nullptr;
        };
        d.orgDb = [container, live](const QString &orgId) -> std::shared_ptr<local_db::OrgDatabase> {
            return *live ? container->read(local_db::orgDbProvider(orgId)) : nullptr;
        };
        // Without a value after disposal, userSwitched() is true and a late answer is not stored.
        d.userId = [container, live]() -> std::optional<QString> {
            return *live ? container->read(currentUserIdProvider) : std::nullopt;
        };
        d.now = std::move(now);
        d.answers = ref.read(local_db::orgListAnswersProvider);
        return std::make_shared<LocalOrgRepository>(std::move(d));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
