#pragma once

// The plan SQLite makes for a query, for tests that hold a read run on every change to an
// index of its own instead of a walk of the whole table.

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/generated_database.h"

namespace vantery::test {

// The plan's steps, one detail line each.
inline QStringList queryPlan(local_db::GeneratedDatabase &db, const QString &sql, local_db::SqlArgs args = {}) {
    QStringList steps;
    for (const auto &row : await(db.customSelect(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, std::move(args))).rows) {
        steps << std::get<QString>(row.back());
    }
    return steps;
}

// The steps that walk the table named `alias` in the query other than through `index`.
inline QStringList walksOutside(const QStringList &plan, const QString &alias, const QString &index) {
    const QRegularExpression walk(QStringLiteral("^SCAN ") + QRegularExpression::escape(alias) + QStringLiteral("\\b"));
    QStringList found;
    for (const QString &step : plan) {
        if (walk.match(step).hasMatch() && !step.contains(QStringLiteral("INDEX ") + index)) found << step;
    }
    return found;
}

}  // namespace vantery::test
