/*
 * Stores, reads and follows the storage choices in the device_settings row with id 1. A single
 * read and the watch share one select and one mapping, so both turn a row into the same choices.
 * Saving rejects numbers out of range, while reading does not check them. A number that was not
 * chosen stays none from struct to row and back, which keeps it apart from a stored 0.
 */
#include "vantery/core/local_db/retention/storage_choices.h"

#include <QtCore/QHashFunctions>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

const QString kSelect = QStringLiteral(
    "SELECT history_days, keep_on_device, total_cap_bytes, files_cap_bytes FROM device_settings WHERE id = 1");

// NULL and any type other than an integer both become none.
std::optional<qint64> numberOf(const SqlValue &value) {
    if (const auto *n = std::get_if<qint64>(&value)) {
        return *n;
    }
    return std::nullopt;
}

StorageChoices choicesOf(const SqlResultSet &rs) {
    if (rs.rows.empty()) {
        return {};
    }
    // Columns are taken by position, so the order here must match the select list in kSelect.
    const auto &row = rs.rows.front();
    StorageChoices choices;
    choices.historyDays = numberOf(row.at(0));
    // NULL counts as 1, the same default as in the struct; 0 alone turns the flag off.
    choices.keepOnDevice = numberOf(row.at(1)).value_or(1) != 0;
    choices.totalCapBytes = numberOf(row.at(2));
    choices.filesCapBytes = numberOf(row.at(3));
    return choices;
}

QString numberText(const std::optional<qint64> &n) { return n ? QString::number(*n) : QStringLiteral("null"); }

SqlValue bound(const std::optional<qint64> &n) { return n ? SqlValue(*n) : SqlValue(nullptr); }

// None passes, since it means no choice was made. Both bounds are accepted: 7 days is valid and 6
// throws.
void check(const std::optional<qint64> &value, qint64 min, qint64 max, const char *name) {
    if (value && (*value < min || *value > max)) {
        throw StorageChoiceRangeError(*value, min, max, QString::fromLatin1(name));
    }
}

}  // namespace

// An empty function leaves a number alone, while one that returns none clears it: from 30 days, {}
// keeps 30 and a function returning std::nullopt gives none. The flag has no none state, so a
// plain optional is enough for it.
StorageChoices StorageChoices::copyWith(NumberFn historyDays_, std::optional<bool> keepOnDevice_,
                                        NumberFn totalCapBytes_, NumberFn filesCapBytes_) const {
    StorageChoices next = *this;
    if (historyDays_) {
        next.historyDays = historyDays_();
    }
    if (keepOnDevice_) {
        next.keepOnDevice = *keepOnDevice_;
    }
    if (totalCapBytes_) {
        next.totalCapBytes = totalCapBytes_();
    }
    if (filesCapBytes_) {
        next.filesCapBytes = filesCapBytes_();
    }
    return next;
}

// Hashes has_value beside each optional number, so that none and a stored -1 feed in different
// input.
size_t qHash(const StorageChoices &c, size_t seed) {
    return qHashMulti(seed, c.historyDays.value_or(-1), c.historyDays.has_value(), c.keepOnDevice,
                      c.totalCapBytes.value_or(-1), c.totalCapBytes.has_value(), c.filesCapBytes.value_or(-1),
                      c.filesCapBytes.has_value());
}

QString toString(const StorageChoices &c) {
    return QStringLiteral("StorageChoices(historyDays: ") + numberText(c.historyDays) +
           QStringLiteral(", keepOnDevice: ") + (c.keepOnDevice ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", totalCapBytes: ") + numberText(c.totalCapBytes) + QStringLiteral(", filesCapBytes: ") +
           numberText(c.filesCapBytes) + QLatin1Char(')');
}

// The base is built before the members, so the message reads name_ before the last initializer
// moves it away.
StorageChoiceRangeError::StorageChoiceRangeError(qint64 value_, qint64 min_, qint64 max_, QString name_)
    : std::range_error(QStringLiteral("%1 must be between %2 and %3, not %4")
                           .arg(name_)
                           .arg(min_)
                           .arg(max_)
                           .arg(value_)
                           .toStdString()),
      value(value_),
      min(min_),
      max(max_),
      name(std::move(name_)) {}

QCoro::Task<StorageChoices> readStorageChoices(UserDatabase &userDb) {
    auto reading = userDb.customSelect(kSelect);
    const SqlResultSet rs = co_await std::move(reading);
    co_return choicesOf(rs);
}

// As this is a coroutine, a failed check reaches the caller when the task is awaited. `userDb` is
// held by reference and must outlive the task.
QCoro::Task<void> saveStorageChoices(UserDatabase &userDb, StorageChoices choices, QDateTime now) {
    using L = StorageLimits;
    check(choices.historyDays, L::kMinHistoryDays, L::kMaxHistoryDays, "historyDays");
    check(choices.totalCapBytes, L::kMinTotalCapBytes, L::kMaxTotalCapBytes, "totalCapBytes");
    check(choices.filesCapBytes, L::kMinFilesCapBytes, L::kMaxFilesCapBytes, "filesCapBytes");
    // The update branch replaces each stored choice, so a number that is now none overwrites the
    // old one with NULL.
    const QString sql = QStringLiteral(
        "INSERT INTO device_settings (id, history_days, keep_on_device, total_cap_bytes, files_cap_bytes, "
        "updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5) ON CONFLICT (id) DO UPDATE SET "
        "history_days = excluded.history_days, keep_on_device = excluded.keep_on_device, "
        "total_cap_bytes = excluded.total_cap_bytes, files_cap_bytes = excluded.files_cap_bytes, "
        "updated_at = excluded.updated_at");
    // The order follows ?1 to ?5. The time is stored in microseconds: 1,700,000,000,000 ms becomes
    // 1,700,000,000,000,000.
    SqlArgs args{bound(choices.historyDays), qint64(choices.keepOnDevice ? 1 : 0), bound(choices.totalCapBytes),
                 bound(choices.filesCapBytes), now.toMSecsSinceEpoch() * 1000};
    auto writing = userDb.customUpdate(sql, args);
    co_await std::move(writing);
}

std::shared_ptr<StorageChoicesWatch> watchStorageChoices(std::shared_ptr<UserDatabase> userDb) {
    return std::make_shared<StorageChoicesWatch>(std::move(userDb), kSelect, SqlArgs{},
                                                 QSet<QString>{QStringLiteral("device_settings")}, &choicesOf);
}

const Provider<std::shared_ptr<StorageChoicesWatch>> storageChoicesProvider(
    QStringLiteral("storageChoicesProvider"),
    [](Ref &ref) {
        // Watching the database provider rebuilds this one when the user database changes. Without
        // a database, a constant watch spares callers a null check.
        std::shared_ptr<UserDatabase> userDb = ref.watch(userDbProvider);
        if (!userDb) {
            return std::make_shared<StorageChoicesWatch>(StorageChoices{});
        }
        return watchStorageChoices(std::move(userDb));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
