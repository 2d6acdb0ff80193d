/*
 * Turns the path of a location into at most two row lookups and runs them one after another
 * against the given database. The leading segments choose the table, and the segment after them
 * gives the id. Each lookup answers true, false or none, and the answers are folded so that a row
 * known to be missing outweighs one that cannot be told. A location that names no row gives none
 * without a query.
 */
#include "vantery/core/router/org_location_check.h"

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/router/location.h"

#include <vector>

namespace vantery {

namespace {

struct Check {
    QString table;  // one of the fixed names below; never from the location
    // Taken from the location as it stands, so it may be any text; it reaches the SQL only as the
    // bound ?1.
    QString id;
};

// await-safe: its one caller awaits it at once with the database it is given
QCoro::Task<std::optional<bool>> present(local_db::QueryExecutor &db, Check check) {
    const QString byId = QStringLiteral("SELECT 1 FROM \"%1\" WHERE \"id\" = ?1 LIMIT 1").arg(check.table);
    const local_db::SqlArgs args{check.id};
    auto found = db.runSelect(byId, args);
    const local_db::SqlResultSet rows = co_await std::move(found);
    if (!rows.rows.empty()) {
        co_return true;
    }
    // Reached only when the id was not found: a row of any id shows that the table has content,
    // which turns the miss into a firm false.
    const QString any = QStringLiteral("SELECT 1 FROM \"%1\" LIMIT 1").arg(check.table);
    const local_db::SqlArgs none;
    auto anyRow = db.runSelect(any, none);
    const local_db::SqlResultSet some = co_await std::move(anyRow);
    if (some.rows.empty()) {
        co_return std::nullopt;  // the copy may not be loaded yet
    }
    co_return false;
}

}  // namespace

QCoro::Task<std::optional<bool>> checkLocationInDatabase(local_db::QueryExecutor &database, QString location) {
    const QStringList s = Location::parse(location).path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::vector<Check> checks;
    const QString first = s.value(0);
    // "browse" and "threads" stand where an id would, so /conversations/browse yields no check.
    if ((first == QLatin1String("conversations") || first == QLatin1String("dms")) && s.size() >= 2 &&
        s[1] != QLatin1String("browse") && s[1] != QLatin1String("threads")) {
        checks.push_back({QStringLiteral("conversations"), s[1]});
        // /conversations/c1/items/i9 gives two checks, c1 and then i9; /conversations/c1/items
        // gives only the first.
        if (s.value(2) == QLatin1String("items") && s.size() >= 4) {
            checks.push_back({QStringLiteral("work_items"), s[3]});
        } else if (s.value(2) == QLatin1String("docs") && s.size() >= 4) {
            checks.push_back({QStringLiteral("pages"), s[3]});
        }
    } else if (first == QLatin1String("work") && s.value(1) == QLatin1String("items") && s.size() >= 3) {
        checks.push_back({QStringLiteral("work_items"), s[2]});
    } else if (first == QLatin1String("work") && s.value(1) == QLatin1String("initiatives") && s.size() >= 3) {
        checks.push_back({QStringLiteral("initiatives"), s[2]});
    } else if (first == QLatin1String("pages") && s.size() >= 2) {
        checks.push_back({QStringLiteral("pages"), s[1]});
    }
    if (checks.empty()) {
        co_return std::nullopt;
    }
    bool unknown = false;
    for (const Check &check : checks) {
        auto one = present(database, check);
        const std::optional<bool> result = co_await std::move(one);
        // A firm miss ends the loop even after an earlier none: none then false is false, while
        // true then none is none.
        if (result.has_value() && !*result) {
            co_return false;
        }
        unknown = unknown || !result.has_value();
    }
    if (unknown) {
        co_return std::nullopt;
    }
    co_return true;
}

}  // namespace vantery
