/*
 * Turns each result of a local database watch into row maps, or into a bare tick for reads that
 * load their own data. Both classes own the watch they listen to, and results pass on through Qt
 * signals.
 */
#include "vantery/features/work/data/work_watch.h"

#include <algorithm>

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/work/data/work_item_store.h"

namespace vantery::work {

void logUnreadableWorkRow(const WorkRow &row, std::exception_ptr error) {
    const Json &id = rowValue(row, "id");
    // Of the row only its id goes into the message, with the error beside it.
    logSafe(QStringLiteral("work: skipped unreadable row ") + toQString(id), std::move(error));
}

WorkQueryWatch::WorkQueryWatch(local_db::OrgDatabase &db, QString sql, local_db::SqlArgs args, QSet<QString> tables)
    : watch_(std::make_unique<local_db::QueryWatch>(db, std::move(sql), std::move(args), std::move(tables))) {
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        const auto &result = watch_->result();
        QList<WorkRow> rows;
        rows.reserve(qsizetype(result.rows.size()));
        for (const auto &values : result.rows) {
            rows.push_back(rowMapOf(result.columns, values));
        }
        // Replaced before the signal, because listeners read rows() while it is being emitted.
        rows_ = std::move(rows);
        emitChanged();
    });
    connect(watch_.get(), &local_db::QueryWatch::failed, this, [this] { emitFailed(watch_->lastError()); });
}

// Defined here because the header only forward-declares QueryWatch, and unique_ptr needs the
// complete type to delete it.
WorkQueryWatch::~WorkQueryWatch() = default;

WorkTablesTick::WorkTablesTick(local_db::OrgDatabase &db, const QSet<QString> &tables) {
    QStringList names(tables.begin(), tables.end());
    // QSet has no fixed order; sorting gives equal sets the same argument.
    std::sort(names.begin(), names.end());
    watch_ = std::make_unique<local_db::QueryWatch>(db, QStringLiteral("SELECT ? AS tables"),
                                                    local_db::SqlArgs{names.join(QLatin1Char(','))}, tables);
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, &WorkTablesTick::ticked);
}

WorkTablesTick::~WorkTablesTick() = default;

}  // namespace vantery::work
