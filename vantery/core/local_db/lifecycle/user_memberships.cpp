/*
 * Reads memberships and device settings through one watched query and folds its rows into a single
 * OrgsOnDevice value. Each new result becomes both the controller's state and a `snapshot` signal,
 * the state being set first. The two write functions change single membership rows in the same
 * table: one inserts or updates, the other only updates.
 */
#include "vantery/core/local_db/lifecycle/user_memberships.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/user_database.h"

namespace vantery::local_db {

namespace {

// The one-row left side makes the query return a row even without memberships, so `keep` can still
// be read; the membership columns are then NULL. With two memberships it returns two rows, both
// carrying the same `keep`.
const QString kOrgsSql = QStringLiteral(
    "SELECT m.org_id AS org_id, m.name AS name, m.offline_max_days AS max_days, m.fetched_at AS fetched_at, "
    "(SELECT keep_on_device FROM device_settings WHERE id = 1) AS keep "
    "FROM (SELECT 1) AS one LEFT JOIN memberships AS m ON 1");

std::optional<qint64> membershipNumberOf(const SqlValue &v) {
    if (const auto *n = std::get_if<qint64>(&v)) {
        return *n;
    }
    return std::nullopt;
}

OrgsOnDevice orgsOf(const SqlResultSet &rs) {
    OrgsOnDevice orgs;
    for (const auto &row : rs.rows) {
        // A missing settings row or a NULL counts as 1, so data is kept on the device unless 0 is
        // stored.
        orgs.keepOnDevice = membershipNumberOf(row.at(4)).value_or(1) != 0;
        const auto *orgId = std::get_if<QString>(&row.at(0));
        // The row that stands for no memberships: only its `keep` counts.
        if (!orgId) {
            continue;
        }
        // A NULL limit still makes an entry, with no value, so a membership without a limit
        // differs from no membership.
        orgs.offlineMaxDays.insert(*orgId, membershipNumberOf(row.at(2)));
        if (const std::optional<qint64> fetched = membershipNumberOf(row.at(3))) {
            // Rows fetched at 5 and 9 give 9; without any fetch time it stays empty.
            orgs.latestFetchedAt = std::max(orgs.latestFetchedAt.value_or(*fetched), *fetched);
        }
        if (const auto *name = std::get_if<QString>(&row.at(1)); name && !name->isEmpty()) {
            orgs.hasNames = true;
        }
    }
    return orgs;
}

}  // namespace

OrgsOnDeviceWatch::OrgsOnDeviceWatch(std::shared_ptr<UserDatabase> userDb) : _userDb(std::move(userDb)) {
    _watch = _userDb->watch(kOrgsSql, {}, {QStringLiteral("memberships"), QStringLiteral("device_settings")});
    connect(_watch.get(), &QueryWatch::resultChanged, this, [this] {
        const OrgsOnDevice orgs = orgsOf(_watch->result());
        setState(AsyncValue<OrgsOnDevice>::data(orgs));
        Q_EMIT snapshot(orgs);
    });
    connect(_watch.get(), &QueryWatch::failed, this, [this] {
        // A failure after a first good reading leaves that reading in place.
        if (!state().value) {
            setState(AsyncValue<OrgsOnDevice>::failure(_watch->lastError()));
        }
    });
}

OrgsOnDeviceWatch::~OrgsOnDeviceWatch() = default;

std::unique_ptr<OrgsOnDeviceWatch> watchOrgsOnDevice(std::shared_ptr<UserDatabase> userDb) {
    return std::make_unique<OrgsOnDeviceWatch>(std::move(userDb));
}

QCoro::Task<void> recordMembership(UserDatabase &userDb, QString orgId, qint64 fetchedAtMicros,
                                   std::optional<qint64> offlineMaxDays, QString role) {
    // Columns not named in the update part keep their values when the row exists.
    const QString sql = QStringLiteral(
        "INSERT INTO memberships (org_id, role, offline_max_days, fetched_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (org_id) DO UPDATE SET role = excluded.role, offline_max_days = excluded.offline_max_days, "
        "fetched_at = excluded.fetched_at");
    SqlArgs args{orgId, role, offlineMaxDays ? SqlValue(*offlineMaxDays) : SqlValue(nullptr), fetchedAtMicros};
    co_await userDb.customUpdate(sql, args);
}

QCoro::Task<void> applyOfflineMaxDays(UserDatabase &userDb, QString orgId, std::optional<qint64> offlineMaxDays) {
    // Argument 2 may be NULL, which removes the limit.
    const QString sql = QStringLiteral("UPDATE memberships SET offline_max_days = ?2 WHERE org_id = ?1");
    SqlArgs args{orgId, offlineMaxDays ? SqlValue(*offlineMaxDays) : SqlValue(nullptr)};
    co_await userDb.customUpdate(sql, args);
}

}  // namespace vantery::local_db
